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

#include "wine_fixture.h"

namespace {

using namespace zor514_wine;  // NOLINT(google-build-using-namespace)
using std::chrono::milliseconds;

class WineSaveTest : public WineDesktopTest {
 protected:
  std::unique_ptr<TProcess> Program() {
    return std::make_unique<TProcess>(std::vector<std::string>{"wine", ZOR514_EXE}, dir_, false);
  }
  void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  std::string Expected(const std::vector<int>& minutes, const std::string& got, int top, int left,
                       int height, int width) {
    for (const int minute : minutes) {
      const std::string text = SettingsText(minute, top, left, height, width);
      if (got == text) return text;
    }
    return SettingsText(minutes[0], top, left, height, width);
  }
};

// Two copies from one folder, both asked to close in the same moment: each
// waits for the other's hold on the file, so both record (the same place,
// size and minute) and end without an error.
TEST_F(WineSaveTest, TwoCopiesClosingAtOnceBothRecord) {
  for (int round = 0; round < 5 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(dir_ / kSettingsFile, SettingsText(7, 60, 90, 110, 480));
    std::vector<int> minutes{MinuteNow()};
    program_ = Program();
    const std::unique_ptr<TProcess> second = Program();
    Drive({"wait-windows", "2", "30000"}, milliseconds(40000));
    minutes.push_back(MinuteNow());
    Drive({"close-all"});
    EXPECT_EQ(program_->Wait(milliseconds(30000)), 0) << "an error kept a copy open";
    EXPECT_EQ(second->Wait(milliseconds(30000)), 0) << "an error kept a copy open";
    const std::string got = ReadFile(dir_ / kSettingsFile);
    EXPECT_EQ(got, Expected(minutes, got, 60, 90, 110, 480));
    EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  }
}

// Another program holds the file for a moment as the close begins: with no
// sharing (the close's reading waits), or sharing it with readers (the
// close's save waits). The close records once it has let go.
class TransientHolderTest : public WineSaveTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(TransientHolderTest, IsWaitedForAndTheCloseRecords) {
  WriteFile(dir_ / kSettingsFile, SettingsText(7, 60, 90, 110, 480));
  const std::vector<int> before{MinuteNow()};
  program_ = Program();
  Drive({"wait-window", "20000"}, milliseconds(30000));
  std::vector<std::string> hold{"wine", ZOR514_DRIVER, "hold-for", kSettingsFile, "400"};
  if (std::string(GetParam()) == "read") hold.emplace_back("read");
  TProcess holder(hold, dir_, true);
  ASSERT_EQ(holder.ReadLine(milliseconds(20000)), "held") << holder.Errors();
  Drive({"close", "main"});
  EXPECT_EQ(program_->Wait(milliseconds(30000)), 0) << "the close failed while the file was held";
  EXPECT_EQ(holder.Wait(milliseconds(10000)), 0);
  const std::vector<int> minutes{before[0], MinuteNow()};
  const std::string got = ReadFile(dir_ / kSettingsFile);
  EXPECT_EQ(got, Expected(minutes, got, 60, 90, 110, 480));
}

INSTANTIATE_TEST_SUITE_P(Sharing, TransientHolderTest, ::testing::Values("none", "read"),
                         [](const auto& info) { return std::string(info.param); });

// A link of the user's own under the settings name whose target does not
// exist yet: the close creates the target and the link stays a link.
TEST_F(WineSaveTest, LinkThatLeadsNowhereYetStaysALink) {
  fs::create_directory(dir_ / "kept");
  fs::create_symlink("kept/settings.txt", dir_ / kSettingsFile);
  const std::vector<int> before{MinuteNow()};
  program_ = Program();
  Drive({"wait-window", "20000"}, milliseconds(30000));
  Drive({"close", "main"});
  EXPECT_EQ(program_->Wait(milliseconds(30000)), 0);
  const std::vector<int> minutes{before[0], MinuteNow()};
  EXPECT_TRUE(fs::is_symlink(dir_ / kSettingsFile)) << "the link was replaced";
  const std::string got = ReadFile(dir_ / "kept" / "settings.txt");
  EXPECT_EQ(got, Expected(minutes, got, 10, 30, 100, 500));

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
