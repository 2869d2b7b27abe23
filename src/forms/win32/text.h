// Text at the boundary to the wide-character Win32 API: our strings are UTF-8,
// Windows' are UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace forms::win32 {

// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::wstring Widen(std::string_view text);

// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string Narrow(std::wstring_view text);

}  // namespace forms::win32
