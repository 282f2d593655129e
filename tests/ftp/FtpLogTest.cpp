// The history log: the lines a client's activity writes, and the link
// between client and log.
#include <gtest/gtest.h>

#include "ftp/FtpLog.h"
#include "platform/vcl/SysUtils.h"
#include "tests/ftp/FtpHarness.h"

namespace ftptest {
namespace {

// The short date format is forced to yyyy/mm/dd so that ExpectLine can check the date. The saved
// format is restored before the base TearDown runs.
class FtpHistory : public FtpClientTest {
protected:
  void SetUp() override {
    FtpClientTest::SetUp();
    savedFormat_ = vcl::ShortDateFormat();
    vcl::SetShortDateFormat("yyyy/mm/dd");  // as the program sets it
  }
  void TearDown() override {
    vcl::SetShortDateFormat(savedFormat_);
    FtpClientTest::TearDown();
  }

  // Splits on CR LF; text after the last CR LF leaves start short of the size and fails the
  // expectation. For "a\r\nb", the lines are {"a"}, start is 3 and the size is 4.
  static std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    const std::string text = ReadWholeFile(file);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
  }

  // "yyyy/mm/dd hh:nn:ss : text" (the time is left out exactly at midnight).
  static void ExpectLine(const std::string& line, const std::string& text) {
    // Bounds are checked first, so a short line fails instead of reading past its end.
    const auto digitsAt = [&](std::size_t at, std::size_t count) {
      for (std::size_t i = at; i < at + count; ++i)
        if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
      return true;
    };
    const bool date = digitsAt(0, 4) && line[4] == '/' && digitsAt(5, 2) && line[7] == '/' &&
                      digitsAt(8, 2);
    ASSERT_TRUE(date) << line;
    // The date takes 10 characters and the optional " hh:nn:ss" takes 9 more, so when a time is
    // present the text starts at 19, otherwise at 10.
    std::size_t at = 10;
    if (line.compare(at, 1, " ") == 0 && digitsAt(11, 2) && line.compare(13, 1, ":") == 0 &&
        digitsAt(14, 2) && line.compare(16, 1, ":") == 0 && digitsAt(17, 2))
      at = 19;
    EXPECT_EQ(line.substr(at), " : " + text) << line;
  }

private:
  std::string savedFormat_;
};

TEST_F(FtpHistory, DisabledLogWritesNothing) {
  FtpTestServer server;
  server.WriteFile("a.bin", "abc");
  TRecordingClient c(server);
  // The log is never enabled, so it must write nothing; attaching it still takes the events away
  // from OnFtpLog.
  TFtpLog log(nullptr);
  const auto history = server.Scratch() / "COMMFTP.HIS";
  log.SetFtpHistoryName(history.string());
  c.Client.SetFtpLog(&log);
  ASSERT_TRUE(c.LoginAndWait());

  ASSERT_TRUE(c.Client.Retrieve("a.bin", (server.Scratch() / "a.bin").string(), rmReplace));
  ASSERT_TRUE(WaitForStatus(c, fsTransferDone));
  EXPECT_TRUE(c.LogCodes.empty()) << "the log takes the events, not OnFtpLog";
  EXPECT_FALSE(std::filesystem::exists(history));
}

TEST_F(FtpHistory, DownloadRestartAbortAndLogoutLines) {
  FtpTestServer server;
  server.WriteFile("Setup.exe", PatternBytes(5000));
  // A 1 GiB sparse file keeps the transfer running long enough to abort it after the first
  // progress status.
  server.WriteSparseFile("huge.bin", uint64_t{1} << 30, "end");
  TRecordingClient c(server);
  TFtpLog log(nullptr);
  const auto history = server.Scratch() / "COMMFTP.HIS";
  log.SetFtpHistoryName(history.string());
  log.SetEnabled(true);
  c.Client.SetFtpLog(&log);
  EXPECT_EQ(log.FtpClient(), &c.Client);
  ASSERT_TRUE(c.LoginAndWait());
  // Logging in alone writes no line.
  EXPECT_FALSE(std::filesystem::exists(history)) << "created by the first event";

  const auto local = server.Scratch() / "SetupKVN7.exe";
  ASSERT_TRUE(c.Client.Retrieve("Setup.exe", local.string(), rmReplace));
  ASSERT_TRUE(WaitForStatus(c, fsTransferDone));
  EXPECT_EQ(log.EventText(flTransferComplete), "Transfer complete. 5000 bytes Transferred");

  // The local file is cut to 600 bytes while the restart position is 1000. The expected line says
  // 600, so the logged offset follows the local file's size.
  std::filesystem::resize_file(local, 600);
  c.Client.SetRestartPosition(1000);
  ASSERT_TRUE(c.Client.Retrieve("Setup.exe", local.string(), rmRestart));
  ASSERT_TRUE(WaitForStatus(c, fsTransferDone));

  ASSERT_TRUE(c.Client.Retrieve("huge.bin", (server.Scratch() / "huge.bin").string(), rmReplace));
  ASSERT_TRUE(WaitForStatus(c, fsProgress));
  ASSERT_TRUE(c.Client.Abort());
  ASSERT_TRUE(WaitIdle(c));
  EXPECT_FALSE(std::filesystem::exists(server.Scratch() / "huge.bin")) << "an aborted file is not kept";

  c.Client.Logout();
  // Waiting for the posted events after Logout makes sure the logout line is written before the
  // file is read.
  ASSERT_TRUE(PumpPosted());  // closed: nothing comes after what is posted

  const auto lines = Lines(history);
  // Only five lines are expected: the completed transfers, the login and the server change write
  // none.
  ASSERT_EQ(lines.size(), 5u) << ReadWholeFile(history);
  ExpectLine(lines[0], "Downloading Setup.exe");
  ExpectLine(lines[1], "Attempting re-transfer at 600 bytes");
  ExpectLine(lines[2], "Downloading huge.bin");
  ExpectLine(lines[3], "Transfer aborted by user");
  ExpectLine(lines[4], "tarnel logged out");
}

// The owner's change of server names the server the client now goes to.
TEST_F(FtpHistory, AChangeOfServerNamesTheNewServer) {
  // Both live on the same owner, and the log is linked to the client without SetFtpLog. EventText
  // follows each address change, putting brackets around an IPv6 address.
  vcl::TComponent form(nullptr);
  auto* client = new TFtpClient(&form);
  auto* log = new TFtpLog(&form);
  client->SetServerAddress("127.0.0.1");
  client->SetWsPort("2121");
  EXPECT_EQ(log->EventText(flServerChanged), "Changing to server 127.0.0.1:2121");
  client->SetServerAddress("::1");
  EXPECT_EQ(log->EventText(flServerChanged), "Changing to server [::1]:2121");
}

TEST_F(FtpHistory, ClientAndLogForgetEachOther) {
  vcl::TComponent form(nullptr);
  auto* client = new TFtpClient(&form);
  auto* log = new TFtpLog(&form);
  EXPECT_EQ(client->FtpLog(), log) << "a log placed beside a client without one is adopted";
  EXPECT_EQ(log->FtpClient(), client);
  // Deleting the log clears the client's link; the form still owns the client and deletes it at
  // scope end.
  delete log;
  EXPECT_EQ(client->FtpLog(), nullptr);

  // An ownerless log linked with SetFtpLog gets the back link as well; deleting the client clears
  // it.
  TFtpLog other(nullptr);
  client->SetFtpLog(&other);
  EXPECT_EQ(other.FtpClient(), client);
  delete client;
  EXPECT_EQ(other.FtpClient(), nullptr);
}

}  // namespace
}  // namespace ftptest
