#pragma once
// The standard controls: label, memo, button and check box.

#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"

namespace vcl {

class TLabel : public TControl {
public:
  explicit TLabel(TComponent* Owner);
};

// A multi-line text box.
class TMemo : public TWinControl {
public:
  explicit TMemo(TComponent* Owner);

  TStrings& Lines() { return lines_; }
  const TStrings& Lines() const { return lines_; }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);

  void Clear() { lines_.Clear(); }

private:
  void LinesChanged(TObject* Sender);

  TStrings lines_;
  bool wordWrap_ = true;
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
