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

TDispatcherThread::TDispatcherThread(TSerialDispatcher& Dispatcher) : D(Dispatcher) {
  // Counted before it runs, so that a thread ending early cannot make the
  // count reach 0 while another one is still starting.
  ++D.LiveThreads;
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
    std::lock_guard lock(D.threadRefLock_);
    for (auto* ref : {&D.ComThreadRef, &D.OutThreadRef, &D.DispThreadRef}) {
      TDispatcherThread* self = this;
      if (ref->compare_exchange_strong(self, nullptr)) dispThread = ref == &D.DispThreadRef;
    }
  }
  if (dispThread) {
    D.ReleaseOnDispExit = D.closePending_ || D.StopThreads;
    if (D.ReleaseOnDispExit) {
      D.ReleaseDispatchBuffers();
      D.ReleaseOnDispExit = false;
    }
  }
  // The last thread out ends the dispatching. The dispatcher may be freed
  // from then on; its destructor waits for this lock, so nothing of it is
  // touched once the lock is left.
  std::lock_guard lock(D.threadRefLock_);
  if (--D.LiveThreads == 0) D.dispatching_ = false;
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
  const win::HANDLE comm = D.Comm();
  win::OVERLAPPED overlapped{};
  overlapped.hEvent = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct TCloseEvent {
    win::HANDLE Event;
    ~TCloseEvent() { win::CloseHandle(Event); }
  } closeEvent{overlapped.hEvent};

  win::SetCommMask(comm, SerialEventMask);
  win::SetEvent(D.ThreadAck);
  do {
    if (!D.WaitDeviceEvent(D.EventMask, &overlapped)) {
      win::DWORD unused;
      // A wait that fails, at once or when it ends, ends the thread: the
      // device went away or was closed.
      if (win::GetLastError() != win::ERROR_IO_PENDING ||
          !win::GetOverlappedResult(comm, &overlapped, &unused, TRUE)) {
        win::SetEvent(D.ThreadAck);
        return;
      }
      win::ResetEvent(overlapped.hEvent);
    }
    if (D.EventMask & win::EV_RING) D.ringSeen_ = true;
    if (D.StopThreads) break;
    win::SetEvent(D.ComEventReady);
    win::WaitForSingleObject(D.DispatchDone, win::INFINITE);
  } while (!D.StopThreads);
  win::SetEvent(D.ThreadAck);
}

// ---- TDispThread

void TDispThread::Serve() {
  win::SetEvent(D.ThreadAck);
  do {
    const bool handedOver = win::WaitForSingleObject(D.ComEventReady, IdleCheckMs) == win::WAIT_OBJECT_0;
    if (D.StopThreads) break;
    // A time-out is served like an event without device events: input that
    // arrived meanwhile is taken in and the data checks run.
    ProcessEvent(handedOver ? D.EventMask : 0);
    // Only a handed-over event is answered: TComThread waits for nothing
    // else, and a stray answer would let it overwrite the next event mask
    // while that is being processed.
    if (handedOver) win::SetEvent(D.DispatchDone);
    IdleChecks();
  } while (!D.StopThreads && !D.closePending_);
  win::SetEvent(D.ThreadAck);
}

bool TDispThread::CheckStatusWhileFiring() {
  while (D.CheckStatusTriggers())
    if (D.closePending_) return false;
  if (D.statusFired_) D.ResetStatusHits();
  return !D.closePending_;
}

void TDispThread::ProcessEvent(uint32_t Mask) {
  if (Mask & ModemEvents) {
    D.RefreshModemStatus();
    if (!D.inNotify_ && !CheckStatusWhileFiring()) return;
  }
  if (Mask & LineEvents) {
    D.RefreshLineStatus();
    if (!D.inNotify_ && !CheckStatusWhileFiring()) return;
  }
  D.FillDispatchBuffer();
  if (D.inNotify_) return;
  while (D.CheckStatusTriggers())
    if (D.closePending_) return;
  while (D.CheckDataTriggers())
    if (D.closePending_) return;
  if (D.statusFired_) D.ResetStatusHits();
}

void TDispThread::IdleChecks() {
  if (D.closePending_ || D.inNotify_) return;
  D.statusFired_ = false;
  while ((D.CheckStatusTriggers() || D.CheckTimerTriggers()) && !D.closePending_) {
  }
  if (D.statusFired_) D.ResetStatusHits();
}

// ---- TOutThread

void TOutThread::Serve() {
  D.writeOverlapped_ = win::OVERLAPPED{};
  D.writeOverlapped_.hEvent = D.WriteComplete;
  win::SetEvent(D.ThreadAck);
  const win::HANDLE idle[2] = {D.OutputReady, D.OutputAbort};
  do {
    switch (win::WaitForMultipleObjects(2, idle, FALSE, win::INFINITE)) {
      case win::WAIT_OBJECT_0:
        if (D.StopThreads) return;
        WritePendingOutput();
        break;
      case win::WAIT_OBJECT_0 + 1:
        win::SetEvent(D.ThreadAck);  // what a flush waits for
        break;
      default:
        return;  // the events are gone
    }
  } while (!D.StopThreads && !D.closePending_);
}

bool TOutThread::ChooseBlock(const uint8_t*& Block, uint32_t& Size, uint32_t& Epoch) {
  std::lock_guard lock(D.outputLock_);
  uint8_t* ring = D.outputBuffer_.get();
  if (!ring || (!D.outputFull_ && D.outputHead_ == D.outputTail_)) return false;
  Epoch = D.outputEpoch_;
  const uint32_t head = D.outputHead_;
  const uint32_t tail = D.outputTail_;
  if (head > tail) {
    Block = ring + tail;
    Size = head - tail;
  } else if (head == 0) {
    Block = ring + tail;
    Size = D.outputSize_ - tail;
  } else {
    // The pending bytes wrap: move them to the start of the ring, in order,
    // so that one write carries them all.
    std::rotate(ring, ring + tail, ring + D.outputSize_);
    Size = head + (D.outputSize_ - tail);
    D.outputTail_ = 0;
    D.outputHead_ = Size == D.outputSize_ ? 0 : Size;
    Block = ring;
  }
  return true;
}

void TOutThread::Advance(uint32_t Count, uint32_t Epoch) {
  std::lock_guard lock(D.outputLock_);
  // A flush emptied the ring since the block was chosen.
  if (Epoch != D.outputEpoch_) return;
  D.outputTail_ += Count;
  if (D.outputTail_ >= D.outputSize_) D.outputTail_ = 0;
  if (D.outputTail_ == D.outputHead_) D.outputHead_ = D.outputTail_ = 0;
  D.outputFull_ = false;
}

void TOutThread::WritePendingOutput() {
  const win::HANDLE comm = D.Comm();
  const uint8_t* block;
  uint32_t size;
  uint32_t epoch;
  while (ChooseBlock(block, size, epoch)) {
    win::DWORD written = 0;
    if (win::WriteFile(comm, block, size, &written, &D.writeOverlapped_)) {
      Advance(written, epoch);
      continue;
    }
    if (win::GetLastError() != win::ERROR_IO_PENDING) {
      Advance(size, epoch);  // the block is dropped
      continue;
    }
    const win::HANDLE pending[2] = {D.WriteComplete, D.OutputAbort};
    if (win::WaitForMultipleObjects(2, pending, FALSE, win::INFINITE) != win::WAIT_OBJECT_0) {
      // Abandoned: the write ends here, so that no write of this ring is
      // left running behind the next one.
      win::PurgeComm(comm, win::PURGE_TXABORT);
      win::SetEvent(D.ThreadAck);
      return;
    }
    // A write that failed while pending is dropped like one that failed at
    // once; sending it again could repeat the bytes already sent.
    Advance(win::GetOverlappedResult(comm, &D.writeOverlapped_, &written, FALSE) ? written : size,
            epoch);
    win::ResetEvent(D.WriteComplete);
  }
}
