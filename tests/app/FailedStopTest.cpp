// A run whose stop fails with an exception: "Download File" still starts
// the next run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/app/AppFixture.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using apptest::AppTest;

// KVN7_SERVER for one test.
class ServerSetting {
public:
  explicit ServerSetting(const std::string& value) { setenv("KVN7_SERVER", value.c_str(), 1); }
  ~ServerSetting() { unsetenv("KVN7_SERVER"); }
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

}  // namespace
