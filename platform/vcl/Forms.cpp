// TForm: a top-level window with its controls.
#include "platform/vcl/Forms.h"

#include "platform/vcl/Application.h"
#include "platform/vcl/FrontEnd.h"

namespace vcl {

TForm::TForm(TComponent* Owner) : TWinControl(Owner) {
  SetVisible(false);
  SetParentFont(false);
}

TForm::~TForm() {
  Hide();
  // The controls go while the form is still a form.
  DestroyComponents();
}

void TForm::Created() {
  EndLoading();
  // A failing OnCreate is shown; the form is made all the same.
  try {
    if (OnCreate) OnCreate(this);
  } catch (...) {
    Application->HandleException(this);
  }
  if (Visible()) Show();
}

void TForm::Destroying() {
  if (destroyingCalled_) return;
  destroyingCalled_ = true;
  if (OnDestroy) OnDestroy(this);
}

void TForm::Show() {
  SetVisible(true);
  if (showing_ || IsLoading()) return;
  showing_ = true;
  FrontEnd().ShowForm(*this);
}

void TForm::Hide() {
  SetVisible(false);
  if (!showing_) return;
  showing_ = false;
  FrontEnd().HideForm(*this);
}

void TForm::Close() {
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  if (this == Application->MainForm()) {
    Hide();
    Application->Terminate();
    return;
  }
  // A form freed on close goes once the message loop has finished with it.
  if (action == caFree) {
    const int id = Id();
    Hide();
    QueueUserAction([id] { delete TControl::FindById(id); });
    return;
  }
  Hide();
}

}  // namespace vcl
