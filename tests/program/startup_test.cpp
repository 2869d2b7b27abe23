// Start-up: the window as it first comes up, the application title, the error
// dialog's text, and an error that escapes start-up.
#include <string>
#include <vector>

#include "forms/forms.h"
#include "scenario.h"
#include "support/row_name.h"

// A form class that has no layout description.
class TNoLayoutForm : public forms::TForm {};

namespace program_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(Scenario, WindowFirstShowsAtRestoredPlaceWithFourLabelsInCreationOrder) {
  SetClock(9, 7);
  WriteBytes(kIni, RecordedFile({.opened = 42, .left = 200, .top = 120}));
  hl::RequestClose();

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(hl::InitializedTitle(), "ZOR514");
  // What Windows knows its windows and finds its icon by.
  EXPECT_EQ(hl::InitializedNames().mainWindowClass, "Zor514Window");
  EXPECT_EQ(hl::InitializedNames().applicationWindowClass, "Zor514Application");
  EXPECT_EQ(hl::InitializedNames().iconResource, 1);
  const hl::WindowView& shown = hl::MainWindowAsShown();
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.caption, "ZOR514f1");
  EXPECT_EQ(shown.bounds, (forms::TBounds{200, 120, 500, 100}));
  EXPECT_EQ(shown.state, forms::TWindowState::wsNormal);
  // The hidden memo has no system window: only the four labels are there.
  ASSERT_EQ(shown.labels.size(), 4U);
  const auto at = [&](TLabelIndex i) {
    const hl::LabelView& l = shown.labels.at(i);
    return std::vector<std::string>{std::to_string(l.left), std::to_string(l.top), l.caption};
  };
  EXPECT_THAT(at(kPrevOpening), ElementsAre("224", "8", "42"));
  EXPECT_THAT(at(kThisOpening), ElementsAre("224", "32", "7"));
  EXPECT_THAT(at(kTxtPrevOpening), ElementsAre("16", "8", "Minute of hour of previous opening:"));
  EXPECT_THAT(at(kTxtThisOpening), ElementsAre("16", "32", "Minute of hour of this opening:"));
  // Each label is as wide as its text: "7" is narrower than "42".
  EXPECT_EQ(shown.labels.at(kThisOpening).size, (forms::TSize{hl::kLabelCharWidth, 16}));
  EXPECT_EQ(shown.labels.at(kPrevOpening).size, (forms::TSize{2 * hl::kLabelCharWidth, 16}));
  // Each caption names the value of its row, for assistive technology.
  EXPECT_EQ(shown.labels.at(kTxtPrevOpening).labelFor, kPrevOpening);
  EXPECT_EQ(shown.labels.at(kTxtThisOpening).labelFor, kThisOpening);
  EXPECT_EQ(shown.labels.at(kPrevOpening).labelFor, -1);
  EXPECT_EQ(shown.labels.at(kThisOpening).labelFor, -1);
  // The window was released when the program ended.
  EXPECT_FALSE(hl::MainWindow().exists);
  EXPECT_EQ(hl::RunCount(), 1);
  EXPECT_TRUE(hl::Dialogs().empty());
}

struct TTitleCase {
  const char* name;
  const char* executable;
  const char* title;
};
void PrintTo(const TTitleCase& row, std::ostream* os) { *os << row.name; }

class ApplicationTitle : public Scenario, public ::testing::WithParamInterface<TTitleCase> {};

TEST_P(ApplicationTitle, IsTheExecutableNameWithoutFolderAndExtension) {
  hl::SetExecutablePath(GetParam().executable);
  EXPECT_EQ(forms::Application->Title(), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ApplicationTitle,
    ::testing::Values(
        TTitleCase{"LinuxPath", "/usr/local/bin/ZOR514", "ZOR514"},
        TTitleCase{"WindowsPathWithBlank", "C:\\Program Files\\ZOR514\\ZOR514.exe", "ZOR514"},
        TTitleCase{"DotInAFolderName", "/opt/v1.2/ZOR514", "ZOR514"},
        TTitleCase{"MixedSeparatorsAndTwoExtensions", "D:\\tools/ZOR514.old.EXE", "ZOR514.old"},
        TTitleCase{"NameAlone", "ZOR514.exe", "ZOR514"}),
    support::RowName());

TEST(ErrorDialogText, AppendsAFullStopOnlyWhenMissing) {
  EXPECT_EQ(forms::ErrorDialogText("Unable to create file \"ZOR514ini.txt\""),
            "Unable to create file \"ZOR514ini.txt\".\r\rPress OK to ignore and risk data "
            "corruption.\rPress Cancel to kill the program.");
  EXPECT_EQ(forms::ErrorDialogText("Disk full."),
            "Disk full.\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill "
            "the program.");
  // A "%s" in the message is text, not a place for an argument.
  EXPECT_EQ(forms::ErrorDialogText("100%s"), DialogText("100%s"));
}

// The entry's steps with a form class that has no layout description.
int NoLayoutMain() {
  forms::RequireDerivedFormResource = true;
  forms::Application->Initialize({});
  TNoLayoutForm* form = nullptr;
  forms::Application->CreateForm(form);
  forms::Application->Run();
  forms::Application.Release();
  return 0;
}

struct TStartupErrorCase {
  const char* name;
  hl::UserAnswer answer;
  int exitCode;
};
void PrintTo(const TStartupErrorCase& row, std::ostream* os) { *os << row.name; }

class StartupError : public Scenario, public ::testing::WithParamInterface<TStartupErrorCase> {};

TEST_P(StartupError, IsShownThenOkEndsWith217AndCancelWith0) {
  hl::Answer(GetParam().answer);
  EXPECT_EXIT(forms::RunEntry(NoLayoutMain), ::testing::ExitedWithCode(GetParam().exitCode),
              HasSubstr(LoggedDialog("Resource TNoLayoutForm not found")));
  EXPECT_TRUE(Snapshot().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, StartupError,
                         ::testing::Values(TStartupErrorCase{"OK", hl::UserAnswer::OK, 217},
                                           TStartupErrorCase{"Cancel", hl::UserAnswer::Cancel, 0},
                                           TStartupErrorCase{"Escape", hl::UserAnswer::Escape, 0},
                                           TStartupErrorCase{"CloseBox", hl::UserAnswer::CloseBox,
                                                             0}),
                         support::RowName{});

}  // namespace
}  // namespace program_test
