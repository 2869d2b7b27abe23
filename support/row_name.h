// Names for the rows of a table of test cases, so that a listing shows which
// case failed (Paths/ApplicationTitle.X/NameAlone rather than /4 with its
// bytes): a row's own `name` field, or its text spelled out in letters and
// digits, as test names must be.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace support {

struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

// `text` in letters and digits: those as they are, every other byte by its
// name ("+12" is Plus12, "" is Empty), and a run of more than 16 of one byte
// by its length ("253Times0_").
inline std::string Spelled(std::string_view text) {
  static const std::pair<char, const char*> kNames[] = {
      {' ', "Space"},    {'\t', "Tab"},     {'\r', "CR"},    {'\n', "LF"},   {'\0', "Nul"},
      {'"', "Quote"},    {'\'', "Apos"},    {'+', "Plus"},   {'-', "Minus"}, {'$', "Dollar"},
      {'%', "Percent"},  {'&', "Amp"},      {'.', "Dot"},    {'=', "Eq"},    {';', "Semi"},
      {'[', "LBracket"}, {']', "RBracket"}, {'{', "LBrace"}, {'@', "At"},    {'`', "Backtick"}};
  const auto name = [](char c) -> std::string {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      return std::string(1, c);
    }
    for (const auto& [byte, word] : kNames) {
      if (byte == c) return word;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "Hex%02X", static_cast<unsigned char>(c));
    return hex;
  };
  if (text.empty()) return "Empty";
  std::string spelled;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) ++run;
    if (run > 16) {
      spelled += std::to_string(run) + "Times" + name(text[i]) + "_";
      i += run;
    } else {
      spelled += name(text[i]);
      ++i;
    }
  }
  return spelled;
}

}  // namespace support
