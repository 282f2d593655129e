// A run whose stop fails with an exception: "Download File" still starts
// the next run, and that run still hears of a server that closes during
// its login.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/app/AppFixture.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using apptest::AppTest;

// An environment variable for one test.
class Setting {
public:
  Setting(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~Setting() { unsetenv(name_); }

private:
  const char* name_;
};

class ServerSetting : public Setting {
public:
  explicit ServerSetting(const std::string& value) : Setting("KVN7_SERVER", value) {}
};

// Every login is refused, so every run stops and logs out. Closing the
// connection fails: the dispatch log is kept, and its file cannot be written
// (COMM.LOG is a folder). The server never answers QUIT, so the close, and
// its exception, always come at the end of the stop's own logout, never in
// the handler of a 221 that arrived during the logout's wait (where the
// exception is shown and the stop ends normally).
TEST_F(AppTest, DownloadStartsTheNextRunAfterAStopThatFailed) {
  ftptest::FtpServerOptions options;
  options.password = "not the program's";
  options.stall = {"QUIT"};
  ftptest::FtpTestServer server(options);
  const ServerSetting setting("127.0.0.1:" + server.PortText());
  TGetUpdateFile* form = Start({"KVN7", "E"});
  std::filesystem::create_directories(Ravelstone() + "/COMM.LOG");
  form->FtpClient1->SetLogging(tlOn);

  auto logins = [&] {
    const auto commands = server.Commands();
    return std::count_if(commands.begin(), commands.end(),
                         [](const std::string& line) { return line.starts_with("USER "); });
  };
  auto failedStops = [&] {
    return std::count_if(app.record->dialogs.begin(), app.record->dialogs.end(),
                         [](const vcl::TDialogRequest& dialog) { return dialog.Caption == "KVN7 Setup"; });
  };
  for (int run = 1; run <= 2; ++run) {
    form->btnFileDownload->Click();
    ASSERT_TRUE(vcltest::PumpUntil([&] { return logins() == run && failedStops() == run; }, 20000))
        << "run " << run << ": " << logins() << " logins, " << failedStops() << " failed stops";
  }
  EXPECT_EQ(app.record->dialogs.back().Text, "File access denied.");  // the log's folder
}

// The stop's close throws; the next run's server closes the connection when
// the user name comes. That close is the server's, not the client's: it is
// reported and the run ends, where a flag left set by the failed close hid
// it and the login was waited for without end (one server, no retries: no
// bound on the attempt).
TEST_F(AppTest, AServerClosingDuringLoginIsHeardAfterACloseThatThrew) {
  ftptest::FtpServerOptions refusing;
  refusing.password = "not the program's";
  refusing.stall = {"QUIT"};
  ftptest::FtpTestServer first(refusing);
  ftptest::FtpServerOptions closing;
  closing.closeOn = {"USER"};
  ftptest::FtpTestServer second(closing);
  const Setting retries("KVN7_RETRIES", "0");
  TGetUpdateFile* form = Start({"KVN7", "E"});
  std::filesystem::create_directories(Ravelstone() + "/COMM.LOG");
  form->FtpClient1->SetLogging(tlOn);
  auto dialogs = [&](const std::string& caption) {
    return std::count_if(app.record->dialogs.begin(), app.record->dialogs.end(),
                         [&](const vcl::TDialogRequest& dialog) { return dialog.Caption == caption; });
  };

  {
    const ServerSetting setting("127.0.0.1:" + first.PortText());
    form->btnFileDownload->Click();
    ASSERT_TRUE(vcltest::PumpUntil([&] { return dialogs("KVN7 Setup") == 1; }, 20000)) << "the failed stop";
  }
  const ServerSetting setting("127.0.0.1:" + second.PortText());
  form->btnFileDownload->Click();
  ASSERT_TRUE(vcltest::PumpUntil([&] { return dialogs("FTP Error: 10053") == 1; }, 10000))
      << "the second server's close during login was not reported";
  EXPECT_NE(form->StatusBar1->SimpleText().find("Stopped"), std::string::npos) << form->StatusBar1->SimpleText();
}

}  // namespace
