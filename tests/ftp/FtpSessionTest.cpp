// Logging in, folder commands, listings and logging out against a real
// server, and the replies that come in unusual shapes.
#include <gtest/gtest.h>

#include "tests/ftp/FtpHarness.h"

namespace ftptest {
namespace {

using FtpSession = FtpClientTest;

TEST_F(FtpSession, LoginFoldersListsAndLogout) {
  FtpTestServer server;
  server.WriteFile("Kelvanor/a.bin", "aaa");
  server.WriteFile("Kelvanor/b.txt", "bb");
  TRecordingClient c(server);

  ASSERT_TRUE(c.LoginAndWait());
  EXPECT_EQ(c.StatusCodes(), (std::vector<int>{fsConnected, fsLoggedIn}));
  EXPECT_EQ(c.Statuses[0].Text, "pyftpdlib 1.5.7 ready.\r\n");
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);

  ASSERT_TRUE(c.Client.CurrentDir());
  EXPECT_FALSE(c.Client.CurrentDir()) << "busy: a second operation is refused";
  ASSERT_TRUE(WaitForStatus(c, fsCurrentDir));
  EXPECT_EQ(c.Last(fsCurrentDir)->Text, "/");

  ASSERT_TRUE(c.Client.ChangeDir("Kelvanor"));
  ASSERT_TRUE(WaitForStatus(c, fsComplete));
  EXPECT_FALSE(c.Last(fsComplete)->HasText);
  ASSERT_TRUE(c.Client.ChangeDir(""));  // an empty folder asks where we are
  ASSERT_TRUE(WaitForStatus(c, fsCurrentDir));
  EXPECT_EQ(c.Last(fsCurrentDir)->Text, "/Kelvanor");

  ASSERT_TRUE(c.Client.ListDir("", false));
  ASSERT_TRUE(WaitForStatus(c, fsDataAvailable));
  EXPECT_EQ(c.Last(fsDataAvailable)->Text, "a.bin\r\nb.txt\r\n");
  EXPECT_EQ(c.Client.BytesTransferred(), 14);

  ASSERT_TRUE(c.Client.ListDir("/Kelvanor", true));
  ASSERT_TRUE(WaitForStatus(c, fsDataAvailable));
  const std::string full = c.Last(fsDataAvailable)->Text;
  EXPECT_NE(full.find(" a.bin\r\n"), std::string::npos) << full;
  EXPECT_NE(full.find(" b.txt\r\n"), std::string::npos) << full;
  EXPECT_TRUE(WaitIdle(c));
  EXPECT_TRUE(c.Errors.empty());

  const auto sent = server.Commands();
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 2),
            (std::vector<std::string>{"USER tarnel", "PASS qa57re19"}));
  EXPECT_NE(std::find(sent.begin(), sent.end(), "LIST /Kelvanor"), sent.end());

  c.ClearRecords();
  EXPECT_TRUE(c.Client.Logout());
  EXPECT_EQ(c.Client.State(), TFtpState::Closed);
  // Closed: nothing comes after what is posted.
  ASSERT_TRUE(PumpPosted());
  // The 221 arrives within the logout's wait and closes the client; closing
  // the port then reports the closed state once more.
  EXPECT_EQ(c.StatusCodes(), (std::vector<int>{fsLoggedOut, fsClosed}));
  EXPECT_EQ(c.LogCodes, (std::vector<TFtpLogCode>{flLoggedOut}));
  EXPECT_FALSE(c.Client.Logout()) << "already closed";
}

TEST_F(FtpSession, LogoutWithoutGoodbyeReportsOnlyLoggedOut) {
  FtpServerOptions options;
  options.stall = {"QUIT"};
  FtpTestServer server(options);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());
  c.ClearRecords();

  EXPECT_TRUE(c.Client.Logout());
  EXPECT_EQ(c.Client.State(), TFtpState::Closed);
  ASSERT_TRUE(PumpPosted());  // closed: nothing comes after what is posted
  EXPECT_EQ(c.StatusCodes(), (std::vector<int>{fsLoggedOut}));
}

TEST_F(FtpSession, LoginWithAccount) {
  FtpServerOptions options;
  options.account = "kvn-acct";
  FtpTestServer server(options);
  TRecordingClient c(server);
  c.Client.SetAccount("kvn-acct");

  ASSERT_TRUE(c.LoginAndWait());
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"USER tarnel", "PASS qa57re19", "ACCT kvn-acct"}));
}

TEST_F(FtpSession, RefusedLoginStaysLoggingIn) {
  FtpTestServer server;
  TRecordingClient c(server);
  c.Client.SetPassword("wrong");

  ASSERT_TRUE(c.Client.Login());
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
  EXPECT_EQ(c.Errors[0].Code, 530);
  EXPECT_EQ(c.Errors[0].Text, "530 Authentication failed.\r\n");
  EXPECT_EQ(c.Client.State(), TFtpState::LoggingIn);
  EXPECT_FALSE(c.Has(fsLoggedIn));
  EXPECT_TRUE(c.Client.IsConnected());
}

// Multi-line greetings: every line is a reply event; the reply ends at the
// first line of its code and a blank, and that line is not part of its text.
TEST_F(FtpSession, MultiLineGreetings) {
  struct Case {
    std::vector<std::string> greeting;
    std::string connectedText;
  } cases[] = {
      {{"220-Welcome", "second line", "220 ready"}, "Welcome\r\nsecond line\r\n"},
      // "220-" and other text go on; "220 " ends the reply early, and what
      // follows is a reply of its own.
      {{"220-a", "220-b", "other", "220 ends here", "202 not part of it"},
       "a\r\n220-b\r\nother\r\n"},
  };
  for (const Case& test : cases) {
    FtpServerOptions options;
    options.greeting = test.greeting;
    FtpTestServer server(options);
    TRecordingClient c(server);

    ASSERT_TRUE(c.LoginAndWait());
    EXPECT_EQ(c.Count(fsConnected), 1);
    EXPECT_EQ(c.Statuses[0].Text, test.connectedText);
    ASSERT_GE(c.Replies.size(), test.greeting.size());
    for (std::size_t i = 0; i < test.greeting.size(); ++i)
      EXPECT_EQ(c.Replies[i], test.greeting[i] + "\r\n");
    EXPECT_TRUE(c.Errors.empty());
  }
}

// A multi-line reply longer than the reply buffer keeps its first 32768
// characters and still ends at its last line.
TEST_F(FtpSession, OverlongMultiLineReplyIsCutNotOverrun) {
  FtpServerOptions options;
  options.greeting.push_back("220-start");
  for (int i = 0; i < 700; ++i) options.greeting.push_back(std::string(98, 'a' + i % 26));
  options.greeting.push_back("220 end");
  FtpTestServer server(options);
  TRecordingClient c(server);

  ASSERT_TRUE(c.LoginAndWait());
  std::string whole;
  for (std::size_t i = 0; i + 1 < options.greeting.size(); ++i) whole += options.greeting[i] + "\r\n";
  ASSERT_GT(whole.size(), 32768u);
  EXPECT_EQ(c.Statuses[0].Text, whole.substr(4, 32768 - 4));
  EXPECT_EQ(c.Replies.size(), options.greeting.size() + 2);  // + 331 and 230
}

TEST_F(FtpSession, CurrentDirTakesTheNameBetweenQuotes) {
  FtpServerOptions options;
  options.replies = {R"(PWD=257 "/pub/kvn 7" is current; "other" words follow)"};
  FtpTestServer server(options);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());

  ASSERT_TRUE(c.Client.CurrentDir());
  ASSERT_TRUE(WaitForStatus(c, fsCurrentDir));
  EXPECT_EQ(c.Last(fsCurrentDir)->Text, "/pub/kvn 7");
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
}

TEST_F(FtpSession, ServerClosingTheControlConnectionClosesTheClient) {
  FtpServerOptions options;
  options.closeOn = {"PWD"};
  FtpTestServer server(options);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());
  c.ClearRecords();

  ASSERT_TRUE(c.Client.CurrentDir());
  ASSERT_TRUE(PumpUntil([&] { return c.Client.State() == TFtpState::Closed; }));
  ASSERT_TRUE(PumpPosted());  // closed: nothing comes after what is posted
  EXPECT_EQ(c.StatusCodes(), (std::vector<int>{fsLoggedOut}));
  EXPECT_EQ(c.LogCodes, (std::vector<TFtpLogCode>{flLoggedOut}));
  EXPECT_FALSE(c.Client.Open());
  // A new login starts from scratch.
  ASSERT_TRUE(c.LoginAndWait());
}

}  // namespace
}  // namespace ftptest
