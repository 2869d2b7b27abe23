// What every program scenario shares: a fresh scratch working directory, a
// fixed clock, a fresh headless screen, and the oracle's settings file and
// error dialog.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ZOR514.h"
#include "forms/application.h"
#include "forms/headless/headless_widgetset.h"
#include "rtl/clock.h"
#include "settings/template.h"
#include "support/bytes.h"
#include "support/folder.h"
#include "support/row_name.h"
#include "support/scratch.h"
#include "support/settings_file.h"

namespace program_test {

namespace fs = std::filesystem;
namespace hl = forms::headless;

const std::string kIni = settings::kFileName;

using support::ReadBytes;
using support::RecordedFile;
using support::WriteBytes;

// Joins lines, each followed by CR LF.
inline std::string CrLf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) (text += line) += "\r\n";
  return text;
}

using support::DialogText;
using support::kCannotCreate;
using support::kCannotOpen;
using support::Listing;
using support::Snapshot;

// The error dialog of `message` as the headless widget set logs it to stderr.
inline std::string LoggedDialog(const std::string& message) {
  return "error dialog \"ZOR514\": " + support::Printed(DialogText(message));
}

// Runs the program as its main() does.
inline int RunProgram() { return forms::RunEntry(ZOR514Main); }

// Each scenario runs in a fresh empty working directory, on a fresh headless
// screen, with the clock standing at 14:23 unless the scenario sets it.
class Scenario : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths that end the process run in a forked child that shares the
    // working directory, so the parent can check the files afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    dir_.emplace("program");
    forms::Application.Release();
    hl::Reset();
    hl::SetExecutablePath("/opt/zor514/ZOR514");
    SetClock(14, 23);
  }

  void TearDown() override {
    forms::Application.Release();
    hl::Reset();
    rtl::SetClockSource({});
    dir_.reset();
  }

  static void SetClock(std::uint16_t hour, std::uint16_t minute) {
    rtl::SetClockSource([hour, minute] {
      rtl::TDateTime t;
      t.year = 2026;
      t.month = 12;
      t.day = 20;
      t.hour = hour;
      t.minute = minute;
      t.second = 41;
      t.milli = 507;
      return t;
    });
  }

 private:
  std::optional<support::ScratchWorkingDir> dir_;
};

// The labels of the main window in creation order.
enum TLabelIndex { kPrevOpening, kThisOpening, kTxtPrevOpening, kTxtThisOpening };

}  // namespace program_test
