#pragma once
// The stack's clock: milliseconds from the performance counter (or the
// multimedia timer where there is no usable counter) and ticks of 55 ms.
// Tick timers measure spans in ticks and survive the clock's wrap.

#include <cstdint>

constexpr uint32_t MsPerTick = 55;
// Longest span a tick timer measures: half the ticks of one clock period.
constexpr int32_t MaxTimerTicks = 39045157;
// Ticks in one period of the 32-bit millisecond clock (2^32 / 55, rounded up).
constexpr int32_t TicksPerClockPeriod = 78090315;

// Fixes the divisor that turns the performance counter into milliseconds.
// Until it runs (and after StopTickClock) the clock is timeGetTime.
void StartTickClock();
void StopTickClock();

// The millisecond clock, low 32 bits.
uint32_t ClockMs();
// The clock in ticks.
int32_t NowTicks();

struct TTickTimer {
  int32_t StartTicks = 0;
  int32_t ExpireTicks = 0;
};

// Starts Timer for Ticks ticks (capped at MaxTimerTicks) from now, or from
// the given tick count.
void NewTimer(TTickTimer& Timer, int32_t Ticks);
void NewTimerAt(TTickTimer& Timer, int32_t Ticks, int32_t Now);
// True once the timer's span has passed.
bool TimerExpired(const TTickTimer& Timer);
bool TimerExpiredAt(const TTickTimer& Timer, int32_t Now);
