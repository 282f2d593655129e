// What the client does when the server, the network or the local disk
// fails it.
#include <gtest/gtest.h>

#include "platform/vcl/Exceptions.h"
#include "port/TickClock.h"
#include "tests/ftp/FtpHarness.h"
#include "tests/support/FreePort.h"
#include "tests/support/SilentListener.h"

namespace ftptest {
namespace {

using FtpFailure = FtpClientTest;

TEST_F(FtpFailure, RefusedRetrieveReturnsToIdleWithAnEmptyStack) {
  FtpTestServer server;
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());

  const auto local = server.Scratch() / "missing.bin";
  ASSERT_TRUE(c.Client.Retrieve("missing.bin", local.string(), rmReplace));
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
  EXPECT_EQ(c.Errors[0].Code, 550);
  EXPECT_EQ(c.Errors[0].Text.substr(0, 4), "550 ");
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
  EXPECT_EQ(c.Client.PendingCommands(), 0);
  EXPECT_FALSE(c.Has(fsTransferDone));

  // The client is usable at once.
  ASSERT_TRUE(c.Client.CurrentDir());
  ASSERT_TRUE(WaitForStatus(c, fsCurrentDir));
}

// A local file that cannot be created ends the retrieve before anything is
// asked of the server.
TEST_F(FtpFailure, UnopenableLocalFileIsReportedAndLeavesTheClientIdle) {
  FtpTestServer server;
  server.WriteFile("a.bin", "abc");
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());
  const std::size_t sentBefore = server.Commands().size();
  const std::string local = (server.Scratch() / "no such folder" / "a.bin").string();

  EXPECT_FALSE(c.Client.Retrieve("a.bin", local, rmReplace));
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
  EXPECT_EQ(c.Client.PendingCommands(), 0);
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
  EXPECT_EQ(c.Errors[0].Code, 3);  // path not found
  EXPECT_NE(c.Errors[0].Text.find(local), std::string::npos) << c.Errors[0].Text;
  // A command of the failed retrieve would have reached the server before this one.
  EXPECT_TRUE(RoundTrip(c));
  const auto sent = server.Commands();
  EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end()),
            std::vector<std::string>{"PWD"});

  ASSERT_TRUE(c.Client.Retrieve("a.bin", (server.Scratch() / "a.bin").string(), rmReplace));
  ASSERT_TRUE(WaitForStatus(c, fsTransferDone));
}

TEST_F(FtpFailure, DataConnectionDroppedMidFile) {
  FtpServerOptions options;
  options.dropDataAfter = 100000;
  FtpTestServer server(options);
  const std::string content = PatternBytes(1000000);
  server.WriteFile("big.bin", content);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());

  const auto local = server.Scratch() / "big.bin";
  ASSERT_TRUE(c.Client.Retrieve("big.bin", local.string(), rmReplace));
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
  // The server's final reply to the broken transfer is the last it says of it.
  ASSERT_TRUE(PumpUntil([&] {
    return std::any_of(c.Replies.begin(), c.Replies.end(), [](const std::string& r) { return r.starts_with("426 "); });
  }));
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
  // The reset as the data socket saw it (reset, or not connected once the
  // reset has been taken), or the server's 426 for the broken transfer.
  const int32_t code = c.Errors[0].Code;
  EXPECT_TRUE(code == 10054 || code == 10057 || code == 426) << code;
  const std::string got = ReadWholeFile(local);
  EXPECT_LE(got.size(), 100000u);
  EXPECT_EQ(got, content.substr(0, got.size()));

  // The broken transfer is reported once: the server's final reply to it
  // (426) does not fail the next file, which arrives whole.
  server.WriteFile("small.bin", "small");
  const auto small = server.Scratch() / "small.bin";
  ASSERT_TRUE(c.Client.Retrieve("small.bin", small.string(), rmReplace));
  EXPECT_TRUE(WaitForStatus(c, fsTransferDone));
  EXPECT_TRUE(RoundTrip(c));
  std::string events;
  for (const std::string& e : c.Events) events += e + "; ";
  EXPECT_EQ(c.Errors.size(), 1u) << events;
  EXPECT_EQ(ReadWholeFile(small), "small");
}

// The transfer timer measures the time since the last command; with
// TransferTimeout 0 there is none.
TEST_F(FtpFailure, StalledServerTimesOutOnlyWithATransferTimer) {
  FtpServerOptions options;
  options.stall = {"RETR"};
  FtpTestServer server(options);
  server.WriteFile("a.bin", "abc");
  for (int32_t ticks : {0, 6}) {
    SCOPED_TRACE(ticks);
    TRecordingClient c(server);
    c.Client.SetTransferTimeout(ticks);
    ASSERT_TRUE(c.LoginAndWait());

    ASSERT_TRUE(c.Client.Retrieve("a.bin", (server.Scratch() / "a.bin").string(), rmReplace));
    const bool timedOut = WaitForStatus(c, fsTimeout, 1500);
    EXPECT_EQ(timedOut, ticks > 0);
    EXPECT_EQ(c.Client.State(), timedOut ? TFtpState::Idle : TFtpState::Retrieving);
    EXPECT_TRUE(c.Errors.empty());
    c.Client.Logout();
  }
}

TEST_F(FtpFailure, ConnectTimerExpiring) {
  kvn7test::SilentListener silent;
  TFtpClient client(nullptr);
  std::vector<std::pair<int32_t, bool>> errors;
  std::vector<int> statuses;
  client.OnFtpError = [&](vcl::TObject*, int32_t Code, const char* Text) {
    errors.emplace_back(Code, Text != nullptr);
  };
  client.OnFtpStatus = [&](vcl::TObject*, TFtpStatusCode Code, const char*) {
    statuses.push_back(Code);
  };
  client.SetServerAddress("127.0.0.1");
  client.SetWsPort(std::to_string(silent.Port()));
  client.SetConnectTimeout(5);

  ASSERT_TRUE(client.Login());
  EXPECT_EQ(client.State(), TFtpState::LoggingIn);
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }, 3000));
  EXPECT_EQ(errors, (std::vector<std::pair<int32_t, bool>>{{-1, false}}));
  EXPECT_EQ(client.State(), TFtpState::Closed);
  EXPECT_FALSE(client.Open());
  // A connect timer left running would fire again before a timer of its
  // interval set now.
  ASSERT_TRUE(PumpPastTimer(client.ConnectTimeout() * static_cast<int>(MsPerTick)));
  EXPECT_EQ(errors.size(), 1u) << "the timer fires once";
  EXPECT_EQ(statuses, (std::vector<int>{fsClosed, fsClosed}));
}

// A server that refuses the connection: without a connect timer the client
// would otherwise wait for a greeting forever.
TEST_F(FtpFailure, RefusedConnectionIsAnErrorAndClosesTheClient) {
  const int port = kvn7test::FreeLoopbackPort();  // nobody listens there
  TFtpClient client(nullptr);
  std::vector<std::pair<int32_t, bool>> errors;
  client.OnFtpError = [&](vcl::TObject*, int32_t Code, const char* Text) {
    errors.emplace_back(Code, Text != nullptr);
  };
  client.SetServerAddress("127.0.0.1");
  client.SetWsPort(std::to_string(port));

  ASSERT_TRUE(client.Login());
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }, 3000));
  EXPECT_EQ(errors, (std::vector<std::pair<int32_t, bool>>{{10061, false}}));
  EXPECT_EQ(client.State(), TFtpState::Closed);
  EXPECT_FALSE(client.Open());

  // Closed, so a new Login starts a new attempt.
  errors.clear();
  ASSERT_TRUE(client.Login());
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }, 3000));
  EXPECT_EQ(errors.at(0).first, 10061);
}

// Destroying a client in the middle of a transfer closes everything it
// opened and raises no further events.
TEST_F(FtpFailure, DestroyedMidTransfer) {
  FtpTestServer server;
  server.WriteSparseFile("huge.bin", uint64_t{1} << 30, "end");
  int statusesAfter = 0;
  {
    TRecordingClient c(server);
    ASSERT_TRUE(c.LoginAndWait());
    ASSERT_TRUE(c.Client.Retrieve("huge.bin", (server.Scratch() / "huge.bin").string(), rmReplace));
    ASSERT_TRUE(WaitForStatus(c, fsProgress));
    c.Client.OnFtpStatus = [&](vcl::TObject*, TFtpStatusCode, const char*) { ++statusesAfter; };
  }
  ASSERT_TRUE(PumpPosted());
  EXPECT_EQ(statusesAfter, 0);
  EXPECT_TRUE(Shown.empty());
}

TEST_F(FtpFailure, CommandStackHoldsThirtyTwoCommands) {
  TFtpCommandStack stack;
  for (int i = 0; i < 32; ++i) stack.Push("CMD " + std::to_string(i));
  try {
    stack.Push("one too many");
    FAIL() << "no exception";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "FTP Command stack full");
  }
  EXPECT_EQ(stack.Count(), 0) << "a full stack is emptied";
  EXPECT_FALSE(stack.Pop());

  stack.Push("first");
  stack.Push("second");
  EXPECT_EQ(stack.Pop(), "second");
  EXPECT_EQ(stack.Pop(), "first");
}

TEST_F(FtpFailure, OperationsOutsideTheirStatesAreRefused) {
  FtpTestServer server;
  TRecordingClient c(server);
  EXPECT_FALSE(c.Client.ChangeDir("x"));
  EXPECT_FALSE(c.Client.CurrentDir());
  EXPECT_FALSE(c.Client.ListDir("", false));
  EXPECT_FALSE(c.Client.Retrieve("a", "b", rmReplace));
  EXPECT_FALSE(c.Client.Abort());
  EXPECT_FALSE(c.Client.IsConnected());
  ASSERT_TRUE(c.LoginAndWait());
  EXPECT_FALSE(c.Client.Login()) << "logged in already";
  EXPECT_FALSE(c.Client.Retrieve("", "b", rmReplace));
  EXPECT_FALSE(c.Client.Retrieve("a", "", rmReplace));
  EXPECT_FALSE(c.Client.Abort()) << "idle, nothing to abort";
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
}

}  // namespace
}  // namespace ftptest
