// A client port on real loopback connections: connecting, receiving through
// OnDataAvailable, sending, and the ways a connection ends.
#include <gtest/gtest.h>

#include "tests/support/winsock/TestPeer.h"
#include "winsock/WsDeviceSocket.h"
#include "winsock/WsSocket.h"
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
  // The connection completes asynchronously, so Carrier is checked only after the connect event
  // has been pumped in.
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));
  EXPECT_TRUE(client.Carrier());

  peer.Send("220 hello\r\n");
  // 11 is the length of the line sent, including CR and LF. The text is compared separately so
  // that a mismatch shows both strings.
  ASSERT_TRUE(PumpUntil([&] { return client.Data.size() == 11; }));
  EXPECT_EQ(client.Data, "220 hello\r\n");

  client.Port.SendString("USER me\r\n");
  EXPECT_EQ(peer.ReceiveAtLeast(9), "USER me\r\n");
  EXPECT_TRUE(Shown.empty());
}

TEST_F(WsPortClient, OutputWrittenBeforeTheConnectionIsReportedAndSentOnceConnected) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  client.Port.SetOpen(true);
  // The connect notification has not come yet, so the write does not raise. Instead the port
  // reports error 10038 through its events, and the bytes are held for later.
  client.Port.SendString("USER me\r\n");  // the connection is still being made
  EXPECT_EQ(client.Events, Events({"opened", "error 10038"}));

  TTestPeer peer = server.Accept();
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));
  client.Port.ServiceNow();  // a status check pushes the waiting bytes
  EXPECT_EQ(peer.ReceiveAtLeast(9), "USER me\r\n");
  EXPECT_EQ(client.Port.PortState(), psOpen);
}

TEST_F(WsPortClient, ServerCloseEndsThePortAfterItsLastBytes) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  // Records the carrier at the moment of closing. The expected "closed, carrier off" before
  // "disconnect" shows that the carrier drops before OnPortClosed runs and that the disconnect
  // event comes after it.
  client.Port.OnPortClosed = [&](vcl::TObject*) {
    client.Events.push_back(client.Carrier() ? "closed, carrier on" : "closed, carrier off");
  };
  client.Port.SetOpen(true);
  TTestPeer peer = server.Accept();
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));

  // More than the receive ring and the dispatch ring hold, then the close
  // right behind it.
  std::string bytes(20000, '\0');
  // A repeating 26-letter cycle, so any lost, repeated or reordered chunk of the 20000 bytes
  // changes the content and fails the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  peer.Send(bytes);
  // The close follows straight after the data, so the port has to deliver every byte before it
  // closes itself.
  peer.Close();

  ASSERT_TRUE(PumpUntil([&] { return client.Port.PortState() == psClosed; }));
  EXPECT_EQ(client.Data, bytes);
  EXPECT_EQ(client.Events, Events({"opened", "connect", "closed, carrier off", "disconnect"}));
  EXPECT_FALSE(client.Port.Open());
  EXPECT_TRUE(Shown.empty());
}

TEST_F(WsPortClient, ResetClosesThePortAndReportsTheError) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  client.Port.SetOpen(true);
  TTestPeer peer = server.Accept();
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));

  // A reset is reported as error 10054, and only after that come the port's close and the
  // disconnect.
  peer.Reset();
  ASSERT_TRUE(PumpUntil([&] { return client.Port.PortState() == psClosed; }));
  EXPECT_EQ(client.Events, Events({"opened", "connect", "error 10054", "closed", "disconnect"}));
}

TEST_F(WsPortClient, RefusedConnectionIsReportedAndThePortStaysOpen) {
  // The temporary listener is destroyed at the end of this statement, so connecting to its port is
  // refused.
  const int port = TTestListener().Port();  // nobody listens there any more
  TRecordingPort client(smClient, port);
  client.Port.SetOpen(true);
  // A refused connect arrives as an error event rather than an exception, and the port stays
  // psOpen without a carrier.
  ASSERT_TRUE(PumpUntil([&] { return client.Count("error 10061") == 1; }));
  EXPECT_EQ(client.Port.PortState(), psOpen);
  EXPECT_FALSE(client.Carrier());
}

TEST_F(WsPortClient, OpenFailsWithTheSocketLayersCodes) {
  struct {
    const char* Address;
    const char* Port;
    int Code;
  } const cases[] = {
      {"", "23", 10039},          // no destination
      {"0.0.0.0", "23", 9007},    // parses to 0: nowhere to go
      {"127.0.0.1", "0", 9005},
      {"127.0.0.1", "65536", 9005},  // its low 16 bits are 0
      {"127.0.0.1", "no-such-service-here", 9005},
  };
  for (const auto& c : cases) {
    // For each case, SetWsPort replaces the port number given to the constructor.
    TRecordingPort client(smClient, 1);
    client.Port.SetServerAddress(c.Address);
    client.Port.SetWsPort(c.Port);
    try {
      // Each bad destination makes SetOpen raise before anything is set up. The port stays closed,
      // has no dispatcher and has recorded no events.
      client.Port.SetOpen(true);
      ADD_FAILURE() << c.Address << ":" << c.Port << " opened";
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.ErrorCode, c.Code) << c.Address << ":" << c.Port;
    }
    EXPECT_EQ(client.Port.PortState(), psClosed);
    EXPECT_FALSE(client.Port.Open());
    EXPECT_EQ(client.Dispatcher(), nullptr);
    EXPECT_TRUE(client.Events.empty());
  }
}

TEST_F(WsPortClient, PortNumberFormsSelectTheSamePort) {
  // Every form selects port 21: "$15" and "0x15" are hexadecimal 21, "ftp" resolves to 21, and
  // 65557 = 65536 + 21, whose low 16 bits are 21.
  for (const char* form : {"21", "$15", "0x15", "ftp", "65557"}) {
    TRecordingPort client(smClient, 1);
    client.Port.SetWsPort(form);
    client.Port.SetOpen(true);
    ASSERT_NE(client.Dispatcher(), nullptr) << form;
    // sin_port is kept in network order, so PortToHost turns it back before the comparison.
    EXPECT_EQ(DeviceSocket->PortToHost(client.Dispatcher()->RemoteAddr().sin_port), 21) << form;
    // Each form is closed again so that the next form opens a fresh dispatcher.
    client.Port.SetOpen(false);
  }
}

TEST_F(WsPortClient, AddressAndPortAreTrimmedAndFrozenWhileOpen) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port());
  client.Port.SetServerAddress("  127.0.0.1  ");
  // Leading and trailing blanks are removed when the address is set.
  EXPECT_EQ(client.Port.ServerAddress(), "127.0.0.1");
  client.Port.SetOpen(true);

  // Setting exactly the stored text is allowed while the port is open. The padded text that
  // follows raises 9006 even though it trims to the same address, so the check compares the text
  // before trimming.
  client.Port.SetServerAddress("127.0.0.1");  // the stored value: nothing happens
  for (auto change : {std::function<void()>([&] { client.Port.SetServerAddress("  127.0.0.1  "); }),
                      std::function<void()>([&] { client.Port.SetWsPort("23"); })}) {
    try {
      change();
      ADD_FAILURE() << "changed while open";
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.ErrorCode, 9006);
    }
  }
  // The rejected SetWsPort("23") left the port number unchanged.
  EXPECT_EQ(client.Port.WsPort(), std::to_string(server.Port()));
}

TEST_F(WsPortClient, AllByteValuesRoundTripInBinaryMode) {
  TTestListener server;
  TRecordingPort client(smClient, server.Port(), true);
  client.Port.SetOpen(true);
  TTestPeer peer = server.Accept();
  ASSERT_TRUE(PumpUntil([&] { return client.Count("connect") == 1; }));

  peer.Send(std::string("\xFF\xFB\x00", 3));  // IAC WILL TRANSMIT-BINARY
  // The peer is polled inside the predicate because the client's answer is only produced while its
  // messages are pumped.
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.Received().size() >= 3;
  }));
  EXPECT_EQ(peer.Received(), std::string("\xFF\xFD\x00", 3));  // IAC DO

  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  client.Port.SendString(all);
  // On the wire only IAC is doubled: in binary mode CR goes as it is.
  std::string wire = all.substr(0, 255) + "\xFF\xFF";
  // Drops the negotiation answer that was already received, so only the data is compared.
  peer.ClearReceived();
  ASSERT_EQ(peer.ReceiveAtLeast(wire.size()), wire);

  // Sending the doubled form back must yield the 256 original bytes, which shows that the client
  // undoes the doubling on receipt.
  peer.Send(wire);
  ASSERT_TRUE(PumpUntil([&] { return client.Data.size() >= all.size(); }));
  EXPECT_EQ(client.Data, all);
}
