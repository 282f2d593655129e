// Sockets that carry TLS: read notifications count what TLS holds, the end
// of the stream says whether close_notify came, and certificates are
// checked. The peer is Python's TLS server (tls_peer.py) on loopback.
#include "platform/wsock32/Winsock.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/win/Messages.h"
#include "platform/wsock32/Tls.h"
#include "tests/platform/wsock32/SocketFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace wsock32test {
namespace {

using namespace wsock32;

// One TLS peer: sends the records, then ends as asked.
class TlsPeer {
public:
  TlsPeer(const std::vector<std::string>& records, const std::string& end, bool halves = false)
      : work_{"kvn7tlspeer"} {
    std::vector<std::string> args{std::string(KVN7_SOURCE_DIR) + "/tests/support/wsock32/tls_peer.py",
                                  "--work", work_.Path(), "--end", end};
    if (halves) args.push_back("--halves");
    for (const std::string& record : records) {
      args.push_back("--record");
      args.push_back(record);
    }
    if (!process_.Start("/usr/bin/python3", args) ||
        !process_.WaitForOutput("\n", std::chrono::seconds(30)) ||
        process_.Output().rfind("PORT ", 0) != 0)
      throw std::runtime_error("the TLS peer did not start: " + process_.Output());
    port_ = std::stoi(process_.Output().substr(5));
  }
  ~TlsPeer() { process_.Kill(); }

  int Port() const { return port_; }
  std::string CaFile() const { return work_.Path() + "/ca.pem"; }
  std::string OtherCaFile() const { return work_.Path() + "/other-ca.pem"; }

private:
  kvn7test::TempFolder work_;
  kvn7test::ChildProcess process_;
  int port_ = 0;
};

class TlsSocketTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0101, &data_), 0); }
  void TearDown() override { WSACleanup(); }

  // Makes the handshake as a program does: each notice of the library (a
  // notification of event 0) is answered with the next step. "" once
  // secured, else what failed.
  std::string Secure(SOCKET s, const TlsClientSettings& settings) {
    TlsStep step = StartTlsClient(s, settings, window.Handle(), WM_TEST_SOCKET);
    window.OnNotification = [&](const Notification& n) {
      if (n.socket == s && n.event == 0 && step.Progress == TlsProgress::Waiting)
        step = ContinueTlsClient(s);
    };
    PumpUntil([&] { return step.Progress != TlsProgress::Waiting; }, 10000);
    window.OnNotification = nullptr;
    if (step.Progress == TlsProgress::Waiting) return "still waiting";
    return step.Progress == TlsProgress::Secured ? "" : step.Failure;
  }

  NotifyWindow window;

private:
  WSADATA data_{};
};

// The program reads a few bytes per notification: what TLS has decrypted
// but not delivered still raises FD_READ, though the socket itself holds
// nothing more; the end comes after the last byte, with an error when the
// peer did not send close_notify.
TEST_F(TlsSocketTest, HeldBytesRaiseReadAndTheEndSaysHowTheStreamEnded) {
  for (const auto& [end, closeError] : {std::pair{"close_notify", 0}, std::pair{"cut", WSAECONNRESET}}) {
    SCOPED_TRACE(end);
    window.seen.clear();
    TlsPeer peer({"first record;", "second record;", "third record."}, end);
    const SOCKET s = ConnectTo(peer.Port());
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(WSAAsyncSelect(s, window.Handle(), WM_TEST_SOCKET, FD_READ | FD_CLOSE), 0);
    ASSERT_EQ(Secure(s, {"127.0.0.1", peer.CaFile()}), "");
    EXPECT_TRUE(TlsActive(s));

    std::string received;
    window.OnNotification = [&](const Notification& n) {
      if (n.event != FD_READ) return;
      char buffer[5];
      const int got = recv(s, buffer, sizeof buffer, 0);
      if (got > 0) received.append(buffer, static_cast<size_t>(got));
    };
    ASSERT_TRUE(PumpUntil([&] { return window.Count(s, FD_CLOSE) > 0; }, 10000)) << received;
    window.OnNotification = nullptr;
    EXPECT_EQ(received, "first record;second record;third record.");
    const std::vector<Notification> seen = window.Of(s);
    EXPECT_EQ(seen.back(), (Notification{s, FD_CLOSE, closeError}));
    EXPECT_EQ(closesocket(s), 0);
  }
}

// Half a record has arrived: it is nothing to read yet. The receive that
// finds so says would-block and no new read notification follows until the
// socket brings the rest (the peer sends it only when told to).
TEST_F(TlsSocketTest, PartOfARecordWaitsForTheSocket) {
  TlsPeer peer({"a record that comes in two parts"}, "close_notify", true);
  const SOCKET s = ConnectTo(peer.Port());
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(WSAAsyncSelect(s, window.Handle(), WM_TEST_SOCKET, FD_READ | FD_CLOSE), 0);
  ASSERT_EQ(Secure(s, {"127.0.0.1", peer.CaFile()}), "");

  int wouldBlock = 0, notifiedAgainAtOnce = 0;
  std::string received;
  window.OnNotification = [&](const Notification& n) {
    if (n.socket != s || n.event != FD_READ) return;
    char buffer[256];
    const int got = recv(s, buffer, sizeof buffer, 0);
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
    if (got >= 0 || WSAGetLastError() != WSAEWOULDBLOCK) return;
    ++wouldBlock;
    win::MSG queued;
    if (win::PeekMessageA(&queued, window.Handle(), WM_TEST_SOCKET, WM_TEST_SOCKET, win::PM_NOREMOVE))
      ++notifiedAgainAtOnce;
    ASSERT_EQ(send(s, "g", 1, 0), 1);  // now the rest
  };
  ASSERT_EQ(send(s, "r", 1, 0), 1);  // the first part
  ASSERT_TRUE(PumpUntil([&] { return window.Count(s, FD_CLOSE) > 0; }, 10000)) << received;
  window.OnNotification = nullptr;
  EXPECT_EQ(received, "a record that comes in two parts");
  EXPECT_EQ(wouldBlock, 1);
  EXPECT_EQ(notifiedAgainAtOnce, 0);
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(TlsSocketTest, CertificatesFromAnotherAuthorityAreRefused) {
  TlsPeer peer({"never read"}, "close_notify");
  const SOCKET s = ConnectTo(peer.Port());
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(WSAAsyncSelect(s, window.Handle(), WM_TEST_SOCKET, FD_READ | FD_CLOSE), 0);
  const std::string failed = Secure(s, {"127.0.0.1", peer.OtherCaFile()});
  EXPECT_EQ(failed.rfind("TLS certificate check failed: unknown issuer", 0), 0u) << failed;
  EXPECT_FALSE(TlsActive(s));
  closesocket(s);
}

}  // namespace
}  // namespace wsock32test
