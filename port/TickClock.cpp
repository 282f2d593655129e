// The stack's millisecond clock and its tick counts.
#include "port/TickClock.h"

#include <algorithm>
#include <atomic>

#include "platform/win/Kernel.h"

namespace {

// Performance counter units per millisecond; 0 while the clock is the
// multimedia timer.
std::atomic<int64_t> CounterDivisor{0};

}  // namespace

void StartTickClock() {
  win::LARGE_INTEGER frequency{};
  int64_t divisor = 0;
  if (win::QueryPerformanceFrequency(&frequency) && frequency.QuadPart >= 1000 &&
      frequency.QuadPart <= 0xFFFFFFFFLL) {
    divisor = frequency.QuadPart / 1000;
    if (frequency.QuadPart % 1000 > 500) ++divisor;
  }
  CounterDivisor = divisor;
}

void StopTickClock() { CounterDivisor = 0; }

uint32_t ClockMs() {
  const int64_t divisor = CounterDivisor;
  win::LARGE_INTEGER count{};
  if (divisor == 0 || !win::QueryPerformanceCounter(&count)) return win::timeGetTime();
  return static_cast<uint32_t>(count.QuadPart / divisor);
}

int32_t NowTicks() { return static_cast<int32_t>(ClockMs() / MsPerTick); }

void NewTimer(TTickTimer& Timer, int32_t Ticks) { NewTimerAt(Timer, Ticks, NowTicks()); }

void NewTimerAt(TTickTimer& Timer, int32_t Ticks, int32_t Now) {
  Timer.StartTicks = Now;
  Timer.ExpireTicks = Now + std::min(Ticks, MaxTimerTicks);
}

bool TimerExpired(const TTickTimer& Timer) { return TimerExpiredAt(Timer, NowTicks()); }

bool TimerExpiredAt(const TTickTimer& Timer, int32_t Now) {
  if (Timer.ExpireTicks < Now) return true;
  // The clock wrapped since the start: the ticks before the wrap count too.
  return Now < Timer.StartTicks && Timer.ExpireTicks < Now + TicksPerClockPeriod;
}
