// The modal error dialog, built from an in-memory dialog template: error icon,
// the message in the desktop's message font, "&OK" (default) and "Cancel".
#pragma once

#include <windows.h>

#include <string>

namespace forms::win32 {

// Control ids inside the dialog, besides IDOK and IDCANCEL.
constexpr int kErrorIconId = 100;
constexpr int kErrorTextId = 101;

// Shows the dialog owned by `owner` (may be null) and returns IDOK or IDCANCEL.
// `text` may break its lines with CR alone; they are shown as line breaks.
int ShowErrorDialog(HWND owner, HFONT font, const std::wstring& title, const std::wstring& text);

}  // namespace forms::win32
