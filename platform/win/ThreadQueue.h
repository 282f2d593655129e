// The message queue of one thread (internal to the platform layer).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/Wait.h"

namespace win::detail {

using Clock = std::chrono::steady_clock;

class ThreadQueue;

// A message sent from another thread. The record is shared by sender and
// receiver, so a reply that comes after the sender gave up writes to memory
// that is still alive.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::weak_ptr<ThreadQueue> sender;
  LRESULT result = 0;
  std::atomic<bool> abandoned{false};  // the sender stopped waiting
  std::atomic<bool> done{false};       // handled (or dropped), result set
  bool handled = false;                // a window procedure produced the result
};

struct Timer {
  HWND window;  // nullptr for a thread timer
  UINT_PTR id;
  UINT intervalMs;
  TIMERPROC proc;
  Clock::time_point due;
};

// What a taking call accepts.
struct MessageFilter {
  HWND window = nullptr;
  UINT min = 0;
  UINT max = 0;

  bool Accepts(HWND target, UINT message) const;
  bool AcceptsWindow(HWND target) const;
  bool AcceptsMessage(UINT message) const;
};

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD threadId);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  DWORD ThreadId() const { return threadId_; }
  int WakeFd() const { return wakeFd_; }

  // Wakes the owner thread from its wait; callable from any thread.
  void Wake();
  // Owner thread: whether the owner woke itself since the last call (it
  // posted to itself, or changed a timer), so its next wait must not block.
  bool TakeSelfWake();
  // Reads away pending wake-ups (owner thread).
  void DrainWake();

  // Any thread. False when the thread has ended.
  bool Post(const MSG& msg);
  bool PostQuit(int exitCode);
  bool QueueSent(const std::shared_ptr<SentMessage>& sent);
  void RemoveSent(const std::shared_ptr<SentMessage>& sent);
  // Drops what was posted to `window` (it was destroyed).
  void DropPosted(HWND window);

  // Owner thread: handles every message sent from other threads.
  void HandleSentMessages();
  // Owner thread: takes the next message the filter accepts.
  bool Take(MSG* msg, const MessageFilter& filter, bool remove);
  // Owner thread: true when something would be taken (or handled).
  bool HasInput(const MessageFilter& filter);
  // Milliseconds until the next timer the filter accepts falls due, -1 when none.
  int TimeToNextTimer(const MessageFilter& filter);

  // Timers (any thread; the timers are the queue's).
  bool SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TIMERPROC proc);
  bool KillTimer(HWND window, UINT_PTR id);
  void KillWindowTimers(HWND window);
  bool HasTimer(HWND window, UINT_PTR id);
  bool FindTimerProc(HWND window, UINT_PTR id, TIMERPROC proc);

  // Ends the queue when its thread ends: senders are released, later posts fail.
  void Close();

  // Owner-thread state of the waiting core.
  FrontEndHook* frontEnd = nullptr;
  int sendDepth = 0;  // > 0 while handling a message sent from another thread
  Clock::time_point lastPoll{};

 private:
  const DWORD threadId_;
  const int wakeFd_;
  bool wokenBySelf_ = false;  // owner thread only
  std::mutex mutex_;
  bool open_ = true;
  std::deque<MSG> posted_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  bool quitPending_ = false;
  int quitCode_ = 0;
  std::vector<Timer> timers_;
};

// The calling thread's queue, made on first use.
ThreadQueue& CurrentQueue();
std::shared_ptr<ThreadQueue> CurrentQueuePtr();
// The queue of a thread, or nullptr when that thread has none (or ended).
std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId);

// Handles a message sent from another thread to a window of this thread and
// replies to the sender.
void DeliverSent(SentMessage& sent);

}  // namespace win::detail
