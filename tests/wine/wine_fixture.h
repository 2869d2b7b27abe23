// The Wine desktop that every end-to-end test of ZOR514.exe runs on: the
// fixture that gives each test its own Xvfb, a Wine virtual desktop in the
// suite's prefix, a scratch working directory and the Win32 driver
// zor514drv.exe.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/display.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/settings_file.h"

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

// What a process of the test runs with: the test's working folder, its
// output read (`capture`) or thrown away. It runs on the test's display, in
// the suite's prefix: both are in the test's environment.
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
    setenv("WINEPREFIX", ZOR514_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // The Wine desktop is the window manager.
    display_.emplace(support::PrivateDisplay::Options{.windowManager = false});
    setenv("DISPLAY", display_->Name().c_str(), 1);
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
    // The prefix is shared: it goes back to the DPI every other test expects.
    if (LogPixels() != kBaseLogPixels) {
      EXPECT_TRUE(SetLogPixels(kBaseLogPixels));
    }
    Process({"wineserver", "-k"}).Wait(milliseconds(20000));
    program_.reset();
    desktop_.reset();
    display_.reset();
    scratch_.reset();
  }

  // Sets the DPI that Wine reports to the programs started after it.
  static bool SetLogPixels(int dpi) {
    return Process({"wine", "reg", "add", "HKCC\\Software\\Fonts", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", std::to_string(dpi), "/f"})
               .Wait(milliseconds(30000)) == 0;
  }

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
      ADD_FAILURE() << "zor514drv " << args[0] << " exited with "
                    << (code ? std::to_string(*code) : "nothing (timed out)") << ": " << errors
                    << driver.Out();
      return driver.Out();
    }
  }

  std::optional<support::ScratchDir> scratch_;
  fs::path dir_;
  std::optional<support::PrivateDisplay> display_;
  std::unique_ptr<Process> desktop_;
  std::unique_ptr<Process> program_;
};

}  // namespace zor514_wine
