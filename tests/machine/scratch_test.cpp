// A test stopped by a signal, as a run stopped by hand or by its runner
// (SIGTERM, SIGINT, SIGHUP), leaves no scratch folder behind, also one
// holding a folder the test made unreadable.
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class StoppedTest : public ::testing::TestWithParam<int> {};

TEST_P(StoppedTest, LeavesNoScratchFolder) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The child never leaves this block, so the destructor of `dir` cannot run; the folder has to
    // go while the signal is handled.
    const support::ScratchDir dir("stopped");
    fs::create_directories(dir / "deep" / "er");
    std::ofstream(dir / "deep" / "er" / "file") << "bytes";
    ::chmod((dir / "deep").c_str(), 0);
    const std::string path = dir.Path().string();
    // Sent only once the tree is complete and its folder unreadable, so the parent's blocking read
    // holds the signal back until then.
    if (::write(ready[1], path.data(), path.size()) < 0) ::_exit(3);
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said[512] = {};
  // With the parent's write end closed, a child that dies early makes this read return 0 and fail
  // instead of hanging.
  ASSERT_GT(::read(ready[0], said, sizeof said - 1), 0);
  ::close(ready[0]);
  const fs::path path = said;
  EXPECT_TRUE(fs::exists(path));
  ::kill(child, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exiting normally after cleaning up is not enough: the signal itself must still end the child.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  EXPECT_FALSE(fs::exists(path)) << path << " is left";
  std::error_code ignored;
  // Matters when the folder was left: without its rights back, remove_all could not list "deep"
  // unless run as root.
  fs::permissions(path / "deep", fs::perms::owner_all, ignored);
  fs::remove_all(path, ignored);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                           return info.param == SIGTERM  ? "Terminated"
                                  : info.param == SIGINT ? "Interrupted"
                                                         : "HungUp";
                         });

}  // namespace
