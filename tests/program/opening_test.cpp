// Opening: what the window shows and where it stands, from the settings file
// as it is found, and the record the next close writes.
#include <sys/stat.h>

#include <string>

#include "scenario.h"
#include "support/example_files.h"

namespace program_test {
namespace {

using ::testing::HasSubstr;

TEST_F(Scenario, TypicalRunShowsBothMinutesAndRecordsTheNewPlace) {
  WriteBytes(kIni, RecordedFile({.opened = 5, .left = 200, .top = 120}));
  // This look is lined up before the move, so it still sees the window at the 200, 120 read from
  // the file.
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

  EXPECT_EQ(ReadBytes(kIni), RecordedFile({.opened = 23, .left = 300, .top = 150}));
}

// With no file, the window takes 30, 10, 500, 100 and the previous minute shows as no record. The
// close then writes the template with its comment lines and fills in the values.
TEST_F(Scenario, FirstRunUsesTheDefaultsAndSeedsTheFileFromTheTemplate) {
  // A minute below ten shows that it is written without a leading zero, as 7 and not 07.
  SetClock(8, 7);
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const hl::WindowView& shown = hl::MainWindowAsShown();
  EXPECT_EQ(shown.bounds, (forms::TBounds{30, 10, 500, 100}));
  EXPECT_EQ(shown.labels.at(kPrevOpening).caption, "No record of previous opening");
  EXPECT_EQ(shown.labels.at(kThisOpening).caption, "7");
  // The text is spelled out here instead of coming from RecordedFile(), so the exact bytes are
  // pinned without relying on that helper.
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
  // This checks the literal above, not the program: twelve lines, 24 of the bytes being their CR
  // LF ends. A two-digit minute would make it 249.
  EXPECT_EQ(expected.size(), 248U);
  EXPECT_EQ(ReadBytes(kIni), expected);
}

TEST_F(Scenario, HandWrittenFileIsReadLenientlyAndRewrittenNormalised) {
  // The minute must be 7 because the expected file, kHandWrittenClosedAt7, has it built in.
  SetClock(16, 7);
  WriteBytes(kIni, examples::kHandWritten);
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const hl::WindowView& shown = hl::MainWindowAsShown();
  EXPECT_EQ(shown.labels.at(kPrevOpening).caption, "12");
  EXPECT_EQ(shown.bounds, (forms::TBounds{40, 10, 300, 100}));
  EXPECT_EQ(ReadBytes(kIni), examples::kHandWrittenClosedAt7);
}

// `recorded` is a full line of the file, key included, so a row can also give a value that is no
// number or is empty.
struct TOpenedAtCase {
  const char* name;
  const char* recorded;  // the line under [Previously]
  const char* shown;
};
void PrintTo(const TOpenedAtCase& row, std::ostream* os) { *os << row.name; }

class PreviousOpening : public Scenario, public ::testing::WithParamInterface<TOpenedAtCase> {};

TEST_P(PreviousOpening, ShowsTheLow8BitsOrNoRecord) {
  // The file holds just this section. The position and size are left out because this test looks
  // at the label alone.
  WriteBytes(kIni, std::string("[Previously]\r\n") + GetParam().recorded + "\r\n");
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const hl::LabelView& label = hl::MainWindowAsShown().labels.at(kPrevOpening);
  EXPECT_EQ(label.caption, GetParam().shown);
  // The label must be resized to the text it ends up with: one character width for "5", two for
  // "44".
  EXPECT_EQ(label.size.width, hl::kLabelCharWidth * static_cast<int>(label.caption.size()));
}

// The value is cut to its low 8 bits, and 255 then means no record. So 300 = 256 + 44 shows 44,
// 511 = 256 + 255 and -1 both show no record, and 256 gives 0, which is a real minute. Text that
// is no number ends up as no record too.
INSTANTIATE_TEST_SUITE_P(
    Values, PreviousOpening,
    ::testing::Values(
        TOpenedAtCase{"AMinute", "Opened At=5", "5"},
        TOpenedAtCase{"NoRecordMark255", "Opened At=255", "No record of previous opening"},
        TOpenedAtCase{"MinusOneIsLow8Bits255", "Opened At=-1", "No record of previous opening"},
        TOpenedAtCase{"FiveHundredElevenIsLow8Bits255", "Opened At=511",
                      "No record of previous opening"},
        TOpenedAtCase{"ThreeHundredIsLow8Bits44", "Opened At=300", "44"},
        TOpenedAtCase{"TwoHundredFiftySixIsLow8Bits0", "Opened At=256", "0"},
        TOpenedAtCase{"NoNumber", "Opened At=abc", "No record of previous opening"},
        TOpenedAtCase{"Empty", "Opened At=", "No record of previous opening"}),
    support::RowName());

// A FIFO under the settings name cannot be opened for reading, for root too.
class UnreadableAtOpening : public Scenario {
 protected:
  // The base SetUp() must run first, since it enters the scratch directory in which the FIFO is
  // made.
  void SetUp() override {
    Scenario::SetUp();
    ASSERT_EQ(::mkfifo(kIni.c_str(), 0644), 0);
  }
};

// After OK the program carries on with what the layout gave it: its bounds, and the
// previous-opening label still showing its own name as caption. This opening's minute is shown all
// the same.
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

  // One dialog in total means the close succeeded once the FIFO was gone.
  ASSERT_EQ(hl::Dialogs().size(), 1U);
  const hl::DialogView& dialog = hl::Dialogs()[0];
  EXPECT_EQ(dialog.title, "ZOR514");
  EXPECT_EQ(dialog.text, DialogText(kCannotOpen));
  EXPECT_TRUE(dialog.errorIcon);
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"&OK", "Cancel"}));
  EXPECT_EQ(dialog.defaultButton, "&OK");
  // The recorded minute is 0 although the label showed 23, so the label does not tell what a close
  // will write after a failed opening.
  EXPECT_EQ(ReadBytes(kIni),
            RecordedFile({.opened = 0, .left = 326, .top = 166, .width = 448, .height = 240}));
}

TEST_F(UnreadableAtOpening, CancelEndsAtOnceWithNothingWritten) {
  hl::Answer(hl::UserAnswer::Cancel);
  EXPECT_EXIT(RunProgram(), ::testing::ExitedWithCode(0), HasSubstr(LoggedDialog(kCannotOpen)));
  // The FIFO must still be there, alone: ending by Cancel neither replaces it nor adds a file.
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{kIni, "fifo"}}));
}

TEST_F(Scenario, DirectoryUnderTheSettingsNameReadsAsNoFile) {
  fs::create_directory(kIni);
  // This answer is used at the close, not at the opening. A directory is taken as no file when
  // reading, so the opening raises no dialog, but the settings file cannot be created over it.
  hl::Answer(hl::UserAnswer::OK);
  hl::RequestClose();
  // The look comes between the two closes. It checks that the failed one kept the window, then
  // removes the directory so that the next can create the file.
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
  EXPECT_EQ(hl::Dialogs()[0].text, DialogText(kCannotCreate));
  EXPECT_EQ(ReadBytes(kIni), RecordedFile({.opened = 23}));
}

// `width` and `height` go into the file before the run. `real` is expected both on screen and in
// the file afterwards.
struct TSizeCase {
  const char* name;
  int width;
  int height;
  forms::TSize real;  // what the window system gives, and the close records
};
void PrintTo(const TSizeCase& row, std::ostream* os) { *os << row.name; }

class RecordedSize : public Scenario, public ::testing::WithParamInterface<TSizeCase> {};

// A width of -50 is taken as 0, and the window system raises that to its minimum. The close then
// records the size the window really had, so the -50 does not survive in the file.
TEST_P(RecordedSize, NegativeIsTakenAsZeroAndTheWindowGetsItsMinimum) {
  WriteBytes(kIni, RecordedFile({.opened = 5,
                                 .left = 200,
                                 .top = 120,
                                 .width = GetParam().width,
                                 .height = GetParam().height}));
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  const forms::TSize real = GetParam().real;
  EXPECT_EQ(hl::MainWindowAsShown().bounds, (forms::TBounds{200, 120, real.width, real.height}));
  EXPECT_EQ(
      ReadBytes(kIni),
      RecordedFile(
          {.opened = 23, .left = 200, .top = 120, .width = real.width, .height = real.height}));
}

// The smallest int is written as -2147483647 - 1 because 2147483648 does not fit in a 32-bit int
// before the minus is applied. The last row shows that there is no upper limit at the screen's
// size: 4000 by 3000 is kept.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordedSize,
    ::testing::Values(TSizeCase{"NegativeWidth", -50, 100, {hl::kMinimumClientSize.width, 100}},
                      TSizeCase{"NegativeHeight", 500, -1, {500, hl::kMinimumClientSize.height}},
                      TSizeCase{"BothNegativeOneTheSmallestNumber", -2147483647 - 1, -7,
                                hl::kMinimumClientSize},
                      TSizeCase{"Zero", 0, 0, hl::kMinimumClientSize},
                      TSizeCase{"LargerThanTheScreen", 4000, 3000, {4000, 3000}}),
    support::RowName());

// Unlike a negative size, a negative or far-off position is not corrected: 9000, -3000 is used for
// the window and written back unchanged.
TEST_F(Scenario, OffScreenPlaceIsKept) {
  WriteBytes(kIni, RecordedFile({.opened = 5, .left = 9000, .top = -3000}));
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(hl::MainWindowAsShown().bounds, (forms::TBounds{9000, -3000, 500, 100}));
  EXPECT_EQ(ReadBytes(kIni), RecordedFile({.opened = 23, .left = 9000, .top = -3000}));
}

}  // namespace
}  // namespace program_test
