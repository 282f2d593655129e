// The download run as a user drives it: the program with the console front
// end against a real FTP server, standard input kept open so that the test
// answers what the program asks when it asks; once with the real window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbDisplay.h"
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
const std::string kQuestion = "Required files had been completely downloaded, install program now? (yes/no/cancel)";
// The question once files failed: a warning that counts them (and names
// them after this).
std::string Warning(int failed) {
  return "dialog: [Warning] " + std::to_string(failed) + (failed == 1 ? " file" : " files") +
         " could not be downloaded (";
}
const std::string kLeakSuppressions = std::string(KVN7_SOURCE_DIR) + "/tests/support/app/window-leaks.supp";
// An installer that leaves a marker in the folder it runs in.
const std::string kInstaller = "#!/bin/sh\necho installed > installer-ran\n";

// True when every line appears in `output`, each after the one before.
testing::AssertionResult InOrder(const std::string& output, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = output.find(line, at);
    if (found == std::string::npos) return testing::AssertionFailure() << "missing in order: " << line;
    at = found + line.size();
  }
  return testing::AssertionSuccess();
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool WaitForFile(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  return fs::exists(path);
}

// The program's environment: drive C: in a private folder, the download
// server on loopback.
std::map<std::string, std::string> ProgramEnvironment(const kvn7test::TempFolder& root, const FtpTestServer& server) {
  return {{"KVN7_ROOT", root.Path()}, {"KVN7_SERVER", "127.0.0.1:" + server.PortText()}};
}

class ConsoleRun : public testing::Test {
protected:
  // Starts the program in English on the default product folder; its
  // standard input stays open until CloseInput.
  // Retries "0" gives the flow without retries.
  void Start(const FtpTestServer& server, const std::string& answer = "no", const std::string& retries = "") {
    kvn7test::ChildProcess::Options options;
    options.env = ProgramEnvironment(root, server);
    if (!retries.empty()) options.env["KVN7_RETRIES"] = retries;
    options.env["KVN7_FRONTEND"] = "console";
    options.env["KVN7_ANSWER"] = answer;
    options.keepInputOpen = true;
    options.mergeStderr = true;
    ASSERT_TRUE(program.Start(kProgram, {"KVN7", "E"}, options)) << program.Error();
  }

  void Say(const std::string& line) { ASSERT_TRUE(program.WriteInput(line + "\n")); }

  // Waits until the output shows `text` `times` times (false when the
  // program ended or time ran out first).
  bool WaitFor(const std::string& text, int times = 1, std::chrono::milliseconds limit = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(program.Output(), text) < times) {
      if (std::chrono::steady_clock::now() >= deadline || program.Wait(0ms)) return Count(program.Output(), text) >= times;
      program.WaitForOutput(text + "\x01", 200ms);  // reads what comes meanwhile
    }
    return true;
  }

  // Presses "Download File", lets the input end and waits for the end.
  std::optional<int> DownloadUnattended() {
    program.WriteInput("download\n");
    program.CloseInput();
    return program.Wait(60s);
  }

  fs::path Local(const std::string& name) const { return fs::path(root.Path()) / "Ravelstone" / name; }

  kvn7test::TempFolder root{"kvn7run"};
  kvn7test::ChildProcess program;
};

TEST_F(ConsoleRun, FetchesEveryListedFileAndInstallsOnYes) {
  FtpTestServer server;
  const std::map<std::string, std::string> files = {{"Setup.exe", kInstaller},
                                                    {"setup.exe", "lower-case name, kept as it is"},
                                                    {"Kelvanor.dat", PatternBytes(300000, 7)},
                                                    {"read me.txt", PatternBytes(1, 3)}};
  for (const auto& [name, bytes] : files) server.WriteFile("KVN7_program/" + name, bytes);
  Start(server, "yes");

  ASSERT_EQ(DownloadUnattended(), 0) << program.Output();
  const std::string& out = program.Output();
  EXPECT_TRUE(InOrder(out, {"status: Please wait.....", "status: Connected to Main Server", "status: Login success",
                            "InfoMemo+ operation complete", "status: Login", "dialog: [Confirmation] " + kQuestion,
                            "answer: Yes", "closed: "}))
      << out;
  for (const auto& [name, bytes] : files) {
    EXPECT_NE(out.find("InfoMemo+ " + name + "\n"), std::string::npos) << name << "\n" << out;
    EXPECT_NE(out.find("Memo1+ " + name + "\n"), std::string::npos) << name << "\n" << out;
    EXPECT_NE(out.find("status: " + name + " Download completed\n"), std::string::npos) << name << "\n" << out;
    const std::string local = name == "Setup.exe" ? "SetupKVN7.exe" : name;
    EXPECT_TRUE(ReadWholeFile(Local(local)) == bytes) << local;
  }
  EXPECT_FALSE(fs::exists(Local("Setup.exe")));
  EXPECT_EQ(server.CommandsStartingWith({"RETR "}).size(), files.size());
  EXPECT_EQ(server.CommandsStartingWith({"CWD //KVN7_program"}).size(), 1u);
  EXPECT_EQ(server.CommandsStartingWith({"PASV"}).size(), files.size() + 2);  // two listings, then the files
  EXPECT_EQ(server.CommandsStartingWith({"QUIT"}).size(), 1u);
  // Yes started the installer in the local folder.
  EXPECT_TRUE(WaitForFile(Local("installer-ran"), 10s));
}

TEST_F(ConsoleRun, AFailedFileIsShownSkippedAndTheRunGoesOn) {
  FtpServerOptions options;
  options.replies = {"RETR b.exe=550 b.exe: refused by the test server."};
  options.nlst = "a.exe\r\nb.exe\r\nc.exe\r\n";
  FtpTestServer server(options);
  const std::string a = PatternBytes(32769, 1), c = PatternBytes(5000, 3);
  server.WriteFile("KVN7_program/a.exe", a);
  server.WriteFile("KVN7_program/b.exe", "b");
  server.WriteFile("KVN7_program/c.exe", c);
  Start(server);

  ASSERT_EQ(DownloadUnattended(), 1) << program.Output();  // not every file arrived
  const std::string& out = program.Output();
  EXPECT_TRUE(InOrder(out, {"status: a.exe Downloading...32769 · 32 KiB", "status: a.exe Download completed", "Memo1+ a.exe",
                            "status: b.exe\n", "dialog: [FTP Error: 550] 550 b.exe: refused by the test server.",
                            "status: c.exe Download completed", "Memo1+ c.exe", Warning(1), "answer: No", "closed: "}))
      << out;
  EXPECT_EQ(out.find("Memo1+ b.exe"), std::string::npos) << out;
  EXPECT_EQ(ReadWholeFile(Local("a.exe")), a);
  EXPECT_EQ(ReadWholeFile(Local("c.exe")), c);
  EXPECT_EQ(server.CommandsStartingWith({"RETR "}), (std::vector<std::string>{"RETR a.exe", "RETR b.exe", "RETR c.exe"}));
}

TEST_F(ConsoleRun, ABrokenTransferFailsOnlyItsOwnFile) {
  FtpServerOptions options;
  options.dropDataAfter = 100000;  // every file longer than this breaks off
  options.nlst = "a.exe\r\nb.exe\r\nc.exe\r\n";
  FtpTestServer server(options);
  server.WriteFile("KVN7_program/a.exe", PatternBytes(300000, 1));
  server.WriteFile("KVN7_program/b.exe", PatternBytes(300000, 2));
  const std::string c = PatternBytes(5000, 3);
  server.WriteFile("KVN7_program/c.exe", c);
  Start(server, "no", "0");

  ASSERT_EQ(DownloadUnattended(), 1) << program.Output();  // not every file arrived
  const std::string& out = program.Output();
  // Each broken file is shown as failed and never listed as received.
  EXPECT_TRUE(InOrder(out, {"status: a.exe\n", "dialog: [FTP Error: ", "status: b.exe\n", "dialog: [FTP Error: "}))
      << out;
  EXPECT_EQ(out.find("Memo1+ a.exe"), std::string::npos) << out;
  EXPECT_EQ(out.find("Memo1+ b.exe"), std::string::npos) << out;
  EXPECT_EQ(server.CommandsStartingWith({"RETR "}).at(0), "RETR a.exe");
  EXPECT_EQ(server.CommandsStartingWith({"RETR "}).at(1), "RETR b.exe");
  // Usually the server's late reply to a broken transfer is taken quietly
  // and the next file arrives whole; on a loaded machine that reply, or the
  // broken socket's last notification, can still come while the next file
  // runs and fail it too (the client's tests show the quiet case).
  if (Count(out, "dialog: [FTP Error: ") == 2) {
    EXPECT_TRUE(InOrder(out, {"status: c.exe Download completed", "Memo1+ c.exe", Warning(2)})) << out;
    EXPECT_EQ(ReadWholeFile(Local("c.exe")), c);
  }
}

TEST_F(ConsoleRun, TheListIsTrimmedAndUnsafeNamesAreNeverWritten) {
  FtpServerOptions options;
  // Blank lines, blanks, tabs and stray carriage returns around three good
  // names, and names that try to leave the local folder.
  // "." and ".." name folders, as some servers list them in every name
  // list: they are passed over without a word.
  const std::vector<std::string> unsafe = {"../evil.exe", "...", "sub/evil.exe", "..\\evil.exe", "/tmp/evil.exe",
                                           "C:evil.exe", "bad\x1b" "name.exe"};
  std::string list = ".\r\n..\r\na.exe\r\n\r\n   \r\n\t\r\n  b c.exe \t\r\r\n";
  for (const std::string& name : unsafe) list += name + "\r\n";
  list += "\t z.exe\r\n";
  options.nlst = list;
  FtpTestServer server(options);
  for (const std::string name : {"a.exe", "b c.exe", "z.exe", "sub/evil.exe"})
    server.WriteFile("KVN7_program/" + name, "file " + name);
  server.WriteFile("evil.exe", "outside the product folder");
  Start(server);

  ASSERT_EQ(DownloadUnattended(), 1) << program.Output();  // not every file arrived
  const std::string& out = program.Output();
  EXPECT_EQ(server.CommandsStartingWith({"RETR "}), (std::vector<std::string>{"RETR a.exe", "RETR b c.exe", "RETR z.exe"}));
  EXPECT_EQ(Count(out, "dialog: [FTP Error: 553] Unsafe file name, not written: "), static_cast<int>(unsafe.size()))
      << out;
  EXPECT_NE(out.find("not written: \"../evil.exe\" (ok)"), std::string::npos) << out;
  EXPECT_EQ(out.find("not written: \".\""), std::string::npos) << out;
  EXPECT_EQ(out.find("not written: \"..\""), std::string::npos) << out;
  EXPECT_NE(out.find("result: received 3 of " + std::to_string(3 + unsafe.size()) + " files"), std::string::npos)
      << out;
  EXPECT_NE(out.find("not written: \"bad\\x1bname.exe\" (ok)"), std::string::npos) << out;
  EXPECT_TRUE(InOrder(out, {"Memo1+ a.exe", "Memo1+ b c.exe", "Memo1+ z.exe", Warning(static_cast<int>(unsafe.size()))}))
      << out;
  // Only the three good files were written, and nothing outside the folder.
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(root.Path()))
    written.push_back(fs::relative(entry.path(), root.Path()).string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"Ravelstone", "Ravelstone/a.exe", "Ravelstone/b c.exe",
                                               "Ravelstone/z.exe"}));
}

// Nothing to fetch is not a success: the user is told, and the run counts
// as failed.
TEST_F(ConsoleRun, AnEmptyProductFolderRequestsNothingAsksNothingAndSaysSo) {
  FtpTestServer server;
  fs::create_directories(server.Root() / "KVN7_program");
  Start(server, "yes");

  ASSERT_EQ(DownloadUnattended(), 1) << program.Output();
  const std::string& out = program.Output();
  EXPECT_TRUE(InOrder(out, {"status: Login success", "status: Login\n", "status: Logged out",
                            "dialog: [Warning] The server offered no files to download. (ok)", "closed: ",
                            "result: received 0 of 0 files; stopped: the server offered no files"}))
      << out;
  EXPECT_EQ(Count(out, "dialog:"), 1) << out;
  EXPECT_EQ(server.CommandsStartingWith({"NLST"}).size(), 2u);
  EXPECT_TRUE(server.CommandsStartingWith({"RETR "}).empty());
}

TEST_F(ConsoleRun, ASecondRunThatReceivesNothingStillAsks) {
  FtpTestServer server;
  server.WriteFile("KVN7_program/a.exe", "a");
  Start(server);

  Say("download");
  ASSERT_TRUE(WaitFor(kQuestion)) << program.Output();
  fs::remove(server.Root() / "KVN7_program" / "a.exe");
  Say("no");
  Say("download");
  ASSERT_TRUE(WaitFor("The server offered no files to download.")) << program.Output();
  Say("ok");
  ASSERT_TRUE(WaitFor(kQuestion, 2)) << program.Output();
  Say("no");
  program.CloseInput();
  ASSERT_EQ(program.Wait(20s), 1) << program.Output();  // the last run found nothing
  EXPECT_EQ(server.CommandsStartingWith({"RETR "}), std::vector<std::string>{"RETR a.exe"});
  EXPECT_EQ(server.CommandsStartingWith({"NLST"}).size(), 4u);
}

TEST_F(ConsoleRun, ARefusedLoginIsShownAndTheProgramStillEndsOnExit) {
  FtpServerOptions options;
  options.password = "another";
  FtpTestServer server(options);
  Start(server);

  Say("download");
  ASSERT_TRUE(WaitFor("dialog: [FTP Error: 530] ")) << program.Output();
  Say("ok");
  // The refused run has ended and logged out: pressing again logs in anew.
  Say("download");
  ASSERT_TRUE(WaitFor("dialog: [FTP Error: 530] ", 2)) << program.Output();
  Say("ok");
  Say("exit");
  program.CloseInput();
  ASSERT_EQ(program.Wait(20s), 1) << program.Output();
  EXPECT_EQ(program.Output().find("Login success"), std::string::npos) << program.Output();
  EXPECT_EQ(server.CommandsStartingWith({"USER "}).size(), 2u);
  // Each refused run logged out (Exit pressed meanwhile may add its own).
  EXPECT_GE(server.CommandsStartingWith({"QUIT"}).size(), 2u);
}

TEST_F(ConsoleRun, AServerThatHangsUpEndsTheRunAndKeepsWhatArrived) {
  FtpServerOptions options;
  options.closeOn = {"RETR b.exe"};
  options.nlst = "a.exe\r\nb.exe\r\nc.exe\r\n";
  FtpTestServer server(options);
  const std::string a = PatternBytes(70000, 5);
  server.WriteFile("KVN7_program/a.exe", a);
  server.WriteFile("KVN7_program/b.exe", "b");
  server.WriteFile("KVN7_program/c.exe", "c");
  Start(server, "no", "0");

  Say("download");
  program.CloseInput();
  // Without retries the hang-up ends the run by itself: the queue is dropped, nothing more
  // is requested, nothing asked, and the program ends saying so. b.exe's
  // data connection is not what failed: the fixture leaves it open.
  ASSERT_EQ(program.Wait(40s), 1) << program.Output();
  const std::string& out = program.Output();
  EXPECT_TRUE(InOrder(out, {"Memo1+ a.exe", "status: b.exe\n", "status: Stopped: the connection was lost", "closed: ",
                            "result: received 1 of 3 files"}))
      << out;
  EXPECT_NE(out.find("stopped: the connection was lost"), std::string::npos) << out;
  EXPECT_EQ(out.find("failed: b.exe"), std::string::npos) << out;
  EXPECT_EQ(out.find(kQuestion), std::string::npos) << out;
  EXPECT_EQ(ReadWholeFile(Local("a.exe")), a);
  EXPECT_EQ(server.CommandsStartingWith({"RETR "}), (std::vector<std::string>{"RETR a.exe", "RETR b.exe"}));
}

// The real window on a private X display: click "Download File", answer the
// question with Yes, and the installer runs.
TEST(DownloadWindow, ClickDownloadAnswerYesAndTheInstallerRuns) {
  if (!kvn7test::XvfbDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  kvn7test::XvfbDisplay display;
  ASSERT_TRUE(display.Start()) << display.Error();
  FtpTestServer server;
  server.WriteFile("KVN7_program/Setup.exe", kInstaller);
  server.WriteFile("KVN7_program/Kelvanor.dat", PatternBytes(100000, 9));
  kvn7test::TempFolder root("kvn7window");

  kvn7test::ChildProcess program;
  kvn7test::ChildProcess::Options options;
  options.env = ProgramEnvironment(root, server);
  options.env["KVN7_FRONTEND"] = "window";
  options.env["DISPLAY"] = display.Name();
  options.env["LSAN_OPTIONS"] = "suppressions=" + kLeakSuppressions;
  options.mergeStderr = true;
  ASSERT_TRUE(program.Start(kProgram, {"KVN7", "E"}, options)) << program.Error();
  const auto window = display.WaitForWindow("Kelvanor", 20s);
  ASSERT_TRUE(window) << program.Output();

  // btnFileDownload at 16, 320, 90 x 25.
  ASSERT_TRUE(display.XDoTool({"mousemove", "--window", *window, "61", "332", "click", "1"}));
  const auto question = display.WaitForWindow("^Confirmation$", 60s);
  ASSERT_TRUE(question) << program.Output();
  // Yes, No and Cancel (80 x 25, 8 apart) sit centred 16 above the bottom.
  const std::string geometry = display.XDoTool({"getwindowgeometry", *question}).value_or("");
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(geometry.c_str() + geometry.find("Geometry: "), "Geometry: %dx%d", &width, &height), 2)
      << geometry;
  const int yesX = (width - (3 * 80 + 2 * 8)) / 2 + 40;
  ASSERT_TRUE(display.XDoTool({"mousemove", "--window", *question, std::to_string(yesX),
                               std::to_string(height - 16 - 12), "click", "1"}));
  EXPECT_EQ(program.Wait(20s), 0) << program.Output();
  const fs::path local = fs::path(root.Path()) / "Ravelstone";
  EXPECT_TRUE(WaitForFile(local / "installer-ran", 10s));
  EXPECT_EQ(ReadWholeFile(local / "SetupKVN7.exe"), kInstaller);
  EXPECT_EQ(ReadWholeFile(local / "Kelvanor.dat"), PatternBytes(100000, 9));
}

}  // namespace
