// The waiting core. One pass is a short list of named steps: run the front
// end's pending work, gather the descriptors, poll, read away wake-ups, run
// the callbacks of the descriptors that became ready.
#include "platform/win/WaitCore.h"

#include <poll.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/win/Kernel.h"
#include "platform/win/SystemErrors.h"

namespace win {
namespace detail {
namespace {

struct Watch {
  std::weak_ptr<ThreadQueue> owner;
  const ThreadQueue* ownerId;
  short events;
  std::shared_ptr<WatchCallback> callback;
};

struct WatchTable {
  std::mutex mutex;
  std::map<int, Watch> watches;
};

WatchTable& Watches() {
  static WatchTable& table = *new WatchTable;  // outlives every thread
  return table;
}

int ShorterLimit(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

int RunFrontEnd(ThreadQueue& queue) {
  return queue.frontEnd ? queue.frontEnd->ProcessPending() : -1;
}

// The thread's armed watches; returns how many were added.
std::size_t GatherWatches(const ThreadQueue& queue, std::vector<pollfd>& fds) {
  WatchTable& table = Watches();
  std::lock_guard lock(table.mutex);
  std::size_t count = 0;
  for (const auto& [fd, watch] : table.watches) {
    if (watch.ownerId != &queue || watch.events == 0) continue;
    fds.push_back(pollfd{fd, watch.events, 0});
    ++count;
  }
  return count;
}

void GatherFrontEnd(ThreadQueue& queue, std::vector<pollfd>& fds) {
  if (!queue.frontEnd) return;
  std::vector<int> descriptors;
  queue.frontEnd->Descriptors(descriptors);
  for (int fd : descriptors) fds.push_back(pollfd{fd, POLLIN, 0});
}

void Poll(std::vector<pollfd>& fds, int timeoutMs) {
  if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
    // Interrupted: nothing is ready; the caller looks again.
    for (pollfd& entry : fds) entry.revents = 0;
  }
}

// Runs the callback of a ready descriptor, if it is still watched by this
// thread for what happened. A descriptor closed while watched is disarmed.
void RunWatch(const ThreadQueue& queue, const pollfd& ready) {
  std::shared_ptr<WatchCallback> callback;
  short revents;
  {
    WatchTable& table = Watches();
    std::lock_guard lock(table.mutex);
    auto it = table.watches.find(ready.fd);
    if (it == table.watches.end() || it->second.ownerId != &queue) return;
    if (ready.revents & POLLNVAL) {
      it->second.events = 0;
      return;
    }
    revents = static_cast<short>(ready.revents & (it->second.events | POLLERR | POLLHUP));
    if (it->second.events == 0 || revents == 0) return;
    callback = it->second.callback;
  }
  (*callback)(ready.fd, revents);
}

void WakeOwner(const std::shared_ptr<ThreadQueue>& owner) {
  if (owner && owner->ThreadId() != GetCurrentThreadId()) owner->Wake();
}

}  // namespace

void WaitOnce(ThreadQueue& queue, int timeoutMs) {
  int limit = ShorterLimit(timeoutMs, RunFrontEnd(queue));
  // What the thread (or its front end) posted to itself is waiting already.
  if (queue.TakeSelfWake()) limit = 0;

  std::vector<pollfd> fds{pollfd{queue.WakeFd(), POLLIN, 0}};
  const std::size_t watched = GatherWatches(queue, fds);
  GatherFrontEnd(queue, fds);

  Poll(fds, limit);
  queue.lastPoll = Clock::now();

  if (fds[0].revents) queue.DrainWake();
  for (std::size_t i = 1; i <= watched; ++i)
    if (fds[i].revents) RunWatch(queue, fds[i]);
}

void WaitForWake(ThreadQueue& queue, int timeoutMs) {
  pollfd entry{queue.WakeFd(), POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) > 0) queue.DrainWake();
}

void ForgetThreadWatches(const ThreadQueue& queue) {
  WatchTable& table = Watches();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.watches, [&queue](const auto& entry) { return entry.second.ownerId == &queue; });
}

}  // namespace detail

using namespace detail;

bool WatchFd(int fd, short events, WatchCallback callback) {
  if (fd < 0 || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::shared_ptr<ThreadQueue> queue = CurrentQueuePtr();
  std::shared_ptr<ThreadQueue> previousOwner;
  {
    WatchTable& table = Watches();
    std::lock_guard lock(table.mutex);
    Watch& watch = table.watches[fd];
    previousOwner = watch.owner.lock();
    watch = Watch{queue, queue.get(), events,
                  std::make_shared<WatchCallback>(std::move(callback))};
  }
  WakeOwner(previousOwner);
  return true;
}

namespace {

// Changes the watch of fd under the table's lock, then wakes its owner,
// which may be blocked in poll() with the old set.
template <typename Change>
bool ChangeWatch(int fd, Change&& change) {
  std::shared_ptr<ThreadQueue> owner;
  {
    WatchTable& table = Watches();
    std::lock_guard lock(table.mutex);
    auto it = table.watches.find(fd);
    if (it == table.watches.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    owner = it->second.owner.lock();
    change(table, it);
  }
  WakeOwner(owner);
  return true;
}

}  // namespace

bool SetWatchEvents(int fd, short events) {
  return ChangeWatch(fd, [events](WatchTable&, auto it) { it->second.events = events; });
}

bool UnwatchFd(int fd) {
  return ChangeWatch(fd, [](WatchTable& table, auto it) { table.watches.erase(it); });
}

// The same hook as the queue's, read without making a queue for a thread
// that has none.
static thread_local FrontEndHook* threadFrontEnd = nullptr;

void SetFrontEndHook(FrontEndHook* hook) {
  CurrentQueue().frontEnd = hook;
  threadFrontEnd = hook;
}

void DrawBeforeBlocking() {
  if (threadFrontEnd) threadFrontEnd->DrawNow();
}

bool WakeThread(DWORD threadId) {
  const std::shared_ptr<ThreadQueue> queue = FindQueue(threadId);
  if (!queue) return false;
  queue->Wake();
  return true;
}

}  // namespace win
