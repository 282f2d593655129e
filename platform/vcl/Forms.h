#pragma once
// TForm: a top-level window with its controls.
//
// A form is built in its constructor: the constructor applies the design-time
// settings between BeginLoading and Created(), which ends loading, runs
// OnCreate and shows the form when it is Visible. The destructor of a form
// class calls Destroying() first, which runs OnDestroy while the form is
// still whole; TForm's own destructor hides the form and frees its controls.

#include "platform/vcl/Controls.h"

namespace vcl {

enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poDefault, poScreenCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseEvent = Method<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TWinControl {
public:
  explicit TForm(TComponent* Owner);
  ~TForm() override;

  int ClientWidth() const { return Width(); }
  int ClientHeight() const { return Height(); }
  void SetClientSize(int width, int height) { SetBounds(Left(), Top(), width, height); }
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style) { borderStyle_ = style; }
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }

  // The control that has the focus when the form appears; none: the first
  // in the tab order.
  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* control) { activeControl_ = control; }

  void Show();
  void Hide();
  // Shown to the user right now.
  bool Showing() const { return showing_; }

  // Closes the form: OnClose decides the action (caHide by default). Closing
  // the application's main form ends the application.
  void Close();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TCloseEvent OnClose;

protected:
  // Ends loading, runs OnCreate, shows the form when Visible.
  void Created();
  // Runs OnDestroy; call it first in the destructor of a form.
  void Destroying();

private:
  TBorderStyle borderStyle_ = bsSizeable;
  TPosition position_ = poDesigned;
  bool showing_ = false;
  TWinControl* activeControl_ = nullptr;
  bool destroyingCalled_ = false;
};

}  // namespace vcl
