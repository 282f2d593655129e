// TBaseDispatcher: the trace and the dispatch log.

#include <algorithm>

#include "errors/ErrorCodes.h"
#include "port/Dispatcher.h"

// ---- trace

int32_t TBaseDispatcher::StartTrace(uint32_t Entries) {
  std::lock_guard lock(stateLock_);
  // An existing trace is cleared and Entries is ignored. Only a new trace checks Entries against
  // MaxTraceEntries.
  if (trace_) {
    trace_->Clear();
  } else {
    if (Entries > MaxTraceEntries) return ecBadArgument;
    trace_ = std::make_unique<TDispatchTrace>(Entries);
  }
  traceActive_ = true;
  return 0;
}

int32_t TBaseDispatcher::ClearTrace() {
  std::lock_guard lock(stateLock_);
  if (trace_) trace_->Clear();
  return 0;
}

void TBaseDispatcher::DiscardTrace() {
  std::lock_guard lock(stateLock_);
  traceActive_ = false;
  trace_.reset();
}

void TBaseDispatcher::ResumeTrace() {
  std::lock_guard lock(stateLock_);
  // Resuming without a trace leaves recording off.
  traceActive_ = trace_ != nullptr;
}

void TBaseDispatcher::PauseTrace() {
  std::lock_guard lock(stateLock_);
  traceActive_ = false;
}

void TBaseDispatcher::RecordTraceByte(uint8_t Kind, uint8_t Byte) {
  std::lock_guard lock(stateLock_);
  // Records whenever a trace exists; traceActive_ is not consulted here.
  if (trace_) trace_->Record(Kind, Byte);
}

int32_t TBaseDispatcher::WriteTraceFile(const std::string& FileName, bool Append, bool AllHex,
                                        bool Hex) {
  // Recording stops before the lock is taken: who records meanwhile finds it off.
  traceActive_ = false;
  std::lock_guard lock(stateLock_);
  // With no trace nothing is written and 0 is returned.
  if (!trace_) return 0;
  int32_t result = 0;
  // An empty trace is not written. Either way the trace is freed afterwards, whatever the write
  // returned.
  if (!trace_->Empty()) result = trace_->WriteFile(FileName, Append, AllHex, Hex);
  DiscardTrace();
  return result;
}

// ---- dispatch log

uint32_t TBaseDispatcher::ElapsedMs() const { return ClockMs() - openedAt_; }

void TBaseDispatcher::StartLog(uint32_t Bytes) {
  std::lock_guard lock(stateLock_);
  // An existing log is cleared but keeps its active state, so a paused log stays paused.
  if (log_) {
    log_->Clear();
    return;
  }
  // Sized for the larger of the input and output buffers.
  log_ = std::make_unique<TDispatchLog>(Bytes, std::max(inputSize_, outputSize_));
  logActive_ = true;
}

void TBaseDispatcher::ClearLog() {
  std::lock_guard lock(stateLock_);
  if (log_) log_->Clear();
}

void TBaseDispatcher::DiscardLog() {
  std::lock_guard lock(stateLock_);
  logActive_ = false;
  log_.reset();
}

void TBaseDispatcher::ResumeLog() {
  std::lock_guard lock(stateLock_);
  logActive_ = log_ != nullptr;
}

void TBaseDispatcher::PauseLog() {
  std::lock_guard lock(stateLock_);
  logActive_ = false;
}

void TBaseDispatcher::AddLogEntry(uint8_t Type, uint8_t SubType, int32_t Value, const void* Data,
                                  uint32_t Length) {
  std::lock_guard lock(stateLock_);
  // Each entry is stamped with the milliseconds since the device was opened.
  if (logActive_ && log_) log_->Add(Type, SubType, ElapsedMs(), Value, Data, Length);
}

bool TBaseDispatcher::TakeLogEntry(TLogEntryHeader& Header, const uint8_t*& Data) {
  std::lock_guard lock(stateLock_);
  // False when there is no log.
  return log_ && log_->TakeEntry(Header, Data);
}

int32_t TBaseDispatcher::WriteLogFile(const std::string& FileName, bool Append, bool AllHex,
                                      bool Hex) {
  // As with the trace, recording stops before the lock so that writers meanwhile find it off.
  logActive_ = false;
  std::lock_guard lock(stateLock_);
  // An absent or empty log is freed and 0 is returned.
  if (!log_ || log_->Empty()) {
    DiscardLog();
    return 0;
  }
  bool opened = false;
  const int32_t result = log_->WriteFile(FileName, Append, AllHex, Hex, opened);
  // A log whose file cannot be opened stays in memory, not recording.
  if (opened) DiscardLog();
  return result;
}
