// Baseline: the program's window written by hand on plain Win32, with the
// same four labels as STATIC controls in the message font, each sized to its
// text, and the same common-controls 6 manifest; nothing more (no class
// library, no settings file). What the window itself must cost; the program
// is measured against it.
//
// Built a second time with ZOR514_BASELINE_ICON as baseline_win32_labels_icon,
// which also carries the program's icon and gives it to its window class in
// the two sizes Windows shows, loaded as the program loads them: the icon's
// share of the program's start-up.
//
// Built a third time with ZOR514_BASELINE_CLOSE as baseline_win32_close
// (bench/close/), which at its close does by hand the file work the program
// does there.
#include <windows.h>
//
#include <commctrl.h>

#include <ctime>
#include <string>

#ifdef ZOR514_BASELINE_CLOSE
#include "close_work_win32.h"
#endif

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
#ifdef ZOR514_BASELINE_CLOSE
  if (msg == WM_CLOSE) close_work::CloseWork();
#endif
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

#ifdef ZOR514_BASELINE_ICON
HICON LoadAppIcon(HINSTANCE instance, int width, int height) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
}
#endif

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

#ifdef ZOR514_BASELINE_ICON
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.hIcon = LoadAppIcon(instance, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  wc.hIconSm = LoadAppIcon(instance, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
#else
  WNDCLASSW wc{};
#endif
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"BaselineLabels";
#ifdef ZOR514_BASELINE_ICON
  RegisterClassExW(&wc);
#else
  RegisterClassW(&wc);
#endif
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
