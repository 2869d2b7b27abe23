// A test that runs past its deadline says what it is doing before its runner
// kills it (ctest ends a test past its TIMEOUT outright, with nothing said):
// the stacks of every thread of the test process itself (gdb), and every
// process of its session with its state and where the kernel has it
// waiting. Included by the fixtures of the tests that drive programs; the
// deadline is ZOR514_WATCHDOG_SECONDS (set below each ctest TIMEOUT where
// the tests are registered), 150 s without it.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/process.h"

namespace support {

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    const char* set = std::getenv("ZOR514_WATCHDOG_SECONDS");
    const auto deadline = std::chrono::seconds(set != nullptr ? std::atoi(set) : 150);
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = false;
    }
    thread_ = std::thread([this, deadline, name] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (ended_.wait_for(lock, deadline, [this] { return done_; })) return;
      lock.unlock();
      Tell(name, deadline);
    });
  }

  void OnTestEnd(const ::testing::TestInfo& /*test*/) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static void Tell(const std::string& name, std::chrono::seconds deadline) {
    // gdb attaches to this process, its parent (which Yama's ptrace scope 1
    // refuses unless this process allows it).
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string self = std::to_string(::getpid());
    const std::string session = std::to_string(::getsid(0));
    std::fprintf(
        stderr,
        "\n%s has run %lld s, past its deadline: what it is doing\n"
        "  the processes of its session:\n%s"
        "  the stacks of the test process (pid %s):\n%s",
        name.c_str(), static_cast<long long>(deadline.count()),
        RunTool({"/bin/ps", "-o", "pid,stat,wchan:32,etime,args", "--forest", "-s", session})
            .out.c_str(),
        self.c_str(),
        RunTool({"gdb", "-nx", "-batch", "-p", self, "-ex", "set pagination off", "-ex",
                 "thread apply all bt 30"})
            .out.c_str());
    std::fflush(stderr);
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// Installed once in each test program that includes this.
inline const bool kWatchdogInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace support
