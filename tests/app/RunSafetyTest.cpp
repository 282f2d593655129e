// The program under the sanitizers on the paths where things end early: a
// refused connection answered, a start-up that could not enter its folder,
// Exit in the middle of a transfer, and "Download File" pressed again while
// a file arrives. Each run must end cleanly and lose nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/app/ProgramFile.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;

using kvn7test::kProgram;

class Interactive : public testing::Test {
protected:
  void Start(const std::string& server, const std::vector<std::string>& prefix = {}) {
    kvn7test::ChildProcess::Options options;
    options.env = {{"KVN7_ROOT", root.Path()},
                   {"KVN7_SERVER", server},
                   {"KVN7_FRONTEND", "console"},
                   {"KVN7_ANSWER", "no"}};
    options.keepInputOpen = true;
    options.mergeStderr = true;
    std::vector<std::string> args = prefix;
    args.push_back(kProgram);
    args.push_back("KVN7");
    args.push_back("E");
    const std::string first = args.front();
    args.erase(args.begin());
    ASSERT_TRUE(program.Start(first, args, options)) << program.Error();
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return program.WaitForOutput(text, limit);
  }
  void Say(const std::string& line) { ASSERT_TRUE(program.WriteInput(line + "\n")); }
  // Exit pressed; the program must end at once and cleanly, with the status
  // that says whether the run got every file.
  void ExitAndExpectACleanEnd(int expectedStatus) {
    Say("exit");
    program.CloseInput();
    const auto status = program.Wait(20s);
    ASSERT_TRUE(status.has_value()) << program.Output();
    EXPECT_EQ(*status, expectedStatus) << program.Output();
    EXPECT_EQ(program.Output().find("Sanitizer"), std::string::npos) << program.Output();
    EXPECT_EQ(program.Output().find("runtime error"), std::string::npos) << program.Output();
  }
  fs::path Local(const std::string& name) const { return fs::path(root.Path()) / "Ravelstone" / name; }

  kvn7test::TempFolder root{"kvn7safety"};
  kvn7test::ChildProcess program;
};

TEST_F(Interactive, ARefusedConnectionIsShownAndTheBoxAnswered) {
  Start("127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort()));
  Say("download");
  ASSERT_TRUE(WaitFor("dialog: [FTP Error: 10061]")) << program.Output();
  // The box stays open a while: the closed port's pending release is asked
  // for inside its loop, while the notification that showed the box runs.
  std::this_thread::sleep_for(500ms);
  Say("ok");
  ASSERT_TRUE(WaitFor("answer: OK")) << program.Output();
  std::this_thread::sleep_for(500ms);  // whatever runs after the box runs now
  ExitAndExpectACleanEnd(1);
}

// The local folder exists but cannot be entered (the program runs as a user
// without the right): the start-up reports it, and the window still works.
TEST_F(Interactive, AFailedStartUpLeavesAWindowWhoseDownloadWorks) {
  fs::permissions(root.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(Local(""));
  fs::permissions(Local(""), fs::perms::none);
  std::vector<std::string> asUser;
  if (geteuid() == 0) asUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  Start("127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort()), asUser);
  ASSERT_TRUE(WaitFor("dialog: [KVN7 Setup] File access denied.")) << program.Output();
  Say("ok");
  ASSERT_TRUE(WaitFor("btnExit:")) << program.Output();
  Say("download");
  ASSERT_TRUE(WaitFor("dialog: [FTP Error: 10061]")) << program.Output();
  Say("ok");
  ASSERT_TRUE(WaitFor("answer: OK")) << program.Output();
  fs::permissions(Local(""), fs::perms::owner_all);
  ExitAndExpectACleanEnd(1);
}

// Exit while a file arrives: the connection, its dispatcher and the
// half-received file are let go without a fault; nothing partial lies under
// the file's name, and what came is kept as a part for the next run.
TEST_F(Interactive, ExitInTheMiddleOfATransferEndsCleanly) {
  FtpServerOptions options;
  options.scripted = true;
  options.defaultScript = "150;open;data:100000;wait:20000;data;close;reply:226 Transfer complete.";
  FtpTestServer server(options);
  server.WriteFile("a.bin", PatternBytes(300000, 2));
  Start("127.0.0.1:" + server.PortText());
  Say("download");
  ASSERT_TRUE(WaitFor("status: a.bin Downloading...100000", 40s)) << program.Output();
  ExitAndExpectACleanEnd(1);
  EXPECT_FALSE(fs::exists(Local("a.bin")));
  EXPECT_EQ(fs::file_size(Local("a.bin.part")), 100000u);
  EXPECT_TRUE(fs::exists(Local(".kvn7setup/KVN7/parts/a.bin")));
}

// "Download File" again while the installer arrives: the earlier copy goes,
// as the run starts by removing it, but the file being received is not lost.
TEST_F(Interactive, DownloadPressedAgainDoesNotLoseTheFileInProgress) {
  FtpServerOptions options;
  options.scripted = true;
  options.defaultScript = "150;open;data:100000;wait:2000;data;close;wait:50;reply:226 Transfer complete.";
  FtpTestServer server(options);
  const std::string installer = PatternBytes(300000, 3);
  server.WriteFile("Setup.exe", installer);
  fs::create_directories(Local(""));
  std::ofstream(Local("SetupKVN7.exe"), std::ios::binary) << "an earlier installer";
  Start("127.0.0.1:" + server.PortText());
  Say("download");
  ASSERT_TRUE(WaitFor("status: Setup.exe Downloading...100000", 40s)) << program.Output();
  Say("download");
  ASSERT_TRUE(WaitFor("Memo1+ Setup.exe", 20s)) << program.Output();
  EXPECT_EQ(ReadWholeFile(Local("SetupKVN7.exe")), installer);
  ASSERT_TRUE(WaitFor("dialog: [Confirmation]", 20s)) << program.Output();
  Say("no");
  ExitAndExpectACleanEnd(0);
}

}  // namespace
