// End-to-end scenarios of the real ZOR514.exe under Wine with real input, on
// Wine's "shell" desktop (the one with a taskbar): mouse clicks on the title
// bar, the taskbar button and the error dialog, and keys typed into whatever
// window is active, as a user's would be. After each step they check what a
// user sees: which window is active and has the keyboard, what is visible and
// where, the exit code and the settings file's bytes. The layout at higher
// DPI settings is checked on screenshots too.
#include <algorithm>

#include "support/row_name.h"
#include "wine_program.h"

namespace {

using namespace zor514_wine;  // NOLINT(google-build-using-namespace)
using std::chrono::milliseconds;

// The state lines of a main window that is on the screen and active, with
// the keyboard focus.
const std::vector<std::string> kMainActive{"main normal", "app normal", "foreground main",
                                           "focus main"};

class RealInputTest : public WineTest {
 protected:
  // Starts the program on a settings file recording minute 7 at 100, 80 with
  // a 500 x 100 client area, waits until its window is active, and watches
  // the file's saves from then on. Returns the minute the window shows.
  int StartActive() {
    WriteSettings(RecordedFile({.opened = 7, .left = 100, .top = 80, .width = 500, .height = 100}));
    std::vector<int> minutes;
    StartAndWait(&minutes);
    WaitState(kMainActive);
    saves_ = std::make_unique<TSaveCounter>(dir_);
    return ShownMinute(LabelAt(224, 32), minutes);
  }

  // The program has ended with exit code 0 after one close, which recorded
  // `minute` and the place it started at.
  void ExpectEndedAfterOneClose(int minute) {
    EXPECT_EQ(ProgramExit(), 0);
    EXPECT_EQ(saves_->Saves(), kSavesPerClose) << "the close handler ran once";
    EXPECT_EQ(
        ReadSettings(),
        RecordedFile({.opened = minute, .left = 100, .top = 80, .width = 500, .height = 100}));
  }

  // Runs driver commands in order; a "wait-state" step waits (with its
  // deadline) for the state it names before the next step.
  void Steps(const std::vector<std::vector<std::string>>& steps) {
    for (const std::vector<std::string>& step : steps) {
      if (step[0] == "wait-state") {
        WaitState(std::vector<std::string>(step.begin() + 1, step.end()));
      } else {
        Drive(step);
      }
    }
  }

  std::unique_ptr<TSaveCounter> saves_;
};

// Where the popup menu of the "popup LEFT TOP" line of `state` opened.
std::pair<int, int> PopupAt(const std::string& state) {
  std::istringstream lines(state);
  std::string line;
  while (std::getline(lines, line)) {
    int left = 0;
    int top = 0;
    if (std::sscanf(line.c_str(), "popup %d %d", &left, &top) == 2) return {left, top};
  }
  return {-1, -1};
}

// The user minimises the window with the title-bar button and brings it back
// with a click on the taskbar button: it comes back where it was, active and
// with the keyboard, however often the taskbar button is clicked after that;
// Alt+Space opens its own system menu, and once Escape has left the menu,
// Alt+F4 ends the program, recording once.
TEST_F(RealInputTest, MinimisedByTheTitleBarAndRestoredByTheTaskbarTheWindowHasTheKeyboard) {
  const int minute = StartActive();
  const TGeometry before = Geometry();

  Drive({"click", "minbox"});
  WaitState({"main hidden", "app minimized"});

  Drive({"click", "taskbar"});
  WaitState(kMainActive);
  EXPECT_EQ(Placement(Geometry()), Placement(before));

  // Wine's taskbar activates the application window on each of these
  // clicks; the main window stays shown and active.
  for (int click = 0; click < 3; ++click) {
    Drive({"click", "taskbar"});
    WaitState(kMainActive);
  }

  Drive({"keys", "alt+space"});
  const auto [left, top] = PopupAt(WaitState({"menu main", "popup shown", "foreground main"}));
  EXPECT_GE(left, before.left) << "the system menu opens at the main window's title bar";
  EXPECT_LE(left, before.left + 60);
  EXPECT_GE(top, before.top);
  EXPECT_LE(top, before.top + 60);
  // The first Escape closes the menu and leaves the window in menu mode (a
  // close request in that mode is the modal-loop cases' part below); the
  // second leaves menu mode, and Alt+F4 then ends the program.
  Drive({"keys", "escape"});
  WaitState({"menu main", "popup none", "foreground main", "focus main"});
  Drive({"keys", "escape"});
  WaitState({"menu none", "foreground main", "focus main"});
  Drive({"keys", "alt+f4"});
  ExpectEndedAfterOneClose(minute);
}

// A close request that arrives while a menu or a keyboard move is running
// ends the program at once with exit code 0, having recorded once.
struct TModalCase {
  const char* name;
  std::vector<std::vector<std::string>> steps;  // up to and with the close request
};
void PrintTo(const TModalCase& row, std::ostream* os) { *os << row.name; }

class CloseInsideAModalLoopTest : public RealInputTest,
                                  public ::testing::WithParamInterface<TModalCase> {};

TEST_P(CloseInsideAModalLoopTest, EndsTheProgramAfterOneClose) {
  const int minute = StartActive();
  Steps(GetParam().steps);
  ExpectEndedAfterOneClose(minute);
}

const std::vector<std::string> kSystemMenuOpen{"wait-state", "menu main", "popup shown"};
const std::vector<std::string> kMenuModeLeft{"wait-state", "menu main", "popup none"};

INSTANTIATE_TEST_SUITE_P(
    Loops, CloseInsideAModalLoopTest,
    ::testing::Values(TModalCase{"SystemMenuOpenAndAnotherProgramCloses",
                                 {{"keys", "alt+space"}, kSystemMenuOpen, {"close", "main"}}},
                      TModalCase{"MenuModeAfterEscapeAndAnotherProgramCloses",
                                 {{"keys", "alt+space"},
                                  kSystemMenuOpen,
                                  {"keys", "escape"},
                                  kMenuModeLeft,
                                  {"close", "main"}}},
                      TModalCase{"MenuModeAfterEscapeAndAltF4",
                                 {{"keys", "alt+space"},
                                  kSystemMenuOpen,
                                  {"keys", "escape"},
                                  kMenuModeLeft,
                                  {"keys", "alt+f4"}}},
                      TModalCase{"KeyboardMoveAndAnotherProgramCloses",
                                 {{"keys", "alt+space"},
                                  kSystemMenuOpen,
                                  {"keys", "m"},
                                  {"wait-state", "movesize main"},
                                  {"close", "main"}}},
                      TModalCase{"MenuModeAfterRestoreFromTheTaskbarAndAnotherProgramCloses",
                                 {{"click", "minbox"},
                                  {"wait-state", "main hidden"},
                                  {"click", "taskbar"},
                                  {"wait-state", "main normal", "foreground main"},
                                  {"keys", "alt+space"},
                                  kSystemMenuOpen,
                                  {"keys", "escape"},
                                  kMenuModeLeft,
                                  {"close", "main"}}}),
    support::RowName{});

// Every way the application window can be activated while the main window is
// on the screen leaves the main window active with the keyboard.
struct TActivationCase {
  const char* name;
  std::vector<std::vector<std::string>> steps;
};
void PrintTo(const TActivationCase& row, std::ostream* os) { *os << row.name; }

class ActivationTest : public RealInputTest,
                       public ::testing::WithParamInterface<TActivationCase> {};

TEST_P(ActivationTest, LeavesTheMainWindowActiveWhereItWas) {
  const int minute = StartActive();
  const TGeometry before = Geometry();
  std::unique_ptr<Process> other;
  for (const std::vector<std::string>& step : GetParam().steps) {
    if (step[0] == "front") {
      // Another program's window comes to the front and stays open.
      other = std::make_unique<Process>(
          std::vector<std::string>{"wine", ZOR514_DRIVER, "front", "release"}, In(dir_, true));
      ASSERT_TRUE(Says(*other, "zor514drv front", "front"));
      WaitState({"foreground other", "main normal"});
    } else {
      Steps({step});
    }
  }
  WaitState(kMainActive);
  EXPECT_EQ(Placement(Geometry()), Placement(before));
  Drive({"close", "main"});
  ExpectEndedAfterOneClose(minute);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ActivationTest,
    ::testing::Values(
        TActivationCase{
            "TaskbarClicksOnTheActiveWindow",
            {{"click", "taskbar"}, {"wait-state", "main normal"}, {"click", "taskbar"}}},
        TActivationCase{"TaskbarClickFromAnotherProgram", {{"front"}, {"click", "taskbar"}}},
        // Windows' task switcher (Alt+Tab) activates the window that has the
        // taskbar button: the application window.
        TActivationCase{"SwitchedBackToAsTheTaskSwitcherDoes", {{"front"}, {"activate", "app"}}},
        TActivationCase{
            "RestoredByAnotherProgram",
            {{"showminimized"}, {"wait-state", "main hidden"}, {"show", "app", "restore"}}},
        TActivationCase{
            "MinimisedAndRestoredAsTheWindowsTaskbarDoes",
            {{"minimize", "app"}, {"wait-state", "main hidden", "app minimized"}, {"restore"}}}),
    support::RowName{});

// A double click on the title bar maximises the window and another restores
// it, as the maximise button does; the close records the restored place.
TEST_F(RealInputTest, TitleBarDoubleClickAndMaximiseButtonMaximiseAndRestore) {
  const int minute = StartActive();
  const TGeometry before = Geometry();
  for (const char* how : {"doubleclick", "button"}) {
    SCOPED_TRACE(how);
    const std::vector<std::string> toggle = std::string(how) == "button"
                                                ? std::vector<std::string>{"click", "maxbox"}
                                                : std::vector<std::string>{"click", "caption", "2"};
    Drive(toggle);
    WaitState({"main maximized", "foreground main", "focus main"});
    const TGeometry maximized = Geometry();
    EXPECT_LE(maximized.left, 0);
    EXPECT_GE(maximized.width, kDesktopWidth);
    Drive(toggle);
    WaitState(kMainActive);
    EXPECT_EQ(Placement(Geometry()), Placement(before));
  }
  Drive({"click", "closebox"});
  ExpectEndedAfterOneClose(minute);
}

// The error dialog of a close that fails (a read-only settings file), answered
// with the mouse and the keyboard. It is the active window with the keyboard
// when it opens; OK leaves the main window open and active again, Cancel and
// the close box end the program. The file is never changed.
struct TDialogInputCase {
  const char* name;
  std::vector<std::string> answer;  // driver command
  bool keepsRunning;
};
void PrintTo(const TDialogInputCase& row, std::ostream* os) { *os << row.name; }

class DialogInputTest : public RealInputTest,
                        public ::testing::WithParamInterface<TDialogInputCase> {};

TEST_P(DialogInputTest, AnswersAsItsButtons) {
  const std::string before = RecordedFile({.opened = 7});
  WriteSettings(before);
  Drive({"attrib", kSettingsFile, "readonly"});
  StartAndWait();
  WaitState(kMainActive);
  Drive({"click", "closebox"});
  EXPECT_EQ(Dialog().text, kCreateError);
  WaitState({"foreground dialog", "focus dialog"});

  Drive(GetParam().answer);
  if (GetParam().keepsRunning) {
    Drive({"wait-no-dialog", "10000"});
    WaitState(kMainActive);
    EXPECT_TRUE(ProgramRunning());
    Drive({"kill"});
  } else {
    EXPECT_EQ(ProgramExit(), 0);
  }
  EXPECT_EQ(ReadSettings(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DialogInputTest,
    ::testing::Values(TDialogInputCase{"EnterKey", {"keys", "enter"}, true},
                      TDialogInputCase{"EscapeKey", {"keys", "escape"}, false},
                      TDialogInputCase{"ClickOnOk", {"click", "ok"}, true},
                      TDialogInputCase{"ClickOnCancel", {"click", "cancel"}, false},
                      TDialogInputCase{"ClickOnTheCloseBox", {"click", "dialog-closebox"}, false}),
    support::RowName{});

// While the error dialog is open, whatever activates the program activates
// the dialog: a click on the taskbar button, another program's
// SetForegroundWindow on the application window, coming back from another
// program by the taskbar.
TEST_F(RealInputTest, WhileTheErrorDialogIsOpenActivationGoesToIt) {
  WriteSettings(RecordedFile({.opened = 7}));
  Drive({"attrib", kSettingsFile, "readonly"});
  StartAndWait();
  Drive({"close", "main"});
  EXPECT_EQ(Dialog().text, kCreateError);
  WaitState({"foreground dialog", "focus dialog"});

  Drive({"click", "taskbar"});
  WaitState({"foreground dialog", "focus dialog"});
  Drive({"activate", "app"});
  WaitState({"foreground dialog", "focus dialog"});
  Process other({"wine", ZOR514_DRIVER, "front", "release"}, In(dir_, true));
  ASSERT_TRUE(Says(other, "zor514drv front", "front"));
  WaitState({"foreground other"});
  Drive({"click", "taskbar"});
  WaitState({"foreground dialog", "focus dialog"});
  support::WriteBytes(dir_ / "release", "");
  EXPECT_EQ(other.Wait(milliseconds(20000)), 0);

  Drive({"click", "cancel"});
  EXPECT_EQ(ProgramExit(), 0);
}

// At any DPI setting the window and the error dialog look as Windows shows a
// program that declares no DPI awareness: text at its 96-DPI size, so each
// caption ends before the value column at x=224, every value can be seen, and
// the dialog's text shows as its four lines (the message, a blank line, the
// OK line and the Cancel line).
class DpiTest : public WineTest, public ::testing::WithParamInterface<int> {
 protected:
  int LogPixels() const override { return GetParam(); }
  std::string ShotName(const char* what) const {
    return std::string("dpi") + std::to_string(GetParam()) + "-" + what;
  }
};

TEST_P(DpiTest, LabelsAndErrorDialogKeepTheir96DpiLayout) {
  WriteSettings(RecordedFile({.opened = 7}));
  Drive({"attrib", kSettingsFile, "readonly"});
  StartAndWait();

  const std::vector<TListedLabel> labels = Labels();
  ASSERT_EQ(labels.size(), 4U);
  for (const TListedLabel& label : labels) {
    SCOPED_TRACE(label.text);
    // The layout's labels are 16 pixels high at 96 DPI; the second row
    // starts at 32.
    EXPECT_LE(label.height, 16);
    if (label.left == 16) {
      EXPECT_LE(label.left + label.width, 224) << "the caption ends before the value";
    }
    if (label.top == 8) {
      EXPECT_LE(label.top + label.height, 32) << "the rows do not overlap";
    }
  }
  const std::vector<TListedLabel> onScreen = LabelsOnScreen();
  const bool allShow = WaitForScreen(ShotName("window"), [&onScreen](const fs::path& shot) {
    return std::all_of(onScreen.begin(), onScreen.end(), [&shot](const TListedLabel& label) {
      return Crop(shot, label).DarkPixels() > 0;
    });
  });
  EXPECT_TRUE(allShow) << "every label's text can be seen";

  Drive({"close", "main"});
  const TDialog dialog = Dialog();
  EXPECT_EQ(dialog.text, kCreateError);
  // The dialog's text is in the labels' font, whose line a label's height is:
  // four lines high, and on the screen ink in the first, third and fourth
  // line, none in the second.
  const int line = labels[0].height;
  EXPECT_EQ(dialog.textRect.height, 4 * line);
  const bool fourLines = WaitForScreen(ShotName("dialog"), [&](const fs::path& shot) {
    const TGreyImage text = Crop(shot, dialog.textRect);
    if (text.height != 4 * line) return false;
    bool inked[4] = {false, false, false, false};
    for (int y = 0; y < text.height; ++y) inked[y / line] = inked[y / line] || text.InkInRow(y);
    return inked[0] && !inked[1] && inked[2] && inked[3];
  });
  EXPECT_TRUE(fourLines) << "the dialog's text shows as message, blank line, OK and Cancel lines";
  Answer("cancel");
  EXPECT_EQ(ProgramExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(LogPixels, DpiTest, ::testing::Values(96, 120, 144),
                         [](const auto& info) { return "Dpi" + std::to_string(info.param); });

}  // namespace
