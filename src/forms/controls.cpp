/*
 * Keeps each control's geometry and caption in plain fields and, once a label has its system
 * window, passes caption changes on to it and takes the label's size back from it.
 */
#include "forms/controls.h"

namespace forms {

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

void TControl::SetSize(TSize size) {
  width_ = size.width;
  height_ = size.height;
}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (peer_) {
    peer_->SetCaption(caption_);
    SetSize(peer_->Size());
  }
}

void TLabel::SetLabelFor(TLabel& value) {
  labelFor_ = &value;
  LinkPeer();
}

void TLabel::CreatePeer(IWindowPeer& window) {
  peer_ = window.CreateLabel(Left(), Top(), caption_);
  SetSize(peer_->Size());
}

void TLabel::LinkPeer() {
  // Runs after SetLabelFor and again once the form's peers exist, so either order makes the link.
  if (peer_ && labelFor_ != nullptr && labelFor_->peer_) peer_->SetLabelFor(*labelFor_->peer_);
}

}  // namespace forms
