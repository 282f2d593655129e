#pragma once
// TSerialDispatcher: the dispatcher of a serial line, a terminal device
// opened by its comm name ("\\.\COMn", see platform/win/Comm.h). Three
// background threads service it (DispatcherThreads.h): TComThread waits for
// device events, TDispThread moves input into the dispatch ring and runs the
// trigger checks and notifications, TOutThread writes the output ring to the
// device, so that SendBlock never waits for the line.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "port/Dispatcher.h"

class TDispatcherThread;

// The device events the threads wait for: received characters, CTS, DSR,
// carrier, break, line errors and ring.
constexpr uint32_t SerialEventMask = 0x1F9;

class TSerialDispatcher : public TBaseDispatcher {
public:
  explicit TSerialDispatcher(TCustomComPort* Owner);
  ~TSerialDispatcher() override;

  // ---- device operations
  int32_t EscapeDevice(int32_t Function) override;
  int32_t FlushDevice(int32_t Queue) override;
  int32_t ReadDeviceStatus(COMSTAT& Status) override;
  int32_t ClearDeviceEvents(int32_t Mask) override;
  int32_t ReadLineSettings(DCB& Settings) override;
  int32_t ReadDevice(void* Buffer, uint32_t Count) override;
  int32_t WriteLineSettings(const DCB& Settings) override;
  // Appends to the output ring for TOutThread (SendBlock checked the room).
  int32_t WriteDevice(const void* Buffer, uint32_t Count) override;
  bool WaitDeviceEvent(uint32_t& EventMask, void* Overlapped) override;
  bool SetupDevice(uint32_t InSize, uint32_t OutSize) override;
  // Starts the three threads; raises "Dispatcher already started" when they run.
  void BeginDispatching() override;
  // Stops the threads, handling the calling thread's messages meanwhile.
  void EndDispatching() override;
  int32_t OpenDevice(const char* Name, uint32_t InSize, uint32_t OutSize) override;
  int32_t CloseDevice() override;
  int32_t PollDevice() override;
  void SetPriorityBoost(uint8_t Boost) override;
  uint32_t ReadModemLines() override;
  TDispatcherThread* EventThread() override { return DispThreadRef; }

  // The comm handle of the open device.
  win::HANDLE Comm() const;

  // The three threads, as tests name them.
  enum class TSerialThread { Com, Disp, Out };
  // Only for tests: whether a thread runs, and its priority, each read under
  // the lock that keeps the thread from ending meanwhile; the count of live
  // threads; whether the threads' events are open.
  bool ThreadRunning(TSerialThread Which);
  vcl::TThreadPriority PriorityOf(TSerialThread Which);
  int32_t LiveThreadCount() const { return LiveThreads; }
  bool ThreadEventsOpen() const { return ThreadAck != nullptr; }

protected:
  void ApplyThreadPriorities() override;
  // Wakes the output thread: bytes were added to the output ring.
  void OutputAdded() { win::SetEvent(OutputReady); }

private:
  void CreateThreadEvents();
  void CloseThreadEvents();
  // Creates a thread of class T into Ref and waits for its announcement.
  template <class T>
  void StartThread(std::atomic<TDispatcherThread*>& Ref);
  uint32_t OutputPending() const;
  TDispatcherThread* ThreadOf(TSerialThread Which) const;

  // The threads serve this dispatcher: they share its state and locks.
  friend class TDispatcherThread;
  friend class TComThread;
  friend class TDispThread;
  friend class TOutThread;

  // ---- the threads' state
  std::atomic<bool> StopThreads{false};  // all threads must end
  std::atomic<TDispatcherThread*> ComThreadRef{nullptr};
  std::atomic<TDispatcherThread*> DispThreadRef{nullptr};
  std::atomic<TDispatcherThread*> OutThreadRef{nullptr};
  win::HANDLE ComEventReady = nullptr;  // auto: TComThread has an event for TDispThread
  win::HANDLE DispatchDone = nullptr;   // auto: TDispThread is done with it
  win::HANDLE ThreadAck = nullptr;      // auto: a thread started, ends, or acknowledged an abort
  win::HANDLE OutputReady = nullptr;    // auto: bytes were added to the output ring
  win::HANDLE WriteComplete = nullptr;  // manual: the overlapped write finished
  win::HANDLE OutputAbort = nullptr;    // auto: abandon the pending output (flush or stop)
  uint32_t EventMask = 0;               // the events of the last device event
  std::atomic<bool> ReleaseOnDispExit{false};
  std::atomic<int32_t> LiveThreads{0};

  // Held while a thread reference is cleared or a referenced thread used,
  // and while a thread leaves the count of live threads.
  std::mutex threadRefLock_;
  // The output thread's write; the device may complete it after the thread
  // has gone, so it lives as long as the dispatcher.
  win::OVERLAPPED writeOverlapped_{};
  // Changed by every flush: a block chosen before it is not advanced after.
  uint32_t outputEpoch_ = 0;
  int fd_ = -1;  // the terminal's descriptor while open
  DCB deviceSettings_;  // what termios cannot hold of the settings last written
  std::recursive_mutex stopLock_;  // one stop sequence at a time
};
