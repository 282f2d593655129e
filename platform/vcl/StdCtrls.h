#pragma once
// The standard controls: label, memo, button and check box.

#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"

namespace vcl {

class TLabel : public TControl {
public:
  explicit TLabel(TComponent* Owner);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value) { transparent_ = value; }

private:
  bool transparent_ = false;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text box.
class TMemo : public TWinControl {
public:
  explicit TMemo(TComponent* Owner);

  TStrings& Lines() { return lines_; }
  const TStrings& Lines() const { return lines_; }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value) { scrollBars_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  void Clear() { lines_.Clear(); }

private:
  void LinesChanged(TObject* Sender);

  TStrings lines_;
  bool wordWrap_ = true;
  bool readOnly_ = false;
  TScrollStyle scrollBars_ = ssNone;
};

class TButton : public TWinControl {
public:
  explicit TButton(TComponent* Owner);
};

class TCheckBox : public TWinControl {
public:
  explicit TCheckBox(TComponent* Owner);

  bool Checked() const { return checked_; }
  // A change of Checked runs OnClick, unless the form is loading.
  void SetChecked(bool value);
  // A click toggles Checked.
  void Click() override;

private:
  bool checked_ = false;
};

}  // namespace vcl
