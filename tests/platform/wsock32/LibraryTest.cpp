// Start-up and clean-up, error numbers, addresses, look-ups and select().
#include "platform/wsock32/Winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/wsock32/SocketFixture.h"

namespace wsock32test {
namespace {

using namespace wsock32;

class Started : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0101, &data), 0); }
  void TearDown() override { WSACleanup(); }
  WSADATA data{};
};

// Startup keeps a count of its users: a socket call before any startup fails, each WSAStartup adds
// one and each WSACleanup removes one, and the library stops only when the count reaches zero.
TEST(StartupTest, AgreesToVersion11AndCountsItsUsers) {
  WSADATA data{};
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  // A requested version of 0 is refused outright.
  EXPECT_EQ(WSAStartup(0x0000, &data), WSAVERNOTSUPPORTED);

  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  // A request for 2.2 is accepted but the version agreed is 1.1.
  EXPECT_EQ(data.wVersion, 0x0101);
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);

  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  // Two startups so far, so this clean-up leaves one user and the socket stays usable.
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(closesocket(s), 0) << "one user is left: the library still works";

  const SOCKET open = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  // A clean-up with no user left fails.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);

  // The last clean-up closed what was still open.
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  // The socket opened before the last clean-up was closed by it, so its number is no longer a
  // socket.
  EXPECT_EQ(closesocket(open), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  WSACleanup();
}

TEST_F(Started, FailuresReportWinsockErrorNumbers) {
  int port = 0;
  const SOCKET listener = Listen(port);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  // The loopback address on the port the listener holds, so binding to it collides.
  const sockaddr_in taken = Loopback(port);
  sockaddr_in otherFamily = Loopback(0);
  otherFamily.sin_family = 99;  // no family the library knows
  char byte = 0;
  wsock32::u_long value = 0;
  const auto address = [](const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); };

  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  };
  const Case cases[] = {
      {"bind to a port in use", [&] { return bind(s, address(taken), sizeof taken); },
       WSAEADDRINUSE},
      {"recv on a socket that is not connected", [&] { return recv(s, &byte, 1, 0); },
       WSAENOTCONN},
      {"close a handle that is no socket", [] { return closesocket(INVALID_SOCKET); },
       WSAENOTSOCK},
      {"address of another family",
       [&] { return connect(s, address(otherFamily), sizeof otherFamily); }, WSAEAFNOSUPPORT},
      {"address shorter than 16 bytes", [&] { return bind(s, address(taken), 8); }, WSAEFAULT},
      {"unknown option", [&] { return setsockopt(s, SOL_SOCKET, 0x7777, &byte, 1); },
       WSAENOPROTOOPT},
      {"unknown ioctl command", [&] { return ioctlsocket(s, 0x12345, &value); }, WSAEINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the error first means each case must set its own number.
    WSASetLastError(0);
    EXPECT_EQ(c.call(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), c.error);
  }
  closesocket(s);
  closesocket(listener);
}

TEST_F(Started, ShutdownOfAnEndedConnectionSucceedsButNeedsAConnection) {
  int port = 0;
  const SOCKET listener = Listen(port);
  const SOCKET s = ConnectTo(port);
  const SOCKET peer = accept(listener, nullptr, nullptr);
  const linger abortive{1, 0};
  // Linger on with a zero timeout makes the close abortive, so the other end sees a reset and the
  // recv below fails with WSAECONNRESET.
  setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
  closesocket(peer);
  char byte;
  EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);

  // Shutdown still succeeds on a connection the peer reset; only a socket never connected gets
  // WSAENOTCONN.
  EXPECT_EQ(shutdown(s, SD_BOTH), 0);
  const SOCKET unconnected = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(shutdown(unconnected, SD_BOTH), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
  for (SOCKET each : {s, unconnected, listener}) closesocket(each);
}

// A notification still queued for a closed socket must not meet a newer
// socket under the same number, so closed numbers are not handed out again
// at once (the system would give the lowest free descriptor back).
TEST_F(Started, AClosedSocketsNumberIsNotReusedAtOnce) {
  std::vector<SOCKET> closed;
  // Sixteen rounds of open and close; each new number is checked against every number closed
  // before it.
  for (int i = 0; i < 16; ++i) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    for (const SOCKET old : closed) EXPECT_NE(s, old) << "attempt " << i;
    ASSERT_EQ(closesocket(s), 0);
    closed.push_back(s);
  }
}

TEST_F(Started, SocketOptionsUseWinsockNumbers) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  // Any non-zero value turns the option on; -1 has every bit set, and it is passed as four bytes.
  const std::int32_t on = -1;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), 4), 0);
  int value = 0;
  int length = sizeof value;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_NE(value, 0);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_EQ(value, SOCK_STREAM);
  closesocket(s);
}

TEST_F(Started, AddressesAndByteOrder) {
  EXPECT_EQ(htons(0x1234), 0x3412);
  EXPECT_EQ(ntohl(htonl(0x01020304)), 0x01020304u);

  struct Case {
    const char* text;
    wsock32::u_long address;  // network order
  };
  // "10.1" is the two-part form, the last part filling the low 24 bits: 10 and 1 give 0x0a000001.
  // A host name and an octet of 256 are not addresses and give INADDR_NONE.
  const Case cases[] = {
      {"127.0.0.1", htonl(0x7f000001)},     {"192.168.100.200", htonl(0xc0a864c8)},
      {"0.0.0.0", 0},                       {"10.1", htonl(0x0a000001)},
      {"ftp.example.com", INADDR_NONE},     {"", INADDR_NONE},
      {"1.2.3.256", INADDR_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(inet_addr(c.text), c.address) << c.text;

  // inet_ntoa takes the address in network order, as inet_addr returns it.
  EXPECT_STREQ(inet_ntoa(in_addr{htonl(0xc0a864c8)}), "192.168.100.200");
}

TEST_F(Started, HostServiceAndProtocolLookUps) {
  const hostent* host = gethostbyname("localhost");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->h_addrtype, AF_INET);
  ASSERT_NE(host->h_addr_list[0], nullptr);
  wsock32::u_long address;
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));

  const servent* ftp = getservbyname("ftp", "tcp");
  ASSERT_NE(ftp, nullptr);
  // s_port holds the port in network order in a signed short; casting to u_short first keeps ntohs
  // from seeing a sign-extended value.
  EXPECT_EQ(ntohs(static_cast<u_short>(ftp->s_port)), 21);
  const servent* byPort = getservbyport(htons(23), "tcp");
  ASSERT_NE(byPort, nullptr);
  EXPECT_STREQ(byPort->s_name, "telnet");

  EXPECT_EQ(getservbyname("no-such-service", "tcp"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANO_DATA);

  const protoent* tcp = getprotobyname("tcp");
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->p_proto, IPPROTO_TCP);

  char name[256];
  EXPECT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_GT(std::strlen(name), 0u);
  // A one-byte buffer cannot hold the name that the call above returned with at least one
  // character, so it fails with WSAEFAULT.
  EXPECT_EQ(gethostname(name, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(Started, AsynchronousLookUpPostsItsReply) {
  NotifyWindow window;
  // The reply is written as a servent at the start of the buffer, so the buffer is aligned for its
  // pointer fields.
  alignas(8) char buffer[MAXGETHOSTSTRUCT];
  win::HANDLE task = WSAAsyncGetServByName(window.Handle(), WM_TEST_SOCKET, "ftp", "tcp", buffer,
                                           sizeof buffer);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !window.seen.empty(); }));
  // The reply message carries the task handle where a socket notification carries the socket, and
  // the error beside it.
  EXPECT_EQ(window.seen[0].socket, reinterpret_cast<std::uintptr_t>(task));
  EXPECT_EQ(window.seen[0].error, 0);
  const auto* ftp = reinterpret_cast<const servent*>(buffer);
  EXPECT_STREQ(ftp->s_name, "ftp");
  EXPECT_EQ(ntohs(static_cast<u_short>(ftp->s_port)), 21);
  // The request has already finished, so it can no longer be cancelled.
  EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEALREADY);

  // Too small a buffer: WSAENOBUFS with the size needed.
  window.seen.clear();
  ASSERT_NE(WSAAsyncGetServByName(window.Handle(), WM_TEST_SOCKET, "ftp", "tcp", buffer, 8),
            nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !window.seen.empty(); }));
  EXPECT_EQ(window.seen[0].error, WSAENOBUFS);
  // With too small a buffer the reply's event field carries the size needed, which exceeds the 8
  // bytes given.
  EXPECT_GT(window.seen[0].event, 8);
}

TEST_F(Started, SelectReportsReadableSockets) {
  int port = 0;
  const SOCKET listener = Listen(port);
  const SOCKET client = ConnectTo(port);
  const SOCKET server = accept(listener, nullptr, nullptr);
  // 50000 microseconds, so each select waits at most 50 ms.
  const wsock32::timeval shortWait{0, 50000};

  wsock32::fd_set readable{1, {server}};
  // Nothing has been sent yet: the wait times out, select returns 0 and empties the set.
  EXPECT_EQ(wsock32::select(0, &readable, nullptr, nullptr, &shortWait), 0);
  EXPECT_EQ(readable.fd_count, 0u);

  send(client, "x", 1, 0);
  // Select rewrote the set, so it is filled again before the next call.
  readable = {1, {server}};
  wsock32::fd_set writable{1, {client}};
  // The result counts ready sockets over all sets: one readable plus one writable gives 2.
  EXPECT_EQ(wsock32::select(0, &readable, &writable, nullptr, &shortWait), 2);
  EXPECT_EQ(readable.fd_count, 1u);
  EXPECT_EQ(readable.fd_array[0], server);
  EXPECT_EQ(writable.fd_count, 1u);
  for (SOCKET s : {client, server, listener}) closesocket(s);
}

}  // namespace
}  // namespace wsock32test
