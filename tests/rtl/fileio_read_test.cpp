// Reading files and testing whether they exist: what each kind of thing under
// the name gives, byte for byte, and that nothing that is not a regular file
// can hang or flood a read.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "scratch.h"

namespace rtl_test {
namespace {

using ReadWholeFileTest = ScratchDir;
using FileExistsTest = ScratchDir;

// A thing to put under a name, and what reading it must give.
struct ReadCase {
  const char* name;
  std::function<void(const std::string&)> make;
  std::string expected;
};

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST_F(ReadWholeFileTest, EachKindOfName) {
  using namespace std::string_literals;
  const std::string big = Pattern(300000);  // several read buffers long
  const ReadCase cases[] = {
      {"missing", [](const std::string&) {}, "none"},
      {"directory", [](const std::string& n) { fs::create_directory(n); }, "none"},
      {"empty", [](const std::string& n) { WriteBytes(n, ""); }, "bytes: "},
      {"bytes_kept", [](const std::string& n) { WriteBytes(n, "a\0b\r\n\rc\n\r\n \xff\xfe\x1a"s); },
       "bytes: a\0b\r\n\rc\n\r\n \xff\xfe\x1a"s},
      {"no_line_end", [](const std::string& n) { WriteBytes(n, "[s]\rk=1"); }, "bytes: [s]\rk=1"},
      {"big", [&big](const std::string& n) { WriteBytes(n, big); }, "bytes: " + big},
      {"link_to_file",
       [](const std::string& n) {
         WriteBytes("real", "via link");
         fs::create_symlink("real", n);
       },
       "bytes: via link"},
      {"dangling_link", [](const std::string& n) { fs::create_symlink("nowhere", n); }, "none"},
      {"link_to_dir",
       [](const std::string& n) {
         fs::create_directory("adir");
         fs::create_symlink("adir", n);
       },
       "none"},
      {"fifo", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0666), 0); },
       "EFOpenError: Unable to open file \"fifo\""},
      {"socket", [](const std::string& n) { MakeSocket(n); },
       "EFOpenError: Unable to open file \"socket\""},
      // An endless device: reading it would never finish.
      {"dev_zero", [](const std::string& n) { fs::create_symlink("/dev/zero", n); },
       "EFOpenError: Unable to open file \"dev_zero\""},
      // Links that lead round in a circle name no file, as the existence test says.
      {"link_loop",
       [](const std::string& n) {
         fs::create_symlink("loop_b", n);
         fs::create_symlink(n, "loop_b");
       },
       "none"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(c.name);
    EXPECT_EQ(ReadOutcome(c.name), c.expected);
  }
}

TEST_F(ReadWholeFileTest, NameWithFolderIsUsedAsGivenInMessage) {
  fs::create_directory("sub");
  ASSERT_EQ(::mkfifo("sub/ZOR514ini.txt", 0666), 0);
  EXPECT_EQ(ReadOutcome("sub/ZOR514ini.txt"),
            "EFOpenError: Unable to open file \"sub/ZOR514ini.txt\"");
  WriteBytes("sub2", "");
  EXPECT_EQ(ReadOutcome("sub2/ZOR514ini.txt"), "none") << "a file where a folder should be";
}

TEST_F(ReadWholeFileTest, FileWithoutReadPermission) {
  WriteBytes("ZOR514ini.txt", "[Previously]\r\n");
  ASSERT_EQ(::chmod("ZOR514ini.txt", 0200), 0);
  if (::geteuid() != 0 && ::access("ZOR514ini.txt", R_OK) == 0) {
    GTEST_SKIP() << "this user can read a file without read permission (a capability?)";
  }
  EXPECT_EQ(RunUnprivileged([] { return ReadOutcome("ZOR514ini.txt"); }),
            "EFOpenError: Unable to open file \"ZOR514ini.txt\"");
}

TEST_F(ReadWholeFileTest, DirectoryWithoutPermissionStillCountsAsNoFile) {
  fs::create_directory("ZOR514ini.txt");
  ASSERT_EQ(::chmod("ZOR514ini.txt", 0), 0);
  EXPECT_EQ(RunUnprivileged([] { return ReadOutcome("ZOR514ini.txt"); }), "none");
}

TEST_F(FileExistsTest, EachKindOfName) {
  WriteBytes("file", "x");
  WriteBytes("empty", "");
  fs::create_directory("dir");
  fs::create_symlink("file", "link_to_file");
  fs::create_symlink("dir", "link_to_dir");
  fs::create_symlink("nowhere", "dangling");
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"missing", false},  {"file", true},         {"empty", true},
      {"dir", false},      {"link_to_file", true}, {"link_to_dir", false},
      {"dangling", false}, {"fifo", true},         {"file/below", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::FileExists(c.name), c.exists) << "\"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace rtl_test
