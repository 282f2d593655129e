// TApplication: the forms, the message loop, exceptions shown, and the choice of front end.
#include "platform/vcl/Application.h"

#include <cstdio>
#include <cstdlib>

#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/win/Windows.h"

namespace vcl {

namespace {
// The front end outlives the application object: it is declared first.
std::unique_ptr<TFrontEnd> frontEnd;
// Because it is destroyed before the front end, the forms freed by ~TApplication still have a
// front end.
TApplication theApplication;

std::unique_ptr<TFrontEnd> ChooseFrontEnd() {
  // An unset variable counts as empty and leads to choosing by display.
  const char* choice = std::getenv("KVN7_FRONTEND");
  const std::string wanted = choice ? choice : "";
  if (wanted == "console") return CreateConsoleFrontEnd();
  if (wanted == "window") return CreateWindowFrontEnd();
  if (!wanted.empty())
    std::fprintf(stderr, "KVN7_FRONTEND must be \"window\" or \"console\", not \"%s\"; choosing by display\n",
                 wanted.c_str());
  // An unknown value has already been reported on stderr by this point.
  return DisplayAvailable() ? CreateWindowFrontEnd() : CreateConsoleFrontEnd();
}
}  // namespace

// The front end is chosen on first use and kept; after Finalize or a null SetFrontEnd, the next
// call chooses again.
TFrontEnd& FrontEnd() {
  if (!frontEnd) {
    PrepareUserActions();
    frontEnd = ChooseFrontEnd();
  }
  return *frontEnd;
}

void SetFrontEnd(std::unique_ptr<TFrontEnd> replacement) {
  // Actions queued by the old front end go with it.
  ReleaseUserActions();
  frontEnd = std::move(replacement);
  // A null replacement prepares nothing, so the next FrontEnd call prepares actions again.
  if (frontEnd) PrepareUserActions();
}

TApplication* Application = &theApplication;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() { DestroyComponents(); }

void TApplication::Finalize() {
  // Forms are destroyed first, while the front end they report to still exists, and only then are
  // the front end and its actions released.
  DestroyComponents();
  mainForm_ = nullptr;
  frontEnd.reset();
  ReleaseUserActions();
}

void TApplication::Initialize() {
  terminated_ = false;
  mainForm_ = nullptr;
  // Called here so that the front end is chosen now and not during the first message.
  FrontEnd();
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Forgets the main form when it is destroyed, so Run and MainForm never see a freed form.
  if (operation == opRemove && component == mainForm_) mainForm_ = nullptr;
}

void TApplication::Run() {
  if (mainForm_ && !mainForm_->Visible()) mainForm_->Show();
  FrontEnd().Running();
  // An exception from one message is shown and the loop continues; only a WM_QUIT ends it.
  while (!terminated_) {
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  }
}

// terminated_ is not set here; the loop ends when ProcessMessage takes the WM_QUIT posted by this
// call.
void TApplication::Terminate() { win::PostQuitMessage(0); }

bool TApplication::ProcessMessage() {
  win::MSG msg;
  // False only when the queue is empty.
  if (!win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) return false;
  if (msg.message == win::WM_QUIT) {
    terminated_ = true;
    return true;
  }
  win::TranslateMessage(&msg);
  win::DispatchMessageA(&msg);
  return true;
}

void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TApplication::HandleMessage() {
  if (ProcessMessage()) return;
  Idle();
  // Once the quit message has been seen the wait is skipped, because WaitMessage would block with
  // nothing queued.
  if (!terminated_) win::WaitMessage();
}

void TApplication::Idle() { FrontEnd().Idle(); }

void TApplication::HandleException(TObject* Sender) {
  // Outside a catch block there is no exception, and the call does nothing; throw; rethrows the
  // current exception so it can be sorted by type.
  if (!std::current_exception()) return;
  try {
    throw;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (OnException)
      OnException(Sender, e);
    else
      ShowException(e);
  } catch (...) {
    const Exception unknown("Unknown exception");
    if (OnException)
      OnException(Sender, unknown);
    else
      ShowException(unknown);
  }
}

void TApplication::ShowException(const std::exception& E) {
  std::string text = E.what();
  // The display ends every message with a full stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  MessageBox(text, title_, MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption,
                             unsigned Flags) {
  TDialogRequest request;
  request.Caption = Caption.empty() ? "Error" : Caption;
  request.Text = Text;
  // The high nibble of Flags picks the icon, and any value not listed gives mtCustom.
  switch (Flags & 0xF0) {
    case MB_ICONSTOP: request.Type = mtError; break;
    case MB_ICONQUESTION: request.Type = mtConfirmation; break;
    case MB_ICONEXCLAMATION: request.Type = mtWarning; break;
    case MB_ICONINFORMATION: request.Type = mtInformation; break;
    default: request.Type = mtCustom; break;
  }
  // The low nibble picks the choices, and lists without a Cancel choice set CancelResult to one of
  // their own choices.
  switch (Flags & 0x0F) {
    case MB_OKCANCEL: request.Choices = {ChoiceFor(mrOk), ChoiceFor(mrCancel)}; break;
    case MB_ABORTRETRYIGNORE:
      request.Choices = {ChoiceFor(mrAbort), ChoiceFor(mrRetry), ChoiceFor(mrIgnore)};
      request.CancelResult = mrAbort;
      break;
    case MB_YESNOCANCEL: request.Choices = {ChoiceFor(mrYes), ChoiceFor(mrNo), ChoiceFor(mrCancel)}; break;
    case MB_YESNO:
      request.Choices = {ChoiceFor(mrYes), ChoiceFor(mrNo)};
      request.CancelResult = mrNo;
      break;
    case MB_RETRYCANCEL: request.Choices = {ChoiceFor(mrRetry), ChoiceFor(mrCancel)}; break;
    default:
      request.Choices = {ChoiceFor(mrOk)};
      request.CancelResult = mrOk;
      break;
  }
  // The return value is whatever the front end's dialog gives back.
  return FrontEnd().ShowDialog(request);
}

}  // namespace vcl
