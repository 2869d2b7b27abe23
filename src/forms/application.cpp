/*
 * Drives the program from start-up to exit through one application object, which owns the forms
 * and leaves all window-system work to the widget set. Initialize comes first, then form creation,
 * where the first form to finish its create handler becomes the main form, then Run, which does
 * nothing without one. Errors escaping the entry end in a dialog whose answer picks the exit code.
 */
#include "forms/application.h"

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "rtl/errors.h"

namespace forms {

TApplicationRef Application;

namespace {

// Fills the "%s" of `format` in order with `args`; the arguments themselves
// are copied as they stand.
std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string text;
  const auto* arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Once the arguments run out, a further "%s" is copied literally.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
      text += *arg++;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

constexpr int kExitStartupError = 217;

// Ends the process at once through the widget set.
[[noreturn]] void Halt(int exitCode) {
  WidgetSet().Halt(exitCode);
  std::abort();  // not reached: no widget set returns from Halt
}

}  // namespace

std::string ErrorDialogText(const std::string& message) {
  std::string sentence = message;
  if (sentence.empty() || sentence.back() != '.') sentence += '.';
  return Format(
      "%s%sPress OK to ignore and risk data corruption.%sPress Cancel to kill the program.",
      {sentence, "\r\r", "\r"});
}

// Popping from the back fixes the release order, which the vector's own destructor does not
// promise.
TApplication::~TApplication() {
  while (!forms_.empty()) forms_.pop_back();
}

std::string TApplication::Title() const {
  std::string name = WidgetSet().ExecutablePath();
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // Only the last extension goes, so "/opt/a.b.exe" gives "a.b"; a leading dot stays, so ".zor" is
  // kept whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

void TApplication::Initialize(const TSystemNames& names) { WidgetSet().Initialize(Title(), names); }

void TApplication::AfterConstruction(TForm& form, std::type_index formClass) {
  const TLayoutFunction layout = FindLayout(formClass);
  if (layout) {
    layout(form);
  } else if (RequireDerivedFormResource && formClass != std::type_index(typeid(TForm))) {
    // The form is already in forms_ here, so it stays owned until the application is released.
    throw EResNotFound(ClassName(typeid(form)));
  }
  form.DoCreate();
  // Tested after DoCreate, so MainForm() is still null while the first form's create handler runs.
  if (mainForm_ == nullptr) {
    mainForm_ = &form;
    form.CreateMainWindow();
  }
}

void TApplication::Run() {
  if (mainForm_ == nullptr) return;
  mainForm_->Show();
  WidgetSet().Run();
}

void TApplication::Terminate() {
  terminated_ = true;
  WidgetSet().Terminate();
}

void TApplication::ShowException(const std::exception& error) {
  if (WidgetSet().ShowErrorDialog(Title(), ErrorDialogText(error.what())) != TDialogAnswer::daOK) {
    Halt(0);
  }
}

TApplication* TApplicationRef::operator->() {
  // Use after Release() creates a fresh application without forms.
  if (!object_) object_ = std::make_unique<TApplication>();
  return object_.get();
}

void TApplicationRef::Release() { object_.reset(); }

int RunEntry(const std::function<int()>& entry) {
  try {
    return entry();
  } catch (const std::exception& error) {
    const TDialogAnswer answer =
        WidgetSet().ShowErrorDialog(Application->Title(), ErrorDialogText(error.what()));
    Halt(answer == TDialogAnswer::daOK ? kExitStartupError : 0);
  }
}

}  // namespace forms
