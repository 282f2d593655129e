// Several download servers and the attempts before the files phase, as a
// user meets them: the program with the console front end against real
// loopback servers that are down, drop the connection, start late or stall.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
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

const std::string kA = PatternBytes(70000, 3);
const std::string kB = "the second file";

void ServeProductFiles(const FtpTestServer& server) {
  server.WriteFile("KVN7_program/a.bin", kA);
  server.WriteFile("KVN7_program/b.bin", kB);
}

std::string Address(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }

kvn7test::ConsoleRunResult RunWith(const kvn7test::TempFolder& root, const std::string& servers,
                               const std::string& retries, std::chrono::milliseconds limit = 90s) {
  return kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                     {{"KVN7_SERVER", servers}, {"KVN7_RETRIES", retries}}, limit);
}

void ExpectEveryFile(const kvn7test::TempFolder& root, const kvn7test::ConsoleRunResult& run) {
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 0) << run.output;
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  EXPECT_EQ(ReadWholeFile(folder / "a.bin"), kA);
  EXPECT_EQ(ReadWholeFile(folder / "b.bin"), kB);
  EXPECT_NE(run.output.find("result: received 2 of 2 files"), std::string::npos) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), 0) << run.output;
}

// The first server refuses the connection: without retries it is left at
// once, and every file comes from the second, which the status bar names.
TEST(Mirrors, TheFirstServerDownEveryFileFromTheSecond) {
  FtpTestServer second;
  ServeProductFiles(second);
  kvn7test::TempFolder root{"kvn7mirror"};
  const auto down = static_cast<unsigned short>(kvn7test::FreeLoopbackPort());

  const auto run = RunWith(root, Address(down) + " , " + Address(second.Port()), "0");

  ExpectEveryFile(root, run);
  EXPECT_NE(run.output.find("status: The server at " + Address(down) +
                            " does not accept connections – trying mirror 2 (127.0.0.1) · in 1 s\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("status: Connected to mirror 2 (127.0.0.1)\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Connected to Main Server"), std::string::npos) << run.output;
  EXPECT_EQ(second.CommandsStartingWith({"RETR"}).size(), 2u);
}

// An attempt at a server has 30 s for its connect, greeting and login as a
// whole: a first server that answers each line within the 30 s a single wait
// has, but greets after 20 s and takes 20 s over the user name, is left when
// the attempt's time is up, and every file comes from the second.
TEST(Mirrors, AnAttemptThatOutlastsThirtySecondsLeavesTheServer) {
  FtpServerOptions slow;
  slow.scripted = true;
  slow.greeting = {"sleep:20000", "220 Slow server ready"};
  slow.slow = {"USER=20000"};
  FtpTestServer first(slow);
  FtpTestServer second;
  ServeProductFiles(second);
  kvn7test::TempFolder root{"kvn7mirror"};

  const auto start = std::chrono::steady_clock::now();
  const auto run = RunWith(root, Address(first.Port()) + "," + Address(second.Port()), "0", 120s);
  const auto took = std::chrono::steady_clock::now() - start;

  ExpectEveryFile(root, run);
  // The first attempt's 30 s, then a run's usual 10 s or so at the second.
  EXPECT_GE(took, 30s);
  EXPECT_LT(took, 55s);
  // The user name's answer came after 40 s: the attempt had ended before.
  EXPECT_EQ(first.CommandsStartingWith({"USER"}).size(), 1u);
  EXPECT_TRUE(first.CommandsStartingWith({"PASS"}).empty());
  EXPECT_NE(run.output.find("status: The server at " + Address(first.Port()) +
                            " did not answer – trying mirror 2 (127.0.0.1) · in 1 s\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(second.CommandsStartingWith({"RETR"}).size(), 2u);
}

// The first server drops the connection when the listing is asked for: the
// drop is retried once, then the run goes on with the second server.
TEST(Mirrors, AFirstServerThatDropsTheListingIsLeftForTheSecond) {
  FtpServerOptions dropping;
  dropping.closeOn = {"NLST"};
  FtpTestServer first(dropping);
  ServeProductFiles(first);
  FtpTestServer second;
  ServeProductFiles(second);
  kvn7test::TempFolder root{"kvn7mirror"};

  const auto run = RunWith(root, Address(first.Port()) + "," + Address(second.Port()), "1");

  ExpectEveryFile(root, run);
  ASSERT_TRUE(first.WaitForEndedConnections(2));
  EXPECT_EQ(first.CommandsStartingWith({"NLST"}).size(), 2u) << "one attempt and one retry";
  EXPECT_TRUE(first.CommandsStartingWith({"RETR"}).empty());
  EXPECT_EQ(second.CommandsStartingWith({"RETR"}).size(), 2u);
  EXPECT_NE(run.output.find("status: Connected to Main Server\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("status: Connected to mirror 2 (127.0.0.1)\n"), std::string::npos) << run.output;
}

// With one server and no retries the refusal ends the run as it always did.
TEST(Mirrors, EveryServerRefusingEndsTheRunWithTheLastError) {
  kvn7test::TempFolder root{"kvn7mirror"};
  const auto run =
      RunWith(root, Address(kvn7test::FreeLoopbackPort()) + "," + Address(kvn7test::FreeLoopbackPort()), "0");
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error: 10061]"), 1) << run.output;
  EXPECT_NE(run.output.find("result: received no file list; stopped: FTP Error: 10061"), std::string::npos)
      << run.output;
}

// A server that starts listening 3 s after the program: the refused
// connections are retried (pauses of 1, 2, 4 ... s) until it answers.
TEST(Mirrors, AServerThatStartsLateIsReachedOnARetry) {
  const unsigned short port = static_cast<unsigned short>(kvn7test::FreeLoopbackPort());
  kvn7test::TempFolder root{"kvn7mirror"};
  kvn7test::ChildProcess program;
  kvn7test::ChildProcess::Options options;
  options.env = {{"KVN7_ROOT", root.Path()}, {"KVN7_FRONTEND", "console"}, {"KVN7_ANSWER", "no"},
                 {"KVN7_SERVER", Address(port)}, {"KVN7_RETRIES", "5"}};
  options.keepInputOpen = true;
  options.mergeStderr = true;
  ASSERT_TRUE(program.Start(kvn7test::kProgram, {"KVN7", "E"}, options)) << program.Error();
  ASSERT_TRUE(program.WriteInput("download\n"));
  program.CloseInput();
  std::this_thread::sleep_for(3s);
  FtpServerOptions late;
  late.port = port;
  FtpTestServer server(late);
  ServeProductFiles(server);

  const std::optional<int> status = program.Wait(60s);
  if (!status) program.Kill();
  ExpectEveryFile(root, {status, program.Output()});
  // The pauses are told, counted down, with the reason.
  EXPECT_NE(program.Output().find("status: The server at " + Address(port) +
                                  " does not accept connections – trying again (1 of 5) · in 1 s\n"),
            std::string::npos)
      << program.Output();
}

}  // namespace
