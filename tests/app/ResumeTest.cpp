// Broken transfers with retries on, as a user meets them: the program with
// the console front end against the scripted server, which breaks a file a
// given number of times in a given way. A file that breaks is tried again
// after a pause, going on from the bytes it has; a lost connection is made
// again; only a file whose retries are spent is shown as failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/Crypto.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;
using kvn7test::CountOf;

constexpr size_t kSize = 500000;
constexpr const char* kWhole = "150;open;data;close;wait:50;reply:226 Transfer complete.";

struct Resumed {
  FtpServerOptions options;
  kvn7test::TempFolder root{"kvn7resume"};
  std::string a = PatternBytes(kSize, 11);
  std::string b = PatternBytes(70000, 12);

  explicit Resumed(std::vector<std::string> scriptsOfA) {
    options.scripted = true;
    for (const std::string& script : scriptsOfA) options.scripts.push_back("a.bin=" + script);
  }
  fs::path Local(const std::string& name) const { return fs::path(root.Path()) / "Ravelstone" / name; }

  kvn7test::ConsoleRunResult Run(const FtpTestServer& server, const std::string& retries = "",
                                 std::map<std::string, std::string> env = {}) {
    env["KVN7_SERVER"] = "127.0.0.1:" + server.PortText();
    if (!retries.empty()) env["KVN7_RETRIES"] = retries;
    server.WriteFile("a.bin", a);
    server.WriteFile("b.bin", b);
    return kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);
  }
  // Every local file, so that nothing temporary is left behind.
  std::vector<std::string> LocalFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Local(""))) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(Resume, ACutFileGoesOnFromTheBytesOnDisk) {
  // Cut at 40 %: the server closes the data connection, then says so.
  Resumed run({"150;open;data:200000;close;wait:100;reply:426 Transfer aborted.", kWhole});
  FtpTestServer server(run.options);

  const auto result = run.Run(server);

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"REST", "RETR"}),
            (std::vector<std::string>{"RETR a.bin", "REST 200000", "RETR a.bin", "RETR b.bin"}));
  EXPECT_EQ(ReadWholeFile(run.Local("a.bin")), run.a);
  EXPECT_EQ(ReadWholeFile(run.Local("b.bin")), run.b);
  // Why and when, once on the console however the pause is counted down.
  EXPECT_EQ(CountOf(result.output, "retrying a.bin (1 of 3) · in "), 1) << result.output;
  EXPECT_NE(result.output.find("status: The connection was lost – retrying a.bin (1 of 3) · in 1 s\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(CountOf(result.output, "dialog: [FTP Error:"), 0) << result.output;
  EXPECT_EQ(run.LocalFiles(), (std::vector<std::string>{"a.bin", "b.bin"}));
  // The resumed attempt's server announces the rest; the percentage is of
  // the whole file all the same.
  const std::string progress = "status: a.bin Downloading...";
  int lines = 0;
  for (size_t at = result.output.find(progress); at != std::string::npos;
       at = result.output.find(progress, at + 1), ++lines) {
    const std::string line = result.output.substr(at, result.output.find('\n', at) - at);
    const long long count = std::stoll(line.substr(progress.size()));
    EXPECT_NE(line.find(" (" + std::to_string(count * 100 / static_cast<long long>(run.a.size())) + "%)"),
              std::string::npos)
        << line;
  }
  EXPECT_GE(lines, 2) << result.output;
}

std::string Sha256Hex(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexText(sha.Final());
}

// Under a signed list, a retry goes on from the part kept as it does
// without one: the check reads the part before the new blocks, so the file
// is kept only when the whole matches its line. The list itself, cut too,
// goes on the same way.
TEST(Resume, UnderASignedListTheRetryGoesOnFromThePartKept) {
  Resumed run({"150;open;data:200000;close;wait:100;reply:426 Transfer aborted.", kWhole});
  const std::string sums = Sha256Hex(run.a) + "  a.bin\n" + Sha256Hex(run.b) + "  b.bin\n";
  run.options.scripts.push_back("SHA256SUMS=150;open;data:60;close;wait:100;reply:426 Transfer aborted.");
  run.options.scripts.push_back(std::string("SHA256SUMS=") + kWhole);
  FtpTestServer server(run.options);
  server.WriteFile("SHA256SUMS", sums);
  server.WriteFile("SHA256SUMS.minisig", verifytest::VendorKey().Sign(sums));

  const auto result = run.Run(server, "", {{"KVN7_PUBLIC_KEY", verifytest::VendorKey().PublicKeyLine()}});

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"REST", "RETR"}),
            (std::vector<std::string>{"RETR SHA256SUMS.minisig", "RETR SHA256SUMS", "REST 60", "RETR SHA256SUMS",
                                      "RETR a.bin", "REST 200000", "RETR a.bin", "RETR b.bin"}));
  EXPECT_EQ(ReadWholeFile(run.Local("a.bin")), run.a);
  EXPECT_EQ(ReadWholeFile(run.Local("SHA256SUMS")), sums);
  EXPECT_NE(result.output.find("result: received 4 of 4 files; verified"), std::string::npos) << result.output;
  EXPECT_EQ(CountOf(result.output, "dialog: [FTP Error:"), 0) << result.output;
  // The product's state folder keeps the pair it trusts.
  EXPECT_EQ(run.LocalFiles(),
            (std::vector<std::string>{".kvn7setup", "SHA256SUMS", "SHA256SUMS.minisig", "a.bin", "b.bin"}));
}

TEST(Resume, AServerThatRefusesRestSendsTheWholeFileAgain) {
  Resumed run({"150;open;data:200000;close;wait:100;reply:426 Transfer aborted.", kWhole});
  run.options.refuseRest = true;
  FtpTestServer server(run.options);

  const auto result = run.Run(server);

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"REST", "RETR"}),
            (std::vector<std::string>{"RETR a.bin", "REST 200000", "RETR a.bin", "RETR b.bin"}));
  EXPECT_EQ(ReadWholeFile(run.Local("a.bin")), run.a);
  EXPECT_EQ(CountOf(result.output, "dialog: [FTP Error:"), 0) << result.output;
}

// Each attempt gets a little further and is cut again: after the retries,
// one box with the last error; nothing of the file stays; the next file
// arrives; the run says a file failed.
TEST(Resume, AFileCutAtEveryAttemptFailsOnceItsRetriesAreSpent) {
  Resumed run({"150;open;data:50000;close;wait:50;reply:426 Transfer aborted."});
  FtpTestServer server(run.options);

  const auto result = run.Run(server, "2");

  ASSERT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"REST", "RETR"}),
            (std::vector<std::string>{"RETR a.bin", "REST 50000", "RETR a.bin", "REST 100000", "RETR a.bin",
                                      "RETR b.bin"}));
  EXPECT_EQ(CountOf(result.output, "retrying a.bin (1 of 2) · in "), 1) << result.output;
  EXPECT_EQ(CountOf(result.output, "retrying a.bin (2 of 2) · in "), 1) << result.output;
  EXPECT_EQ(CountOf(result.output, "dialog: [FTP Error:"), 1) << result.output;
  EXPECT_EQ(CountOf(result.output, "dialog: [FTP Error: 426] 426 Transfer aborted."), 1) << result.output;
  EXPECT_NE(result.output.find("failed: a.bin (FTP Error: 426, the connection was lost)"), std::string::npos) << result.output;
  EXPECT_EQ(run.LocalFiles(), std::vector<std::string>{"b.bin"});
  EXPECT_EQ(ReadWholeFile(run.Local("b.bin")), run.b);
}

// The server hangs up after the first file: the run logs in again, changes
// into the product's folder and fetches the rest, each file once.
TEST(Resume, ALostConnectionIsMadeAgainAndTheQueueGoesOn) {
  Resumed run({std::string(kWhole) + ";hangup", kWhole});
  FtpTestServer server(run.options);

  const auto result = run.Run(server);

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"USER", "CWD", "RETR"}),
            (std::vector<std::string>{"USER tarnel", "CWD //KVN7_program", "RETR a.bin", "USER tarnel",
                                      "CWD //KVN7_program", "RETR b.bin"}));
  EXPECT_EQ(ReadWholeFile(run.Local("a.bin")), run.a);
  EXPECT_EQ(ReadWholeFile(run.Local("b.bin")), run.b);
  EXPECT_EQ(CountOf(result.output, "Memo1+ a.bin"), 1) << result.output;
  EXPECT_EQ(CountOf(result.output, "Memo1+ b.bin"), 1) << result.output;
}

// The data connection is reset and the final reply never comes: the client
// stops waiting after its grace (not the 165 s transfer timeout), makes the
// connection again and resumes.
TEST(Resume, AResetWithoutAFinalReplyIsResumedAfterTheGrace) {
  Resumed run({"150;open;data:100000;wait:200;reset;wait:60000", kWhole});
  FtpTestServer server(run.options);

  const auto start = std::chrono::steady_clock::now();
  const auto result = run.Run(server);
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"USER", "REST", "RETR"}),
            (std::vector<std::string>{"USER tarnel", "RETR a.bin", "USER tarnel", "REST 100000", "RETR a.bin",
                                      "RETR b.bin"}));
  EXPECT_EQ(ReadWholeFile(run.Local("a.bin")), run.a);
  EXPECT_EQ(CountOf(result.output, "dialog: [FTP Error:"), 0) << result.output;
  // Two pauses of a second, two logins and the grace: far below the timeout.
  EXPECT_LT(took, 40s);
}

}  // namespace
