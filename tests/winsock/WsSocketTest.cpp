// The socket component on loopback sockets: its calls, how failures are
// reported, and how notifications become events.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/winsock/TestPeer.h"
#include "tests/winsock/WsSocketFixture.h"
#include "winsock/WsLibrary.h"
#include "winsock/WsSocket.h"

namespace wssocktest {
namespace {

using wsock32::SOCKET;

// All five notification kinds the tests watch, so that every socket selected with this mask
// reports each of them.
constexpr std::int32_t kAllEvents = wsock32::FD_READ | wsock32::FD_WRITE | wsock32::FD_ACCEPT |
                                    wsock32::FD_CONNECT | wsock32::FD_CLOSE;

// A component whose events are written down in order.
class RecordingSocket {
public:
  // Each handler records the event name and its socket. OnError puts the code into the name, so
  // the tests compare strings such as "error 10061".
  RecordingSocket() {
    Socket.OnAccept = [this](vcl::TObject*, SOCKET s) { Note("accept", s); };
    Socket.OnConnect = [this](vcl::TObject*, SOCKET s) { Note("connect", s); };
    Socket.OnDisconnect = [this](vcl::TObject*, SOCKET s) { Note("disconnect", s); };
    Socket.OnError = [this](vcl::TObject*, SOCKET s, int code) {
      Note("error " + std::to_string(code), s);
    };
    Socket.OnRead = [this](vcl::TObject*, SOCKET s) { Note("read", s); };
    Socket.OnWrite = [this](vcl::TObject*, SOCKET s) { Note("write", s); };
  }

  // A listening socket on a free loopback port.
  SOCKET Listen() {
    // Binding to port 0 lets the system pick a free port, which BoundPort reads back. Events are
    // selected before listening so that the first incoming connection is already notified. The
    // backlog is 5.
    const SOCKET listener = Socket.OpenStream();
    Socket.BindTo(listener, Loopback(0));
    Socket.SelectEvents(listener, kAllEvents);
    Socket.ListenOn(listener, 5);
    return listener;
  }

  // Events, without the write notifications, as "name" or "name@socket".
  std::vector<std::string> Seen(bool WithSockets = false) const {
    std::vector<std::string> result;
    // Write notifications are left out because a socket gets one whenever it becomes writable, for
    // example after a connect. Keeping them would make the expected lists depend on timing.
    for (const auto& [name, socket] : events)
      if (name != "write") result.push_back(WithSockets ? name + "@" + std::to_string(socket) : name);
    return result;
  }
  bool Has(const std::string& Name) const {
    for (const auto& event : events)
      if (event.first == Name) return true;
    return false;
  }

  TWsSocket Socket{nullptr};
  std::vector<std::pair<std::string, SOCKET>> events;
  // Runs after the event has been recorded, so a test can act on it, for example by accepting or
  // receiving.
  std::function<void(const std::string&, SOCKET)> OnEvent;

private:
  void Note(const std::string& Name, SOCKET s) {
    events.emplace_back(Name, s);
    if (OnEvent) OnEvent(Name, s);
  }
};

TEST_F(WsSocketTest, ConnectToAClosedPortArrivesAsError10061) {
  RecordingSocket r;
  const SOCKET closed = r.Socket.OpenStream();
  r.Socket.BindTo(closed, Loopback(0));
  // The socket is bound but never listening, so a connect to its port is refused.
  const std::uint16_t closedPort = BoundPort(closed);  // bound, never listening
  const SOCKET s = r.Socket.OpenStream();
  r.Socket.SelectEvents(s, kAllEvents);

  // The connect is pending rather than failed, so ConnectTo gives -1 without raising an error
  // event.
  EXPECT_EQ(r.Socket.ConnectTo(s, Loopback(closedPort)), -1);
  EXPECT_TRUE(r.events.empty()) << "would-block is not a failure of connect";
  ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); }));
  // Whatever else the failed connect had to tell was posted before a second
  // socket's connect fails.
  const SOCKET later = r.Socket.OpenStream();
  r.Socket.SelectEvents(later, kAllEvents);
  EXPECT_EQ(r.Socket.ConnectTo(later, Loopback(closedPort)), -1);
  ASSERT_TRUE(PumpUntil([&] { return r.events.back().second == later; }));
  // Exactly one error per socket, and no connect or disconnect, is all that the two failed
  // connects may produce.
  EXPECT_EQ(r.Seen(true), (std::vector<std::string>{"error 10061@" + std::to_string(s),
                                                    "error 10061@" + std::to_string(later)}));
  r.Socket.CloseSock(later);
  r.Socket.CloseSock(s);
  r.Socket.CloseSock(closed);
}

TEST_F(WsSocketTest, PeerThatConnectsSendsAndClosesArrivesAsAcceptReadDisconnect) {
  RecordingSocket server;
  const SOCKET listener = server.Listen();
  SOCKET accepted = wsock32::INVALID_SOCKET;
  std::string received;
  server.OnEvent = [&](const std::string& name, SOCKET s) {
    wsock32::sockaddr_in peer{};
    // Accepting inside the handler gives the socket number that the later read and disconnect
    // events carry.
    if (name == "accept") accepted = server.Socket.AcceptOn(s, peer);
    char buffer[64];
    if (name == "read") {
      const int count = server.Socket.Receive(s, buffer, sizeof buffer, 0);
      if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
    }
  };
  RecordingSocket client;
  const SOCKET peer = client.Socket.OpenStream();
  client.Socket.SelectEvents(peer, kAllEvents);
  client.Socket.ConnectTo(peer, Loopback(BoundPort(listener)));
  ASSERT_TRUE(PumpUntil([&] { return client.Has("connect"); }));
  client.Socket.Transmit(peer, "hello", 5, 0);
  // Only the sending side is shut, so the server sees the end of the data as a disconnect while
  // the client keeps its socket.
  client.Socket.ShutdownSock(peer, wsock32::SD_SEND);

  ASSERT_TRUE(PumpUntil([&] { return server.Has("disconnect"); }));
  const std::string l = std::to_string(listener), a = std::to_string(accepted);
  EXPECT_EQ(server.Seen(true),
            (std::vector<std::string>{"accept@" + l, "read@" + a, "disconnect@" + a}));
  EXPECT_EQ(received, "hello");
  // The client sees only its connect; Seen drops its write notifications.
  EXPECT_EQ(client.Seen(), (std::vector<std::string>{"connect"}));
  for (SOCKET s : {accepted, listener}) server.Socket.CloseSock(s);
  client.Socket.CloseSock(peer);
}

TEST_F(WsSocketTest, PeerResetArrivesAsError10054) {
  RecordingSocket server;
  const SOCKET listener = server.Listen();
  wstest::TTestPeer peer = wstest::ConnectPeer(BoundPort(listener));
  ASSERT_TRUE(PumpUntil([&] { return server.Has("accept"); }));
  wsock32::sockaddr_in address{};
  // Accepted after the event rather than in a handler, because this RecordingSocket has no
  // OnEvent.
  const SOCKET accepted = server.Socket.AcceptOn(listener, address);
  peer.Reset();

  ASSERT_TRUE(PumpUntil([&] { return server.Has("error 10054"); }));
  EXPECT_FALSE(server.Has("disconnect")) << "an error notification only reports the error";
  server.Socket.CloseSock(accepted);
  server.Socket.CloseSock(listener);
}

// 10 MB from a peer arrive through one Receive of at most 32769 bytes per
// read notification: each notification finds data, and the next one comes
// only after the Receive, while data remains.
TEST_F(WsSocketTest, TenMegabytesArriveCompleteThroughOneReceivePerNotification) {
  constexpr std::size_t kTotal = 10 * 1024 * 1024;
  constexpr int kBlock = 32769;
  std::string sent(kTotal, '\0');
  // Adding i / 251 shifts the pattern every 251 bytes, so it does not repeat every 256 bytes or
  // every block. A chunk that is repeated or moved therefore changes the content.
  for (std::size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<char>((i * 7 + i / 251) & 0xff);

  RecordingSocket server;
  const SOCKET listener = server.Listen();
  SOCKET accepted = wsock32::INVALID_SOCKET;
  std::string received;
  received.reserve(kTotal);
  std::vector<char> buffer(kBlock);
  int notifications = 0;
  int emptyReceives = 0;
  server.OnEvent = [&](const std::string& name, SOCKET s) {
    wsock32::sockaddr_in peer{};
    if (name == "accept") accepted = server.Socket.AcceptOn(s, peer);
    if (name != "read") return;
    ++notifications;
    // Exactly one Receive per notification, of at most kBlock bytes. The rest stays queued for the
    // next notification.
    const int count = server.Socket.Receive(s, buffer.data(), kBlock, 0);
    // A notification whose Receive found nothing would contradict the claim that each notification
    // finds data.
    if (count <= 0) ++emptyReceives;
    if (count > 0) received.append(buffer.data(), static_cast<std::size_t>(count));
  };

  const std::uint16_t port = BoundPort(listener);
  // Sending happens on its own thread because Send blocks until all 10 MB are taken, and the data
  // is only taken while this thread pumps messages and receives.
  std::thread sender([&] {
    wstest::TTestPeer peer = wstest::ConnectPeer(port);
    try {
      peer.Send(sent);
    } catch (const std::exception&) {
      // The receiving side gave up and closed; the assertions say why.
    }
  });
  // Bounded at 60 seconds so that a stalled transfer fails the test instead of hanging it.
  const bool ended = PumpUntil([&] { return server.Has("disconnect"); }, 60000);
  // The sockets are closed before join, so a sender still blocked in Send gets an error and ends;
  // the thread's catch absorbs that error.
  for (SOCKET s : {accepted, listener}) server.Socket.CloseSock(s);
  sender.join();

  ASSERT_TRUE(ended);
  EXPECT_EQ(received.size(), kTotal);
  EXPECT_TRUE(received == sent) << "bytes arrived out of order or changed";
  EXPECT_EQ(emptyReceives, 0) << "a read notification found nothing to receive";
  // By integer division, kTotal / kBlock = 10485760 / 32769 = 319. Because each Receive takes at
  // most kBlock bytes, fewer notifications could not carry all the data.
  EXPECT_GE(notifications, static_cast<int>(kTotal / kBlock));
  EXPECT_EQ(server.Seen().back(), "disconnect");
}

TEST_F(WsSocketTest, AcceptOnReportsWouldBlockWhileReceiveDoesNot) {
  RecordingSocket r;
  const SOCKET listener = r.Listen();
  wsock32::sockaddr_in address{};
  // With no connection pending, AcceptOn returns INVALID_SOCKET and reports 10035 for the listener
  // through OnError.
  EXPECT_EQ(r.Socket.AcceptOn(listener, address), wsock32::INVALID_SOCKET);
  EXPECT_EQ(r.Seen(true), (std::vector<std::string>{"error 10035@" + std::to_string(listener)}));

  wstest::TTestPeer peer = wstest::ConnectPeer(BoundPort(listener));
  ASSERT_TRUE(PumpUntil([&] { return r.Has("accept"); }));
  const SOCKET accepted = r.Socket.AcceptOn(listener, address);
  r.events.clear();
  char byte;
  // Receive on an empty socket returns -1 and leaves 10035 in LastSocketError without any event.
  EXPECT_EQ(r.Socket.Receive(accepted, &byte, 1, 0), -1);
  EXPECT_EQ(r.Socket.LastSocketError(), 10035);
  EXPECT_TRUE(r.Seen().empty());
  r.Socket.CloseSock(accepted);
  r.Socket.CloseSock(listener);
}

TEST_F(WsSocketTest, FailingCloseWithoutErrorHandlerRaisesTheCodesText) {
  TWsSocket socket(nullptr);
  const SOCKET s = socket.OpenStream();
  socket.CloseSock(s);
  try {
    // A second close of the same number fails with 10038. With no OnError set, the component
    // raises an exception carrying that code's text.
    socket.CloseSock(s);
    FAIL() << "closing a closed socket did not raise";
  } catch (const ESocketException& e) {
    EXPECT_EQ(e.ErrorCode, 10038);
    EXPECT_STREQ(e.what(), "Socket descriptor is (1) not a socket, or (2) is of wrong type");
  }
}

TEST_F(WsSocketTest, NotificationsBecomeEvents) {
  RecordingSocket r;
  const win::HWND window = r.Socket.WindowHandle();
  struct Case {
    int event;
    int error;
    const char* expected;
  };
  const Case cases[] = {
      {wsock32::FD_ACCEPT, 0, "accept"},       {wsock32::FD_READ, 0, "read"},
      {wsock32::FD_WRITE, 0, "write"},         {wsock32::FD_CONNECT, 0, "connect"},
      {wsock32::FD_CLOSE, 0, "disconnect"},    {wsock32::FD_READ, 10054, "error 10054"},
      {wsock32::FD_CONNECT, 10061, "error 10061"}, {wsock32::FD_OOB, 0, nullptr},
  };
  for (const Case& c : cases) {
    r.events.clear();
    // WSAMAKESELECTREPLY puts the event kind in the low word and the error in the high word.
    // wParam 7 is the socket number that each event then carries. Any nonzero error turns the
    // notification into an error event whatever its kind, and FD_OOB without an error gives no
    // event.
    win::SendMessageA(window, WM_SOCKET_EVENT, 7, wsock32::WSAMAKESELECTREPLY(c.event, c.error));
    if (c.expected == nullptr) {
      EXPECT_TRUE(r.events.empty()) << "event " << c.event;
    } else {
      EXPECT_EQ(r.events, (std::vector<std::pair<std::string, SOCKET>>{{c.expected, 7}}));
    }
  }

  // WM_QUERYENDSESSION is answered with 1, so the window does not hold up the end of the session.
  EXPECT_EQ(win::SendMessageA(window, win::WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_EQ(win::SendMessageA(window, win::WM_USER, 0, 0), 0) << "no default processing";
}

// With no OnError, the text for 10054 is handed to the application to show, and no disconnect
// event follows.
TEST_F(WsSocketTest, ErrorWithoutHandlerIsShownAndGoesNoFurther) {
  TWsSocket socket(nullptr);
  win::SendMessageA(socket.WindowHandle(), WM_SOCKET_EVENT, 7,
                    wsock32::WSAMAKESELECTREPLY(wsock32::FD_READ, 10054));
  EXPECT_EQ(Shown, (std::vector<std::string>{"The virtual circuit has been reset by the partner"}));
}

// An address in network order from its four parts.
std::uint32_t Address(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  // memcpy keeps the bytes in the order they are written, which is network order whatever the
  // host's byte order.
  const unsigned char bytes[4] = {a, b, c, d};
  std::uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

TEST_F(WsSocketTest, AddressesAndServices) {
  TWsSocket socket(nullptr);
  struct Case {
    const char* text;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"192.168.100.200", Address(192, 168, 100, 200)},   // exactly 15 characters
      {"192.168.100.2001", Address(192, 168, 100, 200)},  // cut to its first 15
      {"ftp.example.com", 0xffffffffu},                   // a name, not an address
      {"0.0.0.0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(socket.ParseAddress(c.text), c.address) << c.text;
  EXPECT_EQ(socket.FormatAddress(Address(192, 168, 100, 200)), "192.168.100.200");

  EXPECT_EQ(socket.ResolveService("ftp"), 21);
  EXPECT_EQ(socket.ResolveService("telnet"), 23);
  // An unknown service and a 300-character name both resolve to 0.
  EXPECT_EQ(socket.ResolveService("no-such-service"), 0);
  EXPECT_EQ(socket.ResolveService(std::string(300, 'f')), 0);
  // PortToNet and PortToHost undo each other, so 2121 comes back unchanged.
  EXPECT_EQ(socket.PortToHost(socket.PortToNet(2121)), 2121);
}

}  // namespace
}  // namespace wssocktest
