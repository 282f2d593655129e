// What the transport tests share: the stack started, and ports that record their events.
#include "tests/support/winsock/WinsockFixture.h"

#include <algorithm>

#include "errors/Startup.h"
#include "platform/vcl/Application.h"
#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"
#include "port/DispatcherList.h"
#include "port/TickClock.h"
#include "winsock/WsDeviceSocket.h"
#include "winsock/WsLibrary.h"

namespace wstest {

// Starts the process-wide pieces each transport test relies on, error texts first and the tick
// clock last, then routes every exception the application is asked to show into Shown, so a test
// can check its message.
void WinsockTest::SetUp() {
  StartCommErrors();
  wsock32::RegisterModule();
  StartWinsockDevice();
  StartDispatcherList();
  StartTickClock();
  vcl::Application->OnException = [this](vcl::TObject*, const std::exception& E) {
    Shown.push_back(E.what());
  };
}

// Undoes SetUp in the reverse order of starting, after unloading the socket library once the
// device is stopped.
void WinsockTest::TearDown() {
  // The handler captures this, so it is cleared first; otherwise an exception raised during
  // shutdown would write into this fixture's Shown.
  vcl::Application->OnException = nullptr;
  StopTickClock();
  StopDispatcherList();
  StopWinsockDevice();
  UnloadSocketLibrary();
  StopCommErrors();
}

TRecordingPort::TRecordingPort(TWsMode Mode, int PortNumber, bool Telnet) {
  Port.SetDeviceLayer(DeviceLayerWinsock);
  Port.SetSocketMode(Mode);
  // Only a client needs an address; a server listens on PortNumber.
  if (Mode == smClient) Port.SetServerAddress("127.0.0.1");
  Port.SetWsPort(std::to_string(PortNumber));
  Port.SetUseTelnet(Telnet);
  // Every handler appends one event name, so Events keeps the order in which the port raised them.
  Port.OnPortOpened = [this](vcl::TObject*) { Events.push_back("opened"); };
  Port.OnPortClosed = [this](vcl::TObject*) { Events.push_back("closed"); };
  Port.OnSocketConnect = [this](vcl::TObject*) { Events.push_back("connect"); };
  Port.OnSocketDisconnect = [this](vcl::TObject*) { Events.push_back("disconnect"); };
  Port.OnSocketError = [this](vcl::TObject*, int32_t Code) {
    Events.push_back("error " + std::to_string(Code));
  };
  Port.OnSocketAccept = [this](vcl::TObject*, uint32_t Addr, bool& Keep) {
    // Accept is read at each request, so a test can change the answer between one peer and the
    // next.
    Keep = Accept;
    const auto* b = reinterpret_cast<const unsigned char*>(&Addr);
    Events.push_back(Keep ? "accept " + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                std::to_string(b[2]) + "." + std::to_string(b[3])
                          : "refuse");
  };
  Port.SetOnDataAvailable([this](vcl::TObject*, uint16_t Count) {
    std::string bytes(Count, '\0');
    // Data grows only when TakeBlock hands over all Count bytes; OnData runs either way, after the
    // take.
    if (Port.Dispatcher()->TakeBlock(bytes.data(), Count) == Count) Data += bytes;
    if (OnData) OnData();
  });
}

TWinsockDispatcher* TRecordingPort::Dispatcher() {
  // A closed port would open on demand.
  if (Port.PortState() == psClosed) return nullptr;
  // The cast relies on the constructor having put the port on the Winsock layer.
  return static_cast<TWinsockDispatcher*>(Port.Dispatcher());
}

bool TRecordingPort::Carrier() {
  TWinsockDispatcher* dispatcher = Dispatcher();
  // False while closed; otherwise true when msDCD is among the modem bits read under the 0xFF
  // mask.
  return dispatcher && (dispatcher->ReadModemBits(0xFF) & msDCD) != 0;
}

int TRecordingPort::Count(const std::string& Event) const {
  // Counts exact matches only, so "error" does not match "error 10061"; 0 when the event never
  // happened.
  return static_cast<int>(std::count(Events.begin(), Events.end(), Event));
}

}  // namespace wstest
