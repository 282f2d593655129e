#pragma once
// TThread: a background thread that runs the Execute method of a subclass.
// Synchronize runs a method on the main thread, inside that thread's
// message loop, and waits for it; a thread freed on terminate deletes itself
// when Execute returns.

#include <atomic>
#include <exception>
#include <thread>

#include "platform/vcl/Component.h"
#include "platform/vcl/Method.h"
#include "platform/win/Types.h"

namespace vcl {

using TThreadMethod = Method<void()>;

// The platform's seven thread priorities.
enum TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical,
};

// Makes the calling thread the main thread: the one whose message loop runs
// synchronized calls (through a hidden window of that thread). Called at
// program start; StopThreadSynchronization runs the calls still waiting and
// ends it.
void StartThreadSynchronization();
void StopThreadSynchronization();
// The main thread's id (0 before StartThreadSynchronization).
win::DWORD MainThreadID();

class TThread : public TObject {
public:
  // The thread is created suspended; Start runs Execute on it.
  TThread();
  // A thread not freed on terminate is asked to terminate and waited for.
  ~TThread() override;

  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  // Sets Terminated; Execute decides when to look at it.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Set before Start: the thread deletes itself when Execute returns.
  bool FreeOnTerminate() const { return freeOnTerminate_; }
  void SetFreeOnTerminate(bool Value) { freeOnTerminate_ = Value; }
  // The level is kept; the system applies it as far as the process may
  // (raising a priority can need privileges the process lacks).
  TThreadPriority Priority() const { return priority_; }
  void SetPriority(TThreadPriority Value);
  // Waits until Execute has returned (threads not freed on terminate);
  // returns ReturnValue.
  int WaitFor();
  // The exception that ended Execute, if one did.
  std::exception_ptr FatalException() const { return fatalException_; }

  // Runs Method on the main thread and returns when it has returned; an
  // exception it raises is raised again here. On the main thread itself the
  // method runs at once. Raises vcl::Exception when no main thread was made.
  void Synchronize(const TThreadMethod& Method);

protected:
  virtual void Execute() = 0;
  int ReturnValue = 0;

private:
  void Run();
  void ApplyPriority();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  bool freeOnTerminate_ = false;
  std::atomic<TThreadPriority> priority_{tpNormal};
  std::atomic<int> systemId_{0};  // the running thread's id for the system, 0 before
  std::exception_ptr fatalException_;
};

}  // namespace vcl
