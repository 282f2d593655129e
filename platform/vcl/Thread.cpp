// TThread: a background thread, and calls synchronized onto the main thread.
#include "platform/vcl/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/vcl/Exceptions.h"
#include "platform/vcl/UtilityWindow.h"
#include "platform/win/Windows.h"

namespace vcl {
namespace {

// Posted to the main thread's synchronisation window: calls are waiting.
constexpr win::UINT WM_SYNCHRONIZE = win::WM_USER;

struct TSyncCall {
  const TThreadMethod& Method;
  std::exception_ptr Failure;
  bool Done = false;
};

struct TSyncState {
  std::mutex Lock;
  std::condition_variable CallDone;
  std::deque<TSyncCall*> Waiting;
  win::HWND Window = nullptr;
  std::atomic<win::DWORD> MainThread{0};
};

TSyncState& Sync() {
  static TSyncState& state = *new TSyncState;  // outlives every thread
  return state;
}

// On the main thread: runs every waiting call, in order.
void RunWaitingCalls() {
  TSyncState& sync = Sync();
  for (;;) {
    TSyncCall* call;
    {
      std::lock_guard lock(sync.Lock);
      if (sync.Waiting.empty()) return;
      call = sync.Waiting.front();
      sync.Waiting.pop_front();
    }
    try {
      call->Method();
    } catch (...) {
      call->Failure = std::current_exception();
    }
    std::lock_guard lock(sync.Lock);
    call->Done = true;
    sync.CallDone.notify_all();
  }
}

void SyncWindowProc(TMessage& Message) {
  if (Message.Msg == WM_SYNCHRONIZE) RunWaitingCalls();
}

// Nice values for the seven levels.
constexpr int NiceOf[] = {19, 10, 5, 0, -5, -10, -19};

}  // namespace

void StartThreadSynchronization() {
  TSyncState& sync = Sync();
  const win::HWND window = AllocateHWnd(TWndMethod(SyncWindowProc));
  std::lock_guard lock(sync.Lock);
  sync.Window = window;
  sync.MainThread = win::GetCurrentThreadId();
}

void StopThreadSynchronization() {
  TSyncState& sync = Sync();
  win::HWND window;
  {
    // From here on Synchronize refuses new calls.
    std::lock_guard lock(sync.Lock);
    window = sync.Window;
    sync.Window = nullptr;
  }
  RunWaitingCalls();
  sync.MainThread = 0;
  if (window) DeallocateHWnd(window);
}

win::DWORD MainThreadID() { return Sync().MainThread; }

TThread::TThread() = default;

TThread::~TThread() {
  if (thread_.joinable()) {
    Terminate();
    thread_.join();
  }
}

void TThread::Start() {
  // A thread that frees itself is never waited for; nothing of it may be
  // read once it runs, since it may have deleted itself already.
  const bool freesItself = freeOnTerminate_;
  std::thread thread([this] { Run(); });
  if (freesItself)
    thread.detach();
  else
    thread_ = std::move(thread);
}

void TThread::Run() {
  systemId_ = static_cast<int>(gettid());
  ApplyPriority();
  try {
    Execute();
  } catch (...) {
    fatalException_ = std::current_exception();
  }
  if (freeOnTerminate_) delete this;
}

void TThread::SetPriority(TThreadPriority Value) {
  priority_ = Value;
  ApplyPriority();
}

void TThread::ApplyPriority() {
  const int id = systemId_;
  if (id == 0) return;  // applied when the thread runs
  // Refused raises leave the thread at its present level.
  setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceOf[priority_]);
}

int TThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
  return ReturnValue;
}

void TThread::Synchronize(const TThreadMethod& Method) {
  TSyncState& sync = Sync();
  if (win::GetCurrentThreadId() == sync.MainThread) {
    Method();
    return;
  }
  TSyncCall call{Method, nullptr, false};
  {
    std::unique_lock lock(sync.Lock);
    if (!sync.Window) throw Exception("Synchronize: no main thread runs synchronized calls");
    sync.Waiting.push_back(&call);
    win::PostMessageA(sync.Window, WM_SYNCHRONIZE, 0, 0);
    sync.CallDone.wait(lock, [&call] { return call.Done; });
  }
  if (call.Failure) std::rethrow_exception(call.Failure);
}

}  // namespace vcl
