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

// The child takes the machine's lock, changes the setting and is ended;
// the parent then takes the lock (other tests that change settings take
// their turns meanwhile, and each leaves the machine's value) and reads it.
TEST_P(KernelSettingTest, AChangeIsPutBackHoweverTheTestEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the kernel's settings";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    support::KernelSetting setting(kName);
    const std::string found = setting.Found();
    if (found.empty() || !setting.Set(found == "0" ? "1" : "0")) ::_exit(2);
    if (::write(ready[1], found.data(), found.size()) < 0) ::_exit(3);
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said[16] = {};
  ASSERT_GT(::read(ready[0], said, sizeof said - 1), 0) << "the child could not change the setting";
  ::close(ready[0]);
  const std::string found = said;
  EXPECT_NE(Value(), found) << "the child's change";
  ::kill(child, GetParam().signal);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Ended by the signal, or (a crash under a sanitizer) by its report.
  EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0) << status;
  if (GetParam().needsTheFixture) support::RestoreRecordedKernelSettings();
  const support::KernelSetting turn(kName);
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
