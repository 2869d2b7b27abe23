// The class library on its own: a form changed after its system window exists.
#include "forms/forms.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/boundary.h"
#include "forms/strings.h"
#include "scenario.h"

// A form with one label, for the class library's own behaviour.
class TOneLabelForm : public forms::TForm {
 public:
  forms::TLabel laValue;
};

namespace program_test {
namespace {

void LayoutTOneLabelForm(TOneLabelForm& form) {
  form.SetBounds(50, 60, 300, 200);
  form.laValue.SetBounds(24, 8, 79, 16);
  form.laValue.SetCaption("laValue");
  form.InsertControl(form.laValue);
}

[[maybe_unused]] const bool kRegistered = forms::RegisterLayout(&LayoutTOneLabelForm);

// A caption created before the value it names, and one that names its value
// only once both have their system windows.
class TCaptionFirstForm : public forms::TForm {
 public:
  forms::TLabel laTxtValue;
  forms::TLabel laValue;
  forms::TLabel laTxtLater;
};

void LayoutTCaptionFirstForm(TCaptionFirstForm& form) {
  form.SetBounds(50, 60, 300, 200);
  form.laTxtValue.SetBounds(16, 8, 60, 16);
  form.laTxtValue.SetCaption("Value:");
  form.laTxtValue.SetLabelFor(form.laValue);
  form.InsertControl(form.laTxtValue);
  form.laValue.SetBounds(100, 8, 20, 16);
  form.laValue.SetCaption("42");
  form.InsertControl(form.laValue);
  form.laTxtLater.SetBounds(16, 32, 60, 16);
  form.laTxtLater.SetCaption("Later:");
  form.InsertControl(form.laTxtLater);
}

[[maybe_unused]] const bool kCaptionFirstRegistered =
    forms::RegisterLayout(&LayoutTCaptionFirstForm);

TEST_F(Scenario, LabelFollowsItsTextAndKeepsItsPlaceOnceItsWindowExists) {
  TOneLabelForm* form = nullptr;
  forms::Application->CreateForm(form);
  // Before the window existed the label had the layout's size; now its text's.
  EXPECT_EQ(form->laValue.Width(), 7 * hl::kLabelCharWidth);

  form->laValue.SetCaption("42");

  const hl::LabelView& shown = hl::MainWindow().labels.at(0);
  EXPECT_EQ(shown.caption, "42");
  EXPECT_EQ(shown.left, 24);
  EXPECT_EQ(shown.top, 8);
  EXPECT_EQ(form->laValue.Width(), 2 * hl::kLabelCharWidth);
  EXPECT_EQ(form->laValue.Height(), hl::kLabelHeight);
  EXPECT_EQ(form->laValue.Left(), 24);
}

TEST_F(Scenario, FormMovesItsWindowAndFollowsWhatTheWindowSystemGives) {
  TOneLabelForm* form = nullptr;
  forms::Application->CreateForm(form);

  form->SetLeft(-100);
  form->SetWidth(-5);

  EXPECT_EQ(hl::MainWindow().bounds, (forms::TBounds{-100, 60, hl::kMinimumClientSize.width, 200}));
  EXPECT_EQ(form->Left(), -100);
  EXPECT_EQ(form->Width(), hl::kMinimumClientSize.width);
}

TEST_F(Scenario, CaptionNamesItsValueWhateverTheOrderTheyAreCreatedIn) {
  TCaptionFirstForm* form = nullptr;
  forms::Application->CreateForm(form);
  form->laTxtLater.SetLabelFor(form->laValue);

  const std::vector<hl::LabelView>& labels = hl::MainWindow().labels;
  ASSERT_EQ(labels.size(), 3U);
  EXPECT_EQ(labels.at(0).labelFor, 1);
  EXPECT_EQ(labels.at(1).labelFor, -1);
  EXPECT_EQ(labels.at(2).labelFor, 1);
  EXPECT_EQ(form->laTxtValue.LabelFor(), &form->laValue);
}

// A modal loop of the window system (a menu's, a keyboard move's) can still
// deliver close requests after the close that ended the application: they
// must not run the close handler again.
TEST_F(Scenario, CloseRequestsAfterTheApplicationWasToldToEndCloseNothing) {
  TOneLabelForm* form = nullptr;
  forms::Application->CreateForm(form);
  int closes = 0;
  form->OnClose = [&closes](forms::TObject*, forms::TCloseAction&) { ++closes; };

  form->CloseRequested();
  ASSERT_TRUE(forms::Application->Terminated());
  form->CloseRequested();
  form->CloseRequested();

  EXPECT_EQ(closes, 1);
}

// A line list saves each line followed by CR LF, line ends inside a line and
// empty lines as they stand; an empty list gives an empty file.
TEST_F(Scenario, LineListSavesEachLineWithCrLf) {
  forms::TStrings lines;
  lines.Add("a");
  lines.Add("");
  lines.Add("b\rc");
  lines.SaveToFile(kIni);
  EXPECT_EQ(ReadBytes(kIni), "a\r\n\r\nb\rc\r\n");
  lines.Clear();
  lines.SaveToFile(kIni);
  EXPECT_EQ(ReadBytes(kIni), "");
}

// Whatever escapes a callback at the window-system boundary never unwinds
// into the window system: it is logged, and the window system gets the
// callback's fallback answer.
TEST(Boundary, AnEscapingErrorIsLoggedAndTheFallbackAnswered) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int answer;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"nothing escapes", [] { return 7; }, 7, ""},
      {"a std::exception", []() -> int { throw std::runtime_error("no more room"); }, -1,
       "headless widget set: unexpected error in a callback: no more room\n"},
      {"anything else", []() -> int { throw 42; }, -1,
       "headless widget set: unexpected error in a callback: an exception of unknown type\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(forms::AtBoundary("a callback", -1, c.body), c.answer) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.name;
  }

  testing::internal::CaptureStderr();
  forms::AtBoundary("a signal handler", [] { throw std::logic_error("lost"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "headless widget set: unexpected error in a signal handler: lost\n");
}

}  // namespace
}  // namespace program_test
