// A test that changes one of the kernel's settings and is ended before it
// can put it back, as a test is ended on a machine: asked to end, aborted,
// crashed, or killed outright (as ctest kills one past its time). The
// setting has the machine's value again: at once for the signals a process
// can answer, and after the suite's fixture for a kill.
#include "support/kernel_setting.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

constexpr const char* kName = "protected_symlinks";

std::string Value() {
  std::ifstream in(std::string("/proc/sys/fs/") + kName);
  std::string value;
  std::getline(in, value);
  return value;
}

struct EndCase {
  const char* name;
  int signal;
  bool needsTheFixture;  // the process cannot answer: the fixture puts it back
};

class KernelSettingTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(KernelSettingTest, AChangeIsPutBackHoweverTheTestEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the kernel's settings";
  const std::string found = Value();
  ASSERT_FALSE(found.empty());
  const std::string other = found == "0" ? "1" : "0";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    support::KernelSetting setting(kName);
    if (!setting.Set(other)) ::_exit(2);
    if (::write(ready[1], "s", 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1) << "the child could not change the setting";
  ::close(ready[0]);
  EXPECT_EQ(Value(), other);
  ::kill(child, GetParam().signal);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Ended by the signal, or (a crash under a sanitizer) by its report.
  EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0) << status;
  if (GetParam().needsTheFixture) {
    EXPECT_EQ(Value(), other) << "a killed process put it back?";
    support::RestoreRecordedKernelSettings();
  }
  EXPECT_EQ(Value(), found);
}

INSTANTIATE_TEST_SUITE_P(Ends, KernelSettingTest,
                         ::testing::Values(EndCase{"Terminated", SIGTERM, false},
                                           EndCase{"Interrupted", SIGINT, false},
                                           EndCase{"Aborted", SIGABRT, false},
                                           EndCase{"Crashed", SIGSEGV, false},
                                           EndCase{"Killed", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
