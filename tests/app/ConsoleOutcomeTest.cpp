// Unattended runs as a script meets them: `echo download | kvn7setup` ends by
// itself whatever the server does, prints what the run came to in its last
// line, and says it in its exit status.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;

struct OutcomeCase {
  const char* name;
  FtpServerOptions server;  // unused when refused
  bool refused;             // nobody listens at the server's address
  int status;
  const char* lastLine;
};

FtpServerOptions Replying(std::vector<std::string> replies) {
  FtpServerOptions options;
  options.replies = std::move(replies);
  return options;
}

FtpServerOptions ClosingOn(const std::string& command) {
  FtpServerOptions options;
  options.closeOn = {command};
  return options;
}

FtpServerOptions Silent() {
  FtpServerOptions options;
  options.scripted = true;
  options.greeting = {"none"};
  return options;
}

const OutcomeCase kCases[] = {
    {"EveryFileReceived", {}, false, 0, "result: received 2 of 2 files"},
    {"OneFileRefused", Replying({"RETR b.bin=550 b.bin: no such file."}), false, 1,
     "result: received 1 of 2 files; failed: b.bin (FTP Error: 550)"},
    {"ConnectionRefused", {}, true, 1, "result: received 0 of 0 files; stopped: FTP Error: 10061"},
    {"LoginRefused", Replying({"PASS=530 Login incorrect."}), false, 1,
     "result: received 0 of 0 files; stopped: FTP Error: 530"},
    {"FolderRefused", Replying({"CWD //KVN7_program=550 No such folder."}), false, 1,
     "result: received 0 of 0 files; stopped: FTP Error: 550"},
    {"ConnectionLost", ClosingOn("RETR"), false, 1,
     "result: received 0 of 2 files; stopped: the connection was lost"},
    // The whole transfer timeout (165 s) passes before the run can end.
    {"SilentServer", Silent(), false, 1, "result: received 0 of 0 files; stopped: Transfer timed out"},
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class ConsoleOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ConsoleOutcome, EndsByItselfWithItsResultAndStatus) {
  const OutcomeCase& c = GetParam();
  std::optional<FtpTestServer> server;
  std::string address = "127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort());
  if (!c.refused) {
    server.emplace(c.server);
    server->WriteFile("KVN7_program/a.bin", "first");
    server->WriteFile("KVN7_program/b.bin", "second");
    address = "127.0.0.1:" + server->PortText();
  }
  kvn7test::TempFolder root{"kvn7outcome"};

  const auto start = std::chrono::steady_clock::now();
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", address}}, 190s);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  ASSERT_TRUE(run.status.has_value()) << c.name << " did not end:\n" << run.output;
  EXPECT_EQ(*run.status, c.status) << run.output;
  std::string output = run.output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  EXPECT_EQ(output.substr(output.rfind('\n') + 1), c.lastLine) << run.output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << run.output;
  RecordProperty("seconds", static_cast<int>(took.count()));
}

INSTANTIATE_TEST_SUITE_P(Runs, ConsoleOutcome, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

}  // namespace
