// The Wine desktop that every end-to-end test of ZOR514.exe runs on: the
// fixture that gives each test its own Xvfb, a Wine virtual desktop in a
// prefix of the suite's that no other test uses meanwhile, a scratch working
// directory and the Win32 driver zor514drv.exe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/display.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/settings_file.h"
#include "support/watchdog.h"
#include "support/witness.h"

namespace zor514_wine {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kSettingsFile = support::kSettingsFileName;
constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
// The DPI of a fresh Wine prefix, and of Windows for a program that declares
// no DPI awareness.
constexpr int kBaseLogPixels = 96;

using support::Process;
using support::Recorded;
using support::RecordedFile;

// One of the suite's Wine prefixes, held for the object's life: the one ctest
// handed the test (its resource "wine"), or else the first that no other test
// holds. Holding it is a lock on ZOR514_WINE_PREFIXES/K.lock, which the
// suite's setup takes too while it makes prefix K.
class PrefixSlot {
 public:
  // Waits up to `patience` for a free prefix; throws when none came.
  explicit PrefixSlot(milliseconds patience = milliseconds(150000)) {
    const fs::path all = ZOR514_WINE_PREFIXES;
    const std::optional<int> given = Given();
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
      for (int id = 0; id < ZOR514_WINE_DESKTOPS; ++id) {
        if (given && id != *given) continue;
        if (TryLock(all / (std::to_string(id) + ".lock"))) {
          path_ = all / std::to_string(id);
          return;
        }
      }
      if (std::chrono::steady_clock::now() >= end) {
        throw std::runtime_error("no Wine prefix under " + all.string() +
                                 " came free: other runs hold them all");
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  ~PrefixSlot() {
    if (fd_ >= 0) close(fd_);
  }
  PrefixSlot(const PrefixSlot&) = delete;
  PrefixSlot& operator=(const PrefixSlot&) = delete;

  const fs::path& Path() const { return path_; }

 private:
  // The prefix ctest's resource allocation gave this test, as
  // CTEST_RESOURCE_GROUP_0_WINE="id:K,slots:1".
  static std::optional<int> Given() {
    const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_WINE");
    if (group == nullptr) return std::nullopt;
    const std::string text = group;
    const std::size_t at = text.find("id:");
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(text.c_str() + at + 3);
  }

  bool TryLock(const fs::path& lock) {
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

  int fd_ = -1;
  fs::path path_;
};

// What a process of the test runs with: the test's working folder, its
// output read (`capture`) or thrown away. It runs on the test's display, in
// the test's prefix: both are in the test's environment.
inline support::ProcessOptions In(const fs::path& dir, bool capture = false) {
  return {.cwd = dir.string(),
          .output = capture ? support::Output::kCapture : support::Output::kDiscard};
}

class WineDesktopTest : public ::testing::Test {
 protected:
  // The DPI that the test's desktop and program run at (LogPixels).
  virtual int LogPixels() const { return kBaseLogPixels; }

  void SetUp() override {
    scratch_.emplace("wine");
    dir_ = scratch_->Path();
    logs_.emplace("wine-logs");
    prefix_.emplace();
    setenv("WINEPREFIX", prefix_->Path().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // The Wine desktop is the window manager.
    display_.emplace(support::PrivateDisplay::Options{.windowManager = false});
    setenv("DISPLAY", display_->Name().c_str(), 1);
    witness_.emplace(
        support::Witness::Options{.display = display_->Name(), .folder = dir_, .windows = [this] {
                                    return Windows() + "the prefix's wineserver:\n" +
                                           support::DescribeWineServer(prefix_->Path());
                                  }});
    if (LogPixels() != kBaseLogPixels) {
      ASSERT_TRUE(SetLogPixels(LogPixels()));
    }
    desktop_ = std::make_unique<Process>(
        std::vector<std::string>{"wine", "explorer",
                                 "/desktop=shell," + std::to_string(kDesktopWidth) + "x" +
                                     std::to_string(kDesktopHeight)},
        In(dir_));
    Drive({"desktop", std::to_string(kDesktopWidth), std::to_string(kDesktopHeight), "30000"},
          milliseconds(40000));
  }

  void TearDown() override {
    // A failure that said nothing of the desktop yet: what it shows now.
    if (HasFailure() && !told_ && witness_) {
      std::printf("%s", Saw("what the test saw at its end").c_str());
    }
    if (HasFailure() && scratch_) scratch_->Keep();
    if (HasFailure() && logs_) logs_->Keep();
    // The prefix is the next test's: it goes back to the DPI every test expects.
    if (LogPixels() != kBaseLogPixels) {
      EXPECT_TRUE(SetLogPixels(kBaseLogPixels));
    }
    // The next test in this prefix starts a wineserver of its own: this one
    // has gone first (one still ending can leave the next test's programs
    // waiting on it).
    Process({"wineserver", "-k"}).Wait(milliseconds(20000));
    Process({"wineserver", "-w"}).Wait(milliseconds(20000));
    program_.reset();
    desktop_.reset();
    display_.reset();
    scratch_.reset();
    logs_.reset();
    prefix_.reset();
  }

  // Sets the DPI that Wine reports to the programs started after it.
  static bool SetLogPixels(int dpi) {
    return Process({"wine", "reg", "add", "HKCC\\Software\\Fonts", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", std::to_string(dpi), "/f"})
               .Wait(milliseconds(30000)) == 0;
  }

  // The deadlines of the driver's steps, against what they take on an idle
  // machine (15 cores, 2027-01-03, 5 runs each): a driver command 75-80 ms
  // (Wine starting it included), the program started to its window shown
  // about 0.4 s, a close to the program's end about 90 ms, the desktop
  // ready about 0.6 s. The 20 s of a command and of a wait for the window
  // leave a margin of 50 times and more.

  // Runs the driver; a failure of it fails the test. Returns its output.
  // Every failure of the driver itself names its reason; a run that fails
  // without one is Wine failing to start it (seen on a loaded machine) and is
  // tried once more.
  std::string Drive(const std::vector<std::string>& args,
                    milliseconds timeout = milliseconds(20000)) {
    std::vector<std::string> argv{"wine", ZOR514_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    for (int attempt = 1;; ++attempt) {
      Process driver(argv, In(dir_, true));
      const std::optional<int> code = driver.Wait(timeout);
      const std::string errors = driver.Errors();
      if (code == 0) return driver.Out();
      if (attempt == 1 && code && errors.find("zor514drv:") == std::string::npos) {
        std::fprintf(stderr, "zor514drv %s exited with %d and no reason; once more\n",
                     args[0].c_str(), *code);
        continue;
      }
      ADD_FAILURE() << Saw(
          "zor514drv " + args[0] + " " +
              (code ? "exited with " + std::to_string(*code)
                    : "did not end within " + std::to_string(timeout.count() / 1000) + " s") +
              "; it printed:\n" + support::LastLines(driver.Out(), 40),
          {{"zor514drv " + args[0], &driver}});
      return driver.Out();
    }
  }

  // Waits up to `timeout` for the next line of `p` (a driver that holds
  // something for the test), which must be `line`; a failure tells what the
  // test saw, with p's state and output.
  bool Says(Process& p, const std::string& name, const std::string& line,
            milliseconds timeout = milliseconds(20000)) {
    const std::string said = p.ReadLine(timeout);
    if (said == line) return true;
    ADD_FAILURE() << Saw(name + " did not say \"" + line + "\" within " +
                             std::to_string(timeout.count() / 1000) + " s (it said \"" + said +
                             "\")",
                         {{name, &p}});
    return false;
  }

  // What the test sees now, headed by `what`: the program and the desktop,
  // with `more` (a driver, a holder); the scratch folder is kept.
  std::string Saw(const std::string& what, std::vector<support::Seen> more = {}) {
    told_ = true;
    if (scratch_) scratch_->Keep();
    std::vector<support::Seen> seen{{"ZOR514.exe", program_.get(), programLog_},
                                    {"the Wine desktop", desktop_.get(), {}, false}};
    seen.insert(seen.end(), more.begin(), more.end());
    return witness_ ? witness_->Tell(what, seen) : what;
  }

  // What the program started next runs with: `cwd`, and its output (Wine's
  // own messages among it) in a log of the test's, which a failure shows.
  support::ProcessOptions Logged(const fs::path& cwd) {
    programLog_ = logs_->Path() / ("program-" + std::to_string(++programs_) + ".log");
    return {.cwd = cwd.string(), .log = programLog_.string()};
  }

  // The driver's list of the desktop's windows, for a failure message.
  std::string Windows() {
    try {
      Process lister({"wine", ZOR514_DRIVER, "windows"}, In(dir_, true));
      if (!lister.Wait(milliseconds(10000))) {
        return lister.Out() + "(zor514drv windows did not end within 10 s)\n";
      }
      return lister.Out() + lister.Errors();
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::optional<support::ScratchDir> scratch_;
  fs::path dir_;
  std::optional<PrefixSlot> prefix_;
  std::optional<support::PrivateDisplay> display_;
  std::unique_ptr<Process> desktop_;
  std::unique_ptr<Process> program_;
  std::optional<support::Witness> witness_;
  bool told_ = false;                        // a failure message has told what the test saw
  std::optional<support::ScratchDir> logs_;  // the programs' output
  fs::path programLog_;                      // that of the program started last
  int programs_ = 0;
};

}  // namespace zor514_wine
