// The class library on its own: a form changed after its system window exists.
#include "forms/forms.h"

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

TEST_F(Scenario, LabelFollowsItsTextAndKeepsItsPlaceOnceItsWindowExists) {
  TOneLabelForm* form = nullptr;
  forms::Application->CreateForm(form);
  // Before the window existed the label had the layout's size; now its text's.
  EXPECT_EQ(form->laValue.Width(), 7 * hl::kLabelCharWidth);

  form->laValue.SetCaption("42");

  const hl::TLabelView& shown = hl::MainWindow().labels.at(0);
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

}  // namespace
}  // namespace program_test
