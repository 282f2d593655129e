#pragma once
// The three threads that service a serial dispatcher, and the calls they
// carry to the main thread.
//
// TComThread waits for device events and hands each one to TDispThread,
// strictly alternating (ComEventReady, DispatchDone). TDispThread moves the
// input into the dispatch ring and runs the trigger checks and
// notifications; between events it checks the timers every 50 ms. TOutThread
// writes the output ring to the device with overlapped writes.
//
// Each thread frees itself when it ends. Whatever way it ends, also through
// an exception (which is shown to the user), it does its exit bookkeeping:
// it clears its reference in the dispatcher and leaves the count of live
// threads, so that a stop never waits for a thread that is gone.

#include <cstdint>

#include "platform/vcl/Thread.h"
#include "port/Triggers.h"

class TSerialDispatcher;

class TDispatcherThread : public vcl::TThread {
public:
  // Counts itself among the dispatcher's live threads and frees itself on
  // terminate; Start runs it.
  explicit TDispatcherThread(TSerialDispatcher& Dispatcher);

  // Calls Handler(Msg, WParam, LParam) on the main thread and returns when
  // it has returned.
  void SyncNotify(win::UINT Msg, win::WPARAM WParam, const TTriggerMethod& Handler,
                  win::LPARAM LParam);

protected:
  void Execute() final;
  // The thread's own work.
  virtual void Serve() = 0;

  TSerialDispatcher& dispatcher_;

private:
  void CallNotify();
  void ShowException(std::exception_ptr Failure);
  void ExitBookkeeping();

  // The call prepared by SyncNotify.
  win::UINT notifyMsg_ = 0;
  win::WPARAM notifyWParam_ = 0;
  win::LPARAM notifyLParam_ = 0;
  TTriggerMethod notifyHandler_;
};

// Runs Method on the main thread through Thread's synchronisation.
void SyncCall(TDispatcherThread* Thread, const vcl::TThreadMethod& Method);

class TComThread final : public TDispatcherThread {
public:
  using TDispatcherThread::TDispatcherThread;

protected:
  void Serve() override;
};

class TDispThread final : public TDispatcherThread {
public:
  using TDispatcherThread::TDispatcherThread;

protected:
  void Serve() override;

private:
  // Handles the device event in Mask (0 after a wait that timed out).
  void ProcessEvent(uint32_t Mask);
  // Repeats the status checks while they fire; false when a close became
  // pending meanwhile.
  bool CheckStatusWhileFiring();
  void IdleChecks();
};

class TOutThread final : public TDispatcherThread {
public:
  using TDispatcherThread::TDispatcherThread;

protected:
  void Serve() override;

private:
  void WritePendingOutput();
  // Chooses the next contiguous block of the output ring (rotating pending
  // bytes that wrap to the start of the ring); false when nothing is pending.
  bool ChooseBlock(const uint8_t*& Block, uint32_t& Size, uint32_t& Epoch);
  void Advance(uint32_t Count, uint32_t Epoch);
};
