#pragma once
// TApplication: the program's application object. It owns the forms, runs
// the message loop until Terminate, and shows exceptions that reach it.

#include <exception>
#include <string>

#include "platform/vcl/Component.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Method.h"

namespace vcl {

class TForm;

// Receives an exception in place of the default display.
using TExceptionEvent = Method<void(TObject* Sender, const std::exception& E)>;

class TApplication : public TComponent {
public:
  TApplication();
  ~TApplication() override;

  // Prepares a run: no main form, not terminated, the front end chosen.
  void Initialize();
  // Ends a run: frees the forms and the front end.
  void Finalize();

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  // The program's icon, shown for its windows (set before Initialize).
  const TBitmap& Icon() const { return icon_; }
  void SetIcon(const TBitmap& icon) { icon_ = icon; }

  // Creates a form owned by the application; the first one becomes the
  // main form. The reference is set before the form's constructor returns
  // to the caller.
  template <class T>
  void CreateForm(T*& reference) {
    reference = new T(this);
    if (!mainForm_) mainForm_ = reference;
  }
  TForm* MainForm() const { return mainForm_; }

  // Runs the message loop until the application is terminated.
  void Run();
  // Asks the message loop to end (posts the quit message).
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Handles every message that is waiting, then returns.
  void ProcessMessages();
  // Handles one message, or waits for one when none is waiting.
  void HandleMessage();

  // Shows the exception being handled (call it inside a catch block);
  // EAbort is never shown. OnException, when set, receives it instead.
  void HandleException(TObject* Sender);
  void ShowException(const std::exception& E);

  // A modal message box; Flags and the result are the platform's MB_ and ID
  // values.
  int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);

  TExceptionEvent OnException;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  bool ProcessMessage();
  void Idle();

  std::string title_;
  TBitmap icon_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

// The application object; it exists for the whole life of the process.
extern TApplication* Application;

}  // namespace vcl
