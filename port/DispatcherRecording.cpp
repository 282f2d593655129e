// TBaseDispatcher: the trace and the dispatch log.

#include <algorithm>

#include "errors/ErrorCodes.h"
#include "port/Dispatcher.h"

// ---- trace

int32_t TBaseDispatcher::StartTrace(uint32_t Entries) {
  std::lock_guard lock(StateLock);
  if (Trace) {
    Trace->Clear();
  } else {
    if (Entries > MaxTraceEntries) return ecBadArgument;
    Trace = std::make_unique<TDispatchTrace>(Entries);
  }
  TraceActive = true;
  return 0;
}

int32_t TBaseDispatcher::ClearTrace() {
  std::lock_guard lock(StateLock);
  if (Trace) Trace->Clear();
  return 0;
}

void TBaseDispatcher::DiscardTrace() {
  std::lock_guard lock(StateLock);
  TraceActive = false;
  Trace.reset();
}

void TBaseDispatcher::ResumeTrace() {
  std::lock_guard lock(StateLock);
  TraceActive = Trace != nullptr;
}

void TBaseDispatcher::PauseTrace() {
  std::lock_guard lock(StateLock);
  TraceActive = false;
}

void TBaseDispatcher::RecordTraceByte(uint8_t Kind, uint8_t Byte) {
  std::lock_guard lock(StateLock);
  if (Trace) Trace->Record(Kind, Byte);
}

int32_t TBaseDispatcher::WriteTraceFile(const std::string& FileName, bool Append, bool AllHex,
                                        bool Hex) {
  // Recording stops before the lock is taken: who records meanwhile finds it off.
  TraceActive = false;
  std::lock_guard lock(StateLock);
  if (!Trace) return 0;
  int32_t result = 0;
  if (!Trace->Empty()) result = Trace->WriteFile(FileName, Append, AllHex, Hex);
  DiscardTrace();
  return result;
}

// ---- dispatch log

uint32_t TBaseDispatcher::ElapsedMs() const { return ClockMs() - OpenedAt; }

void TBaseDispatcher::StartLog(uint32_t Bytes) {
  std::lock_guard lock(StateLock);
  if (Log) {
    Log->Clear();
    return;
  }
  Log = std::make_unique<TDispatchLog>(Bytes, std::max(InputSize, OutputSize));
  LogActive = true;
}

void TBaseDispatcher::ClearLog() {
  std::lock_guard lock(StateLock);
  if (Log) Log->Clear();
}

void TBaseDispatcher::DiscardLog() {
  std::lock_guard lock(StateLock);
  LogActive = false;
  Log.reset();
}

void TBaseDispatcher::ResumeLog() {
  std::lock_guard lock(StateLock);
  LogActive = Log != nullptr;
}

void TBaseDispatcher::PauseLog() {
  std::lock_guard lock(StateLock);
  LogActive = false;
}

void TBaseDispatcher::AddLogEntry(uint8_t Type, uint8_t SubType, int32_t Value, const void* Data,
                                  uint32_t Length) {
  std::lock_guard lock(StateLock);
  if (LogActive && Log) Log->Add(Type, SubType, ElapsedMs(), Value, Data, Length);
}

int32_t TBaseDispatcher::WriteLogFile(const std::string& FileName, bool Append, bool AllHex,
                                      bool Hex) {
  LogActive = false;
  std::lock_guard lock(StateLock);
  if (!Log || Log->Empty()) {
    DiscardLog();
    return 0;
  }
  bool opened = false;
  const int32_t result = Log->WriteFile(FileName, Append, AllHex, Hex, opened);
  // A log whose file cannot be opened stays in memory, not recording.
  if (opened) DiscardLog();
  return result;
}
