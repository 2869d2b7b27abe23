// TForm, a top-level window with its controls, and the layout descriptions
// forms are built from.
//
// Geometry: Left and Top place the window's outer frame on the screen; Width
// and Height are the size of its client area. A negative Width or Height is
// taken as 0; once the system window exists, the form follows the geometry the
// window system really gives it (keeping the pre-minimise values while it is
// minimised).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "forms/controls.h"
#include "forms/widgetset.h"

namespace forms {

// What happens to a form after its close handler: nothing (the close is
// refused), hidden, released, minimised. Closing the main form in any way but
// caNone ends the application.
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TObject, public IWindowEvents {
 public:
  TForm() = default;
  ~TForm() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  int Left() const { return bounds_.left; }
  int Top() const { return bounds_.top; }
  int Width() const { return bounds_.width; }
  int Height() const { return bounds_.height; }
  void SetLeft(int left);
  void SetTop(int top);
  void SetWidth(int width);
  void SetHeight(int height);
  void SetBounds(int left, int top, int width, int height);
  TWindowState WindowState() const { return state_; }

  bool Visible() const { return visible_; }
  // Makes the form visible (its system window must exist).
  void Show();

  // Adds a control to the form's window; the controls' system windows are
  // created in the order they were added.
  void InsertControl(TControl& control);

  TNotifyEvent OnCreate;
  TCloseEvent OnClose;

  // Events from the system window: the error boundary of the class library.
  void BoundsChanged(const TBounds& bounds, TWindowState state) noexcept override;
  void CloseRequested() noexcept override;

 private:
  friend class TApplication;
  // Runs OnCreate; an error it raises is shown and creation goes on.
  void DoCreate();
  // Creates the system window of the application's main form and its controls.
  void CreateMainWindow();
  // Moves the system window to bounds_ (negative sizes taken as 0).
  void UpdateBounds();

  std::string caption_;
  TBounds bounds_;
  TWindowState state_ = TWindowState::wsNormal;
  bool visible_ = false;
  std::vector<TControl*> controls_;
  std::unique_ptr<IWindowPeer> peer_;
};

// Layout descriptions: what a form class looks like when created (geometry,
// caption, controls in creation order, event handlers), one per form class.
using TLayoutFunction = std::function<void(TForm& form)>;

void RegisterLayoutOf(std::type_index formClass, TLayoutFunction layout);

// Registers the layout description of form class T. Returns true, so that a
// namespace-scope constant can register it.
template <class T>
bool RegisterLayout(void (*layout)(T& form)) {
  RegisterLayoutOf(typeid(T), [layout](TForm& form) { layout(static_cast<T&>(form)); });
  return true;
}

// The layout description of a form class, or an empty function.
TLayoutFunction FindLayout(std::type_index formClass);

// When true, creating a form of a class derived from TForm without a layout
// description raises EResNotFound.
extern bool RequireDerivedFormResource;

// Readable name of a class, for messages.
std::string ClassName(const std::type_info& type);

}  // namespace forms
