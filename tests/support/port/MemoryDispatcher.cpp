// A device dispatcher over an in-memory device.
#include "tests/support/port/MemoryDispatcher.h"

#include <algorithm>
#include <cstring>

namespace kvn7test {

void TMemoryDispatcher::ServicePass() {
  FillDispatchBuffer();
  // Inside a notification only the input moves into the ring; the triggers wait for a pass started
  // outside one.
  if (!InNotify()) {
    // statusFired_ is cleared before the checks; if it is set by the time they end, the status
    // hits are reset once, after the loop rather than inside it.
    statusFired_ = false;
    while (!ClosePending() && CheckAllTriggers()) {
    }
    if (statusFired_) ResetStatusHits();
  }
  // This runs whether or not the checks ran, so a close requested during the pass releases the
  // buffers before the pass returns.
  if (ClosePending()) ReleaseDispatchBuffers();
}

int32_t TMemoryDispatcher::EscapeDevice(int32_t Function) {
  Escapes.push_back(Function);
  return EscapeResult;
}

int32_t TMemoryDispatcher::FlushDevice(int32_t Queue) {
  Flushes.push_back(Queue);
  if (Queue == FlushInputQueue) Input.clear();
  // Flushing the output queue zeroes the reported output count, but Written keeps what was already
  // written.
  if (Queue == FlushOutputQueue) Unsent = 0;
  return 0;
}

int32_t TMemoryDispatcher::ReadDeviceStatus(COMSTAT& Status) {
  Status.cbInQue = static_cast<uint32_t>(Input.size());
  Status.cbOutQue = Unsent;
  // The status read returns ErrorWord, so a test reports a line error by setting it.
  return ErrorWord;
}

int32_t TMemoryDispatcher::ClearDeviceEvents(int32_t) {
  ++ClearEvents;
  return 0;
}

int32_t TMemoryDispatcher::ReadLineSettings(DCB& Settings) {
  Settings = DeviceSettings;
  return 0;
}

int32_t TMemoryDispatcher::ReadDevice(void* Buffer, uint32_t Count) {
  ReadSizes.push_back(Count);
  // A non-zero ReadFailure is returned as it is and Input stays untouched; the requested size is
  // still logged in ReadSizes.
  if (ReadFailure) return ReadFailure;
  const size_t n = std::min<size_t>(Count, Input.size());
  std::memcpy(Buffer, Input.data(), n);
  Input.erase(0, n);
  return static_cast<int32_t>(n);
}

int32_t TMemoryDispatcher::WriteLineSettings(const DCB& Settings) {
  DeviceSettings = Settings;
  ++SettingsWrites;
  return 0;
}

int32_t TMemoryDispatcher::WriteDevice(const void* Buffer, uint32_t Count) {
  // A non-zero WriteResult is returned in place of the count, and nothing is appended to Written.
  if (WriteResult) return WriteResult;
  Written.append(static_cast<const char*>(Buffer), Count);
  return static_cast<int32_t>(Count);
}

// Reports an event at once, leaving the mask as it was.
bool TMemoryDispatcher::WaitDeviceEvent(uint32_t&, void*) { return true; }

bool TMemoryDispatcher::SetupDevice(uint32_t, uint32_t) { return SetupResult; }

void TMemoryDispatcher::BeginDispatching() {
  ++Begins;
  dispatching_ = true;
}

void TMemoryDispatcher::EndDispatching() {
  ++Ends;
  dispatching_ = false;
}

int32_t TMemoryDispatcher::OpenDevice(const char*, uint32_t, uint32_t) { return OpenResult; }

int32_t TMemoryDispatcher::CloseDevice() {
  ++Closes;
  return 0;
}

int32_t TMemoryDispatcher::PollDevice() {
  ServicePass();
  return 0;
}

}  // namespace kvn7test
