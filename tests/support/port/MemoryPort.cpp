// A comm port over the in-memory device.
#include "tests/support/port/MemoryPort.h"

using kvn7test::TMemoryDispatcher;

TMemoryPort::TMemoryPort(vcl::TComponent* Owner) : TCustomComPort(Owner) {
  SetComNumber(1);
  SetOpenOnDemand(false);
}

std::unique_ptr<TBaseDispatcher> TMemoryPort::CreateDispatcher() {
  return std::make_unique<TMemoryDispatcher>(this);
}

// The device is opened with the port's own buffer sizes, as a socket device would be.
int32_t TMemoryPort::StartDevice() { return Device()->Open(InputBufferSize(), OutputBufferSize()); }

// The cast is unchecked; it holds because CreateDispatcher made a TMemoryDispatcher.
TMemoryDispatcher* TMemoryPort::Device() { return static_cast<TMemoryDispatcher*>(Dispatcher()); }

void TMemoryPort::Feed(const std::string& Bytes) {
  Device()->Receive(Bytes);
  Service();
}
