// A device dispatcher over an in-memory device, for the dispatcher's tests
// and the ports of the tests above it: the test puts received bytes into the
// device, reads what was written, and can make the device's operations fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/Dispatcher.h"

namespace kvn7test {

class TMemoryDispatcher : public TBaseDispatcher {
public:
  explicit TMemoryDispatcher(TCustomComPort* Owner = nullptr) : TBaseDispatcher(Owner) {}
  ~TMemoryDispatcher() override { ShutForDestruction(); }

  // Opens the device the way a socket device is opened.
  int32_t Open(uint32_t InSize = 4096, uint32_t OutSize = 4096) {
    return OpenSocketDevice(InSize, OutSize);
  }
  // Bytes arrive at the device.
  void Receive(const std::string& Bytes) { Input += Bytes; }
  // One service pass of a device serviced on its owner's thread: fill the
  // ring, run the checks until nothing fires or a close is pending, release
  // the buffers of a close that was pending.
  void ServicePass();

  // ---- the device
  std::string Input;          // bytes waiting to be read
  std::string Written;        // bytes written so far
  uint32_t Unsent = 0;        // output count the device reports
  int32_t ErrorWord = 0;      // returned by ReadDeviceStatus
  int32_t OpenResult = 7;     // device handle, or a negative error
  bool SetupResult = true;
  int32_t ReadFailure = 0;    // non-zero: reads fail with it
  int32_t WriteResult = 0;    // non-zero: writes return it instead of the count
  int32_t EscapeResult = 0;
  uint32_t ModemLines = 0;
  DCB DeviceSettings;
  int SettingsWrites = 0;
  std::vector<int32_t> Escapes;
  std::vector<int32_t> Flushes;
  std::vector<uint32_t> ReadSizes;  // Count of every ReadDevice call
  int Closes = 0;
  int Begins = 0;
  int Ends = 0;
  int ClearEvents = 0;

  int32_t EscapeDevice(int32_t Function) override;
  int32_t FlushDevice(int32_t Queue) override;
  int32_t ReadDeviceStatus(COMSTAT& Status) override;
  int32_t ClearDeviceEvents(int32_t Mask) override;
  int32_t ReadLineSettings(DCB& Settings) override;
  int32_t ReadDevice(void* Buffer, uint32_t Count) override;
  int32_t WriteLineSettings(const DCB& Settings) override;
  int32_t WriteDevice(const void* Buffer, uint32_t Count) override;
  bool WaitDeviceEvent(uint32_t& EventMask, void* Overlapped) override;
  bool SetupDevice(uint32_t InSize, uint32_t OutSize) override;
  void BeginDispatching() override;
  void EndDispatching() override;
  int32_t OpenDevice(const char* Name, uint32_t InSize, uint32_t OutSize) override;
  int32_t CloseDevice() override;
  int32_t PollDevice() override;
  uint32_t ReadModemLines() override { return ModemLines; }

  // False: RS-485 mode raises RTS itself, as where the driver does not.
  bool DriverRaisesRts = true;
  bool RtsToggledByDriver() const override { return DriverRaisesRts; }
};

}  // namespace kvn7test
