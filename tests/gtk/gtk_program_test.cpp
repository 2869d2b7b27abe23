// End-to-end tests of the real Linux program: ZOR514 on GTK, on a private Xvfb
// desktop with openbox, a real window manager, so that the window's frame and
// its client area differ; the placement and the error dialog also under the
// compositors of GNOME (mutter) and KDE (KWin), headless, through their
// XWayland. xdotool and wmctrl are the user's hands; xwininfo, xprop and
// ImageMagick's import read what the window system shows, and AT-SPI what a
// screen reader is told.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accessibility.h"
#include "support/bytes.h"
#include "support/display.h"
#include "support/process.h"
#include "support/row_name.h"
#include "support/scratch.h"
#include "support/settings_file.h"
#include "support/watchdog.h"
#include "support/witness.h"
#include "support/x11client.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using support::Image;
using support::MinuteNow;
using support::Placement;
using support::Process;
using support::ProcessOptions;
using support::ToString;
using support::WaitFor;
using Desktop = support::PrivateDisplay;
using support::Desktop::kKwin;
using support::Desktop::kMutter;
using support::Desktop::kXvfb;
using namespace std::chrono_literals;
using testing::AnyOf;
using testing::Eq;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

constexpr const char* kMainTitle = "ZOR514f1";
// The application title heads the error dialog.
constexpr const char* kAppTitle = "ZOR514";
constexpr Placement kDefaults{30, 10, 500, 100};

// The settings file as a close writes it after seeding it from the template.
std::string SettingsText(int minute, const Placement& p) {
  return support::RecordedFile(
      {.opened = minute, .left = p.left, .top = p.top, .width = p.width, .height = p.height});
}

class GtkProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("gtk");
    root_ = scratch_->Path();
    fs::create_directory(root_ / "work");
    fs::create_directory(root_ / "home");
    desktop_.emplace(Desktop::Options{.home = (root_ / "home").string(), .desktop = Kind()});
  }

  // The desktop this test runs on: openbox on Xvfb unless a test says otherwise.
  virtual support::Desktop Kind() const { return kXvfb; }

  void TearDown() override {
    // What the desktop shows at a failure, and the folder kept with the
    // program's output.
    if (HasFailure() && desktop_) {
      scratch_->Keep();
      const support::Witness witness({.display = desktop_->Name(), .folder = root_});
      std::vector<support::Seen> seen;
      if (program_) seen.push_back({"ZOR514", &*program_, root_ / "program.log"});
      std::printf("%s", witness.Tell("what the test saw at its end", seen).c_str());
    }
    program_.reset();
    bus_.reset();
    desktop_.reset();
    scratch_.reset();
  }

  fs::path SettingsPath() const { return root_ / "work" / support::kSettingsFileName; }

  std::string ReadSettings() const { return support::ReadBytes(SettingsPath()); }

  void WriteSettings(const std::string& text) const { support::WriteBytes(SettingsPath(), text); }

  // The file holds this run's minute (read before and after the start, since
  // the minute may turn in between) and placement `p`.
  void ExpectRecorded(const Placement& p) const {
    EXPECT_THAT(ReadSettings(),
                AnyOf(Eq(SettingsText(minuteBefore_, p)), Eq(SettingsText(minuteAfter_, p))));
  }

  // A private session bus with AT-SPI for the programs started from now on.
  void StartAccessibilityBus() {
    const fs::path run = root_ / "run";
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all);
    bus_.emplace(*desktop_, run.string());
  }

  // Starts the program in the working directory, with `extraEnv` added to its
  // environment; returns its main window once it is visible, or "".
  std::string Start(const std::vector<std::string>& extraEnv = {},
                    const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> env = bus_ ? bus_->Env() : desktop_->Env();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // GTK and fontconfig keep allocations until the process ends.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    minuteBefore_ = MinuteNow();
    std::vector<std::string> argv{ZOR514_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_.emplace(argv, ProcessOptions{.env = env,
                                          .cwd = (root_ / "work").string(),
                                          .log = (root_ / "program.log").string()});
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

  // The window that has the focus, as the window manager says.
  std::string ActiveWindow() const {
    const std::string out = desktop_->Tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).out;
    const std::size_t hash = out.find("# ");
    if (hash == std::string::npos) return "";
    return std::to_string(std::stoul(out.substr(hash + 2), nullptr, 16));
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

  // With a read-only settings file holding `original`, starts the program
  // and closes its window: the close fails. Returns the window and the error
  // dialog ("" for either that did not come).
  std::pair<std::string, std::string> StartAndFailAClose(const std::string& original) {
    WriteSettings(original);
    if (chmod(SettingsPath().c_str(), 0444) != 0) return {};
    const std::string window = Start();
    if (window.empty()) return {};
    CloseWithWmctrl(window);
    return {window, WaitForDialog()};
  }

  void Do(const std::vector<std::string>& argv) const { desktop_->Tool(argv); }
  void Keys(const std::string& window, const std::string& keys) const {
    Do({"xdotool", "windowactivate", "--sync", window});
    Do({"xdotool", "key", "--clearmodifiers", keys});
  }
  void CloseWithWmctrl(const std::string& window) const { Do({"wmctrl", "-i", "-c", window}); }

  // The program's push button named `name` (on the accessibility bus), once
  // it is there.
  std::optional<AccessibleButton> Button(const std::string& name) const {
    std::optional<AccessibleButton> found;
    WaitFor([&] {
      for (const AccessibleButton& b : bus_->Buttons(program_->Pid())) {
        if (b.name == name && b.width > 0) found = b;
      }
      return found.has_value();
    });
    return found;
  }

  // The program's exit code, or -99 while it still runs after 20 s.
  int ExitCode() { return program_->Wait(20s).value_or(-99); }

  std::optional<support::ScratchDir> scratch_;
  fs::path root_;
  std::optional<Desktop> desktop_;
  std::optional<AccessibilityBus> bus_;
  std::optional<Process> program_;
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

// --help and --version are answered on standard output at once, before
// anything of the window system: with no display to open (where a start
// fails with exit code 217) they still end with 0, and no settings file is
// made. Any other argument is ignored, as the Windows program ignores all.
TEST_F(GtkProgramTest, HelpAndVersionPrintAndEndWithoutAWindow) {
  const std::pair<const char*, std::string> answers[] = {
      {"--help", "Usage: ZOR514 [--help | --version]\n"},
      {"--version", "ZOR514 " ZOR514_VERSION "\n"},
  };
  for (const auto& [option, start] : answers) {
    Process run({ZOR514_PROGRAM, "--ignored", option},
                {.env = {"DISPLAY=", "WAYLAND_DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"},
                 .cwd = (root_ / "work").string(),
                 .output = support::Output::kCapture});
    EXPECT_EQ(run.Wait(20s).value_or(-99), 0) << option << ": " << run.Errors();
    EXPECT_EQ(run.Out().substr(0, start.size()), start) << option;
    EXPECT_EQ(run.Errors(), "") << option;
  }
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

// The menu launcher that cannot make the folder to start in has the program
// show why (--launch-error MESSAGE): in the error dialog of an error that
// stops the start, whose OK ends it with exit code 217, and on standard error.
TEST_F(GtkProgramTest, LaunchErrorIsShownAsAnErrorThatStopsTheStart) {
  StartAccessibilityBus();
  const std::string message =
      "Cannot create the folder \"/nowhere/zor514\" for ZOR514's settings file: Permission denied";
  std::vector<std::string> env = bus_->Env();
  env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  program_.emplace(
      std::vector<std::string>{ZOR514_PROGRAM, "--launch-error", message},
      ProcessOptions{
          .env = env, .cwd = (root_ / "work").string(), .output = support::Output::kCapture});
  const std::string dialog = WaitForDialog();
  ASSERT_FALSE(dialog.empty()) << "no error dialog titled " << kAppTitle;
  EXPECT_TRUE(WaitFor([&] {
    for (const AccessibleLabel& label : bus_->Labels(program_->Pid())) {
      if (label.name.rfind(message + ".", 0) == 0) return true;
    }
    return false;
  })) << "the dialog does not show the message";
  Keys(dialog, "Return");
  EXPECT_EQ(ExitCode(), 217);
  EXPECT_THAT(program_->Errors(), HasSubstr("ZOR514: " + message + "\n"));
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

// In a Wayland session without XWayland the program cannot place a window:
// it says so on standard error and, through GTK's Wayland backend, in the
// error dialog of an error that stops the start (OK: exit code 217).
class WaylandWithoutXWayland : public GtkProgramTest {
 protected:
  support::Desktop Kind() const override { return support::Desktop::kMutterWithoutXWayland; }
};

TEST_F(WaylandWithoutXWayland, TheErrorDialogSaysThatXWaylandIsNeeded) {
  StartAccessibilityBus();
  std::vector<std::string> env = bus_->Env();
  env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  program_.emplace(
      std::vector<std::string>{ZOR514_PROGRAM},
      ProcessOptions{
          .env = env, .cwd = (root_ / "work").string(), .output = support::Output::kCapture});
  const std::string message =
      "Cannot open the X11 display: DISPLAY is not set. ZOR514 places its window through X11, "
      "and in a Wayland session that needs XWayland.";
  EXPECT_TRUE(WaitFor([&] {
    for (const AccessibleLabel& label : bus_->Labels(program_->Pid())) {
      if (label.name.rfind(message, 0) == 0) return true;
    }
    return false;
  })) << "no dialog with the message on the accessibility bus";
  EXPECT_TRUE(WaitFor([&] { return bus_->Press(program_->Pid(), "OK"); }));
  EXPECT_EQ(ExitCode(), 217);
  EXPECT_EQ(program_->Errors(), "ZOR514: " + message + "\n");
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

TEST_F(GtkProgramTest, OtherArgumentsAreIgnored) {
  const std::string window = Start({}, {"--geometry=10x10+5+5", "ZOR514ini.txt", "-h"});
  ASSERT_FALSE(window.empty()) << "no window " << kMainTitle;
  EXPECT_EQ(ToString(WaitForPlacement(window, kDefaults)), ToString(kDefaults));
  CloseWithWmctrl(window);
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

// The desktops whose window placement the program is tested under, with what
// each allows.
struct DesktopCase {
  support::Desktop kind;
  // A window may stand partly off the screen (mutter and KWin keep every
  // window that fits wholly on it).
  bool keepsWindowsPartlyOff;
  // A dialog that says it cannot be minimised is not (openbox keeps its
  // minimise button whatever a window says; KWin lets a modal dialog be
  // minimised with its window).
  bool dialogsKeepFromMinimising;
  // A window asked to stand off the screen is brought to the nearest edge
  // (KWin at times places it anew, in the middle).
  bool bringsWindowsToTheNearestEdge;
};
void PrintTo(const DesktopCase& row, std::ostream* os) { *os << support::ToString(row.kind); }
const DesktopCase kDesktops[] = {
    {kXvfb, true, false, true},
    {kMutter, false, true, true},
    {kKwin, false, false, false},
};

// A test on each desktop, or of each row of `Row` on each desktop.
class OnEachDesktop : public GtkProgramTest, public testing::WithParamInterface<DesktopCase> {
 protected:
  support::Desktop Kind() const override { return GetParam().kind; }
};
std::string DesktopName(const testing::TestParamInfo<DesktopCase>& info) {
  return support::ToString(info.param.kind);
}
template <class Row>
class OnEachDesktopFor : public GtkProgramTest,
                         public testing::WithParamInterface<std::tuple<DesktopCase, Row>> {
 protected:
  support::Desktop Kind() const override { return std::get<0>(this->GetParam()).kind; }
  const DesktopCase& On() const { return std::get<0>(this->GetParam()); }
  const Row& Case() const { return std::get<1>(this->GetParam()); }
};
struct DesktopRowName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<std::tuple<DesktopCase, Row>>& info) const {
    return support::ToString(std::get<0>(info.param).kind) + "_" + std::get<1>(info.param).name;
  }
};

TEST_P(OnEachDesktop, SecondRunRestoresAMovedAndResizedWindow) {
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

// A window closed maximised records the maximised place and size, and opens
// the next time as a normal window of that place and size: mutter and KWin
// maximise a window as large as the work area by themselves as they map it,
// and the program undoes that.
TEST_P(OnEachDesktop, ClosedMaximisedReopensAsANormalWindowOfThatPlaceAndSize) {
  std::string window = Start();
  ASSERT_FALSE(window.empty());
  WaitForPlacement(window, kDefaults);
  Do({"wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"});
  const auto maximised = [&] {
    const std::string state = desktop_->WindowState(window);
    return state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(maximised)) << desktop_->WindowState(window);
  const Placement whole = SettledPlacement(window);
  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(whole);

  window = Start();
  ASSERT_FALSE(window.empty());
  const Placement reopened = SettledPlacement(window);
  EXPECT_EQ(ToString(reopened), ToString(whole));
  EXPECT_FALSE(maximised()) << desktop_->WindowState(window);
  // Still so once the window manager has had its say on the new window.
  Do({"wmctrl", "-i", "-r", window, "-b", "add,above"});
  ASSERT_TRUE(WaitFor([&] {
    return desktop_->WindowState(window).find("_NET_WM_STATE_ABOVE") != std::string::npos;
  })) << desktop_->WindowState(window);
  EXPECT_FALSE(maximised()) << desktop_->WindowState(window);
  EXPECT_EQ(ToString(SettledPlacement(window)), ToString(whole));
  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(whole);
}

// The error dialog of a close comes up with the focus, so that Enter answers
// it at once; it is moved and closed but not maximised (nor minimised, where
// the desktop lets a window say so). Alt+C does nothing (Cancel has no
// mnemonic); Alt+O is OK, and the window stays.
TEST_P(OnEachDesktop, ErrorDialogComesUpFocusedAndOnlyOKHasAKey) {
  const std::string original = SettingsText(5, kDefaults);
  const auto failed = StartAndFailAClose(original);
  const std::string& window = failed.first;
  const std::string& dialog = failed.second;
  ASSERT_FALSE(dialog.empty()) << "no error dialog titled " << kAppTitle;
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == dialog; }))
      << "the dialog does not have the focus: " << ActiveWindow();
  const std::string actions =
      desktop_->Tool({"xprop", "-id", dialog, "_NET_WM_ALLOWED_ACTIONS"}).out;
  EXPECT_THAT(actions, testing::Not(HasSubstr("_NET_WM_ACTION_MAXIMIZE")));
  EXPECT_THAT(actions, testing::Not(HasSubstr("_NET_WM_ACTION_RESIZE")));
  if (GetParam().dialogsKeepFromMinimising) {
    EXPECT_THAT(actions, testing::Not(HasSubstr("_NET_WM_ACTION_MINIMIZE")));
  }

  // Typed where the focus is, as a user types: had Alt+C cancelled, the
  // program would end before Alt+O came.
  Do({"xdotool", "key", "--clearmodifiers", "alt+c", "alt+o"});
  EXPECT_TRUE(WaitFor([&] { return desktop_->FindWindow(program_->Pid(), kAppTitle).empty(); }))
      << "the dialog is still open";
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(desktop_->FindWindow(program_->Pid(), kMainTitle), window);

  CloseWithWmctrl(window);
  const std::string next = WaitForDialog();
  ASSERT_FALSE(next.empty()) << "no error dialog at the second close";
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == next; })) << ActiveWindow();
  Do({"xdotool", "key", "--clearmodifiers", "Escape"});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadSettings(), original);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnEachDesktop, testing::ValuesIn(kDesktops), DesktopName);

// Closing from a minimised or maximised state.
struct StateCase {
  const char* name;
  std::vector<std::string> change;  // "{}" stands for the window
  const char* stateShown;           // what xprop shows once the state is reached
  bool recordsPlacementBefore;      // else the placement in that state
};
void PrintTo(const StateCase& row, std::ostream* os) { *os << row.name; }

class ClosingInAState : public OnEachDesktopFor<StateCase> {};

TEST_P(ClosingInAState, RecordsThePlacementOfThatState) {
  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  const Placement before{300, 200, 400, 150};
  Do({"wmctrl", "-i", "-r", window, "-e", "0,300,200,400,150"});
  ASSERT_EQ(ToString(WaitForPlacement(window, before)), ToString(before));

  std::vector<std::string> change = Case().change;
  for (std::string& arg : change) {
    if (arg == "{}") arg = window;
  }
  Do(change);
  ASSERT_TRUE(WaitFor([&] {
    return desktop_->WindowState(window).find(Case().stateShown) != std::string::npos;
  })) << desktop_->WindowState(window);
  const Placement inState = SettledPlacement(window);

  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(Case().recordsPlacementBefore ? before : inState);
}

INSTANTIATE_TEST_SUITE_P(
    States, ClosingInAState,
    testing::Combine(
        testing::ValuesIn(kDesktops),
        testing::Values(StateCase{"Iconified", {"xdotool", "windowminimize", "{}"}, "Iconic", true},
                        StateCase{
                            "Maximized",
                            {"wmctrl", "-i", "-r", "{}", "-b", "add,maximized_vert,maximized_horz"},
                            "_NET_WM_STATE_MAXIMIZED_HORZ",
                            false})),
    DesktopRowName{});

// A read-only settings file: the close fails, OK keeps the window, and each
// way of answering Cancel ends the program without touching the file.
struct CancelCase {
  const char* name;
  std::vector<std::string> keys;  // pressed in the dialog; none: its close box
  bool click = false;             // a click on its Cancel button instead
};
void PrintTo(const CancelCase& row, std::ostream* os) { *os << row.name; }

class ReadOnlySettingsFile : public GtkProgramTest,
                             public testing::WithParamInterface<CancelCase> {};

TEST_P(ReadOnlySettingsFile, OkKeepsTheWindowAndCancelEndsWithoutWriting) {
  if (GetParam().click) StartAccessibilityBus();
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
  if (GetParam().click) {
    const std::optional<AccessibleButton> cancel = Button("Cancel");
    ASSERT_TRUE(cancel.has_value()) << "no button Cancel";
    // Exactly OK, whose mnemonic is Alt+O, and Cancel, which has none.
    std::vector<std::string> buttons;
    for (const AccessibleButton& b : bus_->Buttons(program_->Pid())) {
      buttons.push_back(b.name + " " + b.keyBinding);
    }
    EXPECT_THAT(buttons, testing::ElementsAre("OK <Alt>o", "Cancel "));
    Do({"xdotool", "mousemove", "--sync", std::to_string(cancel->x + cancel->width / 2),
        std::to_string(cancel->y + cancel->height / 2), "click", "1"});
  } else if (GetParam().keys.empty()) {
    CloseWithWmctrl(dialog);
  } else {
    for (const std::string& key : GetParam().keys) Keys(dialog, key);
  }
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadSettings(), original);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadOnlySettingsFile,
                         testing::Values(CancelCase{"CancelButton", {}, true},
                                         CancelCase{"Escape", {"Escape"}},
                                         CancelCase{"CloseBox", {}}),
                         support::RowName{});

// One dialog at a time: a close requested while the error dialog is open is
// dropped, not kept for later. The request reaches the program before the key
// that answers the dialog (the X server has it before the key is typed), so
// had it opened a second dialog, or been kept, a dialog would still be open
// once that key has been handled.
TEST_F(GtkProgramTest, CloseRequestedWhileTheErrorDialogIsOpenIsDropped) {
  const std::string original = SettingsText(5, kDefaults);
  const auto failed = StartAndFailAClose(original);
  const std::string& window = failed.first;
  const std::string& dialog = failed.second;
  ASSERT_FALSE(dialog.empty()) << "no error dialog titled " << kAppTitle;

  Do({"xdotool", "windowactivate", "--sync", dialog});
  support::XClient x(desktop_->Name());
  x.RequestClose(std::stoul(window));
  ASSERT_TRUE(x.ClientSize(std::stoul(window)));  // a round trip: the server has the request
  Do({"xdotool", "key", "--clearmodifiers", "Return"});
  EXPECT_TRUE(WaitFor([&] { return desktop_->FindWindow(program_->Pid(), kAppTitle).empty(); }))
      << "a dialog is still open";
  EXPECT_TRUE(program_->Running());

  // The same request now is the next close, answered as the first was.
  x.RequestClose(std::stoul(window));
  x.Flush();
  const std::string next = WaitForDialog();
  ASSERT_FALSE(next.empty()) << "no error dialog at the next close";
  Keys(next, "Escape");
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadSettings(), original);
}

// Placements recorded in the file, also off the screen (1280x1024) and beyond
// what X11 can hold (16 bits: -32768 to 32767). Openbox keeps about a tenth of
// a window on the screen, mutter and KWin all of one that fits; the program
// itself never moves the window, a value beyond X11's range is taken as the
// nearest it holds (so the window stays on its side of the screen, where a
// value wrapped round would put it on the other), and the close records
// where the window really stood.
struct PlacementCase {
  const char* name;
  Placement recorded;
  bool positionKept;  // the frame stays where it was asked, on a desktop that lets it
  bool sizeKept;
};
void PrintTo(const PlacementCase& row, std::ostream* os) { *os << row.name; }

class RecordedPlacement : public OnEachDesktopFor<PlacementCase> {};

TEST_P(RecordedPlacement, OpensThereAndTheCloseRecordsWhereItStood) {
  const PlacementCase& c = Case();
  WriteSettings(SettingsText(5, c.recorded));

  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  const Placement stood = SettledPlacement(window);
  if (c.positionKept && On().keepsWindowsPartlyOff) {
    EXPECT_EQ(stood.left, c.recorded.left);
    EXPECT_EQ(stood.top, c.recorded.top);
  }
  if (c.sizeKept) {
    EXPECT_EQ(stood.width, c.recorded.width);
    EXPECT_EQ(stood.height, c.recorded.height);
  }
  EXPECT_GT(stood.width, 0);
  EXPECT_GT(stood.height, 0);
  // On the side of the screen's middle where it was asked to be.
  if (On().bringsWindowsToTheNearestEdge) {
    const auto middle = [](long long corner, long long size) { return corner + size / 2; };
    EXPECT_EQ(middle(stood.left, stood.width) < 640,
              middle(c.recorded.left, std::max(c.recorded.width, 0)) < 640)
        << ToString(stood);
    EXPECT_EQ(middle(stood.top, stood.height) < 512,
              middle(c.recorded.top, std::max(c.recorded.height, 0)) < 512)
        << ToString(stood);
  }

  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(stood);
}

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
INSTANTIATE_TEST_SUITE_P(
    Placements, RecordedPlacement,
    testing::Combine(
        testing::ValuesIn(kDesktops),
        testing::Values(
            PlacementCase{"PartlyOffTopLeft", {-100, -50, 500, 100}, true, true},
            PlacementCase{"PartlyOffBottomRight", {1100, 950, 500, 100}, true, true},
            PlacementCase{"FarOffTopLeft", {-3000, -2000, 500, 100}, false, true},
            PlacementCase{"FarOffBottomRight", {5000, 4000, 500, 100}, false, true},
            // Would wrap round to -25536, -1 and 25536.
            PlacementCase{"BeyondX11BottomRight", {40000, 40000, 500, 100}, false, true},
            PlacementCase{"LargestBottomRight", {kIntMax, kIntMax, 500, 100}, false, true},
            PlacementCase{"BeyondX11TopLeft", {-40000, kIntMin, 500, 100}, false, true},
            // Negative sizes are taken as 0: the window manager's minimum.
            PlacementCase{"NegativeSize", {100, 100, -20, -20}, true, false})),
    DesktopRowName{});

// Larger text and screen readers. The layout's places were drawn for text at
// the default size; larger text moves them apart by the same factor, while the
// window keeps the size it was asked for.

constexpr const char* kPrevCaption = "Minute of hour of previous opening:";
constexpr const char* kThisCaption = "Minute of hour of this opening:";
constexpr const char* kNoRecord = "No record of previous opening";

// The four labels of the main window, by role.
struct Rows {
  AccessibleLabel prevCaption, prevValue, thisCaption, thisValue;
};

// Sorts the labels into rows by their names; nothing unless all four are
// there and laid out. When this opening's minute is the recorded one, the
// first of the two values is the first row's (the first row is read first).
std::optional<Rows> SortedIntoRows(const std::vector<AccessibleLabel>& labels,
                                   const std::string& prevValue) {
  Rows rows;
  int found = 0;
  for (const AccessibleLabel& label : labels) {
    if (label.width <= 0 || label.height <= 0) return std::nullopt;
    const bool isPrevValue = label.name == prevValue && rows.prevValue.name.empty();
    AccessibleLabel& slot = label.name == kPrevCaption   ? rows.prevCaption
                            : label.name == kThisCaption ? rows.thisCaption
                            : isPrevValue                ? rows.prevValue
                                                         : rows.thisValue;
    slot = label;
    ++found;
  }
  if (found != 4 || rows.prevCaption.name.empty() || rows.thisCaption.name.empty() ||
      rows.prevValue.name.empty() || rows.thisValue.name.empty()) {
    return std::nullopt;
  }
  return rows;
}

// Waits until the labels of process `pid` are on `bus`, sorted into `rows`,
// and `ready` holds of them; `rows` is left as they stood last.
bool WaitForRows(const AccessibilityBus& bus, pid_t pid, const std::string& prevValue,
                 std::optional<Rows>& rows, const std::function<bool(const Rows&)>& ready) {
  return WaitFor([&] {
    rows = SortedIntoRows(bus.Labels(pid), prevValue);
    return rows && ready(*rows);
  });
}

std::string Box(const AccessibleLabel& l) {
  return "\"" + l.name + "\" at " + std::to_string(l.x) + "," + std::to_string(l.y) + " " +
         std::to_string(l.width) + "x" + std::to_string(l.height);
}

struct TextScaleCase {
  const char* name;
  std::vector<std::string> env;  // added to the program's environment
  const char* resources;         // the desktop's X resources (RESOURCE_MANAGER), or ""
  double factor;                 // how much larger than by default the text is drawn
  int deviceScale;               // window-system pixels per toolkit pixel (GDK_SCALE)
  bool recorded;                 // else the first row shows the no-record text
  bool prevValueFits;            // the first row's value ends inside the client area
};
void PrintTo(const TextScaleCase& row, std::ostream* os) { *os << row.name; }

class TextScale : public GtkProgramTest, public testing::WithParamInterface<TextScaleCase> {
 protected:
  int Scaled(int pixels) const { return static_cast<int>(std::lround(pixels * GetParam().factor)); }

  // Waits until the labels stand where the layout puts them at this text
  // size; returns them as they stand then (also when that did not happen).
  std::optional<Rows> WaitForLayout(const std::string& prevValue) {
    std::optional<Rows> rows;
    WaitForRows(*bus_, program_->Pid(), prevValue, rows, [&](const Rows& r) {
      return r.prevValue.x == Scaled(224) && r.thisCaption.y == Scaled(32);
    });
    return rows;
  }

  // Where a user sees the labels: each caption ends before its value, the
  // second row below the first, every text inside the 500x100 client area.
  void ExpectReadable(const Rows& rows) const {
    const std::pair<const AccessibleLabel*, const AccessibleLabel*> pairs[] = {
        {&rows.prevCaption, &rows.prevValue}, {&rows.thisCaption, &rows.thisValue}};
    for (const auto& [caption, value] : pairs) {
      EXPECT_EQ(caption->x, Scaled(16)) << Box(*caption);
      EXPECT_EQ(value->y, caption->y) << Box(*value);
      EXPECT_LT(caption->x + caption->width, value->x)
          << Box(*caption) << " runs into " << Box(*value);
    }
    EXPECT_EQ(rows.prevCaption.y, Scaled(8));
    EXPECT_LE(std::max(rows.prevCaption.y + rows.prevCaption.height,
                       rows.prevValue.y + rows.prevValue.height),
              std::min(rows.thisCaption.y, rows.thisValue.y))
        << "the rows overlap";
    for (const AccessibleLabel* label :
         {&rows.prevCaption, &rows.prevValue, &rows.thisCaption, &rows.thisValue}) {
      EXPECT_GE(label->x, 0) << Box(*label);
      EXPECT_GE(label->y, 0) << Box(*label);
      EXPECT_LE(label->y + label->height, kDefaults.height) << Box(*label);
      if (label != &rows.prevValue || GetParam().prevValueFits) {
        EXPECT_LE(label->x + label->width, kDefaults.width) << Box(*label);
      } else {
        EXPECT_LT(label->x, kDefaults.width) << Box(*label);
      }
    }
  }

  // What the screen shows: every label's box has text drawn in it, and
  // nothing is drawn outside the boxes.
  void ExpectDrawnInTheBoxes(const std::string& window, const Rows& rows) const {
    const int s = GetParam().deviceScale;
    const std::vector<const AccessibleLabel*> labels = {&rows.prevCaption, &rows.prevValue,
                                                        &rows.thisCaption, &rows.thisValue};
    const auto inside = [&](const AccessibleLabel& l, int x, int y) {
      return x >= l.x * s && x < (l.x + l.width) * s && y >= l.y * s && y < (l.y + l.height) * s;
    };
    std::optional<Image> shot;
    std::vector<int> inkPerLabel;
    std::string strayInk;
    // Once every label is drawn the picture holds still.
    WaitFor([&] {
      shot = desktop_->Screenshot(window);
      if (!shot) return false;
      const unsigned background = shot->Pixel(0, 0);
      inkPerLabel.assign(labels.size(), 0);
      strayInk.clear();
      for (int y = 0; y < shot->height; ++y) {
        for (int x = 0; x < shot->width; ++x) {
          if (shot->Pixel(x, y) == background) continue;
          bool inBox = false;
          for (std::size_t i = 0; i < labels.size(); ++i) {
            if (inside(*labels[i], x, y)) {
              ++inkPerLabel[i];
              inBox = true;
            }
          }
          if (!inBox && strayInk.empty()) {
            strayInk = std::to_string(x) + "," + std::to_string(y);
          }
        }
      }
      return std::count(inkPerLabel.begin(), inkPerLabel.end(), 0) == 0;
    });
    ASSERT_TRUE(shot.has_value()) << "no screenshot of " << window;
    EXPECT_EQ(shot->width, kDefaults.width * s);
    EXPECT_EQ(shot->height, kDefaults.height * s);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      EXPECT_GT(inkPerLabel[i], 0) << "nothing drawn in " << Box(*labels[i]);
    }
    EXPECT_EQ(strayInk, "") << "drawn outside every label's box, first at this pixel";
  }
};

TEST_P(TextScale, CaptionsEndBeforeTheirValuesAndTheWindowKeepsItsSize) {
  const TextScaleCase& c = GetParam();
  if (*c.resources != '\0') {
    Do({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", c.resources});
  }
  if (c.recorded) WriteSettings(SettingsText(42, kDefaults));
  StartAccessibilityBus();
  const std::string window = Start(c.env);
  ASSERT_FALSE(window.empty());

  const std::optional<Rows> rows = WaitForLayout(c.recorded ? "42" : kNoRecord);
  ASSERT_TRUE(rows.has_value()) << "the program's labels are not on the accessibility bus";
  ExpectReadable(*rows);
  ExpectDrawnInTheBoxes(window, *rows);

  // The window itself is as large as it was asked to be, and it is recorded so.
  const Placement device{kDefaults.left * c.deviceScale, kDefaults.top * c.deviceScale,
                         kDefaults.width * c.deviceScale, kDefaults.height * c.deviceScale};
  EXPECT_EQ(ToString(WaitForPlacement(window, device)), ToString(device));
  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(kDefaults);
}

// 1.25 is what a desktop's "Large Text" sets. The no-record text is longer
// than "42": from 1.5 on it runs past the window's right edge.
INSTANTIATE_TEST_SUITE_P(
    Factors, TextScale,
    testing::Values(
        TextScaleCase{"Default", {}, "", 1.0, 1, true, true},
        TextScaleCase{"DpiScale125", {"GDK_DPI_SCALE=1.25"}, "", 1.25, 1, true, true},
        TextScaleCase{"DpiScale150", {"GDK_DPI_SCALE=1.5"}, "", 1.5, 1, true, true},
        TextScaleCase{"DpiScale200", {"GDK_DPI_SCALE=2"}, "", 2.0, 1, true, true},
        TextScaleCase{"XftDpi144", {}, "Xft.dpi:\t144\n", 1.5, 1, true, true},
        TextScaleCase{"GdkScale2", {"GDK_SCALE=2"}, "", 1.0, 2, true, true},
        TextScaleCase{"NoRecordDpiScale125", {"GDK_DPI_SCALE=1.25"}, "", 1.25, 1, false, true},
        TextScaleCase{"NoRecordDpiScale200", {"GDK_DPI_SCALE=2"}, "", 2.0, 1, false, false}),
    support::RowName{});

// A desktop's text-scaling setting reaches programs through an XSETTINGS
// manager (here xsettingsd), also while they run: the labels follow.
class TextScaleChange : public TextScale {};

TEST_P(TextScaleChange, LabelsFollowTheDesktopsTextScalingWhileOpen) {
  const fs::path config = root_ / "xsettingsd.conf";
  std::ofstream(config) << "Xft/DPI " << std::lround(96 * 1024 * 1.25) << "\n";
  const Process manager({"xsettingsd", "-c", config.string()}, {.env = desktop_->Env()});
  WriteSettings(SettingsText(42, kDefaults));
  StartAccessibilityBus();
  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  // At 1.25 first; the manager may come up after the program, which then
  // follows it as it does any change.
  std::optional<Rows> rows;
  ASSERT_TRUE(WaitForRows(*bus_, program_->Pid(), "42", rows, [](const Rows& r) {
    return r.prevValue.x == 280;
  })) << "not laid out for 1.25";

  std::ofstream(config) << "Xft/DPI " << std::lround(96 * 1024 * GetParam().factor) << "\n";
  kill(manager.Pid(), SIGHUP);  // xsettingsd reads its file again
  rows = WaitForLayout("42");
  ASSERT_TRUE(rows.has_value()) << "the labels left the accessibility bus";
  ExpectReadable(*rows);
  ExpectDrawnInTheBoxes(window, *rows);

  EXPECT_EQ(ToString(WaitForPlacement(window, kDefaults)), ToString(kDefaults));
  CloseWithWmctrl(window);
  ASSERT_EQ(ExitCode(), 0);
  ExpectRecorded(kDefaults);
}

INSTANTIATE_TEST_SUITE_P(Factors, TextScaleChange,
                         testing::Values(TextScaleCase{"To200", {}, "", 2.0, 1, true, true},
                                         TextScaleCase{"BackTo100", {}, "", 1.0, 1, true, true}),
                         support::RowName{});

// A screen reader reads each value with the caption that names it, as one
// field; each caption points to its value.
TEST_F(GtkProgramTest, ScreenReaderReadsEachValueWithItsCaption) {
  WriteSettings(SettingsText(42, kDefaults));
  StartAccessibilityBus();
  const std::string window = Start();
  ASSERT_FALSE(window.empty());
  std::optional<Rows> rows;
  ASSERT_TRUE(WaitForRows(*bus_, program_->Pid(), "42", rows, [](const Rows&) { return true; }))
      << "the program's labels are not on the accessibility bus";

  // What is read for a value: the labels it is labelled by, then its text.
  const auto field = [](const AccessibleLabel& value) {
    return value.labelledBy + " " + value.name;
  };
  EXPECT_EQ(field(rows->prevValue), "Minute of hour of previous opening: 42");
  EXPECT_THAT(field(rows->thisValue),
              AnyOf(Eq("Minute of hour of this opening: " + std::to_string(minuteBefore_)),
                    Eq("Minute of hour of this opening: " + std::to_string(minuteAfter_))));
  EXPECT_EQ(rows->prevCaption.labelFor, "42");
  EXPECT_EQ(rows->thisCaption.labelFor, rows->thisValue.name);
  // Read in order, as a screen reader reads the window: each caption just
  // before its value, the first row first (the labels were created values
  // first).
  std::vector<std::string> readingOrder;
  for (const AccessibleLabel& label : bus_->Labels(program_->Pid())) {
    readingOrder.push_back(label.name);
  }
  EXPECT_EQ(readingOrder,
            (std::vector<std::string>{kPrevCaption, "42", kThisCaption, rows->thisValue.name}));
  // Nothing else: a caption names no other label, and no value names one.
  EXPECT_THAT((std::vector<std::string>{rows->prevCaption.labelledBy, rows->thisCaption.labelledBy,
                                        rows->prevValue.labelFor, rows->thisValue.labelFor}),
              testing::Each(Eq("")));

  CloseWithWmctrl(window);
  EXPECT_EQ(ExitCode(), 0);
}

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
