// The standard controls: label, memo, button and check box.
#include "platform/vcl/StdCtrls.h"

namespace vcl {

TLabel::TLabel(TComponent* Owner) : TControl(Owner) {}

// A memo is drawn on the system window colour. Changes to its lines are forwarded as
// TChange::Lines.
TMemo::TMemo(TComponent* Owner) : TWinControl(Owner) {
  SetColor(clWindow);
  lines_.OnChange = TNotifyEvent(this, &TMemo::LinesChanged);
}

void TMemo::LinesChanged(TObject*) { Changed(TChange::Lines); }

// TChange has no kind of its own for wrapping, so it is reported as a Lines change.
void TMemo::SetWordWrap(bool value) {
  if (value == wordWrap_) return;
  wordWrap_ = value;
  Changed(TChange::Lines);
}

TButton::TButton(TComponent* Owner) : TWinControl(Owner) {}

TCheckBox::TCheckBox(TComponent* Owner) : TWinControl(Owner) {}

// An unchanged value returns before anything is reported, so no click runs. While loading,
// design-time values set Checked without running OnClick. The base TControl::Click is called by
// name, because this class's override would toggle Checked again.
void TCheckBox::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  Changed(TChange::Checked);
  if (!IsLoading()) TControl::Click();
}

// Toggling through SetChecked reports the change and runs the base click.
void TCheckBox::Click() { SetChecked(!checked_); }

}  // namespace vcl
