// A data connection that stops bringing bytes, as a user meets it: with
// retries on, each attempt ends after 30 s without data, the file is
// reported failed once, and the run goes on with the next file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;
using kvn7test::CountOf;

TEST(StalledTransfer, EachAttemptEndsAfterThirtySecondsAndTheNextFileArrives) {
  FtpServerOptions options;
  options.scripted = true;
  // Every attempt, resumed or not, brings 1000 bytes and then nothing.
  options.scripts = {"a.bin=150;open;data:1000;wait:45000;close"};
  FtpTestServer server(options);
  server.WriteFile("a.bin", PatternBytes(50000, 7));
  const std::string b = PatternBytes(20000, 8);
  server.WriteFile("b.bin", b);
  kvn7test::TempFolder root{"kvn7stall"};

  const auto start = std::chrono::steady_clock::now();
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()},
                                                {"KVN7_RETRIES", "1"}},
                                               150s);
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  // Two attempts of 30 s each, not one of 165 s.
  EXPECT_GE(took, 60s);
  EXPECT_LT(took, 120s);
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error: 10060]"), 1) << run.output;
  EXPECT_EQ(CountOf(run.output, "Transfer timed out"), 0) << run.output;
  EXPECT_NE(run.output.find("result: received 1 of 2 files; failed: a.bin (FTP Error: 10060, no data for 30 s)"), std::string::npos)
      << run.output;
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  EXPECT_FALSE(fs::exists(folder / "a.bin"));
  EXPECT_EQ(ReadWholeFile(folder / "b.bin"), b);
  std::vector<std::string> retrieves;
  for (const std::string& line : server.Commands())
    if (line.rfind("RETR ", 0) == 0 || line.rfind("REST ", 0) == 0) retrieves.push_back(line);
  EXPECT_EQ(retrieves, (std::vector<std::string>{"RETR a.bin", "REST 1000", "RETR a.bin", "RETR b.bin"}));
}

}  // namespace
