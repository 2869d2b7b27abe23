// The controls a form holds: TLabel (a line of text that sizes itself to its
// caption) and TMemo (a multi-line text whose line list the program uses as a
// scratch list; it is only ever used hidden, so it never gets a system window).
#pragma once

#include <memory>
#include <string>

#include "forms/strings.h"
#include "forms/widgetset.h"

namespace forms {

// Base of every object of the class library; the `Sender` of events.
class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

// A control inside a form's client area. Left and Top are relative to it.
class TControl : public TObject {
 public:
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Places the control, as its layout description gives it.
  void SetBounds(int left, int top, int width, int height);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }

 protected:
  friend class TForm;
  // Creates the control's system window in the form's window (if it has one).
  virtual void CreatePeer(IWindowPeer& window) = 0;
  // Once every control of the form has its system window: tells the window
  // system how this control relates to others.
  virtual void LinkPeer() {}
  void SetSize(TSize size);

 private:
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = true;
};

class TLabel : public TControl {
 public:
  const std::string& Caption() const { return caption_; }
  // Once the label has its system window, it resizes to the new text and keeps
  // its Left and Top.
  void SetCaption(const std::string& caption);
  // Makes this label the caption of `value`, the label that shows what it
  // names: a screen reader reads them as one field.
  void SetLabelFor(TLabel& value);
  TLabel* LabelFor() const { return labelFor_; }

 private:
  void CreatePeer(IWindowPeer& window) override;
  void LinkPeer() override;

  std::string caption_;
  TLabel* labelFor_ = nullptr;
  std::unique_ptr<ILabelPeer> peer_;
};

class TMemo : public TControl {
 public:
  TStrings Lines;

 private:
  // Its lines are plain text in memory; no widget set shows a memo.
  void CreatePeer(IWindowPeer& /*window*/) override {}
};

}  // namespace forms
