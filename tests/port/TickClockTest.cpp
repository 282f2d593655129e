// Tick timers across the clock's wrap.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kvn7test
