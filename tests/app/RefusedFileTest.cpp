// A file the server refuses is reported with the server's reason, whatever
// happens to the data connection of that transfer around the refusal: the
// listener closed before the client connects, closed or reset after it
// connected, or kept open. Retries are on: a 550 is not tried again, a 450
// is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;
using kvn7test::CountOf;

// One way the data connection of RETR a.bin behaves around the server's 550 reply, in passive or
// in active mode.
struct Refusal {
  const char* name;
  bool passive;
  const char* script;  // the steps of RETR a.bin
  // With the two listings before it, 3 names the PASV of RETR a.bin itself.
  int pasvClosed;      // the PASV (counting the two listings) whose port is closed
};

// The first three cases play the listener of passive mode; the last three play the server's own
// connection in active mode.
const Refusal kRefusals[] = {
    {"ListenerClosedBeforeTheClientConnects", true, "wait:200;reply:550 No such file.", 3},
    {"ListenerClosedAfterTheClientConnected", true, "closelisten;wait:200;reply:550 No such file.", 0},
    {"ListenerKeptOpen", true, "wait:100;reply:550 No such file.;wait:300", 0},
    {"ServerNeverConnects", false, "wait:100;reply:550 No such file.", 0},
    {"ServerConnectsAndResets", false, "open;reset;wait:200;reply:550 No such file.", 0},
    {"ServerConnectsAndStaysOpen", false, "open;wait:100;reply:550 No such file.;wait:300;close", 0},
};

// Lets gtest print a case by its name.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// The names the server was asked to RETR, in the order asked; substr(5) drops the "RETR " prefix.
std::vector<std::string> Retrieves(const FtpTestServer& server) {
  std::vector<std::string> found;
  for (const std::string& line : server.Commands())
    if (line.rfind("RETR ", 0) == 0) found.push_back(line.substr(5));
  return found;
}

class RefusedFile : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedFile, IsReportedWithTheServersReplyOnce) {
  const Refusal& refusal = GetParam();
  FtpServerOptions options;
  options.scripted = true;
  options.scripts = {std::string("a.bin=") + refusal.script};
  options.pasvClosed = refusal.pasvClosed;
  FtpTestServer server(options);
  server.WriteFile("a.bin", PatternBytes(5000, 1));
  const std::string b = PatternBytes(7000, 2);
  server.WriteFile("b.bin", b);
  kvn7test::TempFolder root{"kvn7refusal"};

  // Passive mode is on at start, so the active cases first send the passive action to turn it off.
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, refusal.passive ? "download\n" : "passive\ndownload\n",
                                               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}});

  // Status 1 because a.bin failed, though b.bin arrived.
  ASSERT_EQ(run.status, 1) << run.output;
  // Exactly one FTP error dialog, and it carries the server's own 550 text.
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), 1) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error: 550] 550 No such file."), 1) << run.output;
  EXPECT_NE(run.output.find("failed: a.bin (FTP Error: 550, the server refused it)"), std::string::npos) << run.output;
  // a.bin is asked for once, then b.bin: the 550 is not retried and the download goes on.
  EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"a.bin", "b.bin"}));
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  EXPECT_FALSE(fs::exists(folder / "a.bin"));
  EXPECT_EQ(ReadWholeFile(folder / "b.bin"), b);
}

// Test names join the case name with Passive or Active, as each case sets its mode.
INSTANTIATE_TEST_SUITE_P(Orders, RefusedFile, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name) + (info.param.passive ? "Passive" : "Active");
                         });

// A 450 says "not now": the file is tried again and arrives.
TEST(RefusedFileForNow, IsTriedAgainAndArrives) {
  FtpServerOptions options;
  options.scripted = true;
  // Scripts for the same file are used in turn: the first RETR gets a 450, the second sends the
  // whole file.
  options.scripts = {"a.bin=closelisten;wait:200;reply:450 File busy, try later.",
                     "a.bin=150;open;data;close;wait:50;reply:226 Transfer complete."};
  FtpTestServer server(options);
  const std::string a = PatternBytes(5000, 1);
  server.WriteFile("a.bin", a);
  kvn7test::TempFolder root{"kvn7busy"};

  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}});

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), 0) << run.output;
  // One retry, the first of three allowed, announced once.
  EXPECT_EQ(CountOf(run.output, "retrying a.bin (1 of 3) · in "), 1) << run.output;
  // a.bin is asked for twice and arrives whole.
  EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"a.bin", "a.bin"}));
  EXPECT_EQ(ReadWholeFile(fs::path(root.Path()) / "Ravelstone" / "a.bin"), a);
}

}  // namespace
