// The temporary-file names both file layers use, in both of their character
// types: the wide one is the Win32 layer's, whose saves are otherwise seen
// only under Wine.
#include "rtl/fileio_common.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TempFileName, IsHiddenAndRecognisableAndCutsLongNames) {
  const std::string longName(300, 'n');
  const struct {
    std::string leaf;
    unsigned long pid;
    unsigned number;
    std::string expected;
  } cases[] = {
      {"ZOR514ini.txt", 4242, 7, ".ZOR514ini.txt.4242.7.tmp"},
      {"a", 0, 0, ".a.0.0.tmp"},
      {"x.txt", 4294967295UL, 4294967295U, ".x.txt.4294967295.4294967295.tmp"},
      {longName, 1, 2, "." + std::string(200, 'n') + ".1.2.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::TempFileName(std::string_view(c.leaf), c.pid, c.number), c.expected);
    const std::wstring wideLeaf(c.leaf.begin(), c.leaf.end());
    const std::wstring wideExpected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(rtl::TempFileName(std::wstring_view(wideLeaf), c.pid, c.number), wideExpected);
  }
}

}  // namespace
