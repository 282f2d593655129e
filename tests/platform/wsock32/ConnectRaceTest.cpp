// ConnectToFirst: the attempts to a host's addresses race as RFC 8305 says,
// IPv6 first and the next one a delay later; the winner becomes the
// caller's socket. Servers that never answer are listeners whose queue is
// full: the system drops the SYNs sent to them.
#include "platform/wsock32/HostConnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>

#include "tests/platform/wsock32/SocketFixture.h"
#include "tests/support/SilentListener.h"

namespace wsock32test {
namespace {

using namespace wsock32;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

class ConnectRace : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0101, &data_), 0); }
  void TearDown() override {
    freeaddrinfo(list_);
    WSACleanup();
  }

  // The addresses in the order given, each with its own port; freed when
  // the test ends.
  const addrinfo* Addresses(std::initializer_list<std::pair<const char*, int>> entries) {
    addrinfo** tail = &list_;
    while (*tail) tail = &(*tail)->ai_next;
    addrinfo** const first = tail;
    for (const auto& [address, port] : entries) {
      addrinfo hints{};
      hints.ai_flags = AI_NUMERICHOST;
      hints.ai_socktype = SOCK_STREAM;
      EXPECT_EQ(getaddrinfo(address, std::to_string(port).c_str(), &hints, tail), 0);
      while (*tail) tail = &(*tail)->ai_next;
    }
    return *first;
  }

  SOCKET Selected() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(WSAAsyncSelect(s, window.Handle(), WM_TEST_SOCKET, kEvents), 0);
    return s;
  }

  bool ConnectNotified(SOCKET s) {
    return PumpUntil([&] { return window.Count(s, FD_CONNECT) > 0; });
  }

  NotifyWindow window;

private:
  WSADATA data_{};
  addrinfo* list_ = nullptr;
};

// A listening socket on ::1.
SOCKET ListenIpv6(int& port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr.s6_addr[15] = 1;
  const SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
  bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  listen(s, 1);
  int length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin6_port);
  return s;
}

// True when a connection waits to be accepted.
bool ConnectionWaits(SOCKET listener) {
  wsock32::fd_set readable{1, {listener}};
  const wsock32::timeval now{0, 0};
  return select(0, &readable, nullptr, nullptr, &now) == 1;
}

int PeerFamily(SOCKET s) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  return peer.ss_family;
}

// An IPv6 address that never answers, listed after the IPv4 one: IPv6 is
// tried first all the same, and IPv4 only once the delay has passed. The
// IPv4 server then serves through the caller's socket.
TEST_F(ConnectRace, Ipv4StartsOneDelayAfterASilentIpv6AndWins) {
  kvn7test::SilentListener silent(true);
  int port = 0;
  const SOCKET server = Listen(port);
  const SOCKET s = Selected();
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(ConnectToFirst(s, Addresses({{"127.0.0.1", port}, {"::1", silent.Port()}})), 0);
  EXPECT_FALSE(ConnectionWaits(server)) << "IPv4 went first";

  ASSERT_TRUE(ConnectNotified(s));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(window.Of(s).front(), (Notification{s, FD_CONNECT, 0}));
  EXPECT_GE(took.count(), ConnectionAttemptDelayMs);
  // Far below the seconds a connect to a silent server takes to give up.
  EXPECT_LT(took.count(), 5000);
  EXPECT_EQ(PeerFamily(s), AF_INET);
  const SOCKET accepted = accept(server, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  ASSERT_EQ(send(s, "x", 1, 0), 1);
  char byte = 0;
  EXPECT_EQ(recv(accepted, &byte, 1, 0), 1);
  for (const SOCKET open : {accepted, server, s}) closesocket(open);
}

// IPv6 answers at once: the race is over before IPv4 is tried at all.
TEST_F(ConnectRace, AnAttemptThatConnectsEndsTheRace) {
  int v6Port = 0, v4Port = 0;
  const SOCKET v6 = ListenIpv6(v6Port);
  const SOCKET v4 = Listen(v4Port);
  const SOCKET s = Selected();
  ASSERT_EQ(ConnectToFirst(s, Addresses({{"127.0.0.1", v4Port}, {"::1", v6Port}})), 0);
  ASSERT_TRUE(ConnectNotified(s));
  EXPECT_EQ(window.Of(s).front(), (Notification{s, FD_CONNECT, 0}));
  EXPECT_EQ(PeerFamily(s), AF_INET6);
  EXPECT_TRUE(ConnectionWaits(v6));
  PumpFor(2 * ConnectionAttemptDelayMs);
  EXPECT_FALSE(ConnectionWaits(v4));
  for (const SOCKET open : {v4, v6, s}) closesocket(open);
}

// A refused attempt gives way to the next at once; when every one has
// failed, the last failure is the connect's.
TEST_F(ConnectRace, FailedAttemptsGiveWayAndTheLastErrorIsReported) {
  int v4Port = 0, closedPort = 0;
  closesocket(Listen(closedPort));  // nobody listens there any more
  const SOCKET v4 = Listen(v4Port);
  const SOCKET first = Selected();
  ASSERT_EQ(ConnectToFirst(first, Addresses({{"::1", closedPort}, {"127.0.0.1", v4Port}})), 0);
  ASSERT_TRUE(ConnectNotified(first));
  EXPECT_EQ(window.Of(first).front(), (Notification{first, FD_CONNECT, 0}));
  EXPECT_EQ(PeerFamily(first), AF_INET);

  const SOCKET second = Selected();
  ASSERT_EQ(ConnectToFirst(second, Addresses({{"127.0.0.1", closedPort}})), 0);
  ASSERT_TRUE(ConnectNotified(second));
  EXPECT_EQ(window.Of(second), (std::vector<Notification>{{second, FD_CONNECT, WSAECONNREFUSED}}));
  for (const SOCKET open : {v4, first, second}) closesocket(open);
}

// Closing the socket stops the attempts: nothing is reported for it after.
TEST_F(ConnectRace, ClosingTheSocketStopsTheRace) {
  kvn7test::SilentListener silent6(true), silent4;
  const SOCKET s = Selected();
  ASSERT_EQ(ConnectToFirst(s, Addresses({{"::1", silent6.Port()}, {"127.0.0.1", silent4.Port()}})), 0);
  PumpFor(ConnectionAttemptDelayMs / 2);
  EXPECT_EQ(ConnectToFirst(s, Addresses({{"::1", silent6.Port()}})), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
  ASSERT_EQ(closesocket(s), 0);
  PumpFor(2 * ConnectionAttemptDelayMs);
  EXPECT_TRUE(window.Of(s).empty());
}

TEST_F(ConnectRace, RefusesSocketsWithoutSelectionAndEmptyLists) {
  const SOCKET plain = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(ConnectToFirst(plain, Addresses({{"127.0.0.1", 21}})), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  const SOCKET s = Selected();
  EXPECT_EQ(ConnectToFirst(s, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(ConnectToFirst(INVALID_SOCKET, Addresses({})), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  closesocket(plain);
  closesocket(s);
}

}  // namespace
}  // namespace wsock32test
