// A server port on real loopback connections: one peer at a time, chosen
// through OnSocketAccept.
#include <gtest/gtest.h>

#include "tests/support/FreePort.h"
#include "tests/support/winsock/TestPeer.h"
#include "tests/support/winsock/WinsockFixture.h"
#include "winsock/WsLibrary.h"
#include "winsock/WsSocket.h"

using namespace wstest;
using Events = std::vector<std::string>;

class WsPortServer : public WinsockTest {
protected:
  // A server port listening on a free loopback port.
  void Listen(TRecordingPort& server) {
    server.Port.SetOpen(true);
    ASSERT_EQ(server.Port.PortState(), psOpen);
  }
};

TEST_F(WsPortServer, RefusesAcceptsKeepsOnePeerAndTakesTheNext) {
  const int port = kvn7test::FreeLoopbackPort();
  TRecordingPort server(smServer, port);
  EXPECT_EQ(server.Port.ServerAddress(), "");  // not needed to listen
  Listen(server);

  // Refused through OnSocketAccept: closed at once, the port keeps listening.
  server.Accept = false;
  TTestPeer refused = ConnectPeer(port);
  ASSERT_TRUE(refused.Valid());
  ASSERT_TRUE(PumpUntil([&] { return server.Count("refuse") == 1; }));
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_FALSE(server.Carrier());
  EXPECT_EQ(server.Dispatcher()->RemoteAddr().sin_addr.s_addr, 0u);

  server.Accept = true;
  TTestPeer first = ConnectPeer(port);
  ASSERT_TRUE(PumpUntil([&] { return server.Count("accept 127.0.0.1") == 1; }));
  EXPECT_TRUE(server.Carrier());

  // A second peer while one is connected: accepted and closed, unheard of.
  TTestPeer second = ConnectPeer(port);
  ASSERT_TRUE(second.Valid());
  PumpUntil([&] {
    second.Poll();
    return second.Ended();
  });
  EXPECT_TRUE(second.Ended());

  first.Send("from the first");
  ASSERT_TRUE(PumpUntil([&] { return server.Data == "from the first"; }));
  server.Port.SendString("to the first");
  EXPECT_EQ(first.ReceiveAtLeast(12), "to the first");

  // The first leaves; the port goes on listening and takes the next peer.
  first.Close();
  ASSERT_TRUE(PumpUntil([&] { return server.Count("disconnect") == 1; }));
  EXPECT_FALSE(server.Carrier());
  EXPECT_EQ(server.Port.PortState(), psOpen);
  TTestPeer next = ConnectPeer(port);
  ASSERT_TRUE(PumpUntil([&] { return server.Count("accept 127.0.0.1") == 2; }));
  next.Send("next");
  ASSERT_TRUE(PumpUntil([&] { return server.Data == "from the firstnext"; }));

  EXPECT_EQ(server.Events, Events({"opened", "refuse", "accept 127.0.0.1", "disconnect",
                                   "accept 127.0.0.1"}));
  EXPECT_TRUE(Shown.empty());
}

TEST_F(WsPortServer, PeerResetIsADisconnectAndAnError) {
  const int port = kvn7test::FreeLoopbackPort();
  TRecordingPort server(smServer, port);
  Listen(server);
  TTestPeer peer = ConnectPeer(port);
  ASSERT_TRUE(PumpUntil([&] { return server.Count("accept 127.0.0.1") == 1; }));

  peer.Reset();
  ASSERT_TRUE(PumpUntil([&] { return server.Count("error 10054") == 1; }));
  // Whatever the reset still had to tell was posted before the news of a
  // later connection, which comes through the same socket window.
  const int otherPort = kvn7test::FreeLoopbackPort();
  TRecordingPort other(smServer, otherPort);
  Listen(other);
  TTestPeer otherPeer = ConnectPeer(otherPort);
  ASSERT_TRUE(PumpUntil([&] { return other.Count("accept 127.0.0.1") == 1; }));
  EXPECT_EQ(server.Port.PortState(), psOpen);
  EXPECT_EQ(server.Events, Events({"opened", "accept 127.0.0.1", "disconnect", "error 10054"}));
  EXPECT_FALSE(server.Carrier());

  // The reset peer is gone as a closed one is: the port takes the next.
  TTestPeer next = ConnectPeer(port);
  ASSERT_TRUE(PumpUntil([&] { return server.Count("accept 127.0.0.1") == 2; }));
  EXPECT_TRUE(server.Carrier());
  next.Send("after the reset");
  ASSERT_TRUE(PumpUntil([&] { return server.Data == "after the reset"; }));

  // Closing the port tells of the disconnect once more.
  server.Port.SetOpen(false);
  EXPECT_EQ(server.Events.back(), "disconnect");
}

TEST_F(WsPortServer, APortInUseFailsTheOpenWithTheLibrarysError) {
  const int port = kvn7test::FreeLoopbackPort();
  TRecordingPort first(smServer, port), second(smServer, port);
  Listen(first);
  try {
    second.Port.SetOpen(true);
    ADD_FAILURE() << "two listeners on one port";
  } catch (const ESocketException& e) {
    EXPECT_EQ(e.ErrorCode, 10048);  // address in use
  }
  EXPECT_EQ(second.Port.PortState(), psClosed);
  EXPECT_EQ(second.Dispatcher(), nullptr);
  EXPECT_EQ(first.Port.PortState(), psOpen);
}

TEST_F(WsPortServer, AnUnusableSocketLibraryFailsTheOpen) {
  // The device socket starts on a library that lacks a function.
  StopWinsockDevice();
  UnloadSocketLibrary();
  win::ModuleExports exports = wsock32::Exports();
  exports.erase("gethostbyname");
  win::RegisterModule("WSOCK32", exports);
  StartWinsockDevice();

  TRecordingPort server(smServer, kvn7test::FreeLoopbackPort());
  try {
    server.Port.SetOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const ESocketException& e) {
    EXPECT_EQ(e.ErrorCode, 9002);
    EXPECT_EQ(e.Message(), "Winsock not initialized - Error loading Winsock DLL");
  }
  EXPECT_EQ(server.Port.PortState(), psClosed);
}
