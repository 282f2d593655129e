#pragma once
// TControl and TWinControl: the visible parts of a form. A control keeps
// its settings; the front end shows them and hears of every change.

#include <string>
#include <vector>

#include "platform/vcl/Component.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Method.h"

namespace vcl {

class TForm;
class TWinControl;

class TControl : public TComponent {
public:
  explicit TControl(TComponent* Owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);
  // The form this control is on (a form is on itself).
  TForm* ParentForm() const;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  // The control's font; changing it ends ParentFont.
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order) { tabOrder_ = order; }

  // The word that stands for this control in the console front end's input
  // ("download", "exit"), besides its caption.
  const std::string& ConsoleWord() const { return consoleWord_; }
  void SetConsoleWord(const std::string& word) { consoleWord_ = word; }

  // A number that names this control as long as it exists.
  int Id() const { return id_; }
  static TControl* FindById(int id);

  // The user clicked (or a handler asks for the click's effect).
  virtual void Click();
  TNotifyEvent OnClick;

  // The front end shows the control's state anew.
  void Repaint() { Changed(TChange::Repaint); }

protected:
  void Changed(TChange change);
  void ParentFontChanged(const TFont& parentFont);

private:
  void FontChanged();

  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::string caption_;
  TFont font_;
  bool parentFont_ = true;
  bool adoptingParentFont_ = false;
  TColor color_ = clBtnFace;
  bool visible_ = true;
  bool enabled_ = true;
  int tabOrder_ = -1;
  std::string consoleWord_;
  int id_;

  friend class TWinControl;
};

// A control that holds other controls.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* Owner) : TControl(Owner) {}
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(index); }

protected:
  // Children with ParentFont take this control's font.
  void PassFontToChildren();

private:
  std::vector<TControl*> controls_;
  friend class TControl;
};

}  // namespace vcl
