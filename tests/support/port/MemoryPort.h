#pragma once
// A comm port over the in-memory device, for driving what stands on a port
// (data packets) through the real dispatcher: Feed puts bytes into the
// device and services the port once, as a device notification would.

#include <memory>
#include <string>

#include "port/ComPort.h"
#include "tests/support/port/MemoryDispatcher.h"

class TMemoryPort : public TCustomComPort {
public:
  explicit TMemoryPort(vcl::TComponent* Owner);

  // Appends bytes to the device and services the port.
  void Feed(const std::string& Bytes);
  // Services the port (timer triggers are checked here too).
  void Service() { ServiceNow(); }
  kvn7test::TMemoryDispatcher* Device();

protected:
  std::unique_ptr<TBaseDispatcher> CreateDispatcher() override;
  int32_t StartDevice() override;
};
