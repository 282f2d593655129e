#pragma once
// TBaseDispatcher: the engine under every port component. It drives a device
// through a fixed set of virtual device operations, moves received bytes
// through an 8192-byte dispatch ring from which the port and its users take
// them, writes blocks to the device, watches the data and the device with
// triggers and notifies the registered handlers, and keeps a dispatch log and
// a trace. A device dispatcher (sockets, serial lines) implements the device
// operations; everything else is here.
//
// Results are 0 or a count on success and a negative error code otherwise;
// the dispatcher raises no exceptions of its own (only constructing one
// before the dispatcher list was started does).
//
// Locks: BufferLock guards the ring and the provisional-take counters,
// OutputLock the output path, StateLock the triggers, handler lists, line
// settings, log and trace. BufferLock may be held while StateLock is taken,
// never the reverse. The dispatcher list's lock may be held while a
// dispatcher's locks are taken, never the reverse.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Comm.h"
#include "platform/win/Messages.h"
#include "platform/win/Types.h"
#include "port/DispatchLog.h"
#include "port/DispatchTrace.h"
#include "port/DispatcherList.h"
#include "port/LineRecords.h"
#include "port/TickClock.h"
#include "port/Triggers.h"

class TCustomComPort;
class TDispatcherThread;

constexpr uint32_t DispatchBufferSize = 8192;
// Class of the hidden window of a timer-serviced device (registered by that
// device layer).
constexpr const char* DispatchWindowClass = "WsDispatchWindow";

// Line error flags of LineErrors.
constexpr uint32_t leOverflow = 0x01;  // receive queue overflow
constexpr uint32_t leOverrun = 0x02;
constexpr uint32_t leParity = 0x04;
constexpr uint32_t leFraming = 0x08;
constexpr uint32_t leBreak = 0x10;

// Modem status bits of ModemBits.
constexpr uint32_t msCTSDelta = 0x01;
constexpr uint32_t msDSRDelta = 0x02;
constexpr uint32_t msRingDelta = 0x04;  // a ring ended
constexpr uint32_t msDCDDelta = 0x08;
constexpr uint32_t msCTS = 0x10;
constexpr uint32_t msDSR = 0x20;
constexpr uint32_t msRing = 0x40;
constexpr uint32_t msDCD = 0x80;  // carrier detect

// Line escapes the dispatcher asks of its device: those of EscapeCommFunction.
using win::CLRDTR;
using win::CLRRTS;
using win::SETDTR;
using win::SETRTS;
// Asks the driver for the port's I/O base address (low word) and IRQ.
constexpr int32_t GETBASEIRQ = 10;

// Line options of OpenNamedDevice.
constexpr uint32_t LineDtr = 0x01;         // DTR raised
constexpr uint32_t LineRts = 0x02;         // RTS raised
constexpr uint32_t LineDtrByFlow = 0x10;   // flow control drives DTR
constexpr uint32_t LineRtsByFlow = 0x20;   // flow control drives RTS

// Queues of FlushDevice.
constexpr int32_t FlushOutputQueue = 0;
constexpr int32_t FlushInputQueue = 1;

// Argument of RecalcHandlerService.
constexpr int32_t HandlerServiceRecalc = 0;       // recompute from the handler lists
constexpr int32_t HandlerServicePortWants = 1;    // the port's window wants notifications
constexpr int32_t HandlerServicePortDoesNot = 2;  // it does not

// Log event types and the sub-types the dispatcher uses.
constexpr uint8_t letDispatch = 1;
constexpr uint8_t letTrigger = 2;
constexpr uint8_t letError = 3;
constexpr uint8_t letTrigAlloc = 5;
constexpr uint8_t letTrigDispose = 6;
constexpr uint8_t letHandlerAlloc = 7;
constexpr uint8_t letHandlerDispose = 8;
constexpr uint8_t letTriggerChange = 9;
constexpr uint8_t letTelnet = 10;
constexpr uint8_t letPacket = 18;
constexpr uint8_t letUser = 19;

constexpr uint8_t lstReadCom = 1;
constexpr uint8_t lstWriteCom = 2;
constexpr uint8_t lstAvailFired = 5;
constexpr uint8_t lstTimerFired = 6;
constexpr uint8_t lstDataFired = 7;
constexpr uint8_t lstStatusFired = 8;
constexpr uint8_t lstDataTrigger = 13;
constexpr uint8_t lstTimerTrigger = 14;
constexpr uint8_t lstStatusTrigger = 15;
constexpr uint8_t lstAvailTrigger = 16;
constexpr uint8_t lstWindowHandler = 17;
constexpr uint8_t lstMethodHandler = 19;

class TBaseDispatcher {
public:
  // Registers the dispatcher in the dispatcher list (which must exist).
  explicit TBaseDispatcher(TCustomComPort* Owner);
  // A device dispatcher's destructor calls ShutForDestruction first: the
  // device operations are its own and are gone once its destructor ends.
  virtual ~TBaseDispatcher();

  TBaseDispatcher(const TBaseDispatcher&) = delete;
  TBaseDispatcher& operator=(const TBaseDispatcher&) = delete;

  // ---- device operations, implemented by each device dispatcher
  // A line escape (SETRTS, CLRRTS, SETDTR, CLRDTR); negative on failure.
  virtual int32_t EscapeDevice(int32_t Function) = 0;
  // Discards pending output (FlushOutputQueue) or input (FlushInputQueue).
  virtual int32_t FlushDevice(int32_t Queue) = 0;
  // Fills the queue counts; returns the device's error word (0 when none).
  virtual int32_t ReadDeviceStatus(COMSTAT& Status) = 0;
  virtual int32_t ClearDeviceEvents(int32_t Mask) = 0;
  virtual int32_t ReadLineSettings(DCB& Settings) = 0;
  // Never blocks; returns at most Count bytes, negative on failure.
  virtual int32_t ReadDevice(void* Buffer, uint32_t Count) = 0;
  virtual int32_t WriteLineSettings(const DCB& Settings) = 0;
  // Bytes accepted; 0 or negative on failure.
  virtual int32_t WriteDevice(const void* Buffer, uint32_t Count) = 0;
  virtual bool WaitDeviceEvent(uint32_t& EventMask, void* Overlapped) = 0;
  virtual bool SetupDevice(uint32_t InSize, uint32_t OutSize) = 0;
  virtual void ReleaseDispatchBuffers();
  // Starts and stops the device's background service (threads, or a timer
  // and the dispatch window).
  virtual void BeginDispatching() = 0;
  virtual void EndDispatching() = 0;
  // Returns the device handle, or a negative error.
  virtual int32_t OpenDevice(const char* Name, uint32_t InSize, uint32_t OutSize) = 0;
  virtual int32_t CloseDevice() = 0;
  // Services the device once when the port asks for it.
  virtual int32_t PollDevice() = 0;
  virtual void SetPriorityBoost(uint8_t Boost);
  virtual void RecalcHandlerService(int32_t Flag);
  // The modem line states (msCTS, msDSR, msRing, msDCD). A device without
  // modem lines keeps the states it was given.
  virtual uint32_t ReadModemLines();
  // The thread that delivers the notifications when it is not the thread
  // that opened the device (serial lines); none otherwise.
  virtual TDispatcherThread* EventThread() { return nullptr; }

  // ---- opening and shutting
  // Opens a device by name (a serial line): device open, set-up, the rings,
  // the DTR and RTS lines (LineOptions), the line settings, then
  // BeginDispatching. A failed step closes what was opened and returns the
  // negated platform error (or -8 for a lack of memory).
  int32_t OpenNamedDevice(const char* Name, uint32_t Baud, uint8_t Parity, uint16_t DataBits,
                          uint16_t StopBits, uint32_t InSize, uint32_t OutSize,
                          uint32_t LineOptions);
  // Opens a device that needs no name: device open, set-up, dispatch ring,
  // sizes, then BeginDispatching.
  int32_t OpenSocketDevice(uint32_t InSize, uint32_t OutSize);
  // Flushes and closes the device; releases the buffers now, or after the
  // current notification when called from inside one (ClosePending).
  void ShutDevice();

  // ---- receiving
  // Moves the device's pending input into the dispatch ring; true when
  // anything was pending (or the ring is full).
  bool FillDispatchBuffer();
  // Copies Count bytes from Offset bytes past the first untaken one, without
  // taking them; EndIndex receives the ring index after the last byte.
  int32_t PeekAt(void* Buffer, uint32_t Offset, uint32_t Count, uint32_t* EndIndex = nullptr);
  // Takes Count bytes; -3007 (nothing taken) when fewer are waiting. During
  // an avail or data notification takes are provisional: each handler reads
  // from the first untaken byte.
  int32_t TakeBlock(void* Buffer, uint32_t Count);
  uint32_t InputCount();
  int32_t DiscardInput();

  // ---- sending
  int32_t SendBlock(const void* Buffer, uint32_t Count);
  uint32_t OutputCount();
  uint32_t OutputSpace();
  int32_t DiscardOutput();

  // ---- line and modem status, line control
  void RefreshLineStatus();
  int32_t SetDtr(bool Level);
  int32_t SetRts(bool Level);
  int32_t ApplyLineSettings(DCB& Settings);
  int32_t SetLineParams(uint32_t Baud, uint8_t Parity, uint16_t DataBits, uint16_t StopBits);
  int32_t GetLineParams(uint32_t& Baud, uint8_t& Parity, uint16_t& DataBits, uint16_t& StopBits);
  void DrainOutput();
  static uint32_t NormalizeBaud(uint32_t Value);
  int32_t SetHardwareFlow(uint32_t HighWater, uint32_t LowWater, uint32_t Options);
  int32_t SetSoftwareFlow(uint32_t HighWater, uint32_t LowWater, uint32_t Options);
  int32_t DisableSoftwareFlow();
  int32_t SetFlowChars(char XOn, char XOff);
  int32_t GetFlowOptions(uint32_t& HardwareOptions, uint32_t& SoftwareOptions, char& XOn,
                         char& XOff);
  uint8_t ReadModemBits(uint32_t Mask);
  void RefreshModemStatus();
  int32_t TakeLineError();
  bool TakeLineBreak();
  void SetRs485Mode(bool On);

  // ---- handlers
  void AddWindowHandler(win::HWND Window);
  void RemoveWindowHandler(win::HWND Window);
  void AddMethodHandler(const TTriggerMethod& Method);
  // Removes the first handler bound to the same member function, whatever
  // its object.
  void RemoveMethodHandler(const TTriggerMethod& Method);
  // Has the first handler bound to the same member function called on the
  // main thread, through the thread that delivers (serial devices).
  void SynchronizeMethodHandler(const TTriggerMethod& Method);
  // The hidden "WsDispatchWindow" window of a timer-serviced device.
  void CreateDispatchWindow();

  // ---- triggers
  void SetAvailLength(int32_t Length);
  // A new idle timer trigger; returns its handle.
  int32_t AddTimer();
  // Starts (Activate) a timer trigger for Ticks ticks (0: the span last set),
  // or stops it. -5003 when Handle names no timer trigger.
  int32_t ArmTimer(uint32_t Handle, int32_t Ticks, bool Activate);
  // A data trigger for the string; with IgnoreCase received bytes are
  // compared upper-cased. Returns its handle, or -5002 when the string is
  // longer than MaxDataTriggerLength, -1002 when it is empty.
  int32_t AddDataTrigger(const std::string& Data, bool IgnoreCase);
  // A status trigger of the kind (skModem ... skOutSent), not armed; returns
  // its handle or -1002 for another kind.
  int32_t AddStatusTrigger(uint32_t Kind);
  // Sets a status trigger's value (for skModem: the mask of the lines to
  // watch, whose current states are recorded) and arms or disarms it.
  int32_t SetStatusTrigger(uint32_t Handle, uint16_t Value, bool Activate);
  // Handle 1 turns the avail trigger off; other handles remove their trigger.
  int32_t RemoveTriggerHandle(uint32_t Handle);
  void ClearAllTriggers();
  void ResetStatusHits();
  void ResetDataMatches();
  void SaveTriggers(SavedTriggerSet& Set);
  void RestoreTriggers(const SavedTriggerSet& Set);
  static void FreeSavedTriggers(SavedTriggerSet& Set);
  static uint32_t StatusKindOfHandle(uint32_t Handle) { return Handle & 7; }

  // ---- checks and delivery (the device's service cycle calls these)
  bool CheckTimerTriggers();
  bool CheckStatusTriggers();
  bool CheckDataTriggers();
  bool CheckAllTriggers();
  // Delivers one notification to every handler; false when a handler shut
  // the device or an avail notification was not taken whole.
  bool NotifyHandlers(win::UINT Msg, uint32_t WParam, uint32_t Low);

  // ---- trace
  // -1002 for more than MaxTraceEntries entries.
  int32_t StartTrace(uint32_t Entries);
  int32_t ClearTrace();
  void DiscardTrace();
  void ResumeTrace();
  void PauseTrace();
  void RecordTraceByte(uint8_t Kind, uint8_t Byte);
  int32_t WriteTraceFile(const std::string& FileName, bool Append, bool AllHex, bool Hex);

  // ---- dispatch log
  void StartLog(uint32_t Bytes);
  void ClearLog();
  void DiscardLog();
  void ResumeLog();
  void PauseLog();
  void AddLogEntry(uint8_t Type, uint8_t SubType, int32_t Value, const void* Data = nullptr,
                   uint32_t Length = 0);
  int32_t WriteLogFile(const std::string& FileName, bool Append, bool AllHex, bool Hex);
  // Milliseconds since the device was opened (modulo 2^32).
  uint32_t ElapsedMs() const;

  // ---- state others read
  TCustomComPort* OwnerPort() const { return ownerPort_; }
  int32_t DispatcherHandle() const { return dispatcherHandle_; }
  int32_t DeviceHandle() const { return deviceHandle_; }
  win::HWND DispatchWindow() const { return dispatchWindow_; }
  bool InNotify() const { return inNotify_; }
  // Marks a delivery in progress (the Winsock device does so while its port
  // handles a socket notification); returns the previous mark.
  bool SetInNotify(bool Value) { return inNotify_.exchange(Value); }
  bool ClosePending() const { return closePending_; }
  bool Dispatching() const { return dispatching_; }
  bool NotifyNeeded() const { return notifyNeeded_; }
  bool PortHandlerWanted() const { return portHandlerWanted_; }
  bool TraceActive() const { return traceActive_; }
  bool LogActive() const { return logActive_; }
  // Sets or clears modem line states (msCTS ... msDCD) of a device that has
  // no modem lines of its own to read.
  void SetModemLines(uint32_t Lines, bool On);
  // Removes the oldest log entry; its data stays valid until the next call.
  // False when there is no log or it is empty.
  bool TakeLogEntry(TLogEntryHeader& Header, const uint8_t*& Data);
  // Only for tests: no operation shows whether the rings are still held (a
  // close inside a notification keeps them until the delivery has returned),
  // how many handler records a delivery still holds, the output-full mark of
  // a device without an output ring, or the baud rate last written.
  bool BuffersAllocated() const { return dispatchBuffer_ || outputBuffer_; }
  size_t MethodHandlerCount() const { return methodHandlers_.size(); }
  bool OutputFull() const { return outputFull_; }
  uint32_t CurrentBaud() const { return currentBaud_; }

protected:
  // True where the serial driver raises RTS while it sends (Windows NT);
  // elsewhere RS-485 mode raises it before each block itself, which needs
  // the port's I/O base address (UartBase) to lower it afterwards.
  virtual bool RtsToggledByDriver() const;
  // Gives the device's threads the priorities of PriorityBoost and the
  // RS-485 mode; a device without threads has nothing to change.
  virtual void ApplyThreadPriorities() {}
  // Shuts the device (or releases the buffers of a close still pending);
  // the first step of every device dispatcher's destructor.
  void ShutForDestruction();
  // Allocates the dispatch ring for an opened device and clears its indices.
  void PrepareDispatchBuffer();

  // State of the device dispatchers' own open, service and output paths.
  int32_t deviceHandle_ = -1;  // negative: no device
  uint32_t outputSize_ = 0;
  COMSTAT lastDeviceStatus_;
  win::HWND dispatchWindow_ = nullptr;
  bool halfDuplex485_ = false;
  std::unique_ptr<uint8_t[]> outputBuffer_;  // serial devices: output ring
  uint32_t outputHead_ = 0;
  uint32_t outputTail_ = 0;
  bool outputFull_ = false;
  uintptr_t timerId_ = 0;
  std::atomic<bool> dispatching_{false};
  uint8_t priorityBoost_ = 0;
  std::atomic<bool> ringSeen_{false};
  bool statusFired_ = false;

  std::recursive_mutex stateLock_;
  std::recursive_mutex outputLock_;
  std::recursive_mutex bufferLock_;

private:
  uint32_t RingCount() const;
  uint32_t NewTriggerHandle();
  bool TriggerHandleInUse(uint32_t Handle) const;
  // Finds (and with Remove frees) a timer, status or data trigger; returns
  // its kind (2 timer, 4 status, 3 data) or -5003.
  int32_t FindTrigger(uint32_t Handle, bool Remove);
  bool StatusConditionHolds(TStatusTrigger& Trigger, uint32_t& Low);
  void SweepHandlers();
  void CommitProvisionalTakes(win::UINT Msg, uint32_t Offered, bool& Result);
  void LogDeviceRead(int32_t Count, const uint8_t* Data);

  TCustomComPort* ownerPort_;
  int32_t dispatcherHandle_ = -1;  // slot in the dispatcher list
  uint32_t lineErrors_ = 0;
  uint32_t inputSize_ = 0;
  uint32_t modemBits_ = 0;
  DCB lineSettings_;
  uint32_t currentBaud_ = 0;
  bool dtrLevel_ = false;
  bool dtrByFlow_ = false;
  bool rtsLevel_ = false;
  bool rtsByFlow_ = false;
  uint16_t uartBase_ = 0;
  bool bufferFull_ = false;
  std::unique_ptr<uint8_t[]> dispatchBuffer_;
  uint32_t bufferHead_ = 0;  // next free byte
  uint32_t bufferTail_ = 0;  // next byte not yet taken
  std::atomic<bool> inNotify_{false};
  std::atomic<bool> closePending_{false};
  bool outputSent_ = false;
  uint32_t openedAt_ = 0;

  // Triggers and handlers.
  bool portHandlerWanted_ = false;
  bool notifyNeeded_ = false;
  std::vector<TWindowHandler> windowHandlers_;
  std::vector<TProcHandler> procedureHandlers_;
  std::vector<TMethodHandler> methodHandlers_;
  std::vector<TTimerTrigger> timerList_;
  std::vector<TDataTrigger> dataList_;
  std::vector<TStatusTrigger> statusList_;
  uint32_t scanPos_ = 0;
  // Bytes between scanPos_ and bufferHead_; a full ring makes the two indices
  // equal, so the count, not the indices, says whether anything is unscanned.
  uint32_t unscanned_ = 0;
  // Bytes scanned since the ring was prepared: the position of an avail
  // notification, unambiguous even when the ring has wrapped exactly once.
  uint64_t scannedTotal_ = 0;
  int32_t availLength_ = 0;
  bool provisionalTakes_ = false;
  uint32_t takenNow_ = 0;
  uint32_t takenMost_ = 0;
  uint64_t availNotifiedAt_ = 0;
  bool sweepNeeded_ = false;
  uint32_t nextHandleSeq_ = 1;

  // Trace and log.
  std::atomic<bool> traceActive_{false};
  std::unique_ptr<TDispatchTrace> trace_;
  std::atomic<bool> logActive_{false};
  std::unique_ptr<TDispatchLog> log_;

  bool shut_ = false;  // ShutForDestruction ran
};
