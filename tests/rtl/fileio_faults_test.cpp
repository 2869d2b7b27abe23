// Saves that meet a full disk or are killed part-way: the file always holds
// one whole version, old or new, and a failed save leaves no temporary file.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "scratch.h"

namespace rtl_test {
namespace {

const std::string kName = "ZOR514ini.txt";

using KilledWriterTest = ScratchDir;

// A tiny file system (64 KiB of tmpfs), mounted in the scratch directory and
// made the working directory. Needs root; skipped with the reason otherwise.
class FullDiskTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directory("small");
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "mount tmpfs failed: " << std::strerror(errno);
    }
    mounted_ = true;
    fs::current_path("small");
  }

  void TearDown() override {
    if (mounted_) {
      fs::current_path("..");
      ::umount2("small", MNT_DETACH);
    }
    ScratchDir::TearDown();
  }

  // Writes a file until the file system is full.
  static void Fill(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDiskTest, SaveFailsWithWriteErrorAndKeepsFile) {
  const std::string old = "[Previously]\r\nOpened At=12\r\n";
  WriteBytes(kName, old);
  Fill("filler");
  for (const std::size_t size : {std::size_t{10}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(SaveOutcome(kName, std::string(size, 'n')), "EWriteError: Stream write error");
    EXPECT_EQ(ReadBytes(kName), old);
    EXPECT_EQ(Snapshot().size(), 2U) << "a temporary file was left behind";
  }
  // Once there is room again, saving works.
  fs::remove("filler");
  EXPECT_EQ(SaveOutcome(kName, std::string(30000, 'n')), "saved");
  EXPECT_EQ(ReadBytes(kName), std::string(30000, 'n'));
}

TEST_F(FullDiskTest, NewFileOnFullDiskIsNotCreated) {
  Fill("filler");
  EXPECT_EQ(SaveOutcome(kName, std::string(5000, 'n')), "EWriteError: Stream write error");
  EXPECT_EQ(Snapshot().size(), 1U);
}

// A child saves two different contents by turns, as fast as it can, and is
// killed at a random moment; the file must then hold one of them whole. A
// kill may leave the child's temporary file behind, under its recognisable
// hidden name.
TEST_F(KilledWriterTest, FileHoldsOneWholeVersion) {
  const std::string a = "[Previously]\r\nOpened At=1\r\n";
  std::string b;
  for (int i = 0; i < 3000; ++i) b += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  WriteBytes(kName, a);
  const std::regex tempName(R"(\.ZOR514ini\.txt\.[0-9]+\.[0-9]+\.tmp)");

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  std::set<std::size_t> sizesSeen;
  for (int round = 0; round < 100; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      for (unsigned i = 0;; ++i) {
        if (SaveOutcome(kName, (i % 2 == 0) ? b : a) != "saved") ::_exit(1);
        if (i == 0) ::close(ready[1]);  // one whole save done: the parent may kill now
      }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 0) << "the writer never finished a save";
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delayUs(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: a save failed";

    const std::string now = ReadBytes(kName);
    ASSERT_TRUE(now == a || now == b)
        << "round " << round << ": torn file of " << now.size() << " bytes";
    sizesSeen.insert(now.size());
    for (const auto& [name, what] : Snapshot()) {
      if (name == kName) continue;
      EXPECT_TRUE(std::regex_match(name, tempName)) << "unexpected file " << name;
      fs::remove(name);
    }
  }
  EXPECT_EQ(sizesSeen.size(), 2U) << "the kills never caught both versions";
}

}  // namespace
}  // namespace rtl_test
