// Window and thread timers.
#include <algorithm>
#include <atomic>

#include "platform/win/Kernel.h"
#include "platform/win/Messages.h"
#include "platform/win/SystemErrors.h"
#include "platform/win/ThreadQueue.h"
#include "platform/win/WindowRegistry.h"

namespace win {

using namespace detail;

namespace {

// Every interval is clamped into this range, so a request of 0 or 5 ms fires every 10 ms.
constexpr UINT kMinimumIntervalMs = 10;
constexpr UINT kMaximumIntervalMs = 0x7FFFFFFF;

// Ids of thread timers are unique in the process.
std::atomic<UINT_PTR> lastThreadTimerId{0x7FFF};

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC timerProc) {
  const UINT interval = std::clamp(elapseMs, kMinimumIntervalMs, kMaximumIntervalMs);
  if (window) {
    const std::shared_ptr<ThreadQueue> owner = WindowQueue(window);
    if (!owner) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window's timer may only be set from the thread whose queue owns the window.
    if (owner.get() != &CurrentQueue()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    owner->SetTimer(window, id, interval, timerProc);
    return id ? id : 1;
  }
  ThreadQueue& queue = CurrentQueue();
  // Setting an existing thread timer again changes it; otherwise a new id.
  if (id && queue.HasTimer(nullptr, id)) {
    queue.SetTimer(nullptr, id, interval, timerProc);
    return id;
  }
  // The counter is shared by all threads and starts at 0x7FFF, so the first thread timer gets
  // 0x8000.
  const UINT_PTR newId = ++lastThreadTimerId;
  queue.SetTimer(nullptr, newId, interval, timerProc);
  return newId;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  // A null window means a thread timer of the calling thread; the queue reports false when no
  // timer matches both window and id.
  std::shared_ptr<ThreadQueue> owner = window ? WindowQueue(window) : CurrentQueuePtr();
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!owner->KillTimer(window, id)) {
    SetLastError(ERROR_TIMER_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win
