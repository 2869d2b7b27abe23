// Baseline of the close: the labels window of bench/startup written by hand
// on plain Win32, which at its close does by hand the file work the program
// does there, and nothing more: the settings template saved when there is no
// file; the file read whole; five whole-file rewrites, each written to a new
// file next to it, flushed to disk and moved over the old one; the folder
// flushed once at the end. What the close must cost; the program's close
// (requested from an idle window) is measured against it.
#include <windows.h>
//
#include <commctrl.h>

#include <ctime>
#include <string>

namespace {

const wchar_t* const kName = L"ZOR514ini.txt";
const wchar_t* const kTemp = L".ZOR514ini.txt.0000000000000000.tmp";

// The eleven lines of the settings template, 247 bytes.
const char kTemplate[] =
    ";ini file for ZOR514\r\n;\r\n[Previously]\r\n"
    ";Records minutes past hour application last opened.\r\nOpened At=255\r\n"
    "[Position and size]\r\n;Records position and size of application's form\r\n"
    "Top of window- from top of screen=10\r\nLeft=50\r\nHeight=65\r\nWidth=620\r\n";

std::string ReadWhole() {
  HANDLE h = CreateFileW(kName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string bytes;
  if (h == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  bytes.resize(got);
  CloseHandle(h);
  return bytes;
}

// One crash-safe rewrite: a new file written and flushed, moved over the old.
void Save(const std::string& bytes) {
  HANDLE h =
      CreateFileW(kTemp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
  MoveFileExW(kTemp, kName, MOVEFILE_REPLACE_EXISTING);
}

void CloseWork() {
  const DWORD attrs = GetFileAttributesW(kName);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) Save(kTemplate);
  std::string bytes = ReadWhole();
  for (int i = 0; i < 5; ++i) {
    bytes[bytes.size() - 3] = static_cast<char>('0' + i);  // a value that changes, same length
    Save(bytes);
  }
  HANDLE folder =
      CreateFileW(L".", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(folder);
    CloseHandle(folder);
  }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) CloseWork();
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A STATIC control at (left, top) of the client area, as large as its text.
void AddLabel(HWND parent, HFONT font, const std::wstring& text, int left, int top) {
  HDC dc = GetDC(parent);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(parent, dc);
  HWND label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX,
                               left, top, size.cx, size.cy, parent, nullptr, nullptr, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*prev*/, PWSTR /*cmdLine*/, int show) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);

  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  const std::wstring minute = std::to_wstring(local->tm_min);

  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"BaselineClose";
  RegisterClassW(&wc);
  RECT frame{0, 0, 500, 100};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"ZOR514f1", WS_OVERLAPPEDWINDOW, 30, 10,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              instance, nullptr);
  AddLabel(hwnd, font, minute, 224, 8);
  AddLabel(hwnd, font, minute, 224, 32);
  AddLabel(hwnd, font, L"Minute of hour of previous opening:", 16, 8);
  AddLabel(hwnd, font, L"Minute of hour of this opening:", 16, 32);
  ShowWindow(hwnd, show);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DeleteObject(font);
  return 0;
}
