// The modal error dialog, built from an in-memory dialog template: error icon,
// the message in the desktop's message font, "&OK" (default) and "Cancel",
// laid out at 96 DPI like the rest of the program.
#pragma once

#include <windows.h>

#include <string>

namespace forms::win32 {

// Control ids inside the dialog, besides IDOK and IDCANCEL.
constexpr int kErrorIconId = 100;
constexpr int kErrorTextId = 101;

// Shows the dialog owned by `owner` (may be null) and returns IDOK or IDCANCEL.
// The text control holds `text` exactly as given (what a screen reader or a
// copy reads); its lines may be broken by CR alone, and are shown so. While
// the dialog is on the screen, `*shown` (when given) is its window.
int ShowErrorDialog(HWND owner, HFONT font, const std::wstring& title, const std::wstring& text,
                    HWND* shown = nullptr);

}  // namespace forms::win32
