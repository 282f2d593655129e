// The reply-line packet on a real Winsock client port, against a loopback
// server whose bytes arrive as the network delivers them.

#include <functional>
#include <memory>

#include "errors/Startup.h"
#include "packet/DataPacket.h"
#include "platform/vcl/Application.h"
#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"
#include "port/DispatcherList.h"
#include "port/TickClock.h"
#include "tests/support/MessagePump.h"
#include "tests/support/packet/LoopbackServer.h"
#include "winsock/WsDispatcher.h"
#include "winsock/WsLibrary.h"
#include "winsock/WsPort.h"

#include <gtest/gtest.h>

namespace {

using kvn7test::PumpUntil;

using Lines = std::vector<std::string>;

// Each test starts with a client port connected to the loopback server and the reply packet
// already enabled by the connect handler. Got collects the delivered lines in arrival order, and
// Shown collects exception texts.
class LoopbackPacketTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Setup starts these services in this order, and TearDown stops them in the reverse order.
    StartCommErrors();
    wsock32::RegisterModule();
    StartWinsockDevice();
    StartDispatcherList();
    StartTickClock();
    StartPacketManagerList();
    // Exceptions reported through the application's OnException are recorded in Shown rather than
    // lost, so each test can check that none occurred.
    vcl::Application->OnException = [this](vcl::TObject*, const std::exception& E) {
      Shown.push_back(E.what());
    };
    // A zero port stops the setup before any connection is attempted.
    ASSERT_NE(Server.Port(), 0);
    Port = std::make_unique<TCustomWinsockPort>(nullptr);
    Port->SetDeviceLayer(DeviceLayerWinsock);
    Port->SetSocketMode(smClient);
    Port->SetServerAddress("127.0.0.1");
    Port->SetWsPort(std::to_string(Server.Port()));
    // The port opens only when SetOpen(true) is called below.
    Port->SetOpenOnDemand(false);

    // Set up as the FTP client does: armed once the connection is up.
    Reply = std::make_unique<TDataPacket>(nullptr);
    // The packet starts on any byte and ends at "\r\n". For example, "220 Serv" then "ice ready\r"
    // then "\n" make the single line "220 Service ready\r\n".
    Reply->SetStartCond(scAnyData);
    Reply->SetEndString("\r\n");
    Reply->SetEndCond({ecString});
    Reply->SetTimeOut(0);
    Reply->SetComPort(Port.get());
    Reply->OnStringPacket = [this](vcl::TObject*, const std::string& Line) { Got.push_back(Line); };
    // Only the connect handler enables the packet. Setup therefore pumps messages until Enabled()
    // is true, after the server has accepted.
    Port->OnSocketConnect = [this](vcl::TObject*) { Reply->SetEnabled(true); };
    Port->OnSocketDisconnect = [this](vcl::TObject*) { Reply->SetEnabled(false); };

    // The order matters: open the client, let the server accept, then pump until the connect event
    // has enabled the packet.
    Port->SetOpen(true);
    ASSERT_TRUE(Server.Accept());
    ASSERT_TRUE(PumpUntil([this] { return Reply->Enabled(); }));
  }

  // Teardown stops the services in the reverse order of SetUp and clears the exception hook so
  // later tests see no stale handler.
  void TearDown() override {
    Port.reset();  // its close disables the packet, which outlives it
    Reply.reset();
    vcl::Application->OnException = nullptr;
    StopPacketManagerList();
    StopTickClock();
    StopDispatcherList();
    StopWinsockDevice();
    UnloadSocketLibrary();
    StopCommErrors();
  }

  TLoopbackServer Server;
  std::unique_ptr<TCustomWinsockPort> Port;
  std::unique_ptr<TDataPacket> Reply;
  Lines Got;
  std::vector<std::string> Shown;
};

}  // namespace

// The first line arrives in three sends with pauses between them. Nothing may be delivered before
// its line feed. The last send completes that line and carries two more lines.
TEST_F(LoopbackPacketTest, RepliesInPiecesAndTogether) {
  ASSERT_TRUE(Server.Send("220 Serv"));
  // The predicate is never true, so this only pumps messages until the limit runs out, giving the
  // partial bytes time to arrive and be scanned.
  PumpUntil([] { return false; }, 100);
  ASSERT_TRUE(Server.Send("ice ready\r"));
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(Got.empty());
  ASSERT_TRUE(Server.Send("\n230-Welcome\r\n230 Logged in\r\n"));
  ASSERT_TRUE(PumpUntil([this] { return Got.size() == 3; }));
  EXPECT_EQ(Got, (Lines{"220 Service ready\r\n", "230-Welcome\r\n", "230 Logged in\r\n"}));
  EXPECT_TRUE(Shown.empty());
}

// The handler pumps messages itself while more bytes arrive. The pumped flag makes only the first
// call do so, so nested deliveries just record their line.
TEST_F(LoopbackPacketTest, HandlerPumpingMessagesWhileRepliesArriveLosesNoByte) {
  bool pumped = false;
  Reply->OnStringPacket = [&](vcl::TObject*, const std::string& Line) {
    Got.push_back(Line);
    if (pumped) return;
    pumped = true;
    // The rest arrives while the handler handles the thread's messages.
    EXPECT_TRUE(Server.Send("rest of two\r\n250 th"));
    // Data notifications for the new bytes may be handled inside this pump, that is, within the
    // handler that is still running.
    PumpUntil([] { return false; }, 150);
    EXPECT_TRUE(Server.Send("ree\r\n"));
    PumpUntil([] { return false; }, 150);
  };
  ASSERT_TRUE(Server.Send("150 one\r\n226 two and "));
  ASSERT_TRUE(PumpUntil([this] { return Got.size() == 3; }));
  // Trace: "150 one\r\n" is delivered and "226 two and " is held. Then "rest of two\r\n250 th"
  // completes line two, and "ree\r\n" completes line three.
  EXPECT_EQ(Got, (Lines{"150 one\r\n", "226 two and rest of two\r\n", "250 three\r\n"}));
  EXPECT_TRUE(Shown.empty());
}

// Closing the port disables the packet and detaches its manager. Reopening needs a new accept,
// after which the connect handler enables the packet again.
TEST_F(LoopbackPacketTest, PacketWatchesTheNextConnectionAfterAClose) {
  ASSERT_TRUE(Server.Send("221 Bye\r\n"));
  ASSERT_TRUE(PumpUntil([this] { return Got.size() == 1; }));
  Port->SetOpen(false);
  EXPECT_FALSE(Reply->Enabled());  // the disconnect handler disabled it
  // After the close, the manager that the list keeps for this port is no longer attached to it.
  EXPECT_FALSE(PacketManagerList->GetPortManager(Port.get())->Attached());

  Port->SetOpen(true);
  ASSERT_TRUE(Server.Accept());
  ASSERT_TRUE(PumpUntil([this] { return Reply->Enabled(); }));
  ASSERT_TRUE(Server.Send("220 Again\r\n"));
  ASSERT_TRUE(PumpUntil([this] { return Got.size() == 2; }));
  EXPECT_EQ(Got.back(), "220 Again\r\n");
}
