// TBaseDispatcher: construction, opening and shutting, the dispatch ring and
// the output path.

#include "port/Dispatcher.h"

#include <algorithm>
#include <cstring>

#include "errors/ErrorCodes.h"

TBaseDispatcher::TBaseDispatcher(TCustomComPort* Owner) : ownerPort_(Owner) {
  dispatcherHandle_ = RegisterDispatcher(this);
}

TBaseDispatcher::~TBaseDispatcher() { UnregisterDispatcher(this); }

void TBaseDispatcher::ShutForDestruction() {
  // A second call does nothing; with a close still pending the device is already closed, so only
  // the buffers remain to free.
  if (shut_) return;
  shut_ = true;
  if (closePending_)
    ReleaseDispatchBuffers();
  else
    ShutDevice();
}

void TBaseDispatcher::SetPriorityBoost(uint8_t Boost) { priorityBoost_ = Boost; }

// Only the line states (msCTS to msDCD) are kept; the delta bits are masked off.
uint32_t TBaseDispatcher::ReadModemLines() { return modemBits_ & 0xF0; }

// ---- opening and shutting

void TBaseDispatcher::PrepareDispatchBuffer() {
  std::lock_guard lock(bufferLock_);
  // Every ring index and the scan, avail and provisional-take counters start over, so nothing from
  // an earlier opening is read or committed.
  dispatchBuffer_ = std::make_unique<uint8_t[]>(DispatchBufferSize);
  bufferHead_ = 0;
  bufferTail_ = 0;
  bufferFull_ = false;
  scanPos_ = 0;
  unscanned_ = 0;
  scannedTotal_ = 0;
  availNotifiedAt_ = 0;
  provisionalTakes_ = false;
  takenNow_ = 0;
  takenMost_ = 0;
  closePending_ = false;
  lineErrors_ = 0;
  outputSent_ = false;
}

int32_t TBaseDispatcher::OpenSocketDevice(uint32_t InSize, uint32_t OutSize) {
  deviceHandle_ = OpenDevice(nullptr, InSize, OutSize);
  if (deviceHandle_ < 0) {
    const int32_t result = deviceHandle_;
    ShutDevice();
    return result;
  }
  if (!SetupDevice(InSize, OutSize)) {
    // The error word from the status read becomes the result: a word of 5 returns -5, and a
    // negative word is returned as it is.
    const int32_t error = ReadDeviceStatus(lastDeviceStatus_);
    ShutDevice();
    // A device that failed without naming a reason must still fail the open.
    return error > 0 ? -error : (error < 0 ? error : ecDefault);
  }
  inputSize_ = InSize;
  outputSize_ = OutSize;
  PrepareDispatchBuffer();
  modemBits_ = 0;
  RefreshLineStatus();
  openedAt_ = ClockMs();
  BeginDispatching();
  return 0;
}

void TBaseDispatcher::ShutDevice() {
  if (deviceHandle_ >= 0) {
    DiscardOutput();
    DiscardInput();
    CloseDevice();
    // The handle may be reused for another device at once.
    deviceHandle_ = -1;
    ForgetDispatcherDevice(this);
  }
  // Inside a notification the buffers stay until the delivery returns, since handlers may still be
  // reading the ring.
  if (inNotify_)
    closePending_ = true;
  else
    ReleaseDispatchBuffers();
}

void TBaseDispatcher::ReleaseDispatchBuffers() {
  // The background service is stopped first so it cannot fill the ring while it is freed.
  if (dispatching_) EndDispatching();
  std::lock_guard lock(bufferLock_);
  outputBuffer_.reset();
  dispatchBuffer_.reset();
  bufferHead_ = 0;
  bufferTail_ = 0;
  bufferFull_ = false;
}

// ---- receiving

uint32_t TBaseDispatcher::RingCount() const {
  if (!dispatchBuffer_) return 0;
  // Equal indices mean empty or full, and bufferFull_ tells which. Example: head 100 and tail 8000
  // give 100 + 8192 - 8000 = 292.
  if (bufferHead_ == bufferTail_) return bufferFull_ ? DispatchBufferSize : 0;
  if (bufferHead_ > bufferTail_) return bufferHead_ - bufferTail_;
  return bufferHead_ + DispatchBufferSize - bufferTail_;
}

void TBaseDispatcher::LogDeviceRead(int32_t Count, const uint8_t* Data) {
  if (logActive_) AddLogEntry(letDispatch, lstReadCom, Count, Count ? Data : nullptr, Count);
}

bool TBaseDispatcher::FillDispatchBuffer() {
  std::lock_guard lock(bufferLock_);
  if (!dispatchBuffer_) return false;
  if (bufferFull_) return true;
  RefreshLineStatus();
  const uint32_t pending = lastDeviceStatus_.cbInQue;
  if (pending == 0) return false;

  uint32_t free, run;
  // free is all room for new bytes, run the part reachable without wrapping. Example: head 8000,
  // tail 100 give free 292 and run 192; with 500 pending, second is 100.
  if (bufferTail_ == bufferHead_) {
    free = DispatchBufferSize;
    run = DispatchBufferSize - bufferHead_;
  } else if (bufferTail_ < bufferHead_) {
    free = bufferTail_ + DispatchBufferSize - bufferHead_;
    run = DispatchBufferSize - bufferHead_;
  } else {
    free = run = bufferTail_ - bufferHead_;
  }
  const uint32_t wanted = std::min(free, pending);
  uint32_t second = run < wanted ? wanted - run : 0;

  // The device is asked for the whole contiguous run; it returns what it has.
  int32_t n = ReadDevice(dispatchBuffer_.get() + bufferHead_, run);
  if (n < 0) {
    // A failed read counts as no bytes, and the device's events are cleared.
    n = 0;
    ClearDeviceEvents(-1);
  }
  LogDeviceRead(n, dispatchBuffer_.get() + bufferHead_);
  bufferHead_ += n;
  unscanned_ += n;
  // A short first read means the device has nothing more, so the wrapped read is skipped.
  if (static_cast<uint32_t>(n) < run) second = 0;
  if (bufferHead_ == DispatchBufferSize) bufferHead_ = 0;
  // Equal indices after a read mean full; with no new bytes they still mean empty, so the mark is
  // left alone.
  if (n != 0) bufferFull_ = bufferHead_ == bufferTail_;

  if (second != 0) {
    // A second read only happens when the first reached the ring's end, so bufferHead_ is 0 here
    // and the read stops at the tail.
    int32_t m = ReadDevice(dispatchBuffer_.get() + bufferHead_, second);
    if (m < 0) {
      m = 0;
      ClearDeviceEvents(-1);
    }
    LogDeviceRead(m, dispatchBuffer_.get() + bufferHead_);
    bufferHead_ += m;
    unscanned_ += m;
    bufferFull_ = bufferHead_ == bufferTail_;
  }
  // True whenever input was pending, even if the reads returned nothing.
  return true;
}

int32_t TBaseDispatcher::PeekAt(void* Buffer, uint32_t Offset, uint32_t Count,
                                uint32_t* EndIndex) {
  std::lock_guard lock(bufferLock_);
  const uint32_t available = RingCount();
  // Comparing Count with available - Offset avoids overflowing Offset + Count.
  if (!dispatchBuffer_ || Offset > available || Count > available - Offset) return ecBufferIsEmpty;
  uint32_t start = bufferTail_ + Offset;
  if (start >= DispatchBufferSize) start -= DispatchBufferSize;
  uint32_t end = start + Count;
  auto* out = static_cast<uint8_t*>(Buffer);
  // An end exactly at the ring's size takes the other branch and yields end index 0. Example:
  // start 8000, Count 500 copies 192 bytes, then 308, ending at 308.
  if (end < DispatchBufferSize) {
    if (Count != 0) std::memcpy(out, dispatchBuffer_.get() + start, Count);
  } else {
    // Up to the end of the ring, then from its start.
    const uint32_t first = DispatchBufferSize - start;
    std::memcpy(out, dispatchBuffer_.get() + start, first);
    std::memcpy(out + first, dispatchBuffer_.get(), Count - first);
    end = Count - first;
  }
  if (EndIndex) *EndIndex = end;
  return static_cast<int32_t>(Count);
}

int32_t TBaseDispatcher::TakeBlock(void* Buffer, uint32_t Count) {
  int32_t result;
  {
    std::lock_guard lock(bufferLock_);
    // Provisional takes leave the bytes in the ring; takenNow_ moves on so a following take in the
    // same handler reads the next bytes.
    if (provisionalTakes_) {
      result = PeekAt(Buffer, takenNow_, Count);
      if (result > 0) takenNow_ += result;
    } else {
      uint32_t end = 0;
      result = PeekAt(Buffer, 0, Count, &end);
      if (result > 0) {
        // Taking for real moves the tail past the copied bytes, so the ring can no longer be full.
        bufferTail_ = end;
        bufferFull_ = false;
      }
    }
  }
  if (result > 0 && traceActive_) {
    std::lock_guard lock(stateLock_);
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    for (int32_t i = 0; i < result; ++i) RecordTraceByte(TraceReceive, bytes[i]);
  }
  return result;
}

uint32_t TBaseDispatcher::InputCount() {
  std::lock_guard lock(bufferLock_);
  const uint32_t count = RingCount();
  if (!provisionalTakes_) return count;
  // During provisional takes, bytes the current handler has already taken are not counted.
  return count > takenNow_ ? count - takenNow_ : 0;
}

int32_t TBaseDispatcher::DiscardInput() {
  std::lock_guard lock(bufferLock_);
  const int32_t result = FlushDevice(FlushInputQueue);
  if (provisionalTakes_) {
    // The whole content is consumed when the notification ends.
    takenMost_ = RingCount();
  } else {
    bufferTail_ = bufferHead_;
    takenNow_ = 0;
  }
  bufferFull_ = false;
  ResetDataMatches();
  return result;
}

// ---- sending

int32_t TBaseDispatcher::SendBlock(const void* Buffer, uint32_t Count) {
  if (Count == 0) return 0;
  int32_t result = 0;
  int32_t written;
  {
    std::lock_guard lock(outputLock_);
    lineErrors_ = static_cast<uint32_t>(ReadDeviceStatus(lastDeviceStatus_));
    const uint32_t used = lastDeviceStatus_.cbOutQue;
    // Example: outputSize_ 4096 with 4000 queued leaves 96; a block of 100 is refused with nothing
    // written, and a block of 96 sets outputFull_.
    const uint32_t space = outputSize_ > used ? outputSize_ - used : 0;
    if (Count > space) return ecOutputBufferTooSmall;
    if (Count == space) outputFull_ = true;
    // Where the driver does not toggle RTS for RS-485, the dispatcher raises it itself, which
    // needs uartBase_ to be known.
    if (halfDuplex485_ && !RtsToggledByDriver()) {
      if (uartBase_ == 0) return ecBaseAddressNotSet;
      SetRts(true);  // raised while the block goes out
    }
    written = WriteDevice(Buffer, Count);
    if (written <= 0) {
      // A failed write's magnitude is kept in written for the log entry, while the result becomes
      // ecPutBlockFail.
      written = -written;
      result = ecPutBlockFail;
      lineErrors_ = static_cast<uint32_t>(ReadDeviceStatus(lastDeviceStatus_));
    }
    outputSent_ = true;
  }
  if (logActive_ || traceActive_) {
    // A failure's magnitude is no count of bytes: never show more than the block.
    const uint32_t shown = std::min(static_cast<uint32_t>(written), Count);
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    std::lock_guard lock(stateLock_);
    AddLogEntry(letDispatch, lstWriteCom, written, shown ? bytes : nullptr, shown);
    if (traceActive_) {
      for (uint32_t i = 0; i < shown; ++i) RecordTraceByte(TraceTransmit, bytes[i]);
    }
  }
  return result;
}

uint32_t TBaseDispatcher::OutputCount() {
  std::lock_guard lock(outputLock_);
  RefreshLineStatus();
  return lastDeviceStatus_.cbOutQue;
}

uint32_t TBaseDispatcher::OutputSpace() {
  std::lock_guard lock(outputLock_);
  RefreshLineStatus();
  const uint32_t used = lastDeviceStatus_.cbOutQue;
  return outputSize_ > used ? outputSize_ - used : 0;
}

int32_t TBaseDispatcher::DiscardOutput() { return FlushDevice(FlushOutputQueue); }

void TBaseDispatcher::RefreshLineStatus() {
  // Only the five line error bits are taken, and they are OR-ed in, so errors collect across
  // refreshes rather than replacing earlier ones.
  lineErrors_ |= static_cast<uint32_t>(ReadDeviceStatus(lastDeviceStatus_)) & 0x1F;
}
