// What the client offers for trying a file again: keeping what a failed
// retrieve received and going on from it with REST, the bounded wait for
// the final reply of a transfer whose data connection has ended, and the
// end of a transfer in the orders that used to leave the client waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "errors/ErrorCodes.h"
#include "ftp/FtpTransientError.h"
#include "platform/win/Modules.h"
#include "platform/wsock32/Winsock.h"
#include "tests/ftp/FtpHarness.h"

namespace ftptest {
namespace {

namespace fs = std::filesystem;
using FtpRetry = FtpClientTest;
using Clock = std::chrono::steady_clock;

FtpServerOptions Scripted(std::vector<std::string> scriptsOfA) {
  FtpServerOptions options;
  options.scripted = true;
  for (const std::string& script : scriptsOfA) options.scripts.push_back("a.bin=" + script);
  return options;
}

// The commands the server received since `before` of them.
std::vector<std::string> SentSince(const FtpTestServer& server, std::size_t before) {
  const auto sent = server.Commands();
  return {sent.begin() + static_cast<long>(std::min(before, sent.size())), sent.end()};
}

constexpr const char* kCut = "150;open;data:2000;close;wait:50;reply:426 Transfer aborted.";
constexpr const char* kWhole = "150;open;data;close;wait:50;reply:226 Transfer complete.";

// The next attempt asks the file's whole size, then for the rest. A server
// that cannot resume sends the whole file; one that gives no size is asked
// for the whole file at once; one that agrees to REST and sends the whole
// file all the same gets that attempt failed and the part dropped, so that
// the attempt after it asks for the whole file.
TEST_F(FtpRetry, AFailedRetrieveKeepsItsBytesAndTheNextAttemptGoesOnFromThem) {
  struct Case {
    const char* name;
    bool refuseRest, refuseSize, ignoreRest;
    std::vector<std::string> sent;
  };
  const std::vector<std::string> resumed{"TYPE I", "PASV", "SIZE a.bin", "REST 2000", "RETR a.bin"};
  for (const Case& test : {Case{"REST accepted", false, false, false, resumed},
                           Case{"REST refused", true, false, false, resumed},
                           Case{"SIZE refused", false, true, false,
                                {"TYPE I", "PASV", "SIZE a.bin", "RETR a.bin"}},
                           Case{"REST ignored", false, false, true, resumed}}) {
    SCOPED_TRACE(test.name);
    FtpServerOptions options = Scripted({kCut, kWhole});
    options.refuseRest = test.refuseRest;
    options.refuseSize = test.refuseSize;
    options.ignoreRest = test.ignoreRest;
    FtpTestServer server(options);
    const std::string content = PatternBytes(5000, 3);
    server.WriteFile("a.bin", content);
    const fs::path local = server.Scratch() / "a.bin";
    TRecordingClient c(server);
    c.Client.SetKeepPartialFile(true);
    ASSERT_TRUE(c.LoginAndWait());

    ASSERT_TRUE(c.Client.Retrieve("a.bin", local.string(), rmReplace));
    ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
    ASSERT_TRUE(WaitIdle(c));
    EXPECT_EQ(c.Errors[0].Code, 426);
    EXPECT_FALSE(fs::exists(local)) << "a partial file never takes the local name";
    EXPECT_EQ(c.Client.PartialFileSize(local.string()), 2000);
    EXPECT_EQ(c.Client.PartialFileSize((server.Scratch() / "other.bin").string()), 0);

    c.ClearRecords();
    std::size_t before = server.Commands().size();
    c.Client.SetRestartPosition(c.Client.PartialFileSize(local.string()));
    ASSERT_TRUE(c.Client.Retrieve("a.bin", local.string(), rmRestart));
    if (test.ignoreRest) {
      ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
      ASSERT_TRUE(WaitIdle(c));
      EXPECT_EQ(c.Errors[0].Code, ecDataError);
      EXPECT_EQ(SentSince(server, before), resumed);
      EXPECT_FALSE(fs::exists(local)) << "2000 kept bytes and the whole file are not the file";
      EXPECT_EQ(c.Client.PartialFileSize(local.string()), 0);
      c.ClearRecords();
      before = server.Commands().size();
      ASSERT_TRUE(c.Client.Retrieve("a.bin", local.string(), rmReplace));
      ASSERT_TRUE(WaitForStatus(c, fsTransferDone));
      EXPECT_EQ(SentSince(server, before), (std::vector<std::string>{"TYPE I", "PASV", "RETR a.bin"}));
      EXPECT_EQ(ReadWholeFile(local), content);
      continue;
    }
    ASSERT_TRUE(WaitForStatus(c, fsTransferDone));
    EXPECT_TRUE(c.Errors.empty());
    EXPECT_EQ(SentSince(server, before), test.sent);
    EXPECT_EQ(ReadWholeFile(local), content);
    EXPECT_EQ(c.LogCodes, std::vector<TFtpLogCode>{flRestarting});
    EXPECT_EQ(c.Client.PartialFileSize(local.string()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(server.Scratch()), fs::directory_iterator()), 1)
        << "nothing temporary is left";
  }
}

// What is kept serves only its own file: another retrieve, or the owner
// giving up, removes it.
TEST_F(FtpRetry, AKeptPartialFileGoesWhenAnotherFileIsFetchedOrItIsDiscarded) {
  FtpTestServer server(Scripted({kCut}));
  server.WriteFile("a.bin", PatternBytes(5000, 3));
  server.WriteFile("b.bin", "b");
  TRecordingClient c(server);
  c.Client.SetKeepPartialFile(true);
  ASSERT_TRUE(c.LoginAndWait());
  const fs::path a = server.Scratch() / "a.bin";
  const fs::path b = server.Scratch() / "b.bin";

  for (bool byAnotherFile : {true, false}) {
    ASSERT_TRUE(c.Client.Retrieve("a.bin", a.string(), rmReplace));
    ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
    ASSERT_TRUE(WaitIdle(c));
    ASSERT_EQ(c.Client.PartialFileSize(a.string()), 2000);
    if (byAnotherFile) {
      ASSERT_TRUE(c.Client.Retrieve("b.bin", b.string(), rmReplace));
      ASSERT_TRUE(WaitForStatus(c, fsTransferDone));
      ASSERT_TRUE(WaitIdle(c));
    } else {
      c.Client.DiscardPartialFile();
    }
    EXPECT_EQ(c.Client.PartialFileSize(a.string()), 0);
    EXPECT_FALSE(fs::exists(server.Scratch() / "a.bin.part"));
    c.ClearRecords();
  }
}

// The data connection is reset and the final reply never comes: after the
// grace (not the transfer timeout, nor for ever without one) the reset is
// the transfer's outcome and the connection is given up, so that a late
// reply can never be taken for another command's.
TEST_F(FtpRetry, AFinalReplyThatNeverComesEndsTheConnectionAfterTheGrace) {
  for (int32_t timeoutTicks : {0, 3000}) {
    SCOPED_TRACE(timeoutTicks);
    FtpTestServer server(Scripted({"150;open;data:2000;wait:100;reset;wait:60000"}));
    server.WriteFile("a.bin", PatternBytes(5000, 3));
    TRecordingClient c(server);
    c.Client.SetTransferTimeout(timeoutTicks);
    c.Client.SetReplyGraceMs(800);
    ASSERT_TRUE(c.LoginAndWait());

    ASSERT_TRUE(c.Client.Retrieve("a.bin", (server.Scratch() / "a.bin").string(), rmReplace));
    ASSERT_TRUE(WaitForStatus(c, fsProgress));
    const auto start = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return c.Has(fsLoggedOut); }, 5000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(waited.count(), 700);
    EXPECT_LT(waited.count(), 3000);
    ASSERT_EQ(c.Errors.size(), 1u);
    EXPECT_EQ(c.Errors[0].Code, 10054);
    EXPECT_EQ(c.Client.State(), TFtpState::Closed);
    EXPECT_FALSE(c.Has(fsTransferDone));
  }
}

// A reply that comes within the grace is taken as before, and the next
// file goes on on the same connection.
TEST_F(FtpRetry, AFinalReplyWithinTheGraceKeepsTheConnection) {
  FtpTestServer server(Scripted({"150;open;data:2000;wait:100;reset;wait:300;reply:426 Connection reset."}));
  server.WriteFile("a.bin", PatternBytes(5000, 3));
  server.WriteFile("b.bin", "b");
  TRecordingClient c(server);
  c.Client.SetReplyGraceMs(2000);
  ASSERT_TRUE(c.LoginAndWait());

  ASSERT_TRUE(c.Client.Retrieve("a.bin", (server.Scratch() / "a.bin").string(), rmReplace));
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
  ASSERT_TRUE(c.Client.Retrieve("b.bin", (server.Scratch() / "b.bin").string(), rmReplace));
  ASSERT_TRUE(WaitForStatus(c, fsTransferDone));
  // A grace left running from the reset would expire before one set now.
  ASSERT_TRUE(PumpPastTimer(c.Client.ReplyGraceMs()));
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
  EXPECT_EQ(c.Errors.size(), 1u);
  EXPECT_FALSE(c.Has(fsLoggedOut));
  EXPECT_EQ(ReadWholeFile(server.Scratch() / "b.bin"), "b");
}

// Replies out of turn are counted per command: a few after every file, over
// a long run, never end the connection.
TEST_F(FtpRetry, StrayRepliesAreCountedPerCommand) {
  FtpServerOptions options;
  options.scripted = true;
  const std::string stray = "|500 Nobody asked for this.|500 Nobody asked for this.|500 Nobody asked for this.";
  options.defaultScript = "150;open;data;close;wait:50;reply:226 Transfer complete." + stray;
  FtpTestServer server(options);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());
  for (int i = 0; i < 4; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    server.WriteFile(name, PatternBytes(3000, static_cast<unsigned>(i)));
    ASSERT_TRUE(c.Client.Retrieve(name, (server.Scratch() / name).string(), rmReplace)) << name;
    ASSERT_TRUE(WaitForStatus(c, fsTransferDone)) << name;
    ASSERT_TRUE(WaitIdle(c));
  }
  // The last file's stray replies came before the answer to this.
  EXPECT_TRUE(RoundTrip(c));
  EXPECT_TRUE(c.Errors.empty()) << c.Errors[0].Text;
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
}

// After Abort, the data connection's close and the final reply end the
// transfer: the client does not wait for a second final reply.
TEST_F(FtpRetry, AnAbortedTransferEndsWithItsDataCloseAndFinalReply) {
  for (const char* order : {"150;open;data:2000;wait:300;data;close;wait:50;reply:226 Transfer complete.",
                            "150;open;data:2000;wait:300;reply:226 Transfer complete.;wait:50;data;close"}) {
    SCOPED_TRACE(order);
    FtpServerOptions options = Scripted({order});
    options.stall = {"ABOR"};  // its own reply never comes
    FtpTestServer server(options);
    server.WriteFile("a.bin", PatternBytes(5000, 3));
    TRecordingClient c(server);
    c.Client.SetReplyGraceMs(30000);
    ASSERT_TRUE(c.LoginAndWait());
    const fs::path local = server.Scratch() / "a.bin";

    ASSERT_TRUE(c.Client.Retrieve("a.bin", local.string(), rmReplace));
    ASSERT_TRUE(WaitForStatus(c, fsProgress));
    ASSERT_TRUE(c.Client.Abort());
    ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }, 3000));
    EXPECT_EQ(c.Errors[0].Code, ecCancelRequested);
    EXPECT_EQ(c.Client.State(), TFtpState::Idle);
    EXPECT_FALSE(c.Has(fsTransferDone));
    EXPECT_FALSE(fs::exists(local));
  }
}

// ---------------------------------------------------------------- a passive connect that fails at once

wsock32::u_short RefusedPort = 0;

int ConnectRefusingOnePort(wsock32::SOCKET s, const wsock32::sockaddr* name, int namelen) {
  const auto* address = reinterpret_cast<const wsock32::sockaddr_in*>(name);
  if (wsock32::ntohs(address->sin_port) == RefusedPort) {
    wsock32::WSASetLastError(wsock32::WSAECONNREFUSED);
    return wsock32::SOCKET_ERROR;
  }
  return wsock32::connect(s, name, namelen);
}

// The socket library refuses the passive connection in the connect call
// itself: the transfer ends there with one error, and RETR is never sent,
// so that no reply to it can fall on the next operation.
TEST_F(FtpRetry, APassiveConnectThatFailsAtOnceEndsTheTransferWithoutRetr) {
  FtpServerOptions options;
  options.replies = {"PASV=227 Entering Passive Mode (127,0,0,1,0,9)."};
  FtpTestServer server(options);
  server.WriteFile("a.bin", "abc");
  RefusedPort = 9;
  win::ModuleExports exports = wsock32::Exports();
  exports["connect"] = reinterpret_cast<win::FARPROC>(&ConnectRefusingOnePort);
  win::RegisterModule("WSOCK32", exports);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());

  ASSERT_TRUE(c.Client.Retrieve("a.bin", (server.Scratch() / "a.bin").string(), rmReplace));
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
  EXPECT_EQ(c.Errors[0].Code, wsock32::WSAECONNREFUSED);
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);

  // The connection is in step: the next command gets its own reply. A RETR,
  // and a reply to it, would have come before.
  EXPECT_TRUE(RoundTrip(c));
  EXPECT_EQ(c.Errors.size(), 1u);
  for (const std::string& line : server.Commands()) EXPECT_NE(line.rfind("RETR", 0), 0u) << line;
}

TEST(FtpTransientError, OnlyFailuresThatMayPassAreTransient) {
  for (int32_t code : {421, 425, 426, 450, 451, static_cast<int>(ecDeviceRead), 10053, 10054, 10057, 10060, 10061})
    EXPECT_TRUE(IsTransientFtpError(code)) << code;
  for (int32_t code : {0, 226, 500, 530, 550, 553, 452, static_cast<int>(ecDataError),
                       static_cast<int>(ecCancelRequested), 112, 3, -1, 10048})
    EXPECT_FALSE(IsTransientFtpError(code)) << code;
}

}  // namespace
}  // namespace ftptest
