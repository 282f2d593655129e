/*
 * An in-memory device under a real comm port, so data packets run through the actual dispatcher.
 * Feed appends bytes to the dispatcher's Incoming string and calls Service, which ends in
 * PollDevice. PollDevice moves those bytes into the dispatch buffer through ReadDevice and then
 * runs the trigger checks. ReadDevice consumes Incoming from the front, WriteDevice appends to
 * Written, and the status read reports Incoming's length as the input count.
 */
#include "tests/support/packet/MemoryPort.h"

#include <algorithm>
#include <cstring>

int32_t TMemoryDispatcher::FlushDevice(int32_t Queue) {
  if (Queue == FlushInputQueue) Incoming.clear();
  return 0;
}

int32_t TMemoryDispatcher::ReadDeviceStatus(COMSTAT& Status) {
  Status.cbInQue = static_cast<uint32_t>(Incoming.size());
  Status.cbOutQue = 0;
  LastDeviceStatus = Status;
  return 0;
}

int32_t TMemoryDispatcher::ReadDevice(void* Buffer, uint32_t Count) {
  // At most Count bytes are copied, e.g. Count 4 with 10 bytes waiting returns 4 and leaves 6 for
  // the next read.
  const size_t n = std::min<size_t>(Count, Incoming.size());
  std::memcpy(Buffer, Incoming.data(), n);
  Incoming.erase(0, n);
  return static_cast<int32_t>(n);
}

int32_t TMemoryDispatcher::WriteDevice(const void* Buffer, uint32_t Count) {
  Written.append(static_cast<const char*>(Buffer), Count);
  return static_cast<int32_t>(Count);
}

int32_t TMemoryDispatcher::PollDevice() {
  FillDispatchBuffer();
  if (InNotify) return 0;
  // The checks repeat while one fires, and stop early once a handler has made a close pending.
  while (CheckAllTriggers() && !ClosePending) {
  }
  return 0;
}

TMemoryPort::TMemoryPort(vcl::TComponent* Owner) : TCustomComPort(Owner) {
  SetComNumber(1);
  SetOpenOnDemand(false);
}

// The port owns the dispatcher made here; Device relies on it being this type.
std::unique_ptr<TBaseDispatcher> TMemoryPort::CreateDispatcher() {
  return std::make_unique<TMemoryDispatcher>(this);
}

int32_t TMemoryPort::StartDevice() {
  return Dispatcher()->OpenSocketDevice(InputBufferSize(), OutputBufferSize());
}

// The static_cast is unchecked and holds only because CreateDispatcher made a TMemoryDispatcher.
TMemoryDispatcher* TMemoryPort::Device() { return static_cast<TMemoryDispatcher*>(Dispatcher()); }

void TMemoryPort::Feed(const std::string& Bytes) {
  Device()->Incoming += Bytes;
  Service();
}
