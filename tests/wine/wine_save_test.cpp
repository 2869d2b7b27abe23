// The real ZOR514.exe under Wine against what shares its settings file: a
// second copy closing at the same moment, another program holding the file
// for a moment (as a scanner, an indexer or a backup tool does), and a link
// under the settings name that leads nowhere yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "wine_program.h"

namespace {

using namespace zor514_wine;  // NOLINT(google-build-using-namespace)
using std::chrono::milliseconds;

class WineSaveTest : public WineDesktopTest {
 protected:
  std::unique_ptr<Process> Program() {
    return std::make_unique<Process>(std::vector<std::string>{"wine", ProgramExe()}, Logged(dir_));
  }
  // Temporary files that saves left behind in `dir`.
  static std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }
  // The file as a close at one of `minutes` leaves it, or what it holds.
  std::string Expected(const std::vector<int>& minutes, const std::string& got, Recorded window) {
    for (const int minute : minutes) {
      window.opened = minute;
      std::string text = RecordedFile(window);
      if (got == text) return text;
    }
    window.opened = minutes[0];
    return RecordedFile(window);
  }
};

// Two copies from one folder, both asked to close in the same moment: each
// waits for the other's hold on the file, so both record (the same place,
// size and minute) and end without an error.
TEST_F(WineSaveTest, TwoCopiesClosingAtOnceBothRecord) {
  for (int round = 0; round < 5 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    support::WriteBytes(
        dir_ / kSettingsFile,
        RecordedFile({.opened = 7, .left = 90, .top = 60, .width = 480, .height = 110}));
    std::vector<int> minutes{support::MinuteNow()};
    program_ = Program();
    const std::unique_ptr<Process> second = Program();
    Drive({"wait-windows", "2", "30000"}, milliseconds(40000));
    minutes.push_back(support::MinuteNow());
    Drive({"close-all"});
    EXPECT_EQ(program_->Wait(milliseconds(30000)), 0) << "an error kept a copy open";
    EXPECT_EQ(second->Wait(milliseconds(30000)), 0) << "an error kept a copy open";
    const std::string got = support::ReadBytes(dir_ / kSettingsFile);
    EXPECT_EQ(got, Expected(minutes, got, {.left = 90, .top = 60, .width = 480, .height = 110}));
    EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  }
}

// Another program holds the file for a moment as the close begins: with no
// sharing (the close's reading waits), or sharing it with readers (the
// close's save waits). The close records once it has let go.
class TransientHolderTest : public WineSaveTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(TransientHolderTest, IsWaitedForAndTheCloseRecords) {
  support::WriteBytes(
      dir_ / kSettingsFile,
      RecordedFile({.opened = 7, .left = 90, .top = 60, .width = 480, .height = 110}));
  const std::vector<int> before{support::MinuteNow()};
  program_ = Program();
  Drive({"wait-window", "20000"}, milliseconds(30000));
  std::vector<std::string> hold{"wine", ZOR514_DRIVER, "hold-for", kSettingsFile, "400"};
  if (std::string(GetParam()) == "read") hold.emplace_back("read");
  Process holder(hold, In(dir_, true));
  ASSERT_TRUE(Says(holder, "zor514drv hold-for", "held"));
  Drive({"close", "main"});
  EXPECT_EQ(program_->Wait(milliseconds(30000)), 0) << "the close failed while the file was held";
  EXPECT_EQ(holder.Wait(milliseconds(10000)), 0);
  const std::vector<int> minutes{before[0], support::MinuteNow()};
  const std::string got = support::ReadBytes(dir_ / kSettingsFile);
  EXPECT_EQ(got, Expected(minutes, got, {.left = 90, .top = 60, .width = 480, .height = 110}));
}

INSTANTIATE_TEST_SUITE_P(Sharing, TransientHolderTest, ::testing::Values("none", "read"),
                         [](const auto& info) { return std::string(info.param); });

// A link of the user's own under the settings name whose target does not
// exist yet: the close creates the target and the link stays a link.
TEST_F(WineSaveTest, LinkThatLeadsNowhereYetStaysALink) {
  fs::create_directory(dir_ / "kept");
  fs::create_symlink("kept/settings.txt", dir_ / kSettingsFile);
  const std::vector<int> before{support::MinuteNow()};
  program_ = Program();
  Drive({"wait-window", "20000"}, milliseconds(30000));
  Drive({"close", "main"});
  EXPECT_EQ(program_->Wait(milliseconds(30000)), 0);
  const std::vector<int> minutes{before[0], support::MinuteNow()};
  EXPECT_TRUE(fs::is_symlink(dir_ / kSettingsFile)) << "the link was replaced";
  const std::string got = support::ReadBytes(dir_ / "kept" / "settings.txt");
  EXPECT_EQ(got, Expected(minutes, got, {.left = 30, .top = 10, .width = 500, .height = 100}));

  // The next close replaces the target, and the link still stands.
  program_ = Program();
  Drive({"wait-window", "20000"}, milliseconds(30000));
  Drive({"close", "main"});
  EXPECT_EQ(program_->Wait(milliseconds(30000)), 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / kSettingsFile));
  EXPECT_EQ(fs::read_symlink(dir_ / kSettingsFile), "kept/settings.txt");
  EXPECT_EQ(Leftovers(dir_ / "kept"), std::vector<std::string>{});
}

}  // namespace
