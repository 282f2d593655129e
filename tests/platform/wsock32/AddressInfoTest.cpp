// Winsock 2's name and address calls beside the 1.1 ones: getaddrinfo and
// freeaddrinfo on names and numeric addresses, their errors, inet_ntop, and
// IPv6 sockets through the same calls as IPv4 ones.
#include "platform/wsock32/Winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/wsock32/SocketFixture.h"

namespace wsock32test {
namespace {

using namespace wsock32;

class AddressInfo : public ::testing::Test {
protected:
  // Requests version 1.1 before every test; TearDown's WSACleanup balances it, so each test starts
  // and ends with one user of the library.
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0101, &data), 0); }
  void TearDown() override { WSACleanup(); }
  WSADATA data{};
};

// "family address port" of every entry of the list.
std::vector<std::string> Entries(const addrinfo* list) {
  std::vector<std::string> entries;
  for (; list != nullptr; list = list->ai_next) {
    // Sized for the longer IPv6 text so either family fits; zero-filled so an inet_ntop that
    // writes nothing leaves an empty address in the entry rather than garbage.
    char text[INET6_ADDRSTRLEN] = {};
    u_short port = 0;
    // Any family other than AF_INET6 goes down the IPv4 branch, where the sin_family check then
    // reports a mismatch instead of misreading the address.
    if (list->ai_family == AF_INET6) {
      EXPECT_EQ(list->ai_addrlen, sizeof(sockaddr_in6));
      const auto* a = reinterpret_cast<const sockaddr_in6*>(list->ai_addr);
      EXPECT_EQ(a->sin6_family, AF_INET6);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      // The port is stored in network order; ntohs turns it back so the entry shows 21, not the
      // swapped value.
      port = ntohs(a->sin6_port);
    } else {
      EXPECT_EQ(list->ai_addrlen, sizeof(sockaddr_in));
      const auto* a = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
      EXPECT_EQ(a->sin_family, AF_INET);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    }
    entries.push_back(std::to_string(list->ai_family) + " " + text + " " + std::to_string(port));
  }
  return entries;
}

// With ai_socktype fixed to SOCK_STREAM each case expects exactly one entry: numeric IPv4, IPv6
// with the service name "ftp" mapped to 21, a host name limited to AF_INET, and the long form
// "0:0::1" printed back in short form with the highest port.
TEST_F(AddressInfo, ResolvesNamesAndNumericAddressesOfBothFamilies) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  const struct {
    const char* node;
    const char* service;
    int family;
    std::vector<std::string> expected;
  } cases[] = {
      {"127.0.0.1", "21", AF_UNSPEC, {"2 127.0.0.1 21"}},
      {"::1", "ftp", AF_UNSPEC, {"23 ::1 21"}},
      {"localhost", "2121", AF_INET, {"2 127.0.0.1 2121"}},
      {"0:0::1", "65535", AF_INET6, {"23 ::1 65535"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    // The same hints serve every case; only the family changes, so socktype stays SOCK_STREAM
    // throughout the loop.
    hints.ai_family = c.family;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo(c.node, c.service, &hints, &list), 0);
    EXPECT_EQ(Entries(list), c.expected);
    freeaddrinfo(list);
  }
  // The canonical name comes with the first entry when asked for.
  hints = {};
  // Hints were reset just above, so this call has no socktype or family restriction.
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, &hints, &list), 0);
  ASSERT_NE(list->ai_canonname, nullptr);
  EXPECT_STREQ(list->ai_canonname, "127.0.0.1");
  freeaddrinfo(list);
  // A null list must be accepted and do nothing.
  freeaddrinfo(nullptr);  // nothing to free
}

// Every failure must both return the Winsock error number and leave it in WSAGetLastError.
TEST_F(AddressInfo, FailuresReturnAndSetWinsockErrorNumbers) {
  addrinfo numeric{};
  numeric.ai_flags = AI_NUMERICHOST;
  addrinfo unknownFamily{};
  unknownFamily.ai_family = 99;
  addrinfo unknownFlags{};
  unknownFlags.ai_flags = 0x4000;
  addrinfo* list = nullptr;
  const struct {
    const char* what;
    const char* node;
    const char* service;
    const addrinfo* hints;
    addrinfo** result;
    int error;
  } cases[] = {
      {"a name where only numbers may be", "localhost", "21", &numeric, &list, WSAHOST_NOT_FOUND},
      {"neither name nor service", nullptr, nullptr, nullptr, &list, WSAHOST_NOT_FOUND},
      {"a service that is not listed", "127.0.0.1", "no-such-service-here", nullptr, &list,
       WSATYPE_NOT_FOUND},
      {"an unknown family", "127.0.0.1", "21", &unknownFamily, &list, WSAEAFNOSUPPORT},
      {"unknown flags", "127.0.0.1", "21", &unknownFlags, &list, WSAEINVAL},
      {"no place for the result", "127.0.0.1", "21", nullptr, nullptr, WSAEINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the last error first means a value left over from an earlier case cannot satisfy
    // the second check.
    WSASetLastError(0);
    // The list pointer is set to its own address, a non-null value no real result has, so the
    // check below proves a failed call cleared it to null.
    list = reinterpret_cast<addrinfo*>(&list);  // a result that is not cleared shows
    EXPECT_EQ(getaddrinfo(c.node, c.service, c.hints, c.result), c.error);
    EXPECT_EQ(WSAGetLastError(), c.error);
    // The case with no result pointer has nothing to inspect.
    if (c.result) {
      EXPECT_EQ(list, nullptr);
    }
  }
  WSACleanup();
  // After the fixture's only user is gone, the call reports that the library is not started.
  EXPECT_EQ(getaddrinfo("127.0.0.1", "21", nullptr, &list), WSANOTINITIALISED);
  // Starting again keeps TearDown's WSACleanup balanced.
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);
}

TEST_F(AddressInfo, NumericTextOfBothFamilies) {
  // The IPv4 bytes are in network order, first octet first; the IPv6 bytes below build
  // 2001:db8::1.
  const unsigned char v4[4] = {192, 0, 2, 33};
  in6_addr v6{};
  v6.s6_addr[0] = 0x20;
  v6.s6_addr[1] = 0x01;
  v6.s6_addr[2] = 0x0d;
  v6.s6_addr[3] = 0xb8;
  v6.s6_addr[15] = 1;
  char text[INET6_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, v4, text, sizeof text), "192.0.2.33");
  EXPECT_STREQ(inet_ntop(AF_INET6, &v6, text, sizeof text), "2001:db8::1");
  // Five bytes cannot hold "2001:db8::1" and its terminator, so the call returns null and sets
  // WSAEINVAL.
  EXPECT_EQ(inet_ntop(AF_INET6, &v6, text, 5), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(inet_ntop(99, v4, text, sizeof text), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

// A connection over ::1 with the calls every IPv4 connection uses; the
// addresses come back in the 28-byte IPv6 layout.
TEST_F(AddressInfo, Ipv6SocketsConnectOverLoopback) {
  // Port 0 lets the system pick a free port; getsockname reads it back below.
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr.s6_addr[15] = 1;
  const SOCKET listener = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_NE(listener, INVALID_SOCKET);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  sockaddr_in6 bound{};
  int length = sizeof bound;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  // 28 is the size of sockaddr_in6, against 16 for sockaddr_in.
  EXPECT_EQ(length, 28);
  EXPECT_EQ(bound.sin6_family, AF_INET6);
  EXPECT_NE(bound.sin6_port, 0);

  const SOCKET client = socket(AF_INET6, SOCK_STREAM, 0);
  // Connects to the address getsockname returned, so the port the system picked is used.
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
  sockaddr_in6 peer{};
  length = sizeof peer;
  const SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_NE(accepted, INVALID_SOCKET);
  EXPECT_EQ(peer.sin6_family, AF_INET6);
  EXPECT_EQ(std::memcmp(&peer.sin6_addr, &loopback.sin6_addr, 16), 0);
  ASSERT_EQ(send(client, "hi", 2, 0), 2);
  char got[2];
  ASSERT_EQ(recv(accepted, got, 2, 0), 2);
  EXPECT_EQ(std::string(got, 2), "hi");

  // An IPv6 address does not fit a 16-byte buffer, nor goes to an IPv4 socket.
  sockaddr_in small{};
  length = sizeof small;
  // The IPv6 peer address cannot fit the 16-byte IPv4 structure, so getpeername fails with
  // WSAEFAULT rather than truncating it.
  EXPECT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&small), &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  const SOCKET v4 = socket(AF_INET, SOCK_STREAM, 0);
  // An IPv6 address given to an AF_INET socket is refused with WSAEAFNOSUPPORT.
  EXPECT_EQ(connect(v4, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  for (const SOCKET s : {v4, accepted, client, listener}) closesocket(s);
}

}  // namespace
}  // namespace wsock32test
