// The serial dispatcher's threads.
#include "port/DispatcherThreads.h"

#include <algorithm>

#include "platform/vcl/Application.h"
#include "platform/win/Windows.h"
#include "port/SerialDispatcher.h"

namespace {

// The modem line events (CTS, DSR, carrier, ring) and the line events
// (break, error) of a device event mask.
constexpr uint32_t ModemEvents = win::EV_CTS | win::EV_DSR | win::EV_RLSD | win::EV_RING;
constexpr uint32_t LineEvents = win::EV_BREAK | win::EV_ERR;
// TDispThread checks the timers at least this often.
constexpr win::DWORD IdleCheckMs = 50;

}  // namespace

// ---- TDispatcherThread

TDispatcherThread::TDispatcherThread(TSerialDispatcher& Dispatcher) : dispatcher_(Dispatcher) {
  // Counted before it runs, so that a thread ending early cannot make the
  // count reach 0 while another one is still starting.
  ++dispatcher_.LiveThreads;
  SetFreeOnTerminate(true);
}

void TDispatcherThread::Execute() {
  try {
    Serve();
  } catch (...) {
    ShowException(std::current_exception());
  }
  ExitBookkeeping();
}

void TDispatcherThread::ShowException(std::exception_ptr Failure) {
  try {
    Synchronize([this, Failure] {
      try {
        std::rethrow_exception(Failure);
      } catch (...) {
        vcl::Application->HandleException(this);
      }
    });
  } catch (...) {
    // No main thread takes calls: there is nobody to show it to.
  }
}

void TDispatcherThread::ExitBookkeeping() {
  bool dispThread = false;
  {
    std::lock_guard lock(dispatcher_.threadRefLock_);
    for (auto* ref :
         {&dispatcher_.ComThreadRef, &dispatcher_.OutThreadRef, &dispatcher_.DispThreadRef}) {
      TDispatcherThread* self = this;
      if (ref->compare_exchange_strong(self, nullptr))
        dispThread = ref == &dispatcher_.DispThreadRef;
    }
  }
  if (dispThread) {
    dispatcher_.ReleaseOnDispExit = dispatcher_.ClosePending() || dispatcher_.StopThreads;
    if (dispatcher_.ReleaseOnDispExit) {
      dispatcher_.ReleaseDispatchBuffers();
      dispatcher_.ReleaseOnDispExit = false;
    }
  }
  // The last thread out ends the dispatching. The dispatcher may be freed
  // from then on; its destructor waits for this lock, so nothing of it is
  // touched once the lock is left.
  std::lock_guard lock(dispatcher_.threadRefLock_);
  if (--dispatcher_.LiveThreads == 0) dispatcher_.dispatching_ = false;
}

void TDispatcherThread::SyncNotify(win::UINT Msg, win::WPARAM WParam,
                                   const TTriggerMethod& Handler, win::LPARAM LParam) {
  notifyMsg_ = Msg;
  notifyWParam_ = WParam;
  notifyHandler_ = Handler;
  notifyLParam_ = LParam;
  Synchronize(vcl::TThreadMethod(this, &TDispatcherThread::CallNotify));
}

void TDispatcherThread::CallNotify() { notifyHandler_(notifyMsg_, notifyWParam_, notifyLParam_); }

void SyncCall(TDispatcherThread* Thread, const vcl::TThreadMethod& Method) {
  Thread->Synchronize(Method);
}

// ---- TComThread

void TComThread::Serve() {
  const win::HANDLE comm = dispatcher_.Comm();
  win::OVERLAPPED overlapped{};
  overlapped.hEvent = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct TCloseEvent {
    win::HANDLE Event;
    ~TCloseEvent() { win::CloseHandle(Event); }
  } closeEvent{overlapped.hEvent};

  win::SetCommMask(comm, SerialEventMask);
  win::SetEvent(dispatcher_.ThreadAck);
  do {
    if (!dispatcher_.WaitDeviceEvent(dispatcher_.EventMask, &overlapped)) {
      win::DWORD unused;
      // A wait that fails, at once or when it ends, ends the thread: the
      // device went away or was closed.
      if (win::GetLastError() != win::ERROR_IO_PENDING ||
          !win::GetOverlappedResult(comm, &overlapped, &unused, TRUE)) {
        win::SetEvent(dispatcher_.ThreadAck);
        return;
      }
      win::ResetEvent(overlapped.hEvent);
    }
    if (dispatcher_.EventMask & win::EV_RING) dispatcher_.ringSeen_ = true;
    if (dispatcher_.StopThreads) break;
    win::SetEvent(dispatcher_.ComEventReady);
    win::WaitForSingleObject(dispatcher_.DispatchDone, win::INFINITE);
  } while (!dispatcher_.StopThreads);
  win::SetEvent(dispatcher_.ThreadAck);
}

// ---- TDispThread

void TDispThread::Serve() {
  win::SetEvent(dispatcher_.ThreadAck);
  do {
    const bool handedOver =
        win::WaitForSingleObject(dispatcher_.ComEventReady, IdleCheckMs) == win::WAIT_OBJECT_0;
    if (dispatcher_.StopThreads) break;
    // A time-out is served like an event without device events: input that
    // arrived meanwhile is taken in and the data checks run.
    ProcessEvent(handedOver ? dispatcher_.EventMask : 0);
    // Only a handed-over event is answered: TComThread waits for nothing
    // else, and a stray answer would let it overwrite the next event mask
    // while that is being processed.
    if (handedOver) win::SetEvent(dispatcher_.DispatchDone);
    IdleChecks();
  } while (!dispatcher_.StopThreads && !dispatcher_.ClosePending());
  win::SetEvent(dispatcher_.ThreadAck);
}

bool TDispThread::CheckStatusWhileFiring() {
  while (dispatcher_.CheckStatusTriggers())
    if (dispatcher_.ClosePending()) return false;
  if (dispatcher_.statusFired_) dispatcher_.ResetStatusHits();
  return !dispatcher_.ClosePending();
}

void TDispThread::ProcessEvent(uint32_t Mask) {
  if (Mask & ModemEvents) {
    dispatcher_.RefreshModemStatus();
    if (!dispatcher_.InNotify() && !CheckStatusWhileFiring()) return;
  }
  if (Mask & LineEvents) {
    dispatcher_.RefreshLineStatus();
    if (!dispatcher_.InNotify() && !CheckStatusWhileFiring()) return;
  }
  dispatcher_.FillDispatchBuffer();
  if (dispatcher_.InNotify()) return;
  while (dispatcher_.CheckStatusTriggers())
    if (dispatcher_.ClosePending()) return;
  while (dispatcher_.CheckDataTriggers())
    if (dispatcher_.ClosePending()) return;
  if (dispatcher_.statusFired_) dispatcher_.ResetStatusHits();
}

void TDispThread::IdleChecks() {
  if (dispatcher_.ClosePending() || dispatcher_.InNotify()) return;
  dispatcher_.statusFired_ = false;
  while ((dispatcher_.CheckStatusTriggers() || dispatcher_.CheckTimerTriggers()) &&
         !dispatcher_.ClosePending()) {
  }
  if (dispatcher_.statusFired_) dispatcher_.ResetStatusHits();
}

// ---- TOutThread

void TOutThread::Serve() {
  dispatcher_.writeOverlapped_ = win::OVERLAPPED{};
  dispatcher_.writeOverlapped_.hEvent = dispatcher_.WriteComplete;
  win::SetEvent(dispatcher_.ThreadAck);
  const win::HANDLE idle[2] = {dispatcher_.OutputReady, dispatcher_.OutputAbort};
  do {
    switch (win::WaitForMultipleObjects(2, idle, FALSE, win::INFINITE)) {
      case win::WAIT_OBJECT_0:
        if (dispatcher_.StopThreads) return;
        WritePendingOutput();
        break;
      case win::WAIT_OBJECT_0 + 1:
        win::SetEvent(dispatcher_.ThreadAck);  // what a flush waits for
        break;
      default:
        return;  // the events are gone
    }
  } while (!dispatcher_.StopThreads && !dispatcher_.ClosePending());
}

bool TOutThread::ChooseBlock(const uint8_t*& Block, uint32_t& Size, uint32_t& Epoch) {
  std::lock_guard lock(dispatcher_.outputLock_);
  uint8_t* ring = dispatcher_.outputBuffer_.get();
  if (!ring || (!dispatcher_.outputFull_ && dispatcher_.outputHead_ == dispatcher_.outputTail_))
    return false;
  Epoch = dispatcher_.outputEpoch_;
  const uint32_t head = dispatcher_.outputHead_;
  const uint32_t tail = dispatcher_.outputTail_;
  if (head > tail) {
    Block = ring + tail;
    Size = head - tail;
  } else if (head == 0) {
    Block = ring + tail;
    Size = dispatcher_.outputSize_ - tail;
  } else {
    // The pending bytes wrap: move them to the start of the ring, in order,
    // so that one write carries them all.
    std::rotate(ring, ring + tail, ring + dispatcher_.outputSize_);
    Size = head + (dispatcher_.outputSize_ - tail);
    dispatcher_.outputTail_ = 0;
    dispatcher_.outputHead_ = Size == dispatcher_.outputSize_ ? 0 : Size;
    Block = ring;
  }
  return true;
}

void TOutThread::Advance(uint32_t Count, uint32_t Epoch) {
  std::lock_guard lock(dispatcher_.outputLock_);
  // A flush emptied the ring since the block was chosen.
  if (Epoch != dispatcher_.outputEpoch_) return;
  dispatcher_.outputTail_ += Count;
  if (dispatcher_.outputTail_ >= dispatcher_.outputSize_) dispatcher_.outputTail_ = 0;
  if (dispatcher_.outputTail_ == dispatcher_.outputHead_)
    dispatcher_.outputHead_ = dispatcher_.outputTail_ = 0;
  dispatcher_.outputFull_ = false;
}

void TOutThread::WritePendingOutput() {
  const win::HANDLE comm = dispatcher_.Comm();
  const uint8_t* block;
  uint32_t size;
  uint32_t epoch;
  while (ChooseBlock(block, size, epoch)) {
    win::DWORD written = 0;
    if (win::WriteFile(comm, block, size, &written, &dispatcher_.writeOverlapped_)) {
      Advance(written, epoch);
      continue;
    }
    if (win::GetLastError() != win::ERROR_IO_PENDING) {
      Advance(size, epoch);  // the block is dropped
      continue;
    }
    const win::HANDLE pending[2] = {dispatcher_.WriteComplete, dispatcher_.OutputAbort};
    if (win::WaitForMultipleObjects(2, pending, FALSE, win::INFINITE) != win::WAIT_OBJECT_0) {
      // Abandoned: the write ends here, so that no write of this ring is
      // left running behind the next one.
      win::PurgeComm(comm, win::PURGE_TXABORT);
      win::SetEvent(dispatcher_.ThreadAck);
      return;
    }
    // A write that failed while pending is dropped like one that failed at
    // once; sending it again could repeat the bytes already sent.
    Advance(win::GetOverlappedResult(comm, &dispatcher_.writeOverlapped_, &written, FALSE) ? written
                                                                                           : size,
            epoch);
    win::ResetEvent(dispatcher_.WriteComplete);
  }
}
