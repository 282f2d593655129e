// TBaseDispatcher: opening a device by its name (a serial line).
#include "errors/ErrorCodes.h"
#include "platform/win/Windows.h"
#include "port/Dispatcher.h"

namespace {

// The open's result for a failed step: the platform's error, negated.
int32_t PlatformFailure() {
  const auto error = static_cast<int32_t>(win::GetLastError());
  // A step that failed without saying why must still fail the open.
  return error > 0 ? -error : ecDefault;
}

}  // namespace

int32_t TBaseDispatcher::OpenNamedDevice(const char* Name, uint32_t Baud, uint8_t Parity,
                                         uint16_t DataBits, uint16_t StopBits, uint32_t InSize,
                                         uint32_t OutSize, uint32_t LineOptions) {
  RingSeen = false;
  InNotify = false;
  SweepNeeded = false;

  DeviceHandle = OpenDevice(Name, InSize, OutSize);
  if (DeviceHandle < 0) {
    const int32_t result = DeviceHandle == ecOutOfMemory ? ecOutOfMemory : PlatformFailure();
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
    std::lock_guard lock(OutputLock);
    OutputBuffer = std::make_unique<uint8_t[]>(OutSize);  // zero-filled
    OutputHead = 0;
    OutputTail = 0;
    OutputFull = false;
  }
  InputSize = InSize;
  OutputSize = OutSize;
  DispatchWindow = nullptr;
  HalfDuplex485 = false;
  UartBase = 0;

  ReadLineSettings(LineSettings);
  DtrByFlow = LineOptions & LineDtrByFlow;
  if (!DtrByFlow) SetDtr(LineOptions & LineDtr);
  RtsByFlow = LineOptions & LineRtsByFlow;
  if (!RtsByFlow) SetRts(LineOptions & LineRts);

  ClearAllTriggers();
  ResetStatusHits();
  ModemBits = 0;
  ReadModemBits(0xF0);
  CurrentBaud = 115200;

  const int32_t result = SetLineParams(Baud, Parity, DataBits, StopBits);
  if (result < 0) {
    ShutDevice();
    return result;
  }
  RefreshLineStatus();
  DiscardTrace();
  DiscardLog();
  OpenedAt = ClockMs();
  BeginDispatching();
  return 0;
}
