// The Winsock dispatcher and DeviceSocket's routing: several connections at
// once, socket numbers reused, servicing re-entered by a handler that pumps
// messages, and the dispatcher's own start and stop.
#include <gtest/gtest.h>

#include <utility>

#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/winsock/TestPeer.h"
#include "tests/support/winsock/WinsockFixture.h"
#include "winsock/WsDeviceSocket.h"

using namespace wstest;
using Events = std::vector<std::string>;

class WsDispatcher : public WinsockTest {};

TEST_F(WsDispatcher, NotificationsReachTheirOwnPort) {
  TTestListener serverA, serverB;
  TRecordingPort a(smClient, serverA.Port()), b(smClient, serverB.Port());
  a.Port.SetOpen(true);
  b.Port.SetOpen(true);
  TTestPeer peerA = serverA.Accept(), peerB = serverB.Accept();
  ASSERT_TRUE(PumpUntil([&] { return a.Count("connect") == 1 && b.Count("connect") == 1; }));

  peerB.Send("for b");
  peerA.Send("for a");
  ASSERT_TRUE(PumpUntil([&] { return a.Data == "for a" && b.Data == "for b"; }));
  peerA.Close();
  ASSERT_TRUE(PumpUntil([&] { return a.Port.PortState() == psClosed; }));
  // Anything of a's close that went to b was posted before b's next data.
  peerB.Send(" again");
  ASSERT_TRUE(PumpUntil([&] { return b.Data == "for b again"; }));
  EXPECT_EQ(b.Port.PortState(), psOpen);
  EXPECT_EQ(b.Events, Events({"opened", "connect"}));
}

TEST_F(WsDispatcher, AReusedSocketNumberBelongsToItsNewConnection) {
  const int port = kvn7test::FreeLoopbackPort();
  TRecordingPort server(smServer, port);
  server.Port.SetOpen(true);
  TTestPeer peer = ConnectPeer(port);
  peer.Send("seen");
  ASSERT_TRUE(PumpUntil([&] { return server.Data == "seen"; }));
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return server.Count("disconnect") == 1; }));

  // The peer's socket number is free now; the next socket may get it.
  TTestListener listener;
  TRecordingPort client(smClient, listener.Port());
  client.Port.SetOpen(true);
  TTestPeer clientPeer = listener.Accept();
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));
  clientPeer.Send("mine");
  ASSERT_TRUE(PumpUntil([&] { return client.Data == "mine"; }));
  EXPECT_TRUE(client.Carrier());
  EXPECT_FALSE(server.Carrier());
  EXPECT_EQ(server.Events, Events({"opened", "accept 127.0.0.1", "disconnect"}));
}

TEST_F(WsDispatcher, DataArrivingWhileAHandlerPumpsIsPickedUpLater) {
  TTestListener listener;
  TRecordingPort client(smClient, listener.Port());
  client.Port.SetOpen(true);
  TTestPeer peer = listener.Accept();
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));

  bool done = false;
  client.OnData = [&] {
    if (std::exchange(done, true)) return;  // the first arrival only
    peer.Send("second");
    PumpFor(100);  // the data notification arrives in here and is skipped
  };
  peer.Send("first ");
  ASSERT_TRUE(PumpUntil([&] { return client.Data == "first second"; }));
}

TEST_F(WsDispatcher, StartsOnceAndReportsSkippedDispatchInTheLog) {
  TTestListener listener;
  TRecordingPort client(smClient, listener.Port());
  client.Port.SetOpen(true);
  TWinsockDispatcher* dispatcher = client.Dispatcher();
  try {
    dispatcher->BeginDispatching();
    ADD_FAILURE() << "started twice";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Dispatcher already started");
  }
  EXPECT_TRUE(dispatcher->Dispatching());

  // A poll services without dispatching, and says so in the log.
  kvn7test::TempFolder folder;
  dispatcher->StartLog(1000);
  client.Port.ServiceNow();
  ASSERT_EQ(dispatcher->WriteLogFile(folder.File("poll.log"), false, false, true), 0);
  const std::string log = folder.Read("poll.log");
  EXPECT_NE(log.find("Error"), std::string::npos) << log;

  dispatcher->EndDispatching();
  dispatcher->EndDispatching();  // not started: nothing happens
  EXPECT_FALSE(dispatcher->Dispatching());
  EXPECT_EQ(dispatcher->DispatchWindow(), nullptr);
}

TEST_F(WsDispatcher, ConnectForAStrangeSocketDoesNothing) {
  TTestListener listener;
  TRecordingPort client(smClient, listener.Port());
  client.Port.SetOpen(true);
  TTestPeer peer = listener.Accept();
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));
  int connects = 0;
  DeviceSocket->OnConnect = [&](vcl::TObject*, wsock32::SOCKET) { ++connects; };

  DeviceSocket->NotifyConnect(12345);
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(client.Count("connect"), 1);
  // The same notification for the port's own socket reaches the port and the
  // event: the one above was looked at and found to belong to nobody.
  DeviceSocket->NotifyConnect(static_cast<wsock32::SOCKET>(client.Dispatcher()->DeviceHandle()));
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(client.Count("connect"), 2);
  DeviceSocket->OnConnect = nullptr;
}

TEST_F(WsDispatcher, ClosingAGoneConnectionReturnsMinusOne) {
  TCustomWinsockPort port(nullptr);
  TWinsockDispatcher dispatcher(&port);
  EXPECT_EQ(dispatcher.CloseDevice(), -1);
}
