// TControl and TWinControl: positions, captions, fonts and the front end told of changes.
#include "platform/vcl/Controls.h"

#include <algorithm>
#include <map>

#include "platform/vcl/Forms.h"

namespace vcl {

namespace {
// Controls by id, so that queued user actions never reach a freed control.
std::map<int, TControl*>& ControlsById() {
  // A function-local static is built on first use, so controls constructed during static
  // initialization can still register.
  static std::map<int, TControl*> controls;
  return controls;
}
// Ids start at 1 and are never reused, so an id kept by a queued action finds nothing once its
// control is freed.
int nextControlId = 1;
}  // namespace

TControl::TControl(TComponent* Owner) : TComponent(Owner), id_(nextControlId++) {
  ControlsById()[id_] = this;
  // Every change to the font runs FontChanged, which reports it and ends ParentFont.
  font_.OnChange = Method<void()>(this, &TControl::FontChanged);
}

TControl::~TControl() {
  ControlsById().erase(id_);
  // The control detaches from its parent so the parent's controls_ no longer holds a freed
  // pointer.
  SetParent(nullptr);
}

TControl* TControl::FindById(int id) {
  auto it = ControlsById().find(id);
  return it == ControlsById().end() ? nullptr : it->second;
}

void TControl::SetParent(TWinControl* parent) {
  // Setting the same parent again is a no-op. Otherwise the control leaves the old parent's list
  // and is appended to the new one, where it takes the new parent's font if ParentFont is set.
  if (parent == parent_) return;
  if (parent_) {
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  parent_ = parent;
  if (!parent_) return;
  parent_->controls_.push_back(this);
  if (parentFont_) ParentFontChanged(parent_->Font());
}

TForm* TControl::ParentForm() const {
  const TControl* control = this;
  while (control->parent_) control = control->parent_;
  // The walk reaches the topmost parent, which is null-checked by the cast: a control whose chain
  // does not end in a TForm has no form.
  return dynamic_cast<TForm*>(const_cast<TControl*>(control));
}

void TControl::Changed(TChange change) {
  // No change is reported during destruction or while the form is hidden. ShowForm presents the
  // whole form when it appears.
  if (IsDestroying()) return;
  TForm* form = ParentForm();
  if (form && form->Showing()) FrontEnd().Changed(*this, change);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Setting identical bounds sends no TChange::Bounds.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Changed(TChange::Bounds);
}

void TControl::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  Changed(TChange::Caption);
}

void TControl::SetParentFont(bool value) {
  parentFont_ = value;
  if (value && parent_) ParentFontChanged(parent_->Font());
}

void TControl::ParentFontChanged(const TFont& parentFont) {
  if (!parentFont_) return;
  // The flag tells FontChanged, should it run during Assign, that the change comes from the
  // parent, so parentFont_ stays set.
  adoptingParentFont_ = true;
  font_.Assign(parentFont);
  adoptingParentFont_ = false;
}

void TControl::FontChanged() {
  if (!adoptingParentFont_) parentFont_ = false;
  Changed(TChange::Font);
  // A container passes its new font on to the children that follow it, so the change cascades down
  // the tree.
  if (auto* container = dynamic_cast<TWinControl*>(this)) container->PassFontToChildren();
}

void TControl::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Changed(TChange::Color);
}

void TControl::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Changed(TChange::Visible);
}

void TControl::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  Changed(TChange::Enabled);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

TWinControl::~TWinControl() {
  // The children are detached, not freed; their owner frees them. This keeps a child's later
  // SetParent from touching this freed list.
  for (TControl* control : controls_) control->parent_ = nullptr;
}

void TWinControl::PassFontToChildren() {
  // The copy keeps the loop valid if a child's font change reparents controls.
  const std::vector<TControl*> children = controls_;
  for (TControl* control : children) control->ParentFontChanged(Font());
}

}  // namespace vcl
