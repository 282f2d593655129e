// TTimer: OnTimer every Interval milliseconds while enabled, on the main thread.
#include "platform/vcl/Timer.h"

#include "platform/vcl/Application.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Busy.h"
#include "platform/vcl/UtilityWindow.h"

namespace vcl {

namespace {
constexpr win::UINT_PTR kTimerId = 1;
}

// The window belongs to the creating thread, so WM_TIMER and OnTimer arrive through that thread's
// message loop; the timer starts here unless the component is still loading.
TTimer::TTimer(TComponent* Owner) : TComponent(Owner) {
  window_ = AllocateHWnd(TWndMethod(this, &TTimer::WndProc));
  UpdateTimer();
}

TTimer::~TTimer() {
  // Clearing enabled_ first makes UpdateTimer only stop the timer and end its busy mark before the
  // window goes.
  enabled_ = false;
  UpdateTimer();
  DeallocateHWnd(window_);
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TTimer::Loaded() { UpdateTimer(); }

// (Re)starts the platform timer so that a full interval runs from now.
void TTimer::UpdateTimer() {
  // Stopping before restarting makes a change of interval, say 1000 to 500, count a full 500 from
  // now; running_ pairs each BeginBusy with one EndBusy.
  if (running_) {
    win::KillTimer(window_, kTimerId);
    running_ = false;
    EndBusy(this);
  }
  if (!enabled_ || interval_ == 0 || IsLoading()) return;
  if (!win::SetTimer(window_, kTimerId, interval_, nullptr))
    throw Exception("Not enough timers available");
  running_ = true;
  BeginBusy(this);
}

void TTimer::WndProc(TMessage& message) {
  if (message.Msg != win::WM_TIMER) {
    message.Result = win::DefWindowProcA(window_, message.Msg, message.WParam, message.LParam);
    return;
  }
  try {
    if (OnTimer) OnTimer(this);
  } catch (...) {
    // The exception goes no further; the timer keeps running.
    Application->HandleException(this);
  }
}

}  // namespace vcl
