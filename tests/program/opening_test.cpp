// Opening: what the window shows and where it stands, from the settings file
// as it is found, and the record the next close writes.
#include <sys/stat.h>

#include <string>

#include "example_files.h"
#include "scenario.h"

namespace program_test {
namespace {

using ::testing::HasSubstr;

TEST_F(Scenario, TypicalRunShowsBothMinutesAndRecordsTheNewPlace) {
  WriteBytes(kIni, RecordedFile(5, 120, 200, 100, 500));
  hl::Look([] {
    const hl::WindowView& w = hl::MainWindow();
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.bounds, (forms::TBounds{200, 120, 500, 100}));
    EXPECT_EQ(w.labels.at(kPrevOpening).caption, "5");
    EXPECT_EQ(w.labels.at(kThisOpening).caption, "23");
  });
  hl::Move(300, 150);
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(ReadBytes(kIni), RecordedFile(23, 150, 300, 100, 500));
}

TEST_F(Scenario, FirstRunUsesTheDefaultsAndSeedsTheFileFromTheTemplate) {
  SetClock(8, 7);
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const hl::WindowView& shown = hl::MainWindowAsShown();
  EXPECT_EQ(shown.bounds, (forms::TBounds{30, 10, 500, 100}));
  EXPECT_EQ(shown.labels.at(kPrevOpening).caption, "No record of previous opening");
  EXPECT_EQ(shown.labels.at(kThisOpening).caption, "7");
  const std::string expected = CrLf({
      ";ini file for ZOR514",
      ";",
      "[Previously]",
      ";Records minutes past hour application last opened.",
      "Opened At=7",
      "",
      "[Position and size]",
      ";Records position and size of application's form",
      "Top of window- from top of screen=10",
      "Left=30",
      "Height=100",
      "Width=500",
  });
  EXPECT_EQ(expected.size(), 248U);
  EXPECT_EQ(ReadBytes(kIni), expected);
}

TEST_F(Scenario, HandWrittenFileIsReadLenientlyAndRewrittenNormalised) {
  SetClock(16, 7);
  WriteBytes(kIni, examples::kHandWritten);
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const hl::WindowView& shown = hl::MainWindowAsShown();
  EXPECT_EQ(shown.labels.at(kPrevOpening).caption, "12");
  EXPECT_EQ(shown.bounds, (forms::TBounds{40, 10, 300, 100}));
  EXPECT_EQ(ReadBytes(kIni), examples::kHandWrittenClosedAt7);
}

struct TOpenedAtCase {
  const char* recorded;  // the line under [Previously]
  const char* shown;
};

class PreviousOpening : public Scenario, public ::testing::WithParamInterface<TOpenedAtCase> {};

TEST_P(PreviousOpening, ShowsTheLow8BitsOrNoRecord) {
  WriteBytes(kIni, std::string("[Previously]\r\n") + GetParam().recorded + "\r\n");
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const hl::LabelView& label = hl::MainWindowAsShown().labels.at(kPrevOpening);
  EXPECT_EQ(label.caption, GetParam().shown);
  EXPECT_EQ(label.size.width, hl::kLabelCharWidth * static_cast<int>(label.caption.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Values, PreviousOpening,
    ::testing::Values(TOpenedAtCase{"Opened At=5", "5"},
                      TOpenedAtCase{"Opened At=255", "No record of previous opening"},
                      TOpenedAtCase{"Opened At=-1", "No record of previous opening"},
                      TOpenedAtCase{"Opened At=511", "No record of previous opening"},
                      TOpenedAtCase{"Opened At=300", "44"}, TOpenedAtCase{"Opened At=256", "0"},
                      TOpenedAtCase{"Opened At=abc", "No record of previous opening"},
                      TOpenedAtCase{"Opened At=", "No record of previous opening"}));

// A FIFO under the settings name cannot be opened for reading, for root too.
class UnreadableAtOpening : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    ASSERT_EQ(::mkfifo(kIni.c_str(), 0644), 0);
  }
};

TEST_F(UnreadableAtOpening, OkShowsTheLayoutAndALaterCloseRecordsMinuteZero) {
  hl::Answer(hl::UserAnswer::OK);
  hl::Look([] {
    const hl::WindowView& w = hl::MainWindow();
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.bounds, (forms::TBounds{326, 166, 448, 240}));
    EXPECT_EQ(w.labels.at(kPrevOpening).caption, "laPrevOpening");
    EXPECT_EQ(w.labels.at(kThisOpening).caption, "23");
    // The fault goes away while the window is open.
    fs::remove(kIni);
  });
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  ASSERT_EQ(hl::Dialogs().size(), 1U);
  const hl::DialogView& dialog = hl::Dialogs()[0];
  EXPECT_EQ(dialog.title, "ZOR514");
  EXPECT_EQ(dialog.text, DialogText("Unable to open file \"ZOR514ini.txt\""));
  EXPECT_TRUE(dialog.errorIcon);
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"&OK", "Cancel"}));
  EXPECT_EQ(dialog.defaultButton, "&OK");
  EXPECT_EQ(ReadBytes(kIni), RecordedFile(0, 166, 326, 240, 448));
}

TEST_F(UnreadableAtOpening, CancelEndsAtOnceWithNothingWritten) {
  hl::Answer(hl::UserAnswer::Cancel);
  EXPECT_EXIT(RunProgram(), ::testing::ExitedWithCode(0),
              HasSubstr(LoggedDialog("Unable to open file \"ZOR514ini.txt\"")));
  EXPECT_EQ(Snapshot(), (std::map<std::string, std::string>{{kIni, "fifo"}}));
}

TEST_F(Scenario, DirectoryUnderTheSettingsNameReadsAsNoFile) {
  fs::create_directory(kIni);
  hl::Answer(hl::UserAnswer::OK);
  hl::RequestClose();
  hl::Look([] {
    EXPECT_TRUE(hl::MainWindow().visible);
    fs::remove(kIni);
  });
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const hl::WindowView& shown = hl::MainWindowAsShown();
  EXPECT_EQ(shown.labels.at(kPrevOpening).caption, "No record of previous opening");
  EXPECT_EQ(shown.bounds, (forms::TBounds{30, 10, 500, 100}));
  ASSERT_EQ(hl::Dialogs().size(), 1U);
  EXPECT_EQ(hl::Dialogs()[0].text, DialogText("Unable to create file \"ZOR514ini.txt\""));
  EXPECT_EQ(ReadBytes(kIni), RecordedFile(23, 10, 30, 100, 500));
}

struct TSizeCase {
  int width;
  int height;
  forms::TSize real;  // what the window system gives, and the close records
};

class RecordedSize : public Scenario, public ::testing::WithParamInterface<TSizeCase> {};

TEST_P(RecordedSize, NegativeIsTakenAsZeroAndTheWindowGetsItsMinimum) {
  WriteBytes(kIni, RecordedFile(5, 120, 200, GetParam().height, GetParam().width));
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const forms::TSize real = GetParam().real;
  EXPECT_EQ(hl::MainWindowAsShown().bounds, (forms::TBounds{200, 120, real.width, real.height}));
  EXPECT_EQ(ReadBytes(kIni), RecordedFile(23, 120, 200, real.height, real.width));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordedSize,
                         ::testing::Values(TSizeCase{-50, 100, {hl::kMinimumClientSize.width, 100}},
                                           TSizeCase{500, -1, {500, hl::kMinimumClientSize.height}},
                                           TSizeCase{-2147483647 - 1, -7, hl::kMinimumClientSize},
                                           TSizeCase{0, 0, hl::kMinimumClientSize},
                                           TSizeCase{4000, 3000, {4000, 3000}}));

TEST_F(Scenario, OffScreenPlaceIsKept) {
  WriteBytes(kIni, RecordedFile(5, -3000, 9000, 100, 500));
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(hl::MainWindowAsShown().bounds, (forms::TBounds{9000, -3000, 500, 100}));
  EXPECT_EQ(ReadBytes(kIni), RecordedFile(23, -3000, 9000, 100, 500));
}

}  // namespace
}  // namespace program_test
