// Asynchronous selection on loopback sockets: which notifications arrive,
// in which order, with which errors, and that disarmed events cost nothing.
#include "platform/wsock32/Winsock.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/wsock32/SocketFixture.h"
#include "tests/support/FreePort.h"

namespace wsock32test {
namespace {

using namespace wsock32;

constexpr std::int32_t kAllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

class AsyncSelectTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0101, &data_), 0); }
  void TearDown() override { WSACleanup(); }

  int Select(SOCKET s, std::int32_t mask = kAllEvents) {
    return WSAAsyncSelect(s, window.Handle(), WM_TEST_SOCKET, mask);
  }

  // A listening socket with asynchronous selection.
  SOCKET SelectedListener(int& port) {
    const SOCKET listener = Listen(port);
    EXPECT_NE(listener, INVALID_SOCKET);
    EXPECT_EQ(Select(listener), 0);
    return listener;
  }

  // Accepts the first pending peer of listener once FD_ACCEPT arrived.
  SOCKET AcceptNotified(SOCKET listener) {
    EXPECT_TRUE(PumpUntil([&] { return window.Count(listener, FD_ACCEPT) > 0; }));
    return accept(listener, nullptr, nullptr);
  }

  NotifyWindow window;

private:
  WSADATA data_{};
};

TEST_F(AsyncSelectTest, ConnectToClosedPortArrivesAsConnectErrorRefused) {
  const int closedPort = kvn7test::FreeLoopbackPort();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(Select(s), 0);
  const sockaddr_in address = Loopback(closedPort);

  EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_TRUE(PumpUntil([&] { return !window.seen.empty(); }));
  PumpFor(100);
  EXPECT_EQ(window.Of(), (std::vector<Notification>{{s, FD_CONNECT, WSAECONNREFUSED}}));
  closesocket(s);
}

TEST_F(AsyncSelectTest, SuccessfulConnectArrivesAsConnectThenWrite) {
  int port = 0;
  const SOCKET listener = Listen(port);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(Select(s), 0);
  const sockaddr_in address = Loopback(port);

  EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_TRUE(PumpUntil([&] { return window.seen.size() >= 2; }));
  PumpFor(100);
  EXPECT_EQ(window.Of(), (std::vector<Notification>{{s, FD_CONNECT, 0}, {s, FD_WRITE, 0}}));
  closesocket(s);
  closesocket(listener);
}

TEST_F(AsyncSelectTest, PeerThatConnectsSendsAndClosesArrivesAsAcceptReadClose) {
  int port = 0;
  const SOCKET listener = SelectedListener(port);
  SOCKET accepted = INVALID_SOCKET;
  std::string received;
  window.OnNotification = [&](const Notification& n) {
    if (n.event == FD_ACCEPT) accepted = accept(listener, nullptr, nullptr);
    if (n.event == FD_READ) {
      char buffer[64];
      const int count = recv(n.socket, buffer, sizeof buffer, 0);
      if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
    }
  };

  const SOCKET peer = ConnectTo(port);
  ASSERT_EQ(send(peer, "hello", 5, 0), 5);
  closesocket(peer);

  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_CLOSE) > 0; }));
  std::vector<int> order;
  for (const Notification& n : window.seen)
    if (n.event != FD_WRITE) order.push_back(n.event);
  EXPECT_EQ(order, (std::vector<int>{FD_ACCEPT, FD_READ, FD_CLOSE}));
  EXPECT_EQ(window.Of(accepted).back(), (Notification{accepted, FD_CLOSE, 0}));
  EXPECT_EQ(received, "hello");
  closesocket(accepted);
  closesocket(listener);
}

TEST_F(AsyncSelectTest, PeerResetArrivesAsCloseWithConnectionReset) {
  int port = 0;
  const SOCKET listener = SelectedListener(port);
  const SOCKET peer = ConnectTo(port);
  const SOCKET accepted = AcceptNotified(listener);
  ASSERT_NE(accepted, INVALID_SOCKET);

  const linger abortive{1, 0};
  ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                       sizeof abortive),
            0);
  closesocket(peer);

  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_CLOSE) > 0; }));
  EXPECT_EQ(window.Of(accepted).back(), (Notification{accepted, FD_CLOSE, WSAECONNRESET}));
  closesocket(accepted);
  closesocket(listener);
}

TEST_F(AsyncSelectTest, ReadIsNotifiedOnceUntilTheNextRecv) {
  int port = 0;
  const SOCKET listener = SelectedListener(port);
  const SOCKET peer = ConnectTo(port);
  const SOCKET accepted = AcceptNotified(listener);
  char buffer[256];

  send(peer, buffer, 100, 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 1; }));
  send(peer, buffer, 100, 0);
  PumpFor(150);
  EXPECT_EQ(window.Count(accepted, FD_READ), 1) << "more data before a recv";

  EXPECT_EQ(recv(accepted, buffer, 50, 0), 50);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 2; }))
      << "data remains after a recv";

  EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), 150);
  PumpFor(150);
  EXPECT_EQ(window.Count(accepted, FD_READ), 2) << "nothing remains after a recv";

  send(peer, buffer, 10, 0);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 3; }))
      << "new data after a recv that emptied the socket";
  closesocket(peer);
  closesocket(accepted);
  closesocket(listener);
}

// A recv that fills its buffer is taken as a sign that more waits, without
// asking the system: when exactly the buffer's worth was waiting, the next
// FD_READ finds nothing (WSAEWOULDBLOCK), and later data and the end of the
// stream still arrive.
TEST_F(AsyncSelectTest, AFullRecvIsFollowedByAReadThatMayFindNothing) {
  int port = 0;
  const SOCKET listener = SelectedListener(port);
  const SOCKET peer = ConnectTo(port);
  const SOCKET accepted = AcceptNotified(listener);
  char buffer[256] = {};

  send(peer, buffer, 100, 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 1; }));
  EXPECT_EQ(recv(accepted, buffer, 100, 0), 100);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 2; }));
  EXPECT_EQ(recv(accepted, buffer, 100, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  PumpFor(150);
  EXPECT_EQ(window.Count(accepted, FD_READ), 2) << "nothing waits after a recv that would block";

  send(peer, buffer, 10, 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 3; }));
  EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), 10);
  closesocket(peer);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_CLOSE) == 1; }));
  EXPECT_EQ(window.Of(accepted).back(), (Notification{accepted, FD_CLOSE, 0}));
  EXPECT_EQ(window.Count(accepted, FD_READ), 3);
  closesocket(accepted);
  closesocket(listener);
}

TEST_F(AsyncSelectTest, AcceptIsNotifiedOnceUntilTheNextAccept) {
  int port = 0;
  const SOCKET listener = SelectedListener(port);
  const SOCKET first = ConnectTo(port);
  const SOCKET second = ConnectTo(port);

  ASSERT_TRUE(PumpUntil([&] { return window.Count(listener, FD_ACCEPT) == 1; }));
  PumpFor(150);
  EXPECT_EQ(window.Count(listener, FD_ACCEPT), 1);

  const SOCKET a = accept(listener, nullptr, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(listener, FD_ACCEPT) == 2; }))
      << "another peer is still waiting";
  const SOCKET b = accept(listener, nullptr, nullptr);
  PumpFor(150);
  EXPECT_EQ(window.Count(listener, FD_ACCEPT), 2);

  // Accepted sockets take over the listening socket's selection.
  EXPECT_EQ(window.Count(a, FD_WRITE), 1);
  EXPECT_EQ(window.Count(b, FD_WRITE), 1);
  for (SOCKET s : {first, second, a, b, listener}) closesocket(s);
}

TEST_F(AsyncSelectTest, WriteIsNotifiedAgainOnlyAfterASendThatWouldBlock) {
  int port = 0;
  const SOCKET listener = Listen(port);  // not selected: the accepted peer blocks
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(Select(s), 0);
  const sockaddr_in address = Loopback(port);
  connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const SOCKET peer = accept(listener, nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(s, FD_WRITE) == 1; }));

  std::vector<char> block(65536, 'x');
  long long sent = 0;
  int result;
  while ((result = send(s, block.data(), static_cast<int>(block.size()), 0)) > 0) sent += result;
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  PumpFor(150);
  EXPECT_EQ(window.Count(s, FD_WRITE), 1) << "no room yet";

  // The peer takes everything; room appears and FD_WRITE comes once more.
  for (long long taken = 0; taken < sent;) {
    const int count = recv(peer, block.data(), static_cast<int>(block.size()), 0);
    ASSERT_GT(count, 0);
    taken += count;
  }
  EXPECT_TRUE(PumpUntil([&] { return window.Count(s, FD_WRITE) == 2; }));
  for (SOCKET each : {s, peer, listener}) closesocket(each);
}

// CPU time of this thread, in milliseconds.
double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Every event below has been notified and not re-enabled: data waits unread
// after FD_READ, a peer waits unaccepted after FD_ACCEPT, both ends are
// writable after FD_WRITE. Polling any of them would keep the thread busy.
TEST_F(AsyncSelectTest, DisarmedEventsRaiseNothingAndCostNoProcessorTime) {
  int port = 0;
  const SOCKET listener = SelectedListener(port);
  const SOCKET peer = ConnectTo(port);
  const SOCKET accepted = AcceptNotified(listener);
  ASSERT_EQ(Select(peer), 0);
  const SOCKET waiting = ConnectTo(port);
  ASSERT_EQ(send(peer, "data", 4, 0), 4);
  ASSERT_TRUE(PumpUntil([&] {
    return window.Count(accepted, FD_READ) == 1 && window.Count(listener, FD_ACCEPT) == 2 &&
           window.Count(peer, FD_WRITE) == 1 && window.Count(accepted, FD_WRITE) == 1;
  }));
  const std::size_t before = window.seen.size();

  const double cpuBefore = ThreadCpuMs();
  PumpFor(1000);
  const double cpuUsed = ThreadCpuMs() - cpuBefore;

  EXPECT_EQ(window.seen.size(), before);
  EXPECT_LT(cpuUsed, 100.0) << "the idle wait kept the processor busy";
  for (SOCKET s : {peer, accepted, waiting, listener}) closesocket(s);
}

TEST_F(AsyncSelectTest, MaskZeroStopsNotifications) {
  int port = 0;
  const SOCKET listener = SelectedListener(port);
  const SOCKET peer = ConnectTo(port);
  const SOCKET accepted = AcceptNotified(listener);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_WRITE) == 1; }));
  ASSERT_EQ(Select(accepted, 0), 0);

  send(peer, "x", 1, 0);
  closesocket(peer);
  PumpFor(200);
  EXPECT_EQ(window.Of(accepted).size(), 1u);
  closesocket(accepted);
  closesocket(listener);
}

TEST_F(AsyncSelectTest, SendToAClosedPeerFailsWithoutASignal) {
  int port = 0;
  const SOCKET listener = Listen(port);
  const SOCKET s = ConnectTo(port);
  closesocket(accept(listener, nullptr, nullptr));

  // The first send may still be taken; a later one finds the connection gone.
  // A send that raised SIGPIPE would end the test program here.
  int result = 0;
  for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {
    result = send(s, "x", 1, 0);
    PumpFor(10);
  }
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_TRUE(WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAESHUTDOWN)
      << WSAGetLastError();
  closesocket(s);
  closesocket(listener);
}

}  // namespace
}  // namespace wsock32test
