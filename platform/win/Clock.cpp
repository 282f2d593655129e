// The clock, from CLOCK_MONOTONIC.
#include <time.h>

#include "platform/win/Kernel.h"

namespace win {
namespace {

// Counter ticks per second: 10,000,000, so one tick is 100 ns, and QueryPerformanceFrequency
// reports this same value.
constexpr LONGLONG kCounterFrequency = 10'000'000;  // 100 ns units

timespec Monotonic() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

ULONGLONG MonotonicMs() {
  const timespec now = Monotonic();
  // For example, tv_sec 3 and tv_nsec 250,000,000 give 3,000 + 250 = 3,250 ms.
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1'000'000;
}

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  const timespec now = Monotonic();
  // For example, tv_sec 2 and tv_nsec 1,234,567 give 20,000,000 + 12,345 = 20,012,345 ticks; the
  // part below 100 ns is dropped.
  count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kCounterFrequency + now.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kCounterFrequency;
  return TRUE;
}

// The cast keeps only the low 32 bits, so the value wraps about every 49.7 days (2^32 ms).
DWORD timeGetTime() { return static_cast<DWORD>(MonotonicMs()); }

DWORD GetTickCount() { return static_cast<DWORD>(MonotonicMs()); }

ULONGLONG GetTickCount64() { return MonotonicMs(); }

}  // namespace win
