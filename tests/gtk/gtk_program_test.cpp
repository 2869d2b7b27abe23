// End-to-end tests of the real Linux program: ZOR514 on GTK, on a private Xvfb
// desktop with openbox, a real window manager, so that the window's frame and
// its client area differ. xdotool and wmctrl are the user's hands; xwininfo,
// xprop and ImageMagick's import read what the window system shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing::AnyOf;
using testing::Eq;
using testing::HasSubstr;

constexpr const char* kMainTitle = "ZOR514f1";
// The application title heads the error dialog.
constexpr const char* kAppTitle = "ZOR514";
constexpr Placement kDefaults{30, 10, 500, 100};

int MinuteNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_min;
}

// The settings file as a close writes it after seeding it from the template.
std::string SettingsText(int minute, const Placement& p) {
  std::ostringstream text;
  text << ";ini file for ZOR514\r\n;\r\n[Previously]\r\n"
       << ";Records minutes past hour application last opened.\r\n"
       << "Opened At=" << minute << "\r\n\r\n[Position and size]\r\n"
       << ";Records position and size of application's form\r\n"
       << "Top of window- from top of screen=" << p.top << "\r\nLeft=" << p.left
       << "\r\nHeight=" << p.height << "\r\nWidth=" << p.width << "\r\n";
  return text.str();
}

class GtkProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zor514-gtk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "work");
    fs::create_directory(root_ / "home");
    desktop_.emplace((root_ / "home").string());
  }

  void TearDown() override {
    program_.reset();
    desktop_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path SettingsPath() const { return root_ / "work" / "ZOR514ini.txt"; }

  std::string ReadSettings() const {
    std::ifstream in(SettingsPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void WriteSettings(const std::string& text) const {
    std::ofstream(SettingsPath(), std::ios::binary) << text;
  }

  // The file holds this run's minute (read before and after the start, since
  // the minute may turn in between) and placement `p`.
  void ExpectRecorded(const Placement& p) const {
    EXPECT_THAT(ReadSettings(),
                AnyOf(Eq(SettingsText(minuteBefore_, p)), Eq(SettingsText(minuteAfter_, p))));
  }

  // Starts the program in the working directory; returns its main window once
  // it is visible, or "".
  std::string Start() {
    std::vector<std::string> env = desktop_->Env();
    // GTK and fontconfig keep allocations until the process ends.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    minuteBefore_ = MinuteNow();
    program_.emplace(std::vector<std::string>{ZOR514_PROGRAM}, env, (root_ / "work").string());
    std::string window;
    WaitFor([&] {
      window = desktop_->FindWindow(program_->Pid(), kMainTitle);
      return !window.empty() && desktop_->Geometry(window).has_value();
    });
    minuteAfter_ = MinuteNow();
    return window;
  }

  // Waits until the window stands at `expected`; returns where it stands.
  Placement WaitForPlacement(const std::string& window, const Placement& expected) const {
    Placement now{};
    WaitFor([&] {
      now = desktop_->Geometry(window).value_or(Placement{});
      return now == expected;
    });
    return now;
  }

  // Waits until the window has stopped moving; returns where it stands.
  Placement SettledPlacement(const std::string& window) const {
    Placement now{};
    Placement before{-1, -1, -1, -1};
    WaitFor([&] {
      before = now;
      std::this_thread::sleep_for(200ms);
      now = desktop_->Geometry(window).value_or(Placement{});
      return now == before;
    });
    return now;
  }

  // Waits for the program's error dialog, found by its title and window type;
  // returns it, or "".
  std::string WaitForDialog() const {
    std::string dialog;
    WaitFor([&] {
      dialog = desktop_->FindWindow(program_->Pid(), kAppTitle);
      return !dialog.empty() &&
             desktop_->WindowType(dialog).find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
    });
    return dialog;
  }

  void Do(const std::vector<std::string>& argv) const { desktop_->Tool(argv); }
  void Keys(const std::string& window, const std::string& keys) const {
    Do({"xdotool", "windowactivate", "--sync", window});
    Do({"xdotool", "key", "--clearmodifiers", keys});
  }
  void CloseWithWmctrl(const std::string& window) const { Do({"wmctrl", "-i", "-c", window}); }

  // The program's exit code, or -99 while it still runs after 20 s.
  int ExitCode() { return program_->WaitExit(20s).value_or(-99); }

  fs::path root_;
  std::optional<Desktop> desktop_;
  std::optional<Child> program_;
  int minuteBefore_ = -1;
  int minuteAfter_ = -1;
};

TEST_F(GtkProgramTest, FirstRunOpensAtTheDefaultsAndAltF4SeedsTheFile) {
  const std::string window = Start();
  ASSERT_FALSE(window.empty()) << "no window " << kMainTitle;
  EXPECT_EQ(ToString(WaitForPlacement(window, kDefaults)), ToString(kDefaults));
  // The application title, the executable's name, is the window class.
  EXPECT_THAT(desktop_->Tool({"xprop", "-id", window, "WM_CLASS"}).out,
              HasSubstr("= \"ZOR514\", \"ZOR514\""));

  Keys(window, "alt+F4");
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(kDefaults);
}

// Logging out takes the display away under the program: it ends at once, with
// exit code 0, and records nothing.
TEST_F(GtkProgramTest, EndOfTheSessionRecordsNothing) {
  const std::string window = Start();
  ASSERT_FALSE(window.empty()) << "no window " << kMainTitle;
  desktop_.reset();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

TEST_F(GtkProgramTest, CaptionsEndBeforeTheirValues) {
  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  // Distinct colours in a strip of the client area, first row (Top 8, 16 high).
  const auto colours = [&](int left, int width) {
    const std::string crop = std::to_string(width) + "x16+" + std::to_string(left) + "+8";
    return desktop_->Tool({"import", "-window", window, "-crop", crop, "-format", "%k", "info:"})
        .out;
  };
  // Once the first caption is drawn, the gap before its value (x 212 to 223)
  // is background only.
  EXPECT_TRUE(WaitFor([&] { return colours(16, 150) != "1"; })) << "the caption is not drawn";
  EXPECT_EQ(colours(212, 12), "1") << "the caption runs into its value at x=224";
  EXPECT_NE(colours(224, 60), "1") << "no value drawn at x=224";
  CloseWithWmctrl(window);
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(GtkProgramTest, SecondRunRestoresAMovedAndResizedWindow) {
  std::string window = Start();
  ASSERT_FALSE(window.empty());
  WaitForPlacement(window, kDefaults);
  const Placement moved{200, 150, 600, 300};
  Do({"wmctrl", "-i", "-r", window, "-e", "0,200,150,600,300"});
  ASSERT_EQ(ToString(WaitForPlacement(window, moved)), ToString(moved));
  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(moved);

  window = Start();
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(ToString(WaitForPlacement(window, moved)), ToString(moved));
  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(moved);
}

// Closing from a minimised or maximised state.
struct StateCase {
  const char* name;
  std::vector<std::string> change;  // "{}" stands for the window
  const char* stateShown;           // what xprop shows once the state is reached
  bool recordsPlacementBefore;      // else the placement in that state
};

class ClosingInAState : public GtkProgramTest, public testing::WithParamInterface<StateCase> {};

TEST_P(ClosingInAState, RecordsThePlacementOfThatState) {
  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  const Placement before{300, 200, 400, 150};
  Do({"wmctrl", "-i", "-r", window, "-e", "0,300,200,400,150"});
  ASSERT_EQ(ToString(WaitForPlacement(window, before)), ToString(before));

  std::vector<std::string> change = GetParam().change;
  for (std::string& arg : change) {
    if (arg == "{}") arg = window;
  }
  Do(change);
  ASSERT_TRUE(WaitFor([&] {
    return desktop_->WindowState(window).find(GetParam().stateShown) != std::string::npos;
  })) << desktop_->WindowState(window);
  const Placement inState = SettledPlacement(window);

  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(GetParam().recordsPlacementBefore ? before : inState);
}

INSTANTIATE_TEST_SUITE_P(
    States, ClosingInAState,
    testing::Values(StateCase{"Iconified", {"xdotool", "windowminimize", "{}"}, "Iconic", true},
                    StateCase{
                        "Maximized",
                        {"wmctrl", "-i", "-r", "{}", "-b", "add,maximized_vert,maximized_horz"},
                        "_NET_WM_STATE_MAXIMIZED_HORZ",
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

// A read-only settings file: the close fails, OK keeps the window, and each
// way of answering Cancel ends the program without touching the file.
struct CancelCase {
  const char* name;
  std::vector<std::string> keys;  // pressed in the dialog; none: its close box
};

class ReadOnlySettingsFile : public GtkProgramTest,
                             public testing::WithParamInterface<CancelCase> {};

TEST_P(ReadOnlySettingsFile, OkKeepsTheWindowAndCancelEndsWithoutWriting) {
  const Placement recorded{100, 120, 500, 100};
  const std::string original = SettingsText(5, recorded);
  WriteSettings(original);
  ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);

  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(ToString(WaitForPlacement(window, recorded)), ToString(recorded));

  CloseWithWmctrl(window);
  std::string dialog = WaitForDialog();
  ASSERT_FALSE(dialog.empty()) << "no error dialog titled " << kAppTitle;
  Keys(dialog, "Return");  // OK is the default button
  EXPECT_TRUE(WaitFor([&] { return desktop_->FindWindow(program_->Pid(), kAppTitle).empty(); }));
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(desktop_->FindWindow(program_->Pid(), kMainTitle), window);

  CloseWithWmctrl(window);
  dialog = WaitForDialog();
  ASSERT_FALSE(dialog.empty()) << "no error dialog at the second close";
  if (GetParam().keys.empty()) {
    CloseWithWmctrl(dialog);
  } else {
    for (const std::string& key : GetParam().keys) Keys(dialog, key);
  }
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadSettings(), original);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadOnlySettingsFile,
                         testing::Values(CancelCase{"CancelButton", {"alt+c"}},
                                         CancelCase{"Escape", {"Escape"}},
                                         CancelCase{"CloseBox", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Placements recorded in the file, also off the screen (1280x1024). Openbox
// keeps about a tenth of a window on the screen; the program itself never
// moves the window, and the close records where it really stood.
struct PlacementCase {
  const char* name;
  Placement recorded;
  bool positionKept;  // the window manager leaves the frame where it was asked
  bool sizeKept;
};

class RecordedPlacement : public GtkProgramTest,
                          public testing::WithParamInterface<PlacementCase> {};

TEST_P(RecordedPlacement, OpensThereAndTheCloseRecordsWhereItStood) {
  const PlacementCase& c = GetParam();
  WriteSettings(SettingsText(5, c.recorded));

  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  const Placement stood = SettledPlacement(window);
  if (c.positionKept) {
    EXPECT_EQ(stood.left, c.recorded.left);
    EXPECT_EQ(stood.top, c.recorded.top);
  }
  if (c.sizeKept) {
    EXPECT_EQ(stood.width, c.recorded.width);
    EXPECT_EQ(stood.height, c.recorded.height);
  }
  EXPECT_GT(stood.width, 0);
  EXPECT_GT(stood.height, 0);

  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(stood);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, RecordedPlacement,
    testing::Values(PlacementCase{"PartlyOffTopLeft", {-100, -50, 500, 100}, true, true},
                    PlacementCase{"PartlyOffBottomRight", {1100, 950, 500, 100}, true, true},
                    PlacementCase{"FarOffTopLeft", {-3000, -2000, 500, 100}, false, true},
                    PlacementCase{"FarOffBottomRight", {5000, 4000, 500, 100}, false, true},
                    // Negative sizes are taken as 0: the window manager's minimum.
                    PlacementCase{"NegativeSize", {100, 100, -20, -20}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The window manager gets the icon from _NET_WM_ICON (width, height, then
// ARGB pixels, for each size): the main window from its first map on, and the
// error dialog as well. Every pixel must be that of the icon's PNG of the
// size, as ImageMagick decodes it.
class IconTest : public GtkProgramTest {
 protected:
  // _NET_WM_ICON of `window` as numbers, or empty.
  std::vector<unsigned long> NetWmIcon(const std::string& window) const {
    const std::string out =
        desktop_
            ->Tool({"xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"})
            .out;
    std::vector<unsigned long> numbers;
    const std::size_t eq = out.find(" = ");
    if (eq == std::string::npos) return numbers;
    std::istringstream in(out.substr(eq + 3));
    std::string item;
    while (std::getline(in, item, ',')) numbers.push_back(std::stoul(item));
    return numbers;
  }

  // The property a window manager expects for these PNGs of the icon.
  std::vector<unsigned long> Expected() const {
    std::vector<unsigned long> numbers;
    for (const int size : {16, 32, 48, 64}) {
      const std::string png =
          std::string(ZOR514_ICON_DIR) + "/zor514-" + std::to_string(size) + ".png";
      const std::string rgba = desktop_->Tool({"convert", png, "-depth", "8", "rgba:-"}).out;
      EXPECT_EQ(rgba.size(), static_cast<std::size_t>(size * size * 4)) << png;
      numbers.push_back(static_cast<unsigned long>(size));
      numbers.push_back(static_cast<unsigned long>(size));
      for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(rgba[i + k]); };
        numbers.push_back(static_cast<unsigned long>(byte(3)) << 24 |
                          static_cast<unsigned long>(byte(0)) << 16 |
                          static_cast<unsigned long>(byte(1)) << 8 | byte(2));
      }
    }
    return numbers;
  }
};

TEST_F(IconTest, TheWindowAndTheErrorDialogShowTheIcon) {
  // Read-only, so that the close fails and shows the error dialog.
  WriteSettings(SettingsText(5, kDefaults));
  ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
  const std::vector<unsigned long> expected = Expected();

  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(NetWmIcon(window) == expected) << "the main window's icon is not the PNGs' pixels";

  CloseWithWmctrl(window);
  const std::string dialog = WaitForDialog();
  ASSERT_FALSE(dialog.empty());
  EXPECT_TRUE(NetWmIcon(dialog) == expected) << "the dialog's icon is not the PNGs' pixels";
  Keys(dialog, "Escape");
  EXPECT_EQ(ExitCode(), 0);
}

}  // namespace
}  // namespace e2e
