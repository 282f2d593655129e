// Unattended runs as a script meets them: `echo download | kvn7setup` ends by
// itself whatever the server does, says what stopped it, prints what the run
// came to in its last line, and says it in its exit status.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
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
  FtpServerOptions server;       // unused when no server runs
  const char* address = nullptr;  // none: the test server; "refused": a port nobody listens at
  int status = 0;
  const char* lastLine = "";
  std::vector<std::string> shows = {};  // lines the output must hold, in this order
  const char* answer = "no";            // KVN7_ANSWER
  bool empty = false;                   // the product folder holds no file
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

// The scripted server announces each file's size; a.bin stops after 600 of
// its 1000 bytes for a while, so that the console prints the count there.
// The size is announced well before the first byte.
FtpServerOptions Announcing() {
  FtpServerOptions options;
  options.scripted = true;
  options.scripts = {"a.bin=150;wait:300;open;data:600;wait:1500;data;close;wait:50;reply:226 Transfer complete"};
  return options;
}

const char* const kWarning =
    "dialog: [Warning] 1 file could not be downloaded (b.bin). Install the program anyway? (yes/no)";

const OutcomeCase kCases[] = {
    {"EveryFileReceived", {}, nullptr, 0, "result: received 2 of 2 files",
     {"dialog: [Confirmation] Required files had been completely downloaded, install program now? (yes/no/cancel)"}},
    // With a file missing the question is a warning whose answer is No,
    // whatever KVN7_ANSWER says.
    {"OneFileRefused", Replying({"RETR b.bin=550 b.bin: no such file."}), nullptr, 1,
     "result: received 1 of 2 files; failed: b.bin (FTP Error: 550, the server refused it)",
     {"status: 1 of 2 files downloaded; b.bin failed: the server refused it (550)", kWarning, "answer: No"}, "yes"},
    // The result keeps the code that scripts read, and adds the reason the
    // status bar gives.
    {"ConnectionRefused", {}, "refused", 1,
     "result: received no file list; stopped: FTP Error: 10061 (the server at {server} does not accept connections)",
     {"dialog: [FTP Error: 10061] ", "status: Stopped: the server at {server} does not accept connections",
      "closed: "}},
    // The name is resolved while the window goes on: its failure comes as
    // the connection's error, and the box names the host.
    {"UnresolvableHost", {}, "kvn7-nowhere.invalid", 1,
     "result: received no file list; stopped: FTP Error: 9007 (the server name kvn7-nowhere.invalid is not known)",
     {"dialog: [FTP Error: 9007] Cannot resolve destination address. (kvn7-nowhere.invalid) (ok)",
      "status: Stopped: the server name kvn7-nowhere.invalid is not known"}},
    {"LoginRefused", Replying({"PASS=530 Login incorrect."}), nullptr, 1,
     "result: received no file list; stopped: FTP Error: 530 (the server refused the login)",
     {"status: Stopped: the server refused the login", "closed: "}},
    {"FolderRefused", Replying({"CWD //KVN7_program=550 No such folder."}), nullptr, 1,
     "result: received no file list; stopped: FTP Error: 550 (the product's folder is missing on the server)",
     {"status: No file list received; stopped: the product's folder is missing on the server"}},
    {"EmptyFolder", {}, nullptr, 1, "result: received 0 of 0 files; stopped: the server offered no files",
     {"dialog: [Warning] The server offered no files to download. (ok)"}, "no", true},
    {"ConnectionLost", ClosingOn("RETR"), nullptr, 1,
     "result: received 0 of 2 files; stopped: the connection was lost",
     {"status: Stopped: the connection was lost", "closed: "}},
    {"ProgressWithPercentage", Announcing(), nullptr, 0, "result: received 2 of 2 files",
     {"status: a.bin Downloading...600 (60%) · 600 B of 1000 B", "status: a.bin Downloading...1000 (100%) · 1000 B of 1000 B",
      "status: a.bin Download completed"}},
    // Each attempt at the connection waits 30 s for the greeting; with the
    // default retries four attempts and their pauses pass before the run ends.
    {"SilentServer", Silent(), nullptr, 1,
     "result: received no file list; stopped: Transfer timed out (the server at {server} did not answer)",
     {"status: Please wait..... · no data for 5 s",
      "status: The server at {server} did not answer – trying again (1 of 3) · in 1 s",
      "status: The server at {server} did not answer – trying again (3 of 3) · in 4 s",
      "dialog: [KVN7 Setup] Transfer timed out / The server at {server} did not answer. (ok)",
      "status: Stopped: the server at {server} did not answer"}},
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// True when every line appears in `output` as a whole line, each after the
// one before.
testing::AssertionResult InOrder(const std::string& output, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = ("\n" + output).find("\n" + line, at);
    if (found == std::string::npos) return testing::AssertionFailure() << "missing in order: " << line;
    at = found + line.size();
  }
  return testing::AssertionSuccess();
}

class ConsoleOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ConsoleOutcome, EndsByItselfWithItsResultAndStatus) {
  const OutcomeCase& c = GetParam();
  std::optional<FtpServerOptions> options;
  std::optional<FtpTestServer> server;
  std::string address = c.address ? c.address : "";
  if (address == "refused") address = "127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort());
  if (!c.address) {
    server.emplace(c.server);
    // The scripted server serves its root as the product's folder.
    const std::string folder = c.server.scripted ? "" : "KVN7_program/";
    std::filesystem::create_directories(server->Root() / folder);
    if (!c.empty) {
      server->WriteFile(folder + "a.bin", std::string(1000, 'a'));
      server->WriteFile(folder + "b.bin", "second");
    }
    address = "127.0.0.1:" + server->PortText();
  }
  kvn7test::TempFolder root{"kvn7outcome"};

  const auto start = std::chrono::steady_clock::now();
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", address}, {"KVN7_ANSWER", c.answer}}, 190s);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  ASSERT_TRUE(run.status.has_value()) << c.name << " did not end:\n" << run.output;
  EXPECT_EQ(*run.status, c.status) << run.output;
  std::string output = run.output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  // "{server}" stands for the server's address in the expected lines.
  const auto expected = [&](std::string line) {
    for (size_t at; (at = line.find("{server}")) != std::string::npos;) line.replace(at, 8, address);
    return line;
  };
  std::vector<std::string> shows;
  for (const std::string& line : c.shows) shows.push_back(expected(line));
  EXPECT_EQ(output.substr(output.rfind('\n') + 1), expected(c.lastLine)) << run.output;
  // The result comes after the window has closed.
  EXPECT_TRUE(InOrder(output, {"closed: ", "result: "})) << run.output;
  EXPECT_TRUE(InOrder(output, shows)) << run.output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << run.output;
  RecordProperty("seconds", static_cast<int>(took.count()));
}

// A second copy started while one works in the folder says so and ends with
// status 2, touching nothing; once the first has ended, however it ended,
// the folder is free again.
TEST(SingleInstance, ASecondCopyEndsWithStatusTwoUntilTheFirstHasEnded) {
  kvn7test::TempFolder root{"kvn7twice"};
  const std::filesystem::path folder = std::filesystem::path(root.Path()) / "Ravelstone";
  kvn7test::ChildProcess first;
  kvn7test::ChildProcess::Options options;
  options.env = {{"KVN7_ROOT", root.Path()}, {"KVN7_FRONTEND", "console"}};
  options.keepInputOpen = true;  // the first copy waits for its user
  options.mergeStderr = true;
  ASSERT_TRUE(first.Start(std::string(KVN7_BINARY_DIR) + "/kvn7setup", {"KVN7", "E"}, options)) << first.Error();
  ASSERT_TRUE(first.WaitForOutput("FileListBox1: ", 20s)) << first.Output();
  // A stale installer, which a copy that starts up removes.
  std::ofstream(folder / "SetupKVN7.exe") << "an installer of 40 days ago";
  std::filesystem::last_write_time(folder / "SetupKVN7.exe",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 40));

  const auto second = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", {}, 30s);
  ASSERT_TRUE(second.status.has_value()) << second.output;
  EXPECT_EQ(*second.status, 2) << second.output;
  EXPECT_NE(second.output.find("dialog: [KVN7 Setup] KVN7 Setup is already running. (ok)"), std::string::npos)
      << second.output;
  EXPECT_EQ(second.output.find("result: "), std::string::npos) << second.output;
  EXPECT_TRUE(std::filesystem::exists(folder / "SetupKVN7.exe")) << "the second copy removed the installer";

  first.Kill();  // ends however it ends: the system drops the lock
  first.Wait(10s);
  const auto third = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "exit\n", {}, 30s);
  ASSERT_TRUE(third.status.has_value()) << third.output;
  EXPECT_EQ(*third.status, 0) << third.output;
  EXPECT_EQ(third.output.find("already running"), std::string::npos) << third.output;
}

INSTANTIATE_TEST_SUITE_P(Runs, ConsoleOutcome, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

}  // namespace
