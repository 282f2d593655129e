// Asynchronous selection on loopback sockets: which notifications arrive,
// in which order, with which errors, and that disarmed events cost nothing.
#include "platform/wsock32/Winsock.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/wsock32/SocketFixture.h"
#include "tests/support/FreePort.h"

namespace wsock32test {
namespace {

using namespace wsock32;

constexpr std::int32_t kAllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

class AsyncSelectTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(0x0101, &data_), 0);
    OpenMarkerConnection();
  }
  void TearDown() override {
    for (SOCKET s : open_) closesocket(s);
    WSACleanup();
  }

  int Select(SOCKET s, std::int32_t mask = kAllEvents) {
    return WSAAsyncSelect(s, window.Handle(), WM_TEST_SOCKET, mask);
  }

  // A socket the fixture closes when the test ends.
  SOCKET Kept(SOCKET s) {
    open_.push_back(s);
    return s;
  }
  // Closes a kept socket now.
  void Close(SOCKET s) {
    closesocket(s);
    open_.erase(std::remove(open_.begin(), open_.end(), s), open_.end());
  }

  // `listener`, selected, on `port`.
  void ListenSelected() {
    listener = Kept(Listen(port));
    ASSERT_EQ(Select(listener), 0);
  }
  // `peer` connected to the listener, and `accepted` once FD_ACCEPT arrived.
  void ConnectPeer() {
    peer = Kept(ConnectTo(port));
    ASSERT_TRUE(PumpUntil([&] { return window.Count(listener, FD_ACCEPT) > 0; }));
    accepted = Kept(accept(listener, nullptr, nullptr));
    ASSERT_NE(accepted, INVALID_SOCKET);
  }

  // Returns once every notification that what happened so far could raise
  // has been handled. A marker byte goes over a connection of its own,
  // watched through another window: the library notices it in the same
  // wait as anything already pending, or in a later one, and what that wait
  // posted is handled before this returns.
  void AwaitQuiet() {
    const int before = markerWindow_.Count(markerReceiver_, FD_READ);
    ASSERT_EQ(send(markerSender_, "m", 1, 0), 1);
    ASSERT_TRUE(PumpUntil([&] { return markerWindow_.Count(markerReceiver_, FD_READ) > before; }));
    // A recv that fills its buffer would be taken as a sign that more waits.
    char bytes[16];
    ASSERT_EQ(recv(markerReceiver_, bytes, sizeof bytes, 0), 1);
    win::MSG msg;
    while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&msg);
  }

  NotifyWindow window;
  int port = 0;
  SOCKET listener = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
  SOCKET accepted = INVALID_SOCKET;

private:
  void OpenMarkerConnection() {
    int markerPort = 0;
    const SOCKET markerListener = Listen(markerPort);
    markerSender_ = Kept(ConnectTo(markerPort));
    markerReceiver_ = Kept(accept(markerListener, nullptr, nullptr));
    closesocket(markerListener);
    ASSERT_EQ(WSAAsyncSelect(markerReceiver_, markerWindow_.Handle(), WM_TEST_SOCKET, FD_READ), 0);
  }

  WSADATA data_{};
  std::vector<SOCKET> open_;
  NotifyWindow markerWindow_;
  SOCKET markerSender_ = INVALID_SOCKET;
  SOCKET markerReceiver_ = INVALID_SOCKET;
};

// A selected listener, a peer connected to it and the accepted end.
class ConnectedTest : public AsyncSelectTest {
protected:
  void SetUp() override {
    AsyncSelectTest::SetUp();
    ListenSelected();
    ConnectPeer();
  }
};

TEST_F(AsyncSelectTest, ConnectToClosedPortArrivesAsConnectErrorRefused) {
  const int closedPort = kvn7test::FreeLoopbackPort();
  const SOCKET s = Kept(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(Select(s), 0);
  const sockaddr_in address = Loopback(closedPort);

  EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_TRUE(PumpUntil([&] { return !window.seen.empty(); }));
  AwaitQuiet();
  EXPECT_EQ(window.Of(), (std::vector<Notification>{{s, FD_CONNECT, WSAECONNREFUSED}}));
}

TEST_F(AsyncSelectTest, SuccessfulConnectArrivesAsConnectThenWrite) {
  Kept(Listen(port));
  const SOCKET s = Kept(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(Select(s), 0);
  const sockaddr_in address = Loopback(port);

  EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_TRUE(PumpUntil([&] { return window.seen.size() >= 2; }));
  AwaitQuiet();
  EXPECT_EQ(window.Of(), (std::vector<Notification>{{s, FD_CONNECT, 0}, {s, FD_WRITE, 0}}));
}

TEST_F(AsyncSelectTest, PeerThatConnectsSendsAndClosesArrivesAsAcceptReadClose) {
  ListenSelected();
  std::string received;
  window.OnNotification = [&](const Notification& n) {
    if (n.event == FD_ACCEPT) accepted = Kept(accept(listener, nullptr, nullptr));
    if (n.event == FD_READ) {
      char buffer[64];
      const int count = recv(n.socket, buffer, sizeof buffer, 0);
      if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
    }
  };

  peer = Kept(ConnectTo(port));
  ASSERT_EQ(send(peer, "hello", 5, 0), 5);
  Close(peer);

  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_CLOSE) > 0; }));
  std::vector<int> order;
  for (const Notification& n : window.seen)
    if (n.event != FD_WRITE) order.push_back(n.event);
  EXPECT_EQ(order, (std::vector<int>{FD_ACCEPT, FD_READ, FD_CLOSE}));
  EXPECT_EQ(window.Of(accepted).back(), (Notification{accepted, FD_CLOSE, 0}));
  EXPECT_EQ(received, "hello");
}

TEST_F(ConnectedTest, PeerResetArrivesAsCloseWithConnectionReset) {
  const linger abortive{1, 0};
  ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                       sizeof abortive),
            0);
  Close(peer);

  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_CLOSE) > 0; }));
  EXPECT_EQ(window.Of(accepted).back(), (Notification{accepted, FD_CLOSE, WSAECONNRESET}));
}

TEST_F(ConnectedTest, ReadIsNotifiedOnceUntilTheNextRecv) {
  char buffer[256] = {};

  send(peer, buffer, 100, 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 1; }));
  send(peer, buffer, 100, 0);
  AwaitQuiet();
  EXPECT_EQ(window.Count(accepted, FD_READ), 1) << "more data before a recv";

  EXPECT_EQ(recv(accepted, buffer, 50, 0), 50);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 2; }))
      << "data remains after a recv";

  EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), 150);
  AwaitQuiet();
  EXPECT_EQ(window.Count(accepted, FD_READ), 2) << "nothing remains after a recv";

  send(peer, buffer, 10, 0);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 3; }))
      << "new data after a recv that emptied the socket";
}

// A recv that fills its buffer is taken as a sign that more waits, without
// asking the system: when exactly the buffer's worth was waiting, the next
// FD_READ finds nothing (WSAEWOULDBLOCK), and later data and the end of the
// stream still arrive.
TEST_F(ConnectedTest, AFullRecvIsFollowedByAReadThatMayFindNothing) {
  char buffer[256] = {};

  send(peer, buffer, 100, 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 1; }));
  EXPECT_EQ(recv(accepted, buffer, 100, 0), 100);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 2; }));
  EXPECT_EQ(recv(accepted, buffer, 100, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  AwaitQuiet();
  EXPECT_EQ(window.Count(accepted, FD_READ), 2) << "nothing waits after a recv that would block";

  send(peer, buffer, 10, 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_READ) == 3; }));
  EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), 10);
  Close(peer);
  EXPECT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_CLOSE) == 1; }));
  EXPECT_EQ(window.Of(accepted).back(), (Notification{accepted, FD_CLOSE, 0}));
  EXPECT_EQ(window.Count(accepted, FD_READ), 3);
}

TEST_F(AsyncSelectTest, AcceptIsNotifiedOnceUntilTheNextAccept) {
  ListenSelected();
  Kept(ConnectTo(port));
  Kept(ConnectTo(port));

  ASSERT_TRUE(PumpUntil([&] { return window.Count(listener, FD_ACCEPT) == 1; }));
  AwaitQuiet();
  EXPECT_EQ(window.Count(listener, FD_ACCEPT), 1);

  const SOCKET a = Kept(accept(listener, nullptr, nullptr));
  EXPECT_TRUE(PumpUntil([&] { return window.Count(listener, FD_ACCEPT) == 2; }))
      << "another peer is still waiting";
  const SOCKET b = Kept(accept(listener, nullptr, nullptr));
  AwaitQuiet();
  EXPECT_EQ(window.Count(listener, FD_ACCEPT), 2);

  // Accepted sockets take over the listening socket's selection.
  EXPECT_EQ(window.Count(a, FD_WRITE), 1);
  EXPECT_EQ(window.Count(b, FD_WRITE), 1);
}

TEST_F(AsyncSelectTest, WriteIsNotifiedAgainOnlyAfterASendThatWouldBlock) {
  const SOCKET unselected = Kept(Listen(port));  // the accepted peer blocks
  const SOCKET s = Kept(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(Select(s), 0);
  const sockaddr_in address = Loopback(port);
  connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const SOCKET receiver = Kept(accept(unselected, nullptr, nullptr));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(s, FD_WRITE) == 1; }));

  std::vector<char> block(65536, 'x');
  long long sent = 0;
  int result;
  while ((result = send(s, block.data(), static_cast<int>(block.size()), 0)) > 0) sent += result;
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  AwaitQuiet();
  EXPECT_EQ(window.Count(s, FD_WRITE), 1) << "no room yet";

  // The receiver takes everything; room appears and FD_WRITE comes once more.
  for (long long taken = 0; taken < sent;) {
    const int count = recv(receiver, block.data(), static_cast<int>(block.size()), 0);
    ASSERT_GT(count, 0);
    taken += count;
  }
  EXPECT_TRUE(PumpUntil([&] { return window.Count(s, FD_WRITE) == 2; }));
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
TEST_F(ConnectedTest, DisarmedEventsRaiseNothingAndCostNoProcessorTime) {
  ASSERT_EQ(Select(peer), 0);
  Kept(ConnectTo(port));  // waits unaccepted
  ASSERT_EQ(send(peer, "data", 4, 0), 4);
  ASSERT_TRUE(PumpUntil([&] {
    return window.Count(accepted, FD_READ) == 1 && window.Count(listener, FD_ACCEPT) == 2 &&
           window.Count(peer, FD_WRITE) == 1 && window.Count(accepted, FD_WRITE) == 1;
  }));
  const std::size_t before = window.seen.size();

  // What is measured is an idle wait of a fixed length.
  const double cpuBefore = ThreadCpuMs();
  PumpFor(1000);
  const double cpuUsed = ThreadCpuMs() - cpuBefore;

  EXPECT_EQ(window.seen.size(), before);
  EXPECT_LT(cpuUsed, 100.0) << "the idle wait kept the processor busy";
}

TEST_F(ConnectedTest, MaskZeroStopsNotifications) {
  ASSERT_TRUE(PumpUntil([&] { return window.Count(accepted, FD_WRITE) == 1; }));
  ASSERT_EQ(Select(accepted, 0), 0);

  send(peer, "x", 1, 0);
  Close(peer);
  AwaitQuiet();
  EXPECT_EQ(window.Of(accepted).size(), 1u);
}

TEST_F(AsyncSelectTest, SendToAClosedPeerFailsWithoutASignal) {
  const SOCKET unselected = Kept(Listen(port));
  const SOCKET s = Kept(ConnectTo(port));
  closesocket(accept(unselected, nullptr, nullptr));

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
}

}  // namespace
}  // namespace wsock32test
