// Tick timers across the clock's wrap, and waiting a number of ticks.

#include <gtest/gtest.h>

#include "platform/win/Windows.h"
#include "port/TickClock.h"

namespace kvn7test {
namespace {

TEST(TickClockTest, TimerExpiresOnlyAfterItsSpanAlsoAcrossTheClocksWrap) {
  struct TCase {
    int32_t Start, Span, Now;
    bool Expired;
  };
  constexpr int32_t lastTick = TicksPerClockPeriod - 1;
  const TCase cases[] = {
      {100, 18, 117, false},
      {100, 18, 118, false},
      {100, 18, 119, true},
      // Started 15 ticks before the wrap for 100 ticks: due 86 ticks after it.
      {lastTick - 14, 100, lastTick, false},
      {lastTick - 14, 100, 0, false},
      {lastTick - 14, 100, 85, false},
      {lastTick - 14, 100, 86, true},
      // Long expired when the clock wrapped.
      {1000, 10, 5, true},
  };
  for (const auto& c : cases) {
    TTickTimer timer;
    NewTimerAt(timer, c.Span, c.Start);
    EXPECT_EQ(TimerExpiredAt(timer, c.Now), c.Expired)
        << "start " << c.Start << " span " << c.Span << " now " << c.Now;
  }
}

TEST(TickClockTest, SpansAreCapped) {
  TTickTimer timer;
  NewTimerAt(timer, 50000000, 10);
  EXPECT_EQ(timer.ExpireTicks - timer.StartTicks, MaxTimerTicks);
}

int Dispatched = 0;

win::LRESULT CALLBACK CountingWndProc(win::HWND Window, win::UINT Msg, win::WPARAM WParam,
                                      win::LPARAM LParam) {
  if (Msg == win::WM_USER + 1) {
    ++Dispatched;
    return 0;
  }
  return win::DefWindowProcA(Window, Msg, WParam, LParam);
}

TEST(TickClockTest, WaitTicksHandlesMessagesAndEndsOnQuit) {
  StartTickClock();
  Dispatched = 0;
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = CountingWndProc;
  wc.hInstance = win::HInstance;
  wc.lpszClassName = "TickClockTestWindow";
  ASSERT_NE(win::RegisterClassA(&wc), 0);
  const win::HWND window = win::CreateWindowExA(0, "TickClockTestWindow", "", 0, 0, 0, 0, 0,
                                                nullptr, nullptr, win::HInstance, nullptr);
  ASSERT_NE(window, nullptr);

  uint32_t started = ClockMs();
  WaitTicks(0, true);
  WaitTicks(-5, true);
  EXPECT_LT(ClockMs() - started, 20u);

  win::PostMessageA(window, win::WM_USER + 1, 0, 0);
  started = ClockMs();
  WaitTicks(2, true);
  EXPECT_GE(ClockMs() - started, 2 * MsPerTick);
  EXPECT_EQ(Dispatched, 1);

  win::PostQuitMessage(3);
  started = ClockMs();
  WaitTicks(100, true);
  EXPECT_LT(ClockMs() - started, 1000u) << "a quit message ends the wait";
  win::MSG msg{};
  ASSERT_TRUE(win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_QUIT) << "and stays in the queue";
  EXPECT_EQ(msg.wParam, 3u);

  win::DestroyWindow(window);
  win::UnregisterClassA("TickClockTestWindow", win::HInstance);
  StopTickClock();
}

}  // namespace
}  // namespace kvn7test
