// Whole numbers to text and back, as the settings file stores them.
#include "rtl/numtext.h"

#include <charconv>
#include <cstddef>

namespace rtl {

namespace {

// Longest text a number is read from; longer texts are not numbers.
constexpr std::size_t kMaxNumberText = 255;

// The value of `c` as a digit of `base`, or -1 when it is none.
int DigitValue(char c, int base) {
  int digit = -1;
  if (c >= '0' && c <= '9') {
    digit = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    digit = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    digit = c - 'a' + 10;
  }
  return digit < base ? digit : -1;
}

}  // namespace

std::string IntToStr(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, result.ptr};
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
  if (text.empty() || text.size() > kMaxNumberText) {
    return std::nullopt;
  }
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
    ++pos;
  }

  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }

  int base = 10;
  if (pos < text.size()) {
    const char mark = text[pos];
    if (mark == '$' || mark == 'x' || mark == 'X') {
      base = 16;
      pos += 1;
    } else if (mark == '0' && pos + 1 < text.size() &&
               (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
      base = 16;
      pos += 2;
    } else if (mark == '%') {
      base = 2;
      pos += 1;
    } else if (mark == '&') {
      base = 8;
      pos += 1;
    }
  }

  // Decimal must fit a signed 32-bit number; the other bases give a 32-bit
  // pattern. Leading zeros are allowed, so the limit is checked per digit.
  const std::uint64_t limit = base != 10 ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  std::uint64_t magnitude = 0;
  std::size_t digits = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '\0' && digits > 0) {
      break;  // a NUL after a digit ends the number
    }
    const int digit = DigitValue(text[pos], base);
    if (digit < 0) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) {
      return std::nullopt;
    }
    ++digits;
  }
  if (digits == 0) {
    return std::nullopt;
  }

  // Negate in 32-bit two's complement, then take the pattern as signed.
  auto pattern = static_cast<std::uint32_t>(magnitude);
  if (negative) {
    pattern = 0u - pattern;
  }
  return static_cast<std::int32_t>(pattern);
}

}  // namespace rtl
