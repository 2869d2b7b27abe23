// End-to-end scenarios of the real ZOR514.exe under Wine. Each test gets its
// own Xvfb, a Wine virtual desktop in the suite's prefix and a scratch working
// directory; the Win32 driver zor514drv.exe, run on the same desktop, reads and
// works the program's windows as a user and as Windows would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wine_program.h"

namespace {

using namespace zor514_wine;  // NOLINT(google-build-using-namespace)
using std::chrono::milliseconds;

TEST_F(WineTest, FirstRunShowsDefaultsAndCloseSeedsTheFile) {
  std::vector<int> minutes;
  StartAndWait(&minutes);

  const std::vector<TListedLabel> labels = Labels();
  ASSERT_EQ(labels.size(), 4U);
  const auto at = [&labels](int left, int top) {
    for (const TListedLabel& label : labels) {
      if (label.left == left && label.top == top) return label;
    }
    return TListedLabel{};
  };
  EXPECT_EQ(at(16, 8).text, "Minute of hour of previous opening:");
  EXPECT_EQ(at(224, 8).text, "No record of previous opening");
  EXPECT_FALSE(at(16, 32).text.empty());
  const int minute = ShownMinute(at(224, 32).text, minutes);
  // Each row's caption ends before its value begins, and a value label is as
  // wide as its text, not as the layout's design-time width.
  EXPECT_LE(at(16, 8).left + at(16, 8).width, 224);
  EXPECT_LE(at(16, 32).left + at(16, 32).width, 224);
  EXPECT_GT(at(224, 32).width, 0);
  EXPECT_LT(at(224, 32).width, 30);

  const TGeometry g = Geometry();
  EXPECT_EQ(Placement(g), "30 10 500x100 normal");
  EXPECT_TRUE(g.visible);
  // A sizeable frame without menu, owned by the hidden application window,
  // which is titled with the application title and has the taskbar button.
  EXPECT_EQ(Drive({"window"}),
            "caption ZOR514f1\n"
            "frame caption sysmenu sizeable minimize maximize\n"
            "owner app\n"
            "app ZOR514\n"
            "taskbar app\n");
  EXPECT_FALSE(SettingsExist());

  Drive({"close", "main"});
  EXPECT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(), RecordedFile({.opened = minute}));
}

// A screen reader meets each caption just before its value: in the window's
// child order, which its object navigation follows, and in what Active
// Accessibility gives it. The labels were created values first, and stay
// where the layout puts them.
TEST_F(WineTest, ScreenReaderMeetsEachCaptionBeforeItsValue) {
  WriteSettings(RecordedFile({.opened = 42}));
  StartAndWait();
  const std::string thisMinute = LabelAt(224, 32);
  EXPECT_EQ(LabelAt(224, 8), "42");
  const std::vector<std::string> expected{"Minute of hour of previous opening:", "42",
                                          "Minute of hour of this opening:", thisMinute};
  std::vector<std::string> childOrder;
  for (const TListedLabel& label : Labels()) childOrder.push_back(label.text);
  EXPECT_EQ(childOrder, expected);
  std::string accessible;
  for (const std::string& name : expected) accessible += name + "\n";
  EXPECT_EQ(Drive({"accessible"}), accessible);
  Drive({"close", "main"});
  EXPECT_EQ(ProgramExit(), 0);
}

TEST_F(WineTest, RecordedMinuteAndPlaceComeBackAtTheNextRun) {
  WriteSettings(RecordedFile({.opened = 7, .left = 200, .top = 120, .width = 420, .height = 150}));
  std::vector<int> minutes;
  StartAndWait(&minutes);
  EXPECT_EQ(LabelAt(224, 8), "7");
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  EXPECT_EQ(Placement(Geometry()), "200 120 420x150 normal");
  Drive({"close", "syscommand"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(),
            RecordedFile({.opened = minute, .left = 200, .top = 120, .width = 420, .height = 150}));

  StartAndWait();
  EXPECT_EQ(LabelAt(224, 8), std::to_string(minute));
  Drive({"close", "main"});
  EXPECT_EQ(ProgramExit(), 0);
}

TEST_F(WineTest, MovedAndResizedWindowIsRecorded) {
  std::vector<int> minutes;
  StartAndWait(&minutes);
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  Drive({"move", "300", "150"});
  Drive({"resize", "640", "200"});
  EXPECT_EQ(Placement(Geometry()), "300 150 640x200 normal");
  Drive({"close", "main"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(),
            RecordedFile({.opened = minute, .left = 300, .top = 150, .width = 640, .height = 200}));

  StartAndWait();
  EXPECT_EQ(Placement(Geometry()), "300 150 640x200 normal");
  Drive({"close", "main"});
  EXPECT_EQ(ProgramExit(), 0);
}

// A recorded negative size is taken as 0; the window system enlarges the
// window to its smallest size, and that real size is what the close records.
TEST_F(WineTest, NegativeSizeOpensAtTheSmallestSizeAndRecordsIt) {
  WriteSettings(RecordedFile({.opened = 7, .left = 50, .top = 40, .width = -30, .height = -20}));
  std::vector<int> minutes;
  StartAndWait(&minutes);
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  const TGeometry g = Geometry();
  EXPECT_EQ(g.left, 50);
  EXPECT_EQ(g.top, 40);
  EXPECT_GT(g.width, 0);
  EXPECT_GE(g.height, 0);
  Drive({"close", "main"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(),
            RecordedFile(
                {.opened = minute, .left = 50, .top = 40, .width = g.width, .height = g.height}));
}

// Minimised from its title bar, or by another program: either way the main
// window hides and the taskbar entry is minimised.
class MinimiseRouteTest : public WineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MinimiseRouteTest, ClosedWhileMinimisedRecordsThePlaceBeforeMinimising) {
  std::vector<int> minutes;
  StartAndWait(&minutes);
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  Drive({"move", "100", "80"});

  Drive({GetParam()});
  TGeometry g = Geometry();
  EXPECT_FALSE(g.visible) << "the main window hides";
  EXPECT_EQ(g.applicationState, "minimized") << "the taskbar entry is minimised";

  Drive({"restore"});
  g = Geometry();
  EXPECT_TRUE(g.visible);
  EXPECT_EQ(g.applicationState, "normal");
  EXPECT_EQ(Placement(g), "100 80 500x100 normal");

  Drive({GetParam()});
  Drive({"close", "app"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(),
            RecordedFile({.opened = minute, .left = 100, .top = 80, .width = 500, .height = 100}));
}

// Named as the driver's commands: the title bar's button, and ShowWindow from another program.
INSTANTIATE_TEST_SUITE_P(Routes, MinimiseRouteTest, ::testing::Values("minimize", "showminimized"),
                         [](const auto& info) { return std::string(info.param); });

// Any recorded left and top is a place, even the smallest number (which
// window creation would take as "let the system choose"), and a huge size
// asks for the largest window rather than wrapping round.
TEST_F(WineTest, ExtremeRecordedPlaceAndSizeAreTakenAsTheyStand) {
  WriteSettings(RecordedFile({.opened = 7,
                              .left = std::numeric_limits<int>::min(),
                              .top = 200,
                              .width = std::numeric_limits<int>::max(),
                              .height = std::numeric_limits<int>::max()}));
  std::vector<int> minutes;
  StartAndWait(&minutes);
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  const TGeometry g = Geometry();
  // The window system keeps a window within its own coordinate range.
  EXPECT_LT(g.left, 0) << "not a place of the system's choosing";
  EXPECT_EQ(g.top, 200);
  EXPECT_GE(g.width, kDesktopWidth) << "the largest window, not the smallest";
  EXPECT_GE(g.height, kDesktopHeight / 2);
  Drive({"close", "main"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(
      ReadSettings(),
      RecordedFile(
          {.opened = minute, .left = g.left, .top = g.top, .width = g.width, .height = g.height}));
}

TEST_F(WineTest, ClosedWhileMaximisedRecordsTheMaximisedGeometry) {
  std::vector<int> minutes;
  StartAndWait(&minutes);
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  Drive({"maximize"});
  const TGeometry g = Geometry();
  ASSERT_EQ(g.state, "maximized");
  EXPECT_LE(g.left, 0);
  EXPECT_LE(g.top, 0);
  EXPECT_GE(g.width, kDesktopWidth);
  EXPECT_GT(g.height, kDesktopHeight / 2);
  Drive({"close", "syscommand"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(
      ReadSettings(),
      RecordedFile(
          {.opened = minute, .left = g.left, .top = g.top, .width = g.width, .height = g.height}));

  // That geometry opens as a normal window of that place and size.
  StartAndWait();
  TGeometry normal = g;
  normal.state = "normal";
  EXPECT_EQ(Placement(Geometry()), Placement(normal));
  Drive({"close", "main"});
  EXPECT_EQ(ProgramExit(), 0);
}

// The icon in six sizes of 32 bits (the largest as PNG), the version and the
// manifest, as the executable carries them.
TEST_F(WineTest, ExecutableCarriesIconVersionAndManifest) {
  std::string path = "Z:" + std::string(ZOR514_EXE);
  for (char& c : path) c = c == '/' ? '\\' : c;
  const std::string out = Drive({"resources", path});
  const std::string manifest = out.substr(out.find("manifest\n") + 9);
  std::istringstream lines(out.substr(0, out.find("manifest\n")));
  std::vector<std::string> icons;
  std::vector<std::string> versions;
  std::string line;
  while (std::getline(lines, line)) {
    (line.rfind("icon ", 0) == 0 ? icons : versions).push_back(line);
  }
  EXPECT_EQ(icons, (std::vector<std::string>{"icon 256 256 32 png", "icon 128 128 32 dib",
                                             "icon 64 64 32 dib", "icon 48 48 32 dib",
                                             "icon 32 32 32 dib", "icon 16 16 32 dib"}));
  ASSERT_EQ(versions.size(), 3U);
  EXPECT_EQ(versions[0], "version ProductName ZOR514");
  EXPECT_NE(versions[1], "version FileDescription ");
  EXPECT_EQ(versions[2], "version FileVersion " ZOR514_VERSION);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos) << "declares no DPI awareness";
}

TEST_F(WineTest, LoggingOffRecordsNothing) {
  StartAndWait();
  Drive({"endsession"});
  std::this_thread::sleep_for(milliseconds(500));  // time for a close it might have posted
  EXPECT_TRUE(ProgramRunning());
  EXPECT_FALSE(SettingsExist());
  Drive({"kill"});
  ProgramExit();
  EXPECT_FALSE(SettingsExist());
}

// Every way of asking to close runs the same close handler.
class CloseRouteTest : public WineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloseRouteTest, RecordsAndExitsWithZero) {
  WriteSettings(RecordedFile({.opened = 7, .left = 90, .top = 60, .width = 480, .height = 110}));
  std::vector<int> minutes;
  StartAndWait(&minutes);
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  Drive({"close", GetParam()});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(),
            RecordedFile({.opened = minute, .left = 90, .top = 60, .width = 480, .height = 110}));
}

INSTANTIATE_TEST_SUITE_P(Routes, CloseRouteTest,
                         ::testing::Values("main", "syscommand", "app", "altf4"),
                         [](const auto& info) { return std::string(info.param); });

// A settings file that Windows refuses to replace: the close fails, OK keeps
// the window open (and every further close fails again), Cancel ends the
// program; the file is never changed.
class ProtectedFileTest : public WineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProtectedFileTest, CloseFailsAndTheFileStaysAsItWas) {
  const std::string before = RecordedFile({.opened = 7});
  WriteSettings(before);
  Drive({"attrib", kSettingsFile, GetParam()});
  StartAndWait();
  EXPECT_EQ(LabelAt(224, 8), "7") << "the file reads normally";

  Drive({"close", "main"});
  const TDialog dialog = Dialog();
  EXPECT_EQ(dialog.caption, "ZOR514");
  EXPECT_EQ(dialog.text, kCreateError);
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"1 &OK default", "2 Cancel normal"}));
  Answer("ok");
  EXPECT_TRUE(ProgramRunning());
  EXPECT_TRUE(Geometry().visible) << "the window stays open";

  Drive({"close", "main"});
  EXPECT_EQ(Dialog().text, kCreateError);
  Answer("cancel");
  EXPECT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(), before);
}

INSTANTIATE_TEST_SUITE_P(Attributes, ProtectedFileTest,
                         ::testing::Values("readonly", "hidden", "system"),
                         [](const auto& info) { return std::string(info.param); });

// The dialog's keyboard and close-box answers: Enter is OK, Escape and the
// close box are Cancel.
struct TAnswerCase {
  const char* answer;
  bool keepsRunning;
};
void PrintTo(const TAnswerCase& row, std::ostream* os) { *os << row.answer; }

class DialogAnswerTest : public WineTest, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(DialogAnswerTest, AnswersAsItsButtons) {
  WriteSettings(RecordedFile({.opened = 7}));
  Drive({"attrib", kSettingsFile, "readonly"});
  StartAndWait();
  Drive({"close", "main"});
  EXPECT_EQ(Dialog().text, kCreateError);
  Answer(GetParam().answer);
  if (GetParam().keepsRunning) {
    EXPECT_TRUE(ProgramRunning());
    EXPECT_TRUE(Geometry().visible);
  } else {
    EXPECT_EQ(ProgramExit(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogAnswerTest,
                         ::testing::Values(TAnswerCase{"enter", true}, TAnswerCase{"escape", false},
                                           TAnswerCase{"closebox", false}),
                         [](const auto& info) { return std::string(info.param.answer); });

// One dialog at a time: a close requested while the error dialog is open is
// answered at once and dropped, not kept for later. (Sent, the request
// returns only once the program has answered it; a second dialog would hold
// it until that dialog was answered.)
TEST_F(WineTest, CloseRequestedWhileTheErrorDialogIsOpenIsDropped) {
  const std::string before = RecordedFile({.opened = 7});
  WriteSettings(before);
  Drive({"attrib", kSettingsFile, "readonly"});
  StartAndWait();
  Drive({"close", "main"});
  EXPECT_EQ(Dialog().text, kCreateError);
  Drive({"close", "sent"});
  Answer("ok");
  Drive({"wait-no-dialog", "10000"});
  EXPECT_TRUE(ProgramRunning());
  EXPECT_TRUE(Geometry().visible) << "the window stays open, and no further dialog";
  Drive({"close", "main"});
  EXPECT_EQ(Dialog().text, kCreateError);
  Answer("cancel");
  EXPECT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(), before);
}

// Where the Windows program under Wine cannot do what a Linux program would:
// started in a folder whose path is too long for a Windows current folder,
// it runs in C:\windows and keeps its file there; and a close gives the file
// the permissions of a new file, since a Windows program cannot see Unix
// ones.
TEST_F(WineTest, InAFolderPathOverMaxPathTheFileIsKeptInTheWindowsFolder) {
  fs::path deep = dir_;
  while (deep.string().size() <= 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const std::string inFolder = RecordedFile({.opened = 7});
  support::WriteBytes(deep / kSettingsFile, inFolder);
  const fs::path windowsFolder = fs::path(std::getenv("WINEPREFIX")) / "drive_c" / "windows";
  const fs::path misplaced = windowsFolder / kSettingsFile;
  ASSERT_TRUE(fs::is_directory(windowsFolder));
  fs::remove(misplaced);

  const int before = support::MinuteNow();
  program_ = std::make_unique<Process>(std::vector<std::string>{"wine", ZOR514_EXE}, Logged(deep));
  WaitForWindow();
  const std::vector<int> minutes{before, support::MinuteNow()};
  EXPECT_EQ(LabelAt(224, 8), "No record of previous opening") << "the folder's file is not read";
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  Drive({"close", "main"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(support::ReadBytes(deep / kSettingsFile), inFolder);
  EXPECT_EQ(support::ReadBytes(misplaced), RecordedFile({.opened = minute}));
  fs::remove(misplaced);
}

// Wine shows a file's Unix mode to a Windows program as its DACL (the
// owner's bits, and everybody's; not the group's): a file whose DACL a new
// file would not get is rewritten in place and keeps its mode; one that
// shows as a new file's (the group's bits aside) is replaced by a new file,
// with a new file's mode.
TEST_F(WineTest, CloseKeepsTheFilesModeWhereWineShowsIt) {
  const fs::path file = dir_ / kSettingsFile;
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t fresh = 0666 & ~mask;
  struct ModeCase {
    mode_t before, after;
  };
  for (const ModeCase c : {ModeCase{0600, 0600}, ModeCase{0640, 0640}, ModeCase{0666, 0666},
                           ModeCase{fresh, fresh}, ModeCase{fresh | 0020, fresh}}) {
    SCOPED_TRACE(c.before);
    WriteSettings(RecordedFile({.opened = 7}));
    ASSERT_EQ(chmod(file.c_str(), c.before), 0);
    std::vector<int> minutes;
    StartAndWait(&minutes);
    const int minute = ShownMinute(LabelAt(224, 32), minutes);
    Drive({"close", "main"});
    ASSERT_EQ(ProgramExit(), 0);
    EXPECT_EQ(ReadSettings(), RecordedFile({.opened = minute}));
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.after);
  }
}

TEST_F(WineTest, DirectoryOfTheSettingsNameReadsAsNoFileAndCannotBeWritten) {
  fs::create_directory(dir_ / kSettingsFile);
  StartAndWait();
  EXPECT_EQ(LabelAt(224, 8), "No record of previous opening");
  EXPECT_EQ(Placement(Geometry()), "30 10 500x100 normal");
  Drive({"close", "main"});
  EXPECT_EQ(Dialog().text, kCreateError);
  Answer("cancel");
  EXPECT_EQ(ProgramExit(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / kSettingsFile));
  EXPECT_TRUE(fs::is_empty(dir_ / kSettingsFile));
}

// Another program holds the settings file open: without sharing it at all,
// or reading it and sharing it with readers only.
class HeldFileTest : public WineTest {
 protected:
  void Hold(const std::string& sharing = "none") {
    holder_ = std::make_unique<Process>(
        std::vector<std::string>{"wine", ZOR514_DRIVER, "hold", kSettingsFile, "release", sharing},
        In(dir_, true));
    ASSERT_TRUE(Says(*holder_, "zor514drv hold", "held"));
  }
  void Release() {
    support::WriteBytes(dir_ / "release", "");
    EXPECT_EQ(holder_->Wait(milliseconds(10000)), 0);
    fs::remove(dir_ / "release");
  }
  std::unique_ptr<Process> holder_;
};

TEST_F(HeldFileTest, AtOpeningTheErrorIsShownAndOkOpensTheLayoutWindow) {
  WriteSettings(RecordedFile({.opened = 7, .left = 200, .top = 120, .width = 420, .height = 150}));
  Hold();
  StartProgram();
  const TDialog dialog = Dialog();
  EXPECT_EQ(dialog.caption, "ZOR514");
  EXPECT_EQ(dialog.text, kOpenError);
  // Before the main window exists, the dialog's owner carries the taskbar entry.
  EXPECT_EQ(Drive({"taskbar"}), "taskbar app\n");
  Answer("ok");
  WaitForWindow();
  EXPECT_EQ(LabelAt(224, 8), "laPrevOpening");
  EXPECT_EQ(Placement(Geometry()), "326 166 448x240 normal");
  Release();

  // The minute to record stayed 0, since the open handler stopped early.
  Drive({"close", "main"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(),
            RecordedFile({.opened = 0, .left = 326, .top = 166, .width = 448, .height = 240}));
}

// At close the file is read again before it is written: a holder that shares
// it with nobody makes that reading fail, one that lets readers in makes the
// first write fail.
struct THeldAtCloseCase {
  const char* sharing;
  const char* expectedText;
};
void PrintTo(const THeldAtCloseCase& row, std::ostream* os) { *os << row.sharing; }

class HeldAtCloseTest : public HeldFileTest,
                        public ::testing::WithParamInterface<THeldAtCloseCase> {};

TEST_P(HeldAtCloseTest, TheErrorIsShownAndTheNextCloseSucceeds) {
  const std::string before = RecordedFile({.opened = 7});
  WriteSettings(before);
  std::vector<int> minutes;
  StartAndWait(&minutes);
  const int minute = ShownMinute(LabelAt(224, 32), minutes);
  Hold(GetParam().sharing);
  Drive({"close", "main"});
  EXPECT_EQ(Dialog().text, GetParam().expectedText);
  Answer("ok");
  EXPECT_TRUE(ProgramRunning());
  Release();
  EXPECT_EQ(ReadSettings(), before);

  Drive({"close", "main"});
  ASSERT_EQ(ProgramExit(), 0);
  EXPECT_EQ(ReadSettings(), RecordedFile({.opened = minute}));
}

INSTANTIATE_TEST_SUITE_P(Sharing, HeldAtCloseTest,
                         ::testing::Values(THeldAtCloseCase{"none", kOpenError.c_str()},
                                           THeldAtCloseCase{"read", kCreateError.c_str()}),
                         [](const auto& info) { return std::string(info.param.sharing); });

}  // namespace
