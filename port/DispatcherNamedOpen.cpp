// TBaseDispatcher: opening a device by its name (a serial line).
#include "errors/ErrorCodes.h"
#include "platform/win/Windows.h"
#include "port/Dispatcher.h"

namespace {

// The open's result for a failed step: the platform's error, negated.
int32_t PlatformFailure() {
  // The platform error is read before ShutDevice runs, so the shutdown's calls cannot replace it.
  const auto error = static_cast<int32_t>(win::GetLastError());
  // A step that failed without saying why must still fail the open.
  return error > 0 ? -error : ecDefault;
}

}  // namespace

int32_t TBaseDispatcher::OpenNamedDevice(const char* Name, uint32_t Baud, uint8_t Parity,
                                         uint16_t DataBits, uint16_t StopBits, uint32_t InSize,
                                         uint32_t OutSize, uint32_t LineOptions) {
  ringSeen_ = false;
  inNotify_ = false;
  sweepNeeded_ = false;

  deviceHandle_ = OpenDevice(Name, InSize, OutSize);
  if (deviceHandle_ < 0) {
    // Out of memory is passed through as is. Any other failed open reports the platform error, and
    // the partial open is shut.
    const int32_t result = deviceHandle_ == ecOutOfMemory ? ecOutOfMemory : PlatformFailure();
    ShutDevice();
    return result;
  }
  if (!SetupDevice(InSize, OutSize)) {
    const int32_t result = PlatformFailure();
    ShutDevice();
    return result;
  }

  PrepareDispatchBuffer();
  {
    std::lock_guard lock(outputLock_);
    // The output thread reads the ring under this lock.
    outputBuffer_ = std::make_unique<uint8_t[]>(OutSize);  // zero-filled
    outputHead_ = 0;
    outputTail_ = 0;
    outputFull_ = false;
  }
  inputSize_ = InSize;
  outputSize_ = OutSize;
  dispatchWindow_ = nullptr;
  halfDuplex485_ = false;
  uartBase_ = 0;

  ReadLineSettings(lineSettings_);
  // Lines under flow control are not driven here; the others get their level from the option bits.
  dtrByFlow_ = LineOptions & LineDtrByFlow;
  if (!dtrByFlow_) SetDtr(LineOptions & LineDtr);
  rtsByFlow_ = LineOptions & LineRtsByFlow;
  if (!rtsByFlow_) SetRts(LineOptions & LineRts);

  ClearAllTriggers();
  ResetStatusHits();
  modemBits_ = 0;
  // Mask 0xF0 keeps the line states and drops any change bits, so opening reports no line changes.
  ReadModemBits(0xF0);
  // Gives the DrainOutput that SetLineParams may run a nonzero rate to time its wait.
  currentBaud_ = 115200;

  const int32_t result = SetLineParams(Baud, Parity, DataBits, StopBits);
  // A rejected line setting closes the device again.
  if (result < 0) {
    ShutDevice();
    return result;
  }
  RefreshLineStatus();
  DiscardTrace();
  DiscardLog();
  openedAt_ = ClockMs();
  // Dispatching starts only once every step above has succeeded.
  BeginDispatching();
  return 0;
}
