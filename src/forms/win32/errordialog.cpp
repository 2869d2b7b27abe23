#include "forms/win32/errordialog.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "forms/boundary.h"
#include "forms/win32/dpi.h"

namespace forms::win32 {
namespace {

struct DialogData {
  HFONT font;
  const std::wstring* title;
  const std::wstring* text;  // lines broken by CR, LF or CR LF, given as they stand
  HWND* shown;               // the dialog's window while it is on the screen
};

// The layout's lengths, at 96 DPI as the font is.
constexpr int kMargin = 11;
constexpr int kGap = 10;
constexpr int kButtonGap = 7;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

struct Extent {
  int width;
  int height;
};

// The size `text` takes in `font`, wrapped at `maxWidth` when wider. DrawText
// breaks lines where the static control does: at every CR, LF or CR LF.
Extent MeasureText(HWND window, HFONT font, const std::wstring& text, int maxWidth) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rect{0, 0, 0, 0};
  UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS;
  DrawTextW(dc, text.c_str(), -1, &rect, flags);
  if (rect.right > maxWidth) {
    rect = RECT{0, 0, maxWidth, 0};
    flags |= DT_WORDBREAK;
    DrawTextW(dc, text.c_str(), -1, &rect, flags);
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return Extent{static_cast<int>(rect.right), static_cast<int>(rect.bottom)};
}

HWND AddControl(HWND dialog, const wchar_t* className, const wchar_t* text, DWORD style, int id,
                HFONT font) {
  HWND control = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                 dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// The work area (the screen without the taskbar) of the monitor that holds
// most of `owner` (the primary one when there is no owner), in the same
// coordinates as the windows themselves.
RECT WorkAreaFor(HWND owner) {
  const HMONITOR monitor = owner != nullptr
                               ? MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                               : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

// Creates the controls and sizes the dialog to its text, centred on its owner
// (or on the work area of the owner's monitor when the owner is hidden,
// minimised or has no size) and kept inside that work area.
void LayOut(HWND dialog, const DialogData& data) {
  const int iconSize = IconSizeAt96Dpi();

  HWND owner = GetWindow(dialog, GW_OWNER);
  const RECT work = WorkAreaFor(owner);

  SetWindowTextW(dialog, data.title->c_str());
  HWND icon = AddControl(dialog, L"STATIC", nullptr, SS_ICON, kErrorIconId, data.font);
  HANDLE errorIcon = LoadImageW(nullptr, IDI_ERROR, IMAGE_ICON, iconSize, iconSize, LR_SHARED);
  if (errorIcon == nullptr) errorIcon = LoadIconW(nullptr, IDI_ERROR);
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(errorIcon), 0);
  HWND text = AddControl(dialog, L"STATIC", data.text->c_str(), SS_LEFT | SS_NOPREFIX, kErrorTextId,
                         data.font);
  HWND ok = AddControl(dialog, L"BUTTON", L"&OK", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK,
                       data.font);
  HWND cancel =
      AddControl(dialog, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, data.font);

  const Extent textSize = MeasureText(
      text, data.font, *data.text, std::max(200, static_cast<int>(work.right - work.left) * 2 / 3));
  const Extent okSize = MeasureText(ok, data.font, L"OK", INT_MAX);
  const Extent cancelSize = MeasureText(cancel, data.font, L"Cancel", INT_MAX);
  const int buttonWidth =
      std::max({kButtonWidth, okSize.width + 2 * kGap, cancelSize.width + 2 * kGap});

  const int contentHeight = std::max(iconSize, textSize.height);
  const int textLeft = kMargin + iconSize + kGap;
  const int textTop = kMargin + (contentHeight - textSize.height) / 2;
  const int clientWidth = std::max(textLeft + textSize.width + kMargin,
                                   kMargin + 2 * buttonWidth + kButtonGap + kMargin);
  const int buttonsTop = kMargin + contentHeight + kMargin;
  const int clientHeight = buttonsTop + kButtonHeight + kMargin;
  const int buttonsLeft = (clientWidth - (2 * buttonWidth + kButtonGap)) / 2;

  SetWindowPos(icon, nullptr, kMargin, kMargin, iconSize, iconSize, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(text, nullptr, textLeft, textTop, textSize.width, textSize.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(ok, nullptr, buttonsLeft, buttonsTop, buttonWidth, kButtonHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(cancel, nullptr, buttonsLeft + buttonWidth + kButtonGap, buttonsTop, buttonWidth,
               kButtonHeight, SWP_NOZORDER | SWP_NOACTIVATE);

  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;

  RECT around = work;
  RECT ownerRect{};
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner) &&
      GetWindowRect(owner, &ownerRect) && ownerRect.right - ownerRect.left > width / 4 &&
      ownerRect.bottom - ownerRect.top > 0) {
    around = ownerRect;
  }
  int left = around.left + (around.right - around.left - width) / 2;
  int top = around.top + (around.bottom - around.top - height) / 2;
  left = std::clamp(left, static_cast<int>(work.left),
                    std::max(static_cast<int>(work.left), static_cast<int>(work.right) - width));
  top = std::clamp(top, static_cast<int>(work.top),
                   std::max(static_cast<int>(work.top), static_cast<int>(work.bottom) - height));
  SetWindowPos(dialog, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
  SetFocus(ok);
}

// The dialog's messages, one handler each. The dialog reaches its data
// through the pointer it was created with, kept in DWLP_USER.
INT_PTR OnInitDialog(HWND dialog, LPARAM lParam) {
  const auto* data = reinterpret_cast<const DialogData*>(lParam);
  *data->shown = dialog;
  SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  LayOut(dialog, *data);
  SetForegroundWindow(dialog);
  return FALSE;  // the focus is on OK already
}

INT_PTR OnCommand(HWND dialog, WPARAM wParam) {
  if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
  EndDialog(dialog, LOWORD(wParam));
  return TRUE;
}

INT_PTR OnDestroy(HWND dialog) {
  if (const auto* data =
          reinterpret_cast<const DialogData*>(GetWindowLongPtrW(dialog, DWLP_USER))) {
    *data->shown = nullptr;
  }
  return FALSE;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return AtBoundary("the error dialog's procedure", INT_PTR{FALSE}, [&]() -> INT_PTR {
    switch (message) {
      case WM_INITDIALOG:
        return OnInitDialog(dialog, lParam);
      case WM_COMMAND:
        return OnCommand(dialog, wParam);
      case WM_DESTROY:
        return OnDestroy(dialog);
      default:
        return FALSE;
    }
  });
}

// An empty dialog template (the controls are made in WM_INITDIALOG), in the
// DWORD-aligned memory the dialog manager needs.
std::vector<DWORD> EmptyTemplate() {
  DLGTEMPLATE header{};
  header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
  const WORD trailer[3] = {0, 0, 0};  // no menu, the standard class, no title
  std::vector<DWORD> memory((sizeof header + sizeof trailer + sizeof(DWORD) - 1) / sizeof(DWORD) +
                            1);
  std::memcpy(memory.data(), &header, sizeof header);
  std::memcpy(reinterpret_cast<char*>(memory.data()) + sizeof header, trailer, sizeof trailer);
  return memory;
}

}  // namespace

int ShowErrorDialog(HWND owner, HFONT font, const std::wstring& title, const std::wstring& text,
                    HWND* shown) {
  HWND ignored = nullptr;
  DialogData data{font, &title, &text, shown != nullptr ? shown : &ignored};
  const std::vector<DWORD> dialogTemplate = EmptyTemplate();
  const INT_PTR answer = DialogBoxIndirectParamW(
      GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()), owner,
      DialogProc, reinterpret_cast<LPARAM>(&data));
  if (answer == IDOK || answer == IDCANCEL) return static_cast<int>(answer);
  // The dialog could not be made (out of memory): the system's message box
  // asks the same question.
  const int fallback = MessageBoxW(owner, text.c_str(), title.c_str(), MB_OKCANCEL | MB_ICONERROR);
  return fallback == IDOK ? IDOK : IDCANCEL;
}

}  // namespace forms::win32
