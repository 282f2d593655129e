// What a script reads of the progress: amounts with units and the speed,
// the percentage on every line of a file whose size is known, "file n of N"
// on each file's first line, and a silence told once.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;

// The lines of `output` that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// a.bin (1 MiB) stops after 300000 bytes for 7.5 s, then comes whole.
TEST(ConsoleProgress, ReadableLinesAndAStallToldOnce) {
  ftptest::FtpServerOptions options;
  options.scripted = true;
  options.scripts = {"a.bin=150;open;data:300000;wait:7500;data;close;wait:50;reply:226 Transfer complete"};
  ftptest::FtpTestServer server(options);
  server.WriteFile("a.bin", std::string(1 << 20, 'a'));
  server.WriteFile("b.bin", "second");
  kvn7test::TempFolder root{"kvn7progress"};

  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}}, 90s);
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 0) << run.output;

  const auto lines = LinesStarting(run.output, "status: a.bin Downloading...");
  ASSERT_GE(lines.size(), 3u) << run.output;
  EXPECT_NE(lines.front().find(" · file 1 of 2"), std::string::npos) << run.output;
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("%) · "), std::string::npos) << line;
    EXPECT_NE(line.find(" of 1.0 MiB"), std::string::npos) << line;
  }
  EXPECT_EQ(lines.back().rfind("status: a.bin Downloading...1048576 (100%) · 1.0 MiB of 1.0 MiB", 0), 0u) << run.output;
  // The silence: told once, at the bytes that had come.
  EXPECT_EQ(kvn7test::CountOf(run.output, "no data for "), 1) << run.output;
  EXPECT_NE(run.output.find("status: a.bin Downloading...300000 (28%) · 293 KiB of 1.0 MiB · no data for "), std::string::npos)
      << run.output;
  // Before the silence was told, the speed and the time left were.
  EXPECT_NE(run.output.find("KiB/s · "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" s left"), std::string::npos) << run.output;
  // b.bin's size is known too; its first line names its place.
  EXPECT_NE(run.output.find("status: b.bin Downloading...6 (100%) · 6 B of 6 B · file 2 of 2"), std::string::npos)
      << run.output;
}

// A server that never greets: the console tells, once, that nothing comes.
TEST(ConsoleProgress, ASilentServerIsToldOnceAfterFiveSeconds) {
  ftptest::FtpServerOptions options;
  options.scripted = true;
  options.greeting = {"none"};
  ftptest::FtpTestServer server(options);
  kvn7test::TempFolder root{"kvn7silent"};
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}}, 12s);
  EXPECT_EQ(kvn7test::CountOf(run.output, " · no data for 5 s"), 1) << run.output;
  EXPECT_EQ(kvn7test::CountOf(run.output, "no data for "), 1) << run.output;
}

}  // namespace
