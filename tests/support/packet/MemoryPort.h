#pragma once
// A comm port over an in-memory device, for driving data packets through
// the real dispatcher: Feed puts bytes into the device and services the
// port once, as a device notification would.

#include <cstdint>
#include <memory>
#include <string>

#include "port/ComPort.h"
#include "port/Dispatcher.h"

class TMemoryDispatcher : public TBaseDispatcher {
public:
  explicit TMemoryDispatcher(TCustomComPort* Owner) : TBaseDispatcher(Owner) {}
  ~TMemoryDispatcher() override { ShutForDestruction(); }

  // Bytes the device holds for reading, and bytes written to it.
  std::string Incoming;
  std::string Written;

  int32_t EscapeDevice(int32_t) override { return 0; }
  int32_t FlushDevice(int32_t Queue) override;
  int32_t ReadDeviceStatus(COMSTAT& Status) override;
  int32_t ClearDeviceEvents(int32_t) override { return 0; }
  int32_t ReadLineSettings(DCB&) override { return 0; }
  int32_t ReadDevice(void* Buffer, uint32_t Count) override;
  int32_t WriteLineSettings(const DCB&) override { return 0; }
  int32_t WriteDevice(const void* Buffer, uint32_t Count) override;
  bool WaitDeviceEvent(uint32_t&, void*) override { return false; }
  bool SetupDevice(uint32_t, uint32_t) override { return true; }
  void BeginDispatching() override { Dispatching = true; }
  void EndDispatching() override { Dispatching = false; }
  int32_t OpenDevice(const char*, uint32_t, uint32_t) override { return 1; }
  int32_t CloseDevice() override { return 0; }
  // One service pass: device input into the ring, then the trigger checks
  // until nothing fires. Like a socket device, a pass started from inside a
  // notification (a handler pumping messages) only moves the input.
  int32_t PollDevice() override;
};

class TMemoryPort : public TCustomComPort {
public:
  explicit TMemoryPort(vcl::TComponent* Owner);

  // Appends bytes to the device and services the port.
  void Feed(const std::string& Bytes);
  // Services the port (timer triggers are checked here too).
  void Service() { ServiceNow(); }
  TMemoryDispatcher* Device();

protected:
  std::unique_ptr<TBaseDispatcher> CreateDispatcher() override;
  int32_t StartDevice() override;
  void CheckPortNumber() override {}
};
