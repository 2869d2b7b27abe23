// Closing: what the close records after the user has moved, resized,
// minimised or maximised the window, a settings file that cannot be written,
// a file too large to read, and the end of the desktop session.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "scenario.h"
#include "support/row_name.h"

namespace program_test {
namespace {

using ::testing::HasSubstr;

// One row pairs the user's actions with the bounds the close must write. The file starts from 200,
// 120 and a size of 500 by 100, so a field equal to its start value in `recorded` means the action
// must leave that field alone.
struct TWindowCase {
  const char* name;
  std::function<void()> user;  // what the user does before closing
  forms::TBounds recorded;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failure would print the row as raw bytes.
void PrintTo(const TWindowCase& row, std::ostream* os) { *os << row.name; }

class WindowAtClose : public Scenario, public ::testing::WithParamInterface<TWindowCase> {};

// Nothing happens to the window until RunProgram() runs. The calls before it line up what the user
// will do, so the row's actions must come before RequestClose() or the window would close before
// they take effect.
TEST_P(WindowAtClose, IsRecorded) {
  WriteBytes(kIni, RecordedFile({.opened = 5, .left = 200, .top = 120}));
  GetParam().user();
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  // The minute goes from 5 to 23 in every row because the fixture's clock stands at 14:23. The
  // bounds therefore are the part that differs between rows.
  const forms::TBounds r = GetParam().recorded;
  EXPECT_EQ(
      ReadBytes(kIni),
      RecordedFile(
          {.opened = 23, .left = r.left, .top = r.top, .width = r.width, .height = r.height}));
}

// Both rows that are still maximised underneath at the close expect these bounds, not the 200,
// 120, 500, 100 the file began with.
const forms::TBounds kMax = hl::kMaximizedBounds;

INSTANTIATE_TEST_SUITE_P(
    Actions, WindowAtClose,
    ::testing::Values(TWindowCase{"Untouched", [] {}, {200, 120, 500, 100}},
                      TWindowCase{"Dragged", [] { hl::Move(300, 150); }, {300, 150, 500, 100}},
                      TWindowCase{"Resized", [] { hl::Resize(640, 480); }, {200, 120, 640, 480}},
                      TWindowCase{
                          "ResizedBelowMinimum",
                          [] { hl::Resize(1, 1); },
                          {200, 120, hl::kMinimumClientSize.width, hl::kMinimumClientSize.height}},
                      TWindowCase{"Minimised",
                                  [] {
                                    // The move comes before minimising, so the row shows that a
                                    // minimised window records the place it had before, here 300,
                                    // 150.
                                    hl::Move(300, 150);
                                    hl::Minimize();
                                  },
                                  {300, 150, 500, 100}},
                      TWindowCase{"Maximised", [] { hl::Maximize(); }, kMax},
                      TWindowCase{"MinimisedFromMaximised",
                                  [] {
                                    // Minimising on top of maximised must keep the maximised
                                    // bounds, not fall back to the bounds from before both.
                                    hl::Maximize();
                                    hl::Minimize();
                                  },
                                  kMax},
                      TWindowCase{"MaximisedThenRestored",
                                  [] {
                                    hl::Maximize();
                                    hl::Restore();
                                  },
                                  {200, 120, 500, 100}},
                      TWindowCase{"MinimisedThenRestored",
                                  [] {
                                    // Moving after the restore shows that the window can be placed
                                    // normally again, and that a negative left of -20 is recorded
                                    // as it is.
                                    hl::Minimize();
                                    hl::Restore();
                                    hl::Move(-20, 5);
                                  },
                                  {-20, 5, 500, 100}}),
    support::RowName{});

TEST_F(Scenario, RecordsTheMinuteOfOpeningNotOfClosing) {
  SetClock(10, 5);
  // The callback runs while the window is open. Calling SetClock(11, 40) directly here would
  // replace 10:05 before the program starts, and the test could no longer tell the minute of
  // opening from that of closing.
  hl::Look([] { SetClock(11, 40); });
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  // The window is already released once RunProgram() returns, so the check reads the copy kept
  // from when it was shown.
  EXPECT_EQ(hl::MainWindowAsShown().labels.at(kThisOpening).caption, "5");
  EXPECT_EQ(ReadBytes(kIni), RecordedFile({.opened = 5}));
}

// An empty file counts as existing: the close adds the values but not the template's comment
// lines, which a missing file would get.
TEST_F(Scenario, ExistingEmptyFileIsNotSeeded) {
  WriteBytes(kIni, "");
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(ReadBytes(kIni), RecordedFile({.opened = 23}, /*comments=*/false));
}

// A settings file that cannot be written: read-only (also for root).
class ReadOnlyAtClose : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    // The content has to be written before the chmod, which then takes the write permission away.
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
    // writable file by mistake.
    WriteBytes(kIni, kBefore);
    ASSERT_EQ(::chmod(kIni.c_str(), 0444), 0);
  }
  // A member initialiser runs before SetUp(), which writes this text to the file. The tests
  // compare against it to prove that a failed close changed no byte.
  const std::string kBefore = RecordedFile({.opened = 5, .left = 200, .top = 120});
};

TEST_F(ReadOnlyAtClose, EveryCloseShowsTheErrorAndTheWindowStays) {
  // Each failing close raises one dialog and uses up one answer, so two answers are lined up for
  // the two closes that fail. The third close must raise none.
  hl::Answer(hl::UserAnswer::OK);
  hl::Answer(hl::UserAnswer::OK);
  hl::Move(300, 150);
  hl::RequestClose();
  hl::RequestClose();
  // The look sits between the second and third close requests. It sees the state after both
  // failures and repairs the file in time for the last close.
  hl::Look([this] {
    const hl::WindowView& w = hl::MainWindow();
    EXPECT_TRUE(w.exists);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(hl::Dialogs().size(), 2U);
    EXPECT_EQ(ReadBytes(kIni), kBefore);
    // The user makes the file writable again; the next close records.
    ASSERT_EQ(::chmod(kIni.c_str(), 0644), 0);
  });
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  // The count is asserted before the loop, since a loop over an empty list would check nothing.
  // Two dialogs for three closes also shows that the last one succeeded.
  ASSERT_EQ(hl::Dialogs().size(), 2U);
  for (const hl::DialogView& dialog : hl::Dialogs()) {
    EXPECT_EQ(dialog.title, "ZOR514");
    EXPECT_EQ(dialog.text, DialogText(kCannotCreate));
  }
  EXPECT_EQ(ReadBytes(kIni), RecordedFile({.opened = 23, .left = 300, .top = 150}));
}

TEST_F(ReadOnlyAtClose, CancelEndsAtOnceWithTheFileUnchanged) {
  hl::Answer(hl::UserAnswer::OK);
  hl::Answer(hl::UserAnswer::Cancel);
  hl::Move(300, 150);
  hl::RequestClose();
  hl::RequestClose();
  // The program runs in a forked child, so its dialogs never reach this process's hl::Dialogs()
  // and are checked through stderr instead. The expected text is one unbroken run: dialog, dialog,
  // then halt with code 0.
  EXPECT_EXIT(RunProgram(), ::testing::ExitedWithCode(0),
              HasSubstr(LoggedDialog(kCannotCreate) + "\nheadless widget set: " +
                        LoggedDialog(kCannotCreate) + "\nheadless widget set: halt 0"));
  // Comparing the whole listing also catches a stray file left beside the settings file.
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{kIni, "file " + kBefore}}));
}

struct TSessionCase {
  const char* name;
  bool fileExists;
};
void PrintTo(const TSessionCase& row, std::ostream* os) { *os << row.name; }

class SessionEnd : public Scenario, public ::testing::WithParamInterface<TSessionCase> {};

// The session ends without a close request. The window has been moved first, so a close that did
// record would show up as 300, 150 in the file, or as a new file in the row that starts without
// one.
TEST_P(SessionEnd, RecordsNothing) {
  if (GetParam().fileExists) WriteBytes(kIni, RecordedFile({.opened = 5, .left = 200, .top = 120}));
  // The snapshot has to follow the optional write, or the prepared file itself would count as a
  // change.
  const auto before = Snapshot();
  hl::Move(300, 150);
  hl::EndSession();
  EXPECT_EXIT(RunProgram(), ::testing::ExitedWithCode(0), HasSubstr("desktop session ended"));
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, SessionEnd,
                         ::testing::Values(TSessionCase{"WithFile", true},
                                           TSessionCase{"WithoutFile", false}),
                         support::RowName{});

// A file far larger than memory (sparse, 100 GB): the opening and the close
// fail with the program's own message, not the allocator's; once the user
// has removed it, a close records.
TEST_F(Scenario, FileLargerThanMemoryFailsWithTheOpenMessageAtOpeningAndAtClose) {
  WriteBytes(kIni, "");
  // truncate() needs an existing file, hence the empty write before it. The off_t makes the shift
  // wide enough: 100 << 30 is 107,374,182,400, which overflows a 32-bit int.
  ASSERT_EQ(::truncate(kIni.c_str(), off_t{100} << 30), 0);
  hl::Answer(hl::UserAnswer::OK);  // at opening
  hl::Answer(hl::UserAnswer::OK);  // at the first close
  hl::RequestClose();
  hl::Look([] {
    EXPECT_TRUE(hl::MainWindow().visible) << "the failed close keeps the window";
    fs::remove(kIni);
  });
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  ASSERT_EQ(hl::Dialogs().size(), 2U);
  for (const hl::DialogView& dialog : hl::Dialogs()) {
    EXPECT_EQ(dialog.text, DialogText(kCannotOpen));
  }
  // The failed opening left the layout's bounds and a recorded minute of 0, and the later close
  // writes these rather than the defaults of 30, 10, 500, 100 or the clock's 23.
  EXPECT_EQ(ReadBytes(kIni),
            RecordedFile({.opened = 0, .left = 326, .top = 166, .width = 448, .height = 240}));
}

}  // namespace
}  // namespace program_test
