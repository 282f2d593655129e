#pragma once
// The front end shows forms and dialogs to the user and turns the user's
// actions into clicks. Forms and controls tell it what changed; it never
// runs a handler from inside the wait: user actions are queued with
// QueueUserAction and run by the message loop.

#include <functional>
#include <memory>

#include "platform/vcl/Dialogs.h"

namespace vcl {

class TControl;
class TForm;

// What changed on a control (or on a form). Notice: what only a window
// shows of a status bar.
enum class TChange { Caption, Bounds, Font, Color, Lines, Items, Checked, Visible, Enabled,
                     Picture, Repaint, Progress, Notice };

class TFrontEnd {
public:
  virtual ~TFrontEnd() = default;

  // A form became visible, or is hidden or about to be destroyed.
  virtual void ShowForm(TForm& form) = 0;
  virtual void HideForm(TForm& form) = 0;
  // A property of a control of a visible form (or of the form) changed.
  virtual void Changed(TControl& control, TChange change) = 0;
  // Runs a modal dialog (a nested message loop) and returns the choice.
  virtual TModalResult ShowDialog(const TDialogRequest& request) = 0;
  // The application's message loop starts.
  virtual void Running() {}
  // The message loop has nothing to do and is about to wait.
  virtual void Idle() {}
};

// The front end in use; the first call chooses one by KVN7_FRONTEND
// ("window" or "console"; by default the window when a display can be
// opened).
TFrontEnd& FrontEnd();
// Replaces the front end (tests); nullptr frees it, the next use chooses anew.
void SetFrontEnd(std::unique_ptr<TFrontEnd> frontEnd);

// Runs `action` soon from the message loop of the thread that chose the
// front end; callable from any thread and from inside the wait.
void QueueUserAction(std::function<void()> action);

// The two front ends. CreateWindowFrontEnd fails (with an Exception) when no
// display can be opened.
std::unique_ptr<TFrontEnd> CreateConsoleFrontEnd();
std::unique_ptr<TFrontEnd> CreateWindowFrontEnd();
// True when the window front end can open a display.
bool DisplayAvailable();

// The hidden window that runs queued actions; made with the front end.
void PrepareUserActions();
void ReleaseUserActions();

}  // namespace vcl
