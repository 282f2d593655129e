// The queue of user actions: front ends note what the user did (from inside
// the wait) and the message loop runs it.

#include <deque>
#include <mutex>

#include "platform/vcl/Application.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/vcl/UtilityWindow.h"

namespace vcl {

namespace {

constexpr win::UINT kRunActions = win::WM_USER + 1;

struct ActionQueue {
  std::mutex lock;
  std::deque<std::function<void()>> actions;
  win::HWND window = nullptr;
  bool posted = false;
};

ActionQueue& Queue() {
  static ActionQueue queue;
  return queue;
}

// Runs one action per message, the oldest first. When more wait, another
// message is posted first, so that a nested loop started by this action (a
// modal dialog) still runs the actions that come after it.
void RunActions(TMessage& message) {
  if (message.Msg != kRunActions) return;
  ActionQueue& queue = Queue();
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.actions.empty()) {
      queue.posted = false;
      return;
    }
    action = std::move(queue.actions.front());
    queue.actions.pop_front();
    queue.posted = !queue.actions.empty() && win::PostMessageA(queue.window, kRunActions, 0, 0);
  }
  try {
    action();
  } catch (...) {
    Application->HandleException(nullptr);
  }
}

}  // namespace

void PrepareUserActions() {
  ActionQueue& queue = Queue();
  std::lock_guard<std::mutex> guard(queue.lock);
  if (!queue.window) queue.window = AllocateHWnd(TWndMethod(RunActions));
}

void ReleaseUserActions() {
  ActionQueue& queue = Queue();
  win::HWND window;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    window = queue.window;
    queue.window = nullptr;
    queue.actions.clear();
    queue.posted = false;
  }
  DeallocateHWnd(window);
}

void QueueUserAction(std::function<void()> action) {
  ActionQueue& queue = Queue();
  std::lock_guard<std::mutex> guard(queue.lock);
  if (!queue.window) return;  // no message loop to run it
  queue.actions.push_back(std::move(action));
  if (!queue.posted) queue.posted = win::PostMessageA(queue.window, kRunActions, 0, 0);
}

}  // namespace vcl
