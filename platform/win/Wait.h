// The waiting core: a thread with nothing to take blocks in one poll() on its
// queue's wake-up descriptor, the descriptors it watches and those of the
// front end, limited by the time to its next due timer.
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

#include "platform/win/Types.h"

namespace win {

// Runs on the watching thread inside its wait, with the poll() result bits
// (POLLIN, POLLOUT, POLLERR, POLLHUP). It should only note the event (post
// a message) and return.
using WatchCallback = std::function<void(int fd, short revents)>;

// Watches `fd` for `events` (POLLIN, POLLOUT) on the calling thread; watching
// a descriptor again replaces its events and callback. A descriptor stays
// ready until it is read or written, so a callback that does not consume the
// event should disarm it (SetWatchEvents(fd, 0)) until the consumer re-arms
// it; a descriptor with events 0 is not polled at all.
bool WatchFd(int fd, short events, WatchCallback callback);
// Changes the events of a watched descriptor; callable from any thread.
bool SetWatchEvents(int fd, short events);
// Stops watching; callable from any thread. Call before closing `fd`.
bool UnwatchFd(int fd);

// The front end of a thread (the window toolkit) plugs into its wait.
class FrontEndHook {
 public:
  virtual ~FrontEndHook() = default;
  // Adds the front end's descriptors (read readiness) to the poll set.
  virtual void Descriptors(std::vector<int>& fds) = 0;
  // Processes what is pending before the thread blocks and after one of
  // the descriptors became ready. Returns the longest time in milliseconds
  // the thread may block before the front end needs to run again, or -1.
  // A handler it calls may run a message loop of its own (a modal dialog),
  // which calls ProcessPending again from inside.
  virtual int ProcessPending() = 0;
  // The thread is about to block outside the wait (Sleep): what has changed
  // is drawn now, so that it is on screen during the pause.
  virtual void DrawNow() {}
};

// Installs (or, with nullptr, removes) the calling thread's front end.
void SetFrontEndHook(FrontEndHook* hook);

// Lets the calling thread's front end, if any, draw what has changed.
void DrawBeforeBlocking();

// Wakes the thread `threadId` from its wait (for instance after a change the
// thread must notice); false when that thread has no queue.
bool WakeThread(DWORD threadId);

}  // namespace win
