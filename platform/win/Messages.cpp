// Posting, sending, taking and dispatching messages.
#include <algorithm>

#include "platform/win/Kernel.h"
#include "platform/win/Messages.h"
#include "platform/win/SystemErrors.h"
#include "platform/win/ThreadQueue.h"
#include "platform/win/WaitCore.h"
#include "platform/win/WindowRegistry.h"

namespace win {
namespace detail {
namespace {

// A thread that keeps finding messages still looks at its descriptors this
// often, so a stream of posted messages cannot starve sockets or the front end.
constexpr auto kLookAtDescriptorsEvery = std::chrono::milliseconds(10);

// Takes what is queued already.
bool TakeQueued(ThreadQueue& queue, MSG* msg, const MessageFilter& filter, bool remove) {
  if (Clock::now() - queue.lastPoll >= kLookAtDescriptorsEvery) WaitOnce(queue, 0);
  return queue.Take(msg, filter, remove);
}

// Takes what is queued, or else what the descriptors have to report now.
bool TakeMessage(ThreadQueue& queue, MSG* msg, const MessageFilter& filter, bool remove) {
  if (TakeQueued(queue, msg, filter, remove)) return true;
  WaitOnce(queue, 0);
  return queue.Take(msg, filter, remove);
}

// Replies to the sender when the handling ends, also by an exception.
class ReplyOnExit {
 public:
  ReplyOnExit(SentMessage& sent, ThreadQueue& queue) : sent_(sent), queue_(queue) {
    ++queue_.sendDepth;
  }
  ~ReplyOnExit() {
    --queue_.sendDepth;
    sent_.done = true;
    if (auto sender = sent_.sender.lock()) sender->Wake();
  }
  ReplyOnExit(const ReplyOnExit&) = delete;
  ReplyOnExit& operator=(const ReplyOnExit&) = delete;

 private:
  SentMessage& sent_;
  ThreadQueue& queue_;
};

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// Sends to a window of another thread and waits for the reply. While it
// waits, the sender handles messages sent to itself unless `block` is set.
bool SendAcross(const std::shared_ptr<ThreadQueue>& owner, HWND window, UINT message,
                WPARAM wParam, LPARAM lParam, bool block, DWORD timeoutMs, LRESULT& result) {
  const std::shared_ptr<ThreadQueue> self = CurrentQueuePtr();
  auto sent = std::make_shared<SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->sender = self;
  if (!owner->QueueSent(sent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const bool limited = timeoutMs != INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  while (!sent->done) {
    if (!block) self->HandleSentMessages();
    if (sent->done) break;
    const int waitMs = limited ? RemainingMs(deadline) : -1;
    if (waitMs == 0) {
      // Give up. A message not yet taken is withdrawn, since its
      // parameters may point at the sender's memory; one being handled
      // finishes and its reply goes to the shared record.
      sent->abandoned = true;
      owner->RemoveSent(sent);
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    WaitForWake(*self, waitMs);
  }
  if (!sent->handled) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  result = sent->result;
  return true;
}

bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool block, DWORD timeoutMs,
          LRESULT& result) {
  const std::shared_ptr<ThreadQueue> owner = WindowQueue(window);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (owner.get() != &CurrentQueue())
    return SendAcross(owner, window, message, wParam, lParam, block, timeoutMs, result);
  // On the owner thread a send is a direct call.
  const WNDPROC proc = WindowProcOf(window);
  if (!proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  result = proc(window, message, wParam, lParam);
  return true;
}

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return MSG{window, message, wParam, lParam, GetTickCount(), {}};
}

}  // namespace

void DeliverSent(SentMessage& sent) {
  if (sent.abandoned) {
    sent.done = true;
    return;
  }
  ReplyOnExit reply(sent, CurrentQueue());
  const WNDPROC proc = WindowProcOf(sent.window);
  if (!proc) return;
  sent.result = proc(sent.window, sent.message, sent.wParam, sent.lParam);
  sent.handled = true;
}

}  // namespace detail

using namespace detail;

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
  const std::shared_ptr<ThreadQueue> owner = WindowQueue(window);
  if (!owner || !owner->Post(MakeMessage(window, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::shared_ptr<ThreadQueue> queue =
      threadId == GetCurrentThreadId() ? CurrentQueuePtr() : FindQueue(threadId);
  if (!queue || !queue->Post(MakeMessage(nullptr, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int exitCode) { CurrentQueue().PostQuit(exitCode); }

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  Send(window, message, wParam, lParam, false, INFINITE, result);
  return result;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, PDWORD_PTR result) {
  LRESULT value = 0;
  if (!Send(window, message, wParam, lParam, (flags & SMTO_BLOCK) != 0, timeoutMs, value))
    return 0;
  if (result) *result = static_cast<DWORD_PTR>(value);
  return 1;
}

BOOL InSendMessage() { return CurrentQueue().sendDepth > 0 ? TRUE : FALSE; }

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg) {
  MSG ignored;
  return TakeMessage(CurrentQueue(), msg ? msg : &ignored, MessageFilter{window, filterMin, filterMax},
                     (removeMsg & PM_REMOVE) != 0)
             ? TRUE
             : FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  ThreadQueue& queue = CurrentQueue();
  const MessageFilter filter{window, filterMin, filterMax};
  for (;;) {
    if (TakeQueued(queue, msg, filter, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // A wait that is not needed returns at once: the descriptors are looked
    // at here, in the one poll.
    WaitOnce(queue, queue.TimeToNextTimer(filter));
  }
}

BOOL TranslateMessage(const MSG*) {
  // No keyboard messages are produced here, so there is nothing to translate.
  return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // A timer procedure is called only while its timer still exists.
    const auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    const std::shared_ptr<ThreadQueue> owner = msg->hwnd ? WindowQueue(msg->hwnd) : CurrentQueuePtr();
    if (owner && owner->FindTimerProc(msg->hwnd, msg->wParam, proc))
      proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  const std::shared_ptr<ThreadQueue> owner = WindowQueue(msg->hwnd);
  const WNDPROC proc = WindowProcOf(msg->hwnd);
  if (!owner || !proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (owner.get() != &CurrentQueue()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WaitMessage() {
  ThreadQueue& queue = CurrentQueue();
  const MessageFilter all;
  WaitOnce(queue, 0);
  while (!queue.HasInput(all)) WaitOnce(queue, queue.TimeToNextTimer(all));
  return TRUE;
}

}  // namespace win
