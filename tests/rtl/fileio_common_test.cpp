// What both file layers share: the temporary-file names, in both of their
// character types (the wide one is the Win32 layer's, whose saves are
// otherwise seen only under Wine), and the padding of a rewrite in place.
#include "rtl/fileio_common.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

std::wstring Wide(const std::string& narrow) { return std::wstring(narrow.begin(), narrow.end()); }

TEST(TempFileName, IsHiddenAndRecognisableAndCutsLongNames) {
  const std::string longName(300, 'n');
  const struct {
    std::string leaf;
    std::uint64_t token;
    std::string expected;
  } cases[] = {
      {"ZOR514ini.txt", 0x0123456789abcdefULL, ".ZOR514ini.txt.0123456789abcdef.tmp"},
      {"a", 0, ".a.0000000000000000.tmp"},
      {"x.txt", UINT64_MAX, ".x.txt.ffffffffffffffff.tmp"},
      {longName, 0x10, "." + std::string(200, 'n') + ".0000000000000010.tmp"},
  };
  for (const auto& c : cases) {
    const std::string name = rtl::TempFileName(std::string_view(c.leaf), c.token);
    EXPECT_EQ(name, c.expected);
    EXPECT_TRUE(rtl::IsTempFileNameOf(std::string_view(name), std::string_view(c.leaf))) << name;
    const std::wstring wideLeaf = Wide(c.leaf);
    const std::wstring wideName = rtl::TempFileName(std::wstring_view(wideLeaf), c.token);
    EXPECT_EQ(wideName, Wide(c.expected));
    EXPECT_TRUE(rtl::IsTempFileNameOf(std::wstring_view(wideName), std::wstring_view(wideLeaf)));
  }
}

// The next save removes what it recognises: nothing but our own names may
// match, neither the file itself nor another file's temporary files.
TEST(TempFileName, RecognisesOnlyTheTemporaryFilesOfThatFile) {
  const std::string_view leaf = "ZOR514ini.txt";
  const struct {
    const char* entry;
    bool ours;
  } cases[] = {
      {".ZOR514ini.txt.0123456789abcdef.tmp", true},
      {"ZOR514ini.txt", false},
      {".ZOR514ini.txt.tmp", false},
      {".ZOR514ini.txt.0123456789abcde.tmp", false},    // a digit short
      {".ZOR514ini.txt.0123456789abcdef0.tmp", false},  // a digit more
      {".ZOR514ini.txt.0123456789ABCDEF.tmp", false},   // not our digits
      {".ZOR514ini.txt.0123456789abcdef.tmx", false},
      {".ZOR514ini.txt.0123456789abcdef.tmp~", false},
      {".other.txt.0123456789abcdef.tmp", false},
      {".ZOR514ini.txt.4242.7.tmp", false},  // the old numbered form
      {"xZOR514ini.txt.0123456789abcdef.tmp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::IsTempFileNameOf(std::string_view(c.entry), leaf), c.ours) << c.entry;
  }
}

TEST(TempFileName, TokensDiffer) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(rtl::RandomToken());
  EXPECT_EQ(seen.size(), 64U);
}

// A rewrite in place pads the new text to the old length with filler, which
// must end exactly there, even where the filler does not fit a whole number
// of times; without filler, or with text as long already, nothing is added.
TEST(Padded, FillsToTheLengthAndNoFurther) {
  const struct {
    std::string_view text;
    std::size_t length;
    std::string_view filler;
    std::string expected;
  } cases[] = {
      {"ab", 6, "\r\n", "ab\r\n\r\n"},
      {"ab", 5, "\r\n", "ab\r\n\r"},  // the filler cut
      {"ab", 2, "\r\n", "ab"},
      {"abcd", 2, "\r\n", "abcd"},  // longer text is never cut
      {"ab", 6, "", "ab"},
      {"", 3, "xyz!", "xyz"},
      {"", 0, "\r\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::Padded(c.text, c.length, c.filler), c.expected)
        << "\"" << c.text << "\" to " << c.length;
    if (c.length >= c.text.size()) {
      EXPECT_EQ(std::string(c.text) + rtl::Padding(c.filler, c.length - c.text.size()), c.expected);
    }
  }
}

}  // namespace
