// Events and the waits on them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/CommHandles.h"
#include "platform/win/Kernel.h"
#include "platform/win/SystemErrors.h"
#include "platform/win/ThreadQueue.h"
#include "platform/win/WaitCore.h"

namespace win {
namespace {

using detail::Clock;

// Something blocked in a wait, woken when an object it waits on is signalled.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // SetEvent calls this with the kernel lock held.
  virtual void Wake() = 0;
};

// waiters point at objects on the waiting threads' stacks; each wait removes its own entry before
// returning.
struct Event {
  bool manualReset;
  bool signalled;
  std::vector<Waiter*> waiters;
};

// One lock guards the handle table and the state of every event.
struct Kernel {
  std::mutex mutex;
  // Shared, so a wait keeps its events alive even when CloseHandle erases the handle mid-wait.
  std::map<HANDLE, std::shared_ptr<Event>> handles;
  ULONG_PTR lastHandle = 0;
};

Kernel& TheKernel() {
  static Kernel& kernel = *new Kernel;  // outlives every thread
  return kernel;
}

// The event behind a handle, the kernel's lock held by the caller; none (and
// the invalid-handle error) when the handle names no event.
Event* FindEvent(Kernel& kernel, HANDLE handle) {
  auto it = kernel.handles.find(handle);
  if (it != kernel.handles.end()) return it->second.get();
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

class ConditionWaiter : public Waiter {
 public:
  // Each ConditionWaiter belongs to one blocked thread, so notifying one thread is enough.
  void Wake() override { condition.notify_one(); }
  std::condition_variable condition;
};

class QueueWaiter : public Waiter {
 public:
  explicit QueueWaiter(detail::ThreadQueue& queue) : queue_(queue) {}
  void Wake() override { queue_.Wake(); }

 private:
  detail::ThreadQueue& queue_;
};

using Events = std::vector<std::shared_ptr<Event>>;

// Fails at the first handle not in this table, comm handles included. The caller discards any
// entries already added.
bool Lookup(Kernel& kernel, DWORD count, const HANDLE* objects, Events& events) {
  std::lock_guard lock(kernel.mutex);
  for (DWORD i = 0; i < count; ++i) {
    auto it = kernel.handles.find(objects[i]);
    if (it == kernel.handles.end()) return false;
    events.push_back(it->second);
  }
  return true;
}

// Under the kernel lock: takes the signalled objects the wait asks for.
// Returns the index that satisfied it, or -1.
int TrySatisfy(const Events& events, bool waitAll) {
  if (waitAll) {
    if (events.empty()) return -1;
    for (const auto& event : events)
      if (!event->signalled) return -1;
    for (const auto& event : events)
      if (!event->manualReset) event->signalled = false;
    return 0;
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!events[i]->signalled) continue;
    if (!events[i]->manualReset) events[i]->signalled = false;
    return static_cast<int>(i);
  }
  return -1;
}

void AddWaiter(const Events& events, Waiter* waiter) {
  for (const auto& event : events) event->waiters.push_back(waiter);
}

void RemoveWaiter(const Events& events, Waiter* waiter) {
  for (const auto& event : events) std::erase(event->waiters, waiter);
}

bool Expired(bool limited, Clock::time_point deadline) {
  return limited && Clock::now() >= deadline;
}

int RemainingMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  // Rounding up turns 0.4 ms left into 1 rather than 0. The clamp keeps the result within 0 and
  // the int range.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

bool CheckArguments(DWORD count, const HANDLE* objects, Events& events) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !objects) ||
      !Lookup(TheKernel(), count, objects, events)) {
    // Too many handles is a parameter error; a null array or an unknown handle is a handle error.
    SetLastError(count > MAXIMUM_WAIT_OBJECTS ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  Kernel& kernel = TheKernel();
  std::lock_guard lock(kernel.mutex);
  // For example, 4, 8, 12: multiples of 4, unlike the odd comm handles.
  const HANDLE handle = reinterpret_cast<HANDLE>((++kernel.lastHandle) << 2);
  kernel.handles[handle] =
      std::make_shared<Event>(Event{manualReset != FALSE, initialState != FALSE, {}});
  return handle;
}

BOOL SetEvent(HANDLE handle) {
  Kernel& kernel = TheKernel();
  std::lock_guard lock(kernel.mutex);
  Event* event = FindEvent(kernel, handle);
  if (!event) return FALSE;
  event->signalled = true;
  // Every waiter is woken; with an auto-reset event, the first to take the lock in TrySatisfy
  // clears it.
  for (Waiter* waiter : event->waiters) waiter->Wake();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  Kernel& kernel = TheKernel();
  std::lock_guard lock(kernel.mutex);
  Event* event = FindEvent(kernel, handle);
  if (!event) return FALSE;
  event->signalled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  // Comm handles live in their own table and are checked first.
  if (detail::IsCommHandle(handle)) return detail::CloseCommHandle(handle);
  Kernel& kernel = TheKernel();
  std::lock_guard lock(kernel.mutex);
  // Only the table's reference is dropped; running waits keep the event.
  if (!kernel.handles.erase(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs) {
  return WaitForMultipleObjects(1, &object, FALSE, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD timeoutMs) {
  Events events;
  if (count == 0 || !CheckArguments(count, objects, events)) {
    if (count == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const bool limited = timeoutMs != INFINITE;
  // The deadline is used only when the wait is limited.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  Kernel& kernel = TheKernel();
  std::unique_lock lock(kernel.mutex);
  ConditionWaiter waiter;
  // The lock is held from registration through each check, and wait releases it atomically, so a
  // SetEvent between a check and the wait is not lost.
  AddWaiter(events, &waiter);
  int satisfied;
  // The check comes before the deadline test, so a signal that lands at the deadline still counts;
  // spurious wakeups just loop.
  while ((satisfied = TrySatisfy(events, waitAll != FALSE)) < 0 && !Expired(limited, deadline)) {
    if (limited) waiter.condition.wait_until(lock, deadline);
    else waiter.condition.wait(lock);
  }
  RemoveWaiter(events, &waiter);
  return satisfied < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(satisfied);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD timeoutMs,
                                DWORD) {
  Events events;
  // A count of zero is allowed here: the wait is then only for input or the timeout.
  if (!CheckArguments(count, objects, events)) return WAIT_FAILED;
  detail::ThreadQueue& queue = detail::CurrentQueue();
  const detail::MessageFilter all;
  const bool limited = timeoutMs != INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  Kernel& kernel = TheKernel();
  QueueWaiter waiter(queue);
  {
    std::lock_guard lock(kernel.mutex);
    // Registered before the first check, so a later SetEvent calls the queue's Wake.
    AddWaiter(events, &waiter);
  }
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    int satisfied;
    {
      std::lock_guard lock(kernel.mutex);
      satisfied = TrySatisfy(events, waitAll != FALSE);
    }
    if (satisfied >= 0) {
      result = WAIT_OBJECT_0 + static_cast<DWORD>(satisfied);
      break;
    }
    if (queue.HasInput(all)) {
      // For example, with two handles, queued input returns WAIT_OBJECT_0 + 2.
      result = WAIT_OBJECT_0 + count;
      break;
    }
    if (Expired(limited, deadline)) break;
    // The full wait, so sockets and the front end are served meanwhile.
    const int timer = queue.TimeToNextTimer(all);
    const int left = RemainingMs(limited, deadline);
    // Uses the smaller of the next timer and the time left, with -1 for none; for example, timer
    // 30 and 100 ms left give 30, and timer -1 with 100 ms left gives 100.
    detail::WaitOnce(queue, timer < 0 ? left : (left < 0 ? timer : std::min(timer, left)));
  }
  std::lock_guard lock(kernel.mutex);
  RemoveWaiter(events, &waiter);
  return result;
}

}  // namespace win
