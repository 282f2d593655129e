// Critical sections, events and waits, and the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/Windows.h"

namespace {

using namespace win;

// The owning thread takes the section a second time, so it must leave it twice before another
// thread can enter.
TEST(CriticalSections, AreReentrantOnTheirThreadAndExcludeOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // A second entry from the owning thread succeeds and leaves the section held twice.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  // While this thread holds the section, a try from any other thread fails at once instead of
  // blocking.
  std::thread other([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); });
  other.join();
  LeaveCriticalSection(&section);
  // After only the first leave the section would still be held once, and the thread below would
  // fail.
  LeaveCriticalSection(&section);
  std::thread again([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
  });
  again.join();
  DeleteCriticalSection(&section);
}

TEST(Events, AutoResetWakesOneWaitAndManualResetStaysSet) {
  // The auto-reset event starts signaled (third argument TRUE), so the first zero-timeout wait
  // succeeds.
  const HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  const HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT) << "the wait reset it";
  // The manual-reset event starts unsignaled, so a 20 ms wait runs out.
  EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // A manual-reset event stays set through any number of successful waits until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  std::thread setter([&] {
    Sleep(50);
    SetEvent(autoEvent);
  });
  // The tick count is a DWORD, so the subtraction stays right even if the count wraps during the
  // wait.
  const DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(autoEvent, 5000), WAIT_OBJECT_0);
  // Expects 40 ms rather than the full 50, which leaves 10 ms of slack below the setter's sleep.
  EXPECT_GE(GetTickCount() - start, 40u);
  setter.join();

  EXPECT_TRUE(CloseHandle(autoEvent));
  EXPECT_TRUE(CloseHandle(manual));
  // The handle was closed on the line above, so a second close of the same handle fails.
  EXPECT_FALSE(CloseHandle(manual));
  // Waiting on a closed handle fails instead of blocking, and it sets the last error.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Events, WaitAnyAndWaitAll) {
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                      CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(events[1]);
  // Wait-any reports the index of the signaled event, here 1, and being auto-reset that event is
  // consumed by the wait.
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(events[0]);
  // events[1] was consumed above, so a wait-all with only events[0] set runs out after 30 ms.
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 30), WAIT_TIMEOUT);
  // This wait also consumes events[0], so both events are unsignaled before the setter thread
  // starts.
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0)
      << "a wait-all that timed out takes nothing";

  std::thread setter([&] {
    SetEvent(events[0]);
    Sleep(30);
    SetEvent(events[1]);
  });
  // Wait-all returns WAIT_OBJECT_0 only once the second event is set, about 30 ms after the first.
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT) << "both were taken";
  CloseHandle(events[0]);
  CloseHandle(events[1]);
}

TEST(Events, MsgWaitReturnsForAnEventOrAMessage) {
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const DWORD me = GetCurrentThreadId();
  MSG msg;
  // A PostThreadMessageA from the other thread needs this thread's queue to exist before it is
  // sent.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists now
  std::thread poster([&] {
    Sleep(30);
    PostThreadMessageA(me, WM_USER, 0, 0);
  });
  // A message on the queue ends the wait with WAIT_OBJECT_0 plus the handle count, here 0 + 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  // Removes the message so that the next wait can only be ended by the event.
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  std::thread setter([&] {
    Sleep(30);
    SetEvent(event);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  ResetEvent(event);
  // With the event reset and the queue empty, neither wake source is present, so the wait times
  // out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Clock, CountersAdvanceWithRealTime) {
  LARGE_INTEGER frequency, first, second;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // The counter must tick faster than once per millisecond, and its frequency must fit in 32 bits.
  ASSERT_GT(frequency.QuadPart, 1000);
  ASSERT_LE(frequency.QuadPart, 0xFFFFFFFFLL) << "the tick clock needs a 32-bit frequency";
  QueryPerformanceCounter(&first);
  const DWORD ms = timeGetTime();
  Sleep(50);
  QueryPerformanceCounter(&second);
  // For example, at 10,000,000 Hz a difference of 500,000 ticks gives 500,000 × 1000 / 10,000,000
  // = 50 ms.
  const double elapsedMs = (second.QuadPart - first.QuadPart) * 1000.0 / frequency.QuadPart;
  // A lower bound of 49 ms allows 1 ms of rounding below the 50 ms sleep.
  EXPECT_GE(elapsedMs, 49.0);
  EXPECT_LT(elapsedMs, 2000.0);
  EXPECT_GE(timeGetTime() - ms, 49u);
  EXPECT_NE(GetCurrentThreadId(), 0u);
}

}  // namespace
