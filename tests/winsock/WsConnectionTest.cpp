// A Winsock connection's data path on a real loopback connection: telnet
// decoding and negotiation, escaping, and the receive and send rings at
// their edges.
#include <gtest/gtest.h>

#include "tests/support/winsock/ConnectionPair.h"
#include "tests/support/winsock/WinsockFixture.h"

using namespace wstest;

namespace {

const std::string IAC = "\xFF";
const std::string DONT = "\xFE";
const std::string DO = "\xFD";
const std::string WONT = "\xFC";
const std::string WILL = "\xFB";
const std::string SB = "\xFA";
const std::string SE = "\xF0";
const std::string NOP = "\xF1";
const std::string NUL(1, '\0');

std::string Opt(int option) { return std::string(1, static_cast<char>(option)); }

struct ReceiveCase {
  const char* Name;
  std::string Received;
  std::string Delivered;  // with telnet on
  std::string Replies;    // what the peer gets back, with telnet on
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.Name; }

const ReceiveCase ReceiveCases[] = {
    {"IacIacIsOneByte", IAC + IAC + "A", "\xFF" "A", ""},
    {"DoTerminalType", IAC + DO + Opt(24), "", IAC + WILL + Opt(24)},
    {"TerminalTypeSend", IAC + SB + Opt(24) + Opt(1) + IAC + SE, "",
     IAC + SB + Opt(24) + NUL + "vt100" + IAC + SE},
    {"WillSuppressGoAhead", IAC + WILL + Opt(3), "", IAC + DO + Opt(3)},
    {"DoSuppressGoAhead", IAC + DO + Opt(3), "", IAC + WONT + Opt(3)},
    {"DoEcho", IAC + DO + Opt(1), "", IAC + WONT + Opt(1)},
    {"WillOtherOption", IAC + WILL + Opt(5), "", IAC + DONT + Opt(5)},
    {"DontOtherOption", IAC + DONT + Opt(5), "", IAC + WONT + Opt(5)},
    {"CrNulIsCr", "a\r" + NUL + "b", "a\rb", ""},
    {"CrLfStays", "a\r\nb", "a\r\nb", ""},
    {"CrNulKeptInBinaryMode", IAC + WILL + Opt(0) + "\r" + NUL, "\r" + NUL, IAC + DO + Opt(0)},
    {"OtherCommandRemoved", "a" + IAC + NOP + "b", "ab", ""},
    {"SubnegotiationWithEscapedIacRemoved",
     "x" + IAC + SB + Opt(31) + "\x01" + IAC + IAC + SE + "\x02" + IAC + SE + "y", "xy", ""},
};

}  // namespace

class WsConnectionTelnet : public WinsockTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(WsConnectionTelnet, DecodesAndAnswers) {
  const ReceiveCase& c = GetParam();
  TConnectionPair pair(4096, 4096, true);
  pair.PeerSend(c.Received);
  EXPECT_EQ(pair.Read(), c.Delivered);
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(c.Replies.size(), 200), c.Replies);
}

TEST_P(WsConnectionTelnet, PassesUnchangedWithTelnetOff) {
  const ReceiveCase& c = GetParam();
  TConnectionPair pair(4096, 4096, false);
  pair.PeerSend(c.Received);
  EXPECT_EQ(pair.Read(), c.Received);
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(1, 50), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, WsConnectionTelnet, ::testing::ValuesIn(ReceiveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class WsConnection : public WinsockTest {};

TEST_F(WsConnection, EscapesWrittenBlocks) {
  struct {
    std::string Written, Sent;
  } const cases[] = {{"\r\n", "\r\n"}, {"\rA", "\r" + NUL + "A"}, {"\xFF", IAC + IAC}};
  for (const auto& c : cases) {
    TConnectionPair telnet(4096, 4096, true);
    EXPECT_EQ(telnet.Write(c.Written), static_cast<int32_t>(c.Written.size()));
    EXPECT_EQ(telnet.Peer.ReceiveAtLeast(c.Sent.size()), c.Sent);

    TConnectionPair plain(4096, 4096, false);
    EXPECT_EQ(plain.Write(c.Written), static_cast<int32_t>(c.Written.size()));
    EXPECT_EQ(plain.Peer.ReceiveAtLeast(c.Written.size()), c.Written);
  }
}

TEST_F(WsConnection, CrEndingABlockIsDecidedByTheNextBlock) {
  TConnectionPair pair(4096, 4096, true);
  pair.Write("a\r");
  pair.Write("\n");   // CR LF: nothing added
  pair.Write("b\r");
  pair.Write("c");    // CR then another byte: the NUL goes between
  const std::string expected = "a\r\nb\r" + NUL + "c";
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(expected.size()), expected);
}

TEST_F(WsConnection, IacAsLastByteWaitsForTheNext) {
  TConnectionPair pair(4096, 4096, true);
  pair.PeerSend("ab" + IAC);
  EXPECT_EQ(pair.Read(), "ab");
  EXPECT_EQ(pair.Connection->PendingInput(), 1);  // neither delivered nor consumed
  pair.PeerSend(IAC);
  EXPECT_EQ(pair.Read(), "\xFF");
}

TEST_F(WsConnection, NegotiationStraddlingTheRingsEndIsAnswered) {
  TConnectionPair pair(16, 4096, true);
  pair.PeerSend("abcdefghijklmn");  // 14 of the ring's 16 bytes
  EXPECT_EQ(pair.Read(), "abcdefghijklmn");
  pair.PeerSend(IAC + WILL + Opt(3) + "xy");  // IAC WILL at 14 and 15, the option at 0
  EXPECT_EQ(pair.Read(), "xy");
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(3), IAC + DO + Opt(3));
}

TEST_F(WsConnection, UnterminatedSubnegotiationFillingTheRingIsDropped) {
  TConnectionPair pair(16, 4096, true);
  // A subnegotiation longer than the ring, with an IAC IAC pair inside.
  pair.PeerSend("a" + IAC + SB + Opt(24) + std::string(20, 'z') + IAC + IAC +
                std::string(20, 'z') + IAC + SE + "ok");
  EXPECT_EQ(pair.Read(5), "aok");
  // No terminal-type answer for a dropped block; the connection goes on.
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(1, 50), "");
  pair.PeerSend(IAC + DO + Opt(24) + "more");
  EXPECT_EQ(pair.Read(), "more");
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(3), IAC + WILL + Opt(24));
}

TEST_F(WsConnection, PendingInputCountsRawBytes) {
  TConnectionPair pair(4096, 4096, true);
  pair.PeerSend(IAC + WILL + Opt(0));
  EXPECT_EQ(pair.Connection->PendingInput(), 3);
  EXPECT_EQ(pair.Read(), "");
  EXPECT_TRUE(pair.Connection->BinaryMode());
  EXPECT_EQ(pair.Connection->PendingInput(), 0);
}

TEST_F(WsConnection, FlushReceiveDiscardsCommandsUnanswered) {
  TConnectionPair pair(4096, 4096, true);
  pair.PeerSend(IAC + DO + Opt(24) + "abc");
  pair.Connection->ReadConnection(nullptr, 0);  // fill the ring only
  EXPECT_EQ(pair.Connection->PendingInput(), 6);
  pair.Connection->FlushReceive();
  EXPECT_EQ(pair.Read(), "");
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(1, 50), "");
}

TEST_F(WsConnection, FlushReceiveEndsTheSkippingOfADroppedSubnegotiation) {
  TConnectionPair pair(16, 4096, true);
  pair.PeerSend("a" + IAC + SB + Opt(24) + std::string(30, 'z'));  // no IAC SE yet
  EXPECT_EQ(pair.Read(5), "a");
  pair.Connection->FlushReceive();
  pair.PeerSend("hello");
  EXPECT_EQ(pair.Read(), "hello");
}

TEST_F(WsConnection, OutputWrittenBeforeTheConnectionWaitsForIt) {
  TConnectionPair pair(4096, 4096, true, false);
  EXPECT_EQ(pair.Write("early"), 5);
  EXPECT_EQ(pair.Connection->PendingOutput(), 5);
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(1, 50), "");

  pair.Attach();
  EXPECT_EQ(pair.Connection->PendingOutput(), 5);  // pushed now, counted until found empty
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(5), "early");
  EXPECT_EQ(pair.Connection->PendingOutput(), 0);
}

TEST_F(WsConnection, FullSendRingStoresNothingButStillPushes) {
  TConnectionPair pair(4096, 4096, false);
  // The peer does not read: the socket fills, then the ring.
  const std::string chunk(65536, 'q');
  size_t stored = 0;
  int32_t n = 0;
  for (int i = 0; i < 2000; ++i) {
    n = pair.Write(chunk);
    stored += static_cast<size_t>(n);
    if (n == 0) break;
  }
  ASSERT_EQ(n, 0);

  // The peer takes what the socket holds; the ring's bytes still wait.
  pair.Peer.ReceiveAtLeast(stored, 300);
  const size_t beforePush = pair.Peer.Received().size();
  EXPECT_LT(beforePush, stored);

  // A write that stores nothing still pushes them, and nothing is lost.
  EXPECT_EQ(pair.Write("x"), 0);
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(stored).size(), stored);
}

TEST_F(WsConnection, AFullOutputBufferOfEscapedBytesIsStoredWhole) {
  // Every byte doubles on the wire; none may be dropped.
  TConnectionPair pair(4096, 16384, true);
  const std::string block(16384, '\xFF');
  EXPECT_EQ(pair.Write(block), 16384);
  EXPECT_EQ(pair.Peer.ReceiveAtLeast(2 * block.size()), block + block);
}
