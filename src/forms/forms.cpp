#include "forms/forms.h"

#include <algorithm>
#include <map>
#include <utility>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>

#include <cstdlib>
#endif

#include "forms/application.h"

namespace forms {

bool RequireDerivedFormResource = false;

namespace {

std::map<std::type_index, TLayoutFunction>& Layouts() {
  static std::map<std::type_index, TLayoutFunction> layouts;
  return layouts;
}

}  // namespace

void RegisterLayoutOf(std::type_index formClass, TLayoutFunction layout) {
  Layouts()[formClass] = std::move(layout);
}

TLayoutFunction FindLayout(std::type_index formClass) {
  const auto found = Layouts().find(formClass);
  return found == Layouts().end() ? TLayoutFunction() : found->second;
}

std::string ClassName(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && name != nullptr) {
    std::string result(name);
    std::free(name);  // NOLINT(bugprone-multi-level-implicit-pointer-conversion)
    return result;
  }
#endif
  return type.name();
}

TForm::~TForm() {
  // The handlers belong to the derived form, which is already gone; the
  // controls' system windows went with it, before the window that holds them.
  OnClose = nullptr;
  OnCreate = nullptr;
  peer_.reset();
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (peer_) peer_->SetCaption(caption_);
}

void TForm::SetLeft(int left) {
  bounds_.left = left;
  UpdateBounds();
}

void TForm::SetTop(int top) {
  bounds_.top = top;
  UpdateBounds();
}

void TForm::SetWidth(int width) {
  bounds_.width = std::max(width, 0);
  UpdateBounds();
}

void TForm::SetHeight(int height) {
  bounds_.height = std::max(height, 0);
  UpdateBounds();
}

void TForm::SetBounds(int left, int top, int width, int height) {
  bounds_ = {left, top, std::max(width, 0), std::max(height, 0)};
  UpdateBounds();
}

void TForm::UpdateBounds() {
  if (peer_) peer_->SetBounds(bounds_);
}

void TForm::Show() {
  visible_ = true;
  if (peer_) peer_->Show();
}

void TForm::InsertControl(TControl& control) { controls_.push_back(&control); }

void TForm::DoCreate() {
  try {
    if (OnCreate) OnCreate(this);
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
}

void TForm::CreateMainWindow() {
  peer_ = WidgetSet().CreateMainWindow(*this, caption_, bounds_);
  for (TControl* control : controls_) control->CreatePeer(*peer_);
  // A caption may come before the label it names.
  for (TControl* control : controls_) control->LinkPeer();
}

void TForm::BoundsChanged(const TBounds& bounds, TWindowState state) noexcept {
  state_ = state;
  // A minimised window keeps the place and size it had before.
  if (state != TWindowState::wsMinimized) bounds_ = bounds;
}

void TForm::CloseRequested() noexcept {
  // Once the application is ending, a further request (delivered by a modal
  // loop that was still running) closes nothing again.
  if (Application.Exists() && Application->Terminated()) return;
  try {
    const bool isMainForm = Application.Exists() && Application->MainForm() == this;
    TCloseAction action = isMainForm ? caFree : caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    if (isMainForm) {
      Application->Terminate();
    } else if (action == caHide) {
      visible_ = false;
    }
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
}

}  // namespace forms
