// Utility windows, the application's loop and exceptions, and timers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/vcl/Application.h"
#include "platform/vcl/Busy.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/UtilityWindow.h"
#include "tests/platform/vcl/VclTestSupport.h"

namespace {

using vcltest::PumpUntil;

// Checks both ways into a utility window: SendMessageA returns the handler's m.Result at once,
// while a posted message reaches the handler only when the loop is pumped, and an exception thrown
// there goes to Application->OnException instead of escaping the loop.
TEST(UtilityWindow, MessagesReachTheMethodAndExceptionsGoToTheApplication) {
  vcltest::RecordingApplication app;
  std::string shown;
  // The handler copies what(), so PumpUntil can stop as soon as any exception has been routed
  // here.
  vcl::Application->OnException = vcl::TExceptionEvent(
      [&](vcl::TObject*, const std::exception& e) { shown = e.what(); });

  int received = 0;
  win::HWND wnd = vcl::AllocateHWnd(vcl::TWndMethod([&](vcl::TMessage& m) {
    if (m.Msg == win::WM_USER) ++received;
    if (m.Msg == win::WM_USER + 1) throw std::runtime_error("handler failed");
    // Result is set for every message that does not throw, so the sent WM_USER returns 42; the
    // posted WM_USER + 1 throws before it gets here.
    m.Result = 42;
  }));
  EXPECT_EQ(win::SendMessageA(wnd, win::WM_USER, 0, 0), 42);
  ASSERT_TRUE(win::PostMessageA(wnd, win::WM_USER + 1, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); }));
  EXPECT_EQ(shown, "handler failed");
  // Only the sent WM_USER counts; the posted WM_USER + 1 threw instead of counting, so the count
  // stays at 1.
  EXPECT_EQ(received, 1);
  vcl::DeallocateHWnd(wnd);
  EXPECT_FALSE(win::IsWindow(wnd));
}

TEST(UtilityWindow, AHandlerMayDeallocateItsOwnWindow) {
  vcltest::RecordingApplication app;
  win::HWND wnd = nullptr;
  bool done = false;
  wnd = vcl::AllocateHWnd(vcl::TWndMethod([&](vcl::TMessage&) {
    // The window is freed while its own message is still being dispatched; the test passes only if
    // dispatch survives that and the handle is gone afterwards.
    vcl::DeallocateHWnd(wnd);
    done = true;
  }));
  win::PostMessageA(wnd, win::WM_USER, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_FALSE(win::IsWindow(wnd));
}

// HandleException is called inside the catch blocks, where it sees the exception being handled:
// EAbort produces no dialog, while any other exception produces one error dialog.
TEST(Application, EAbortIsSilentAndOtherExceptionsAreShown) {
  vcltest::RecordingApplication app;
  try {
    vcl::Abort();
  } catch (...) {
    vcl::Application->HandleException(nullptr);
  }
  EXPECT_TRUE(app.record->dialogs.empty());

  vcl::Application->SetTitle("KVN7 Setup");
  try {
    throw vcl::EInOutError("Invalid filename", 3);
  } catch (...) {
    vcl::Application->HandleException(nullptr);
  }
  ASSERT_EQ(app.record->dialogs.size(), 1u);
  // The dialog text gains a final period that the message lacks, and its caption is the title set
  // just above.
  EXPECT_EQ(app.record->dialogs[0].Text, "Invalid filename.");
  EXPECT_EQ(app.record->dialogs[0].Caption, "KVN7 Setup");
  EXPECT_EQ(app.record->dialogs[0].Type, vcl::mtError);
}

TEST(Application, TerminateEndsRunAfterThePendingMessages) {
  vcltest::RecordingApplication app;
  int handled = 0;
  win::HWND wnd = vcl::AllocateHWnd(vcl::TWndMethod([&](vcl::TMessage& m) {
    if (m.Msg == win::WM_USER) ++handled;
  }));
  win::PostMessageA(wnd, win::WM_USER, 0, 0);
  // Terminate queues its quit request behind the WM_USER already posted, so Run handles that
  // message before it stops.
  vcl::Application->Terminate();
  EXPECT_FALSE(vcl::Application->Terminated());  // the quit request is a message
  vcl::Application->Run();
  EXPECT_TRUE(vcl::Application->Terminated());
  EXPECT_EQ(handled, 1);
  vcl::DeallocateHWnd(wnd);
}

TEST(Timer, RunsWhileEnabledAndCountsAsBusy) {
  vcltest::RecordingApplication app;
  vcl::TComponent owner(nullptr);
  owner.BeginLoading();
  auto* timer = new vcl::TTimer(&owner);
  timer->SetInterval(10);
  int ticks = 0;
  timer->OnTimer = vcl::TNotifyEvent([&](vcl::TObject* sender) {
    EXPECT_EQ(sender, timer);
    ++ticks;
  });
  // While the owner is loading, the timer is held back; it starts only at EndLoading, and a
  // running timer is what makes AnythingBusy true.
  EXPECT_FALSE(vcl::AnythingBusy());  // loading: not yet running
  owner.EndLoading();
  EXPECT_TRUE(vcl::AnythingBusy());
  // At a 10 ms interval, three ticks arrive well within PumpUntil's default limit of 5000 ms.
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));

  timer->SetEnabled(false);
  EXPECT_FALSE(vcl::AnythingBusy());
  const int stopped = ticks;
  // The condition never holds, so this pumps for the full 100 ms and gives a disabled timer the
  // chance to tick when it should not.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(ticks, stopped);
}

TEST(Timer, AnExceptionInOnTimerIsShownAndTheTimerGoesOn) {
  vcltest::RecordingApplication app;
  int shown = 0;
  vcl::Application->OnException =
      vcl::TExceptionEvent([&](vcl::TObject*, const std::exception&) { ++shown; });
  // Without an owner there is no loading phase, so the timer runs as soon as its interval and
  // handler are set.
  vcl::TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.OnTimer = vcl::TNotifyEvent([](vcl::TObject*) { throw vcl::Exception("tick failed"); });
  // A second report shows the timer kept ticking after the first exception was passed to
  // OnException.
  EXPECT_TRUE(PumpUntil([&] { return shown >= 2; }));
}

}  // namespace
