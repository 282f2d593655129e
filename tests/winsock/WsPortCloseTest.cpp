// Closing a Winsock port: from inside its own notification (finished by
// WM_CLOSE_PENDING, with a reopen in between), and with the trace and the
// dispatch log on, which closing writes to their files.
#include <gtest/gtest.h>

#include <utility>

#include "tests/support/TempFolder.h"
#include "tests/support/winsock/TestPeer.h"
#include "tests/support/winsock/WinsockFixture.h"

using namespace wstest;
using Events = std::vector<std::string>;

class WsPortClose : public WinsockTest {
protected:
  // Opens the client and waits until the server has its peer and the
  // client knows it is connected.
  TTestPeer Connect(TTestListener& server, TRecordingPort& client) {
    client.Port.SetOpen(true);
    TTestPeer peer = server.Accept();
    EXPECT_TRUE(peer.Valid());
    EXPECT_TRUE(PumpUntil([&] { return client.Count("connect") >= 1; }));
    client.Events.clear();
    return peer;
  }
};

TEST_F(WsPortClose, CloseInsideANotificationFinishesLater) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  TTestPeer peer = Connect(server, client);

  bool openInside = true;
  TPortState stateInside = psOpen;
  client.OnData = [&] {
    client.Port.SetOpen(false);
    openInside = client.Port.Open();
    stateInside = client.Port.PortState();
  };
  peer.Send("bye");
  ASSERT_TRUE(PumpUntil([&] { return client.Port.PortState() == psClosed; }));
  EXPECT_FALSE(openInside);
  EXPECT_EQ(stateInside, psClosing);
  EXPECT_EQ(client.Data, "bye");
  EXPECT_EQ(client.Events, Events({"closed", "disconnect"}));
  EXPECT_EQ(client.Dispatcher(), nullptr);
  EXPECT_TRUE(peer.WaitClosed());
}

TEST_F(WsPortClose, ServerCloseWhileAHandlerPumpsWaitsForTheDelivery) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  TTestPeer peer = Connect(server, client);

  TPortState stateInside = psOpen;
  bool done = false;
  client.OnData = [&] {
    if (std::exchange(done, true)) return;  // the first arrival only
    peer.Close();
    // The close notification and the port's self-close arrive in here,
    // while this delivery is still running.
    PumpUntil([&] { return client.Port.PortState() != psOpen; }, 1000);
    stateInside = client.Port.PortState();
  };
  peer.Send("last");
  ASSERT_TRUE(PumpUntil([&] { return client.Port.PortState() == psClosed; }));
  EXPECT_EQ(stateInside, psClosing);
  EXPECT_EQ(client.Data, "last");
  EXPECT_EQ(client.Events, Events({"closed", "disconnect"}));
}

TEST_F(WsPortClose, OpenAgainBeforeTheCloseCompletesReopens) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  TTestPeer first = Connect(server, client);

  TPortState stateAfterReopenRequest = psOpen;
  bool done = false;
  client.OnData = [&] {
    if (std::exchange(done, true)) return;  // the first arrival only
    client.Port.SetOpen(false);
    client.Port.SetOpen(true);
    stateAfterReopenRequest = client.Port.PortState();
  };
  first.Send("again");
  ASSERT_TRUE(PumpUntil([&] { return client.Count("opened") == 1; }));
  TTestPeer second = server.Accept();
  ASSERT_TRUE(second.Valid());
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));
  EXPECT_EQ(stateAfterReopenRequest, psClosing);
  EXPECT_EQ(client.Events, Events({"closed", "disconnect", "opened", "connect"}));
  EXPECT_TRUE(client.Port.Open());

  second.Send("still here");
  ASSERT_TRUE(PumpUntil([&] { return client.Data == "againstill here"; }));
}

TEST_F(WsPortClose, ClosingWritesTraceAndLogOfTheTraffic) {
  kvn7test::TempFolder folder;
  TTestListener server;
  TRecordingPort client(smClient, server.Port(), true);
  client.Port.SetTraceName(folder.File("COMM.TRC"));
  client.Port.SetLogName(folder.File("COMM.LOG"));
  client.Port.SetTracing(tlOn);
  client.Port.SetLogging(tlOn);
  TTestPeer peer = Connect(server, client);

  peer.Send("\xFF\xFD\x01" "220 ready\r\n");  // IAC DO ECHO, then a reply line
  ASSERT_TRUE(PumpUntil([&] { return client.Data == "220 ready\r\n"; }));
  client.Port.SendString("QUIT\r\n");
  client.Port.SetOpen(false);

  EXPECT_EQ(client.Port.Tracing(), tlOff);
  EXPECT_EQ(client.Port.Logging(), tlOff);
  EXPECT_EQ(folder.Read("COMM.TRC"),
            "Receive: \r\n220[20]ready[0D][0A]\r\n\r\nTransmit: \r\nQUIT[0D][0A]");

  const std::string log = folder.Read("COMM.LOG");
  auto at = [&log](const std::string& text) { return log.find(text); };
  // The negotiation and its answer, the bytes read, the avail
  // notification, and the bytes written, in that order.
  ASSERT_NE(at("Recv DO"), std::string::npos) << log;
  EXPECT_LT(at("Recv DO"), at("Sent WON'T"));
  EXPECT_LT(at("Sent WON'T"), at("ReadCom"));
  EXPECT_NE(at("220[20]ready[0D][0A]"), std::string::npos) << log;
  EXPECT_LT(at("ReadCom"), at("Trigger   Avail"));
  EXPECT_LT(at("Trigger   Avail"), at("WriteCom"));
  EXPECT_NE(at("QUIT[0D][0A]"), std::string::npos) << log;
}

TEST_F(WsPortClose, TriggerEventsTellTheDispatcherWhileOpen) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  client.Port.SetOpen(true);
  EXPECT_TRUE(client.Dispatcher()->PortHandlerWanted());
  client.Port.SetOnDataAvailable(nullptr);
  EXPECT_FALSE(client.Dispatcher()->PortHandlerWanted());
  client.Port.SetOnDataAvailable([](vcl::TObject*, uint16_t) {});
  EXPECT_TRUE(client.Dispatcher()->PortHandlerWanted());
}
