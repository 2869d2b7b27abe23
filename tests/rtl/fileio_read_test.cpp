// Reading files and testing whether they exist: what each kind of thing under
// the name gives, byte for byte, and that nothing that is not a regular file
// can hang or flood a read.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "in_scratch_folder.h"

namespace rtl_test {
namespace {

using ReadWholeFileTest = InScratchFolder;
using FileExistsTest = InScratchFolder;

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
       support::OpenErrorOutcome("fifo")},
      {"socket", [](const std::string& n) { ASSERT_TRUE(support::MakeSocket(n)); },
       support::OpenErrorOutcome("socket")},
      // An endless device: reading it would never finish.
      {"dev_zero", [](const std::string& n) { fs::create_symlink("/dev/zero", n); },
       support::OpenErrorOutcome("dev_zero")},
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
  EXPECT_EQ(ReadOutcome("sub/ZOR514ini.txt"), support::OpenErrorOutcome("sub/ZOR514ini.txt"));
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
            support::OpenErrorOutcome());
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

namespace rtl_test {
namespace {

using ReadBoundsTest = InScratchFolder;

// Another program makes the file grow while it is read: at the reader's
// first read, from 64 MiB to 256 MiB (by 1 MiB steps, without writing data,
// so that it outruns any reader). The read takes what was there when it
// began and does not follow the growth.
TEST_F(ReadBoundsTest, FileThatGrowsWhileReadIsReadToItsSizeAtOpening) {
  const std::string start = "[Previously]\r\nOpened At=7\r\n";
  WriteBytes("ZOR514ini.txt", start);
  constexpr off_t kStart = off_t{64} << 20;
  constexpr off_t kGrowTo = off_t{256} << 20;
  ASSERT_EQ(::truncate("ZOR514ini.txt", kStart), 0);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, "ZOR514ini.txt", IN_ACCESS), 0);
  std::thread grower([watch] {
    alignas(inotify_event) char buf[4096];
    if (::read(watch, buf, sizeof buf) <= 0) return;  // the reader has begun
    const int fd = ::open("ZOR514ini.txt", O_WRONLY | O_CLOEXEC);
    for (off_t size = kStart; fd >= 0 && size <= kGrowTo; size += 1 << 20) {
      if (::ftruncate(fd, size) != 0) break;
    }
    if (fd >= 0) ::close(fd);
  });
  const std::optional<std::string> got = rtl::ReadWholeFile("ZOR514ini.txt");
  grower.join();
  ::close(watch);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->substr(0, start.size()), start);
  EXPECT_EQ(got->size(), static_cast<std::size_t>(kStart)) << "the read followed the growth";
  EXPECT_EQ(fs::file_size("ZOR514ini.txt"), static_cast<std::uintmax_t>(kGrowTo));
}

// A sparse file far larger than memory: the error is the program's own
// message, not the allocator's.
TEST_F(ReadBoundsTest, FileLargerThanMemoryCannotBeOpened) {
  WriteBytes("ZOR514ini.txt", "");
  ASSERT_EQ(::truncate("ZOR514ini.txt", off_t{100} << 30), 0) << std::strerror(errno);
  EXPECT_EQ(ReadOutcome("ZOR514ini.txt"), support::OpenErrorOutcome());
}

// A settings file larger than any made by hand (over 64 MiB, here sparse)
// is not read whole, at the opening nor at the close (which reads the file
// first): both fail with the opening's error, and the file stays as it is.
TEST_F(ReadBoundsTest, FileOverSixtyFourMiBIsNotReadAtOpeningNorAtClose) {
  constexpr off_t kBound = off_t{64} << 20;
  for (const off_t size : {kBound, kBound + 1, off_t{1} << 30}) {
    SCOPED_TRACE(size);
    WriteBytes("ZOR514ini.txt", "[Previously]\r\nOpened At=7\r\n");
    ASSERT_EQ(::truncate("ZOR514ini.txt", size), 0) << std::strerror(errno);
    const bool readable = size <= kBound;
    const std::string opened = ReadOutcome("ZOR514ini.txt");
    EXPECT_EQ(opened.starts_with("bytes: [Previously]"), readable) << opened.substr(0, 60);
    if (!readable) {
      EXPECT_TRUE(opened == support::OpenErrorOutcome()) << opened.substr(0, 60);
      std::string closed;
      try {
        rtl::FileSaves saves("ZOR514ini.txt", "\r\n");
        saves.Read();
        saves.Save("[Previously]\r\nOpened At=8\r\n");
        closed = "saved";
      } catch (const std::exception& e) {
        closed = e.what();
      }
      EXPECT_EQ(closed, support::kCannotOpen);
    }
    EXPECT_EQ(fs::file_size("ZOR514ini.txt"), static_cast<std::uintmax_t>(size));
    std::ifstream in("ZOR514ini.txt", std::ios::binary);
    std::string head(12, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, "[Previously]");
  }
}

}  // namespace
}  // namespace rtl_test
