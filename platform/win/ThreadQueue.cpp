// The message queue of one thread: posted and sent messages, and its wake-up.
#include "platform/win/ThreadQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>

#include "platform/win/Kernel.h"
#include "platform/win/WaitCore.h"
#include "platform/win/WindowRegistry.h"

namespace win::detail {
namespace {

// The queues by thread id, for thread messages and wake-ups.
struct QueueDirectory {
  std::mutex mutex;
  // Weak pointers, so the directory never keeps a queue alive; each thread's QueueHolder owns its
  // own queue.
  std::map<DWORD, std::weak_ptr<ThreadQueue>> queues;
};

QueueDirectory& Directory() {
  // Intentionally never freed, so threads that exit during static destruction can still
  // unregister.
  static QueueDirectory& directory = *new QueueDirectory;  // outlives every thread
  return directory;
}

// Owns the calling thread's queue and closes it when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;

  // Unregisters first, so FindQueue can no longer return this queue. It then drops the thread's
  // windows and watches. Close comes last, failing any senders still waiting.
  ~QueueHolder() {
    if (!queue) return;
    const DWORD threadId = queue->ThreadId();
    {
      QueueDirectory& directory = Directory();
      std::lock_guard lock(directory.mutex);
      directory.queues.erase(threadId);
    }
    ForgetThreadWindows(threadId);
    ForgetThreadWatches(*queue);
    queue->Close();
  }
};

thread_local QueueHolder holder;

// Non-blocking, so DrainWake stops once the counter is empty instead of blocking.
int MakeWakeFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::runtime_error("eventfd failed");
  return fd;
}

// Rounds up, so a wait never ends before the time is due: 1.2 ms gives 2. The result is capped at
// 0x7FFFFFFF.
int MsUntil(Clock::time_point due, Clock::time_point now) {
  if (due <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  return static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF));
}

}  // namespace

bool MessageFilter::AcceptsWindow(HWND target) const {
  if (window == nullptr) return true;
  // A window of -1 selects only thread messages, which are the ones with no window.
  if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return target == nullptr;
  return target == window;
}

bool MessageFilter::AcceptsMessage(UINT message) const {
  // A range of 0 to 0 accepts every message.
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

bool MessageFilter::Accepts(HWND target, UINT message) const {
  return AcceptsWindow(target) && AcceptsMessage(message);
}

ThreadQueue::ThreadQueue(DWORD threadId) : threadId_(threadId), wakeFd_(MakeWakeFd()) {}

ThreadQueue::~ThreadQueue() { ::close(wakeFd_); }

void ThreadQueue::Wake() {
  // The owner is running, not waiting: its next wait only needs to know
  // that something came, which costs no system call.
  if (holder.queue.get() == this) {
    wokenBySelf_ = true;
    return;
  }
  // Adds 1 to the eventfd counter, which makes the descriptor readable for a waiting owner. The
  // write is retried when interrupted.
  const std::uint64_t one = 1;
  ssize_t wrote;
  do wrote = ::write(wakeFd_, &one, sizeof one);
  while (wrote < 0 && errno == EINTR);
}

bool ThreadQueue::TakeSelfWake() {
  const bool woken = wokenBySelf_;
  wokenBySelf_ = false;
  return woken;
}

void ThreadQueue::DrainWake() {
  std::uint64_t count;
  // One read resets the eventfd counter. The loop ends when the non-blocking read fails because
  // the counter is empty.
  while (::read(wakeFd_, &count, sizeof count) > 0) {
  }
}

// Fails once Close has run. The owner is woken after the lock is released.
bool ThreadQueue::Post(const MSG& msg) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    posted_.push_back(msg);
  }
  Wake();
  return true;
}

bool ThreadQueue::PostQuit(int exitCode) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    // A flag rather than a queued message: a second quit only replaces the exit code.
    quitPending_ = true;
    quitCode_ = exitCode;
  }
  Wake();
  return true;
}

bool ThreadQueue::QueueSent(const std::shared_ptr<SentMessage>& sent) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    sent_.push_back(sent);
  }
  Wake();
  return true;
}

void ThreadQueue::RemoveSent(const std::shared_ptr<SentMessage>& sent) {
  std::lock_guard lock(mutex_);
  sent_.erase(std::remove(sent_.begin(), sent_.end(), sent), sent_.end());
}

void ThreadQueue::DropPosted(HWND window) {
  std::lock_guard lock(mutex_);
  posted_.erase(std::remove_if(posted_.begin(), posted_.end(),
                               [window](const MSG& msg) { return msg.hwnd == window; }),
                posted_.end());
}

// Takes one message at a time and delivers it without the lock. This lets the handler post or send
// to this same queue.
void ThreadQueue::HandleSentMessages() {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(mutex_);
      if (sent_.empty()) return;
      sent = std::move(sent_.front());
      sent_.pop_front();
    }
    DeliverSent(*sent);
  }
}

// Sent messages are delivered first. Then comes the first posted message the filter accepts. The
// quit message follows only when no such posted message exists. Timers come last, with the
// earliest due timer first.
bool ThreadQueue::Take(MSG* msg, const MessageFilter& filter, bool remove) {
  HandleSentMessages();
  std::lock_guard lock(mutex_);
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if (!filter.Accepts(it->hwnd, it->message)) continue;
    *msg = *it;
    if (remove) posted_.erase(it);
    return true;
  }
  if (quitPending_ && filter.AcceptsMessage(WM_QUIT)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {}};
    if (remove) quitPending_ = false;
    return true;
  }
  if (!filter.AcceptsMessage(WM_TIMER)) return false;
  const auto now = Clock::now();
  Timer* due = nullptr;
  for (Timer& timer : timers_) {
    if (timer.due > now || !filter.AcceptsWindow(timer.window)) continue;
    if (!due || timer.due < due->due) due = &timer;
  }
  if (!due) return false;
  *msg = MSG{due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), GetTickCount(), {}};
  // Only a removing call reschedules the timer, one interval from now. A peek leaves it due, so
  // repeated peeks return the same timer.
  if (remove) due->due = now + std::chrono::milliseconds(due->intervalMs);
  return true;
}

bool ThreadQueue::HasInput(const MessageFilter& filter) {
  {
    std::lock_guard lock(mutex_);
    // A pending sent message counts as input whatever the filter.
    if (!sent_.empty()) return true;
  }
  MSG ignored;
  return Take(&ignored, filter, false);
}

// Milliseconds until the next accepted timer is due: 0 when one is overdue, -1 when there is none
// or WM_TIMER is filtered out.
int ThreadQueue::TimeToNextTimer(const MessageFilter& filter) {
  if (!filter.AcceptsMessage(WM_TIMER)) return -1;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  int result = -1;
  for (const Timer& timer : timers_) {
    if (!filter.AcceptsWindow(timer.window)) continue;
    const int ms = MsUntil(timer.due, now);
    if (result < 0 || ms < result) result = ms;
  }
  return result;
}

bool ThreadQueue::SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TIMERPROC proc) {
  const auto due = Clock::now() + std::chrono::milliseconds(intervalMs);
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& timer) {
      return timer.window == window && timer.id == id;
    });
    // Setting a timer again for the same window and id replaces its interval and procedure, and
    // restarts its countdown.
    if (it != timers_.end()) *it = Timer{window, id, intervalMs, proc, due};
    else timers_.push_back(Timer{window, id, intervalMs, proc, due});
  }
  // A thread in its wait must take the new time limit into account.
  Wake();
  return true;
}

bool ThreadQueue::KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& timer) {
    return timer.window == window && timer.id == id;
  });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void ThreadQueue::KillWindowTimers(HWND window) {
  std::lock_guard lock(mutex_);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [window](const Timer& timer) { return timer.window == window; }),
                timers_.end());
}

bool ThreadQueue::HasTimer(HWND window, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& timer) {
    return timer.window == window && timer.id == id;
  });
}

bool ThreadQueue::FindTimerProc(HWND window, UINT_PTR id, TIMERPROC proc) {
  std::lock_guard lock(mutex_);
  return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& timer) {
    return timer.window == window && timer.id == id && timer.proc == proc;
  });
}

// After this, Post, PostQuit, QueueSent and SetTimer fail. Waiting sent messages are marked done
// and their senders are woken outside the lock.
void ThreadQueue::Close() {
  std::deque<std::shared_ptr<SentMessage>> waiting;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting.swap(sent_);
    posted_.clear();
    timers_.clear();
  }
  // Release senders still waiting for this thread: their sends fail.
  for (auto& sent : waiting) {
    sent->done = true;
    if (auto sender = sent->sender.lock()) sender->Wake();
  }
}

ThreadQueue& CurrentQueue() { return *CurrentQueuePtr(); }

// Creates and registers the calling thread's queue on first use.
std::shared_ptr<ThreadQueue> CurrentQueuePtr() {
  if (!holder.queue) {
    holder.queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    QueueDirectory& directory = Directory();
    std::lock_guard lock(directory.mutex);
    directory.queues[holder.queue->ThreadId()] = holder.queue;
  }
  return holder.queue;
}

std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId) {
  QueueDirectory& directory = Directory();
  std::lock_guard lock(directory.mutex);
  auto it = directory.queues.find(threadId);
  // Null when no queue is registered for the thread, or when it has already gone.
  return it == directory.queues.end() ? nullptr : it->second.lock();
}

}  // namespace win::detail
