// A client port on real loopback connections: connecting, receiving through
// OnDataAvailable, sending, and the ways a connection ends.
#include <gtest/gtest.h>

#include "tests/support/winsock/TestPeer.h"
#include "tests/support/winsock/WinsockFixture.h"

using namespace wstest;
using Events = std::vector<std::string>;

class WsPortClient : public WinsockTest {};

TEST_F(WsPortClient, ConnectsReceivesAndSends) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  client.Port.SetOpen(true);
  // The open returns while the connection is still being made.
  EXPECT_EQ(client.Port.PortState(), psOpen);
  EXPECT_EQ(client.Events, Events({"opened"}));

  TTestPeer peer = server.Accept();
  ASSERT_TRUE(peer.Valid());
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));
  EXPECT_TRUE(client.Carrier());

  peer.Send("220 hello\r\n");
  ASSERT_TRUE(PumpUntil([&] { return client.Data.size() == 11; }));
  EXPECT_EQ(client.Data, "220 hello\r\n");

  client.Port.SendString("USER me\r\n");
  EXPECT_EQ(peer.ReceiveAtLeast(9), "USER me\r\n");
  EXPECT_TRUE(Shown.empty());
}
