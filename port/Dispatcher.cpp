// TBaseDispatcher: construction, opening and shutting, the dispatch ring and
// the output path.

#include "port/Dispatcher.h"

#include <algorithm>
#include <cstring>

#include "errors/ErrorCodes.h"

TBaseDispatcher::TBaseDispatcher(TCustomComPort* Owner) : OwnerPort(Owner) {
  DispatcherHandle = RegisterDispatcher(this);
}

TBaseDispatcher::~TBaseDispatcher() { UnregisterDispatcher(this); }

void TBaseDispatcher::ShutForDestruction() {
  if (Shut) return;
  Shut = true;
  if (ClosePending)
    ReleaseDispatchBuffers();
  else
    ShutDevice();
}

void TBaseDispatcher::SetPriorityBoost(uint8_t Boost) { PriorityBoost = Boost; }

uint32_t TBaseDispatcher::ReadModemLines() { return ModemBits & 0xF0; }

// ---- opening and shutting

void TBaseDispatcher::PrepareDispatchBuffer() {
  std::lock_guard lock(BufferLock);
  DispatchBuffer = std::make_unique<uint8_t[]>(DispatchBufferSize);
  BufferHead = 0;
  BufferTail = 0;
  BufferFull = false;
  ScanPos = 0;
  Unscanned = 0;
  ScannedTotal = 0;
  AvailNotifiedAt = 0;
  ProvisionalTakes = false;
  TakenNow = 0;
  TakenMost = 0;
  ClosePending = false;
  LineErrors = 0;
  OutputSent = false;
}

int32_t TBaseDispatcher::OpenSocketDevice(uint32_t InSize, uint32_t OutSize) {
  DeviceHandle = OpenDevice(nullptr, InSize, OutSize);
  if (DeviceHandle < 0) {
    const int32_t result = DeviceHandle;
    ShutDevice();
    return result;
  }
  if (!SetupDevice(InSize, OutSize)) {
    const int32_t error = ReadDeviceStatus(LastDeviceStatus);
    ShutDevice();
    // A device that failed without naming a reason must still fail the open.
    return error > 0 ? -error : (error < 0 ? error : ecDefault);
  }
  InputSize = InSize;
  OutputSize = OutSize;
  PrepareDispatchBuffer();
  ModemBits = 0;
  RefreshLineStatus();
  OpenedAt = ClockMs();
  BeginDispatching();
  return 0;
}

void TBaseDispatcher::ShutDevice() {
  if (DeviceHandle >= 0) {
    DiscardOutput();
    DiscardInput();
    CloseDevice();
    // The handle may be reused for another device at once.
    DeviceHandle = -1;
    ForgetDispatcherDevice(this);
  }
  if (InNotify)
    ClosePending = true;
  else
    ReleaseDispatchBuffers();
}

void TBaseDispatcher::ReleaseDispatchBuffers() {
  if (Dispatching) EndDispatching();
  std::lock_guard lock(BufferLock);
  OutputBuffer.reset();
  DispatchBuffer.reset();
  BufferHead = 0;
  BufferTail = 0;
  BufferFull = false;
}

// ---- receiving

uint32_t TBaseDispatcher::RingCount() const {
  if (!DispatchBuffer) return 0;
  if (BufferHead == BufferTail) return BufferFull ? DispatchBufferSize : 0;
  if (BufferHead > BufferTail) return BufferHead - BufferTail;
  return BufferHead + DispatchBufferSize - BufferTail;
}

void TBaseDispatcher::LogDeviceRead(int32_t Count, const uint8_t* Data) {
  if (LogActive) AddLogEntry(letDispatch, lstReadCom, Count, Count ? Data : nullptr, Count);
}

bool TBaseDispatcher::FillDispatchBuffer() {
  std::lock_guard lock(BufferLock);
  if (!DispatchBuffer) return false;
  if (BufferFull) return true;
  RefreshLineStatus();
  const uint32_t pending = LastDeviceStatus.cbInQue;
  if (pending == 0) return false;

  uint32_t free, run;
  if (BufferTail == BufferHead) {
    free = DispatchBufferSize;
    run = DispatchBufferSize - BufferHead;
  } else if (BufferTail < BufferHead) {
    free = BufferTail + DispatchBufferSize - BufferHead;
    run = DispatchBufferSize - BufferHead;
  } else {
    free = run = BufferTail - BufferHead;
  }
  const uint32_t wanted = std::min(free, pending);
  uint32_t second = run < wanted ? wanted - run : 0;

  // The device is asked for the whole contiguous run; it returns what it has.
  int32_t n = ReadDevice(DispatchBuffer.get() + BufferHead, run);
  if (n < 0) {
    n = 0;
    ClearDeviceEvents(-1);
  }
  LogDeviceRead(n, DispatchBuffer.get() + BufferHead);
  BufferHead += n;
  Unscanned += n;
  if (static_cast<uint32_t>(n) < run) second = 0;
  if (BufferHead == DispatchBufferSize) BufferHead = 0;
  if (n != 0) BufferFull = BufferHead == BufferTail;

  if (second != 0) {
    int32_t m = ReadDevice(DispatchBuffer.get() + BufferHead, second);
    if (m < 0) {
      m = 0;
      ClearDeviceEvents(-1);
    }
    LogDeviceRead(m, DispatchBuffer.get() + BufferHead);
    BufferHead += m;
    Unscanned += m;
    BufferFull = BufferHead == BufferTail;
  }
  return true;
}

int32_t TBaseDispatcher::PeekAt(void* Buffer, uint32_t Offset, uint32_t Count,
                                uint32_t* EndIndex) {
  std::lock_guard lock(BufferLock);
  const uint32_t available = RingCount();
  if (!DispatchBuffer || Offset > available || Count > available - Offset) return ecBufferIsEmpty;
  uint32_t start = BufferTail + Offset;
  if (start >= DispatchBufferSize) start -= DispatchBufferSize;
  uint32_t end = start + Count;
  auto* out = static_cast<uint8_t*>(Buffer);
  if (end < DispatchBufferSize) {
    if (Count != 0) std::memcpy(out, DispatchBuffer.get() + start, Count);
  } else {
    // Up to the end of the ring, then from its start.
    const uint32_t first = DispatchBufferSize - start;
    std::memcpy(out, DispatchBuffer.get() + start, first);
    std::memcpy(out + first, DispatchBuffer.get(), Count - first);
    end = Count - first;
  }
  if (EndIndex) *EndIndex = end;
  return static_cast<int32_t>(Count);
}

int32_t TBaseDispatcher::TakeBlock(void* Buffer, uint32_t Count) {
  int32_t result;
  {
    std::lock_guard lock(BufferLock);
    if (ProvisionalTakes) {
      result = PeekAt(Buffer, TakenNow, Count);
      if (result > 0) TakenNow += result;
    } else {
      uint32_t end = 0;
      result = PeekAt(Buffer, 0, Count, &end);
      if (result > 0) {
        BufferTail = end;
        BufferFull = false;
      }
    }
  }
  if (result > 0 && TraceActive) {
    std::lock_guard lock(StateLock);
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    for (int32_t i = 0; i < result; ++i) RecordTraceByte(TraceReceive, bytes[i]);
  }
  return result;
}

uint32_t TBaseDispatcher::InputCount() {
  std::lock_guard lock(BufferLock);
  const uint32_t count = RingCount();
  if (!ProvisionalTakes) return count;
  return count > TakenNow ? count - TakenNow : 0;
}

int32_t TBaseDispatcher::DiscardInput() {
  std::lock_guard lock(BufferLock);
  const int32_t result = FlushDevice(FlushInputQueue);
  if (ProvisionalTakes) {
    // The whole content is consumed when the notification ends.
    TakenMost = RingCount();
  } else {
    BufferTail = BufferHead;
    TakenNow = 0;
  }
  BufferFull = false;
  ResetDataMatches();
  return result;
}

// ---- sending

int32_t TBaseDispatcher::SendBlock(const void* Buffer, uint32_t Count) {
  if (Count == 0) return 0;
  int32_t result = 0;
  int32_t written;
  {
    std::lock_guard lock(OutputLock);
    LineErrors = static_cast<uint32_t>(ReadDeviceStatus(LastDeviceStatus));
    const uint32_t used = LastDeviceStatus.cbOutQue;
    const uint32_t space = OutputSize > used ? OutputSize - used : 0;
    if (Count > space) return ecOutputBufferTooSmall;
    if (Count == space) OutputFull = true;
    if (HalfDuplex485 && !RtsToggledByDriver()) {
      if (UartBase == 0) return ecBaseAddressNotSet;
      SetRts(true);  // raised while the block goes out
    }
    written = WriteDevice(Buffer, Count);
    if (written <= 0) {
      written = -written;
      result = ecPutBlockFail;
      LineErrors = static_cast<uint32_t>(ReadDeviceStatus(LastDeviceStatus));
    }
    OutputSent = true;
  }
  if (LogActive || TraceActive) {
    // A failure's magnitude is no count of bytes: never show more than the block.
    const uint32_t shown = std::min(static_cast<uint32_t>(written), Count);
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    std::lock_guard lock(StateLock);
    AddLogEntry(letDispatch, lstWriteCom, written, shown ? bytes : nullptr, shown);
    if (TraceActive) {
      for (uint32_t i = 0; i < shown; ++i) RecordTraceByte(TraceTransmit, bytes[i]);
    }
  }
  return result;
}

uint32_t TBaseDispatcher::OutputCount() {
  std::lock_guard lock(OutputLock);
  RefreshLineStatus();
  return LastDeviceStatus.cbOutQue;
}

uint32_t TBaseDispatcher::OutputSpace() {
  std::lock_guard lock(OutputLock);
  RefreshLineStatus();
  const uint32_t used = LastDeviceStatus.cbOutQue;
  return OutputSize > used ? OutputSize - used : 0;
}

int32_t TBaseDispatcher::DiscardOutput() { return FlushDevice(FlushOutputQueue); }

void TBaseDispatcher::RefreshLineStatus() {
  LineErrors |= static_cast<uint32_t>(ReadDeviceStatus(LastDeviceStatus)) & 0x1F;
}
