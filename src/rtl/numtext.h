// Whole numbers to text and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// Plain decimal text: digits, "-" before a negative value, nothing else.
std::string IntToStr(std::int64_t value);

// Converts text to a signed 32-bit number: optional leading blanks and tabs,
// an optional sign, an optional base mark ("$", "x", "X", "0x", "0X" for 16,
// "%" for 2, "&" for 8), then digits only. Decimal must fit 32 signed bits;
// the other bases may give any 32-bit pattern, taken as signed. A NUL byte
// after at least one digit ends the number. std::nullopt when the text is
// empty, longer than 255 bytes, or not such a number.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

}  // namespace rtl
