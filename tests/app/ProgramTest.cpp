// The program as a user starts it: the console front end driven through
// standard input, and the real window on a private X display.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/app/ProgramWindow.h"
#include "tests/support/app/ProgramFile.h"

namespace {

using namespace std::chrono_literals;

using kvn7test::kProgram;
const std::string kChineseCaption = "【超级】Kelvanor(下载 / 安装) 系统";
const std::string kEnglishCaption = "Super Kelvanor Download / Installation System";
// Only the caption the window opens with carries this suffix; after the language button, the tests
// expect the other language's caption bare.
const std::string kSuffix = "  (Updated on 2016/06/13)";


// Result of one console run; status stays empty when the program could not be started, and output
// then holds the start error.
struct ProgramRun {
  std::optional<int> status;
  std::string output;
};

// Starts the program on the console front end with its folders under root, feeds input on standard
// input, and waits up to 30 s for it to end.
ProgramRun RunConsole(const kvn7test::TempFolder& root, const std::vector<std::string>& args, const std::string& input,
               const std::map<std::string, std::string>& extraEnv = {}, bool withStderr = false) {
  kvn7test::ChildProcess program;
  kvn7test::ChildProcess::Options options;
  options.env = {{"KVN7_ROOT", root.Path()}, {"KVN7_FRONTEND", "console"}};
  // Extra settings are applied last, so they can replace KVN7_ROOT or KVN7_FRONTEND as well as add
  // to them.
  for (const auto& [name, value] : extraEnv) options.env[name] = value;
  // KVN7_ANSWER is taken out of the child's environment, so a value set where the tests run cannot
  // reach the program.
  options.unsetEnv = {"KVN7_ANSWER"};
  options.input = input;
  // Without withStderr, output holds standard output alone; the tests that tell hints and errors
  // apart from window text rely on this split.
  options.mergeStderr = withStderr;
  if (!program.Start(kProgram, args, options)) return {std::nullopt, program.Error()};
  ProgramRun run;
  run.status = program.Wait(30s);
  run.output = program.Output();
  return run;
}

TEST(Console, PrintsTheWindowAndTakesActionsFromItsInput) {
  kvn7test::TempFolder root("kvn7console");
  const ProgramRun run = RunConsole(root, {}, "language\nexit\n");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string expected = "caption: " + kChineseCaption + kSuffix + "\n";
  // rfind from position 0 matches only at the start, so the output must open with the Chinese
  // caption and its suffix.
  EXPECT_EQ(run.output.rfind(expected, 0), 0u) << run.output;
  // The Chinese texts come from the window as first shown, the English ones from after the
  // language action; closed names the bare English caption.
  for (const std::string& line : std::vector<std::string>{"Label1: 工作状态:\n", "btnExit: 离开\n", "FTP_Mode: [x] 使用被动模式\n",
                                 "FileListBox1: (no files)\n", "caption: " + kEnglishCaption + "\n",
                                 "btnExit: Exit\n", "Label1: Status:\n", "closed: " + kEnglishCaption + "\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  // The language changed before the window closed.
  EXPECT_LT(run.output.find("btnExit: Exit\n"), run.output.find("closed: "));
}

TEST(Console, EndsByItselfOnceInputHasEndedAndNothingIsLeft) {
  kvn7test::TempFolder root("kvn7console");
  // With input empty from the start and X E for English, the window opens and closes with the
  // suffixed caption, since no language action dropped it.
  const ProgramRun run = RunConsole(root, {"X", "E"}, "");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.rfind("caption: " + kEnglishCaption + kSuffix + "\n", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("closed: " + kEnglishCaption + kSuffix + "\n"), std::string::npos) << run.output;
}

TEST(Console, ButtonsAnswerToEitherLanguageAndDialogsToTheNextLine) {
  kvn7test::TempFolder root("kvn7console");
  // An English window; the Chinese caption of "Install Program" presses it,
  // and the dialog that follows takes the next lines as its answer.
  const ProgramRun run = RunConsole(root, {"X", "E"}, "no such thing\n安装软件\nmaybe\nok\n", {}, true);
  ASSERT_EQ(run.status, 1) << run.output;  // no installer was started
  // These must appear in this order: the hint for the unknown action, the dialog, the hint after
  // the wrong answer maybe, then the accepted OK.
  const std::vector<std::string> lines = {
      "unknown action \"no such thing\"; try: language, passive, download, install, exit\n",
      "dialog: [KVN7 Setup] Required files not found ! (ok)\n", "answer one of: ok\n", "answer: OK\n",
      "closed: "};
  // at moves past each line found, so every next line is searched only after the previous one.
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = run.output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.output;
    at = found + line.size();
  }
}

// Hints about the input go to standard error; standard output shows only
// what the window shows.
TEST(Console, HintsGoToStandardError) {
  kvn7test::TempFolder root("kvn7console");
  // The same input as the test above, but with standard error not merged and the English action
  // name.
  const ProgramRun run = RunConsole(root, {"X", "E"}, "no such thing\ninstall\nmaybe\nok\n");
  ASSERT_EQ(run.status, 1) << run.output;  // no installer was started
  EXPECT_EQ(run.output.find("unknown action"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("answer one of"), std::string::npos) << run.output;
  // The answer itself is window output, so it still shows.
  EXPECT_NE(run.output.find("answer: OK\n"), std::string::npos) << run.output;
}

// Usage, version and wrong options or settings are answered before any
// folder is made; the usage goes to standard output, errors to standard
// error.
TEST(Console, OptionsAndSettingsAreCheckedBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string server;  // KVN7_SERVER; empty: unset
    // Expected exit status, and texts that must appear in the merged output.
    int status;
    std::vector<std::string> says;
  };
  // Help and version end with status 0; an unknown option or a KVN7_SERVER the program cannot
  // parse ends with 2.
  const Case cases[] = {
      {{"--help"}, "", 0, {"Usage: kvn7setup [product-code [language]]", "KVN7_SERVER", "KVN7_FRONTEND", "console",
                           "being the main one; default ftp.example.com on the FTP port\n",
                           "Exit status:", "  2  usage or configuration error"}},
      {{"X", "-h"}, "", 0, {"Usage: kvn7setup"}},
      {{"--version"}, "", 0, {"updated on 2016/06/13"}},
      {{"-q"}, "", 2, {"kvn7setup: unknown option \"-q\""}},
      {{"KVN7", "E", "--helpme"}, "", 2, {"unknown option \"--helpme\""}},
      {{"KVN7", "E"}, "host:70000", 2, {"KVN7_SERVER \"host:70000\": \"host:70000\" has no port from 1 to 65535"}},
      {{}, "a b", 2, {"\"a b\" is not a host name or address"}},
      {{}, "::1:2121", 2, {"\"::1:2121\" is ambiguous: write [::1]:2121"}},
      {{}, "[::1", 2, {"\"[::1\" lacks its closing \"]\""}},
      {{}, "127.0.0.1:21,,127.0.0.1:22", 2, {"an entry is empty"}},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's arguments and server setting.
    const std::string context = testing::PrintToString(c.args) + " " + c.server;
    kvn7test::TempFolder root("kvn7options");
    std::map<std::string, std::string> env;
    if (!c.server.empty()) env["KVN7_SERVER"] = c.server;
    // Each case runs twice in one fresh folder: quiet keeps standard output alone and all merges
    // standard error, so the stream of each text can be told.
    const ProgramRun quiet = RunConsole(root, c.args, "", env);
    const ProgramRun all = RunConsole(root, c.args, "", env, true);
    EXPECT_EQ(quiet.status, c.status) << context << "\n" << all.output;
    EXPECT_EQ(all.status, c.status) << context;
    for (const std::string& part : c.says) {
      EXPECT_NE(all.output.find(part), std::string::npos) << context << ": " << part << "\n" << all.output;
      // Errors only on standard error, the usage and version only on standard output.
      EXPECT_EQ(quiet.output.find(part) != std::string::npos, c.status == 0) << context << ": " << part;
    }
    EXPECT_FALSE(std::filesystem::exists(root.File("Ravelstone"))) << context;
    // No caption line means the window never started.
    EXPECT_EQ(all.output.find("caption: "), std::string::npos) << context << ": the window started";
  }
}

// A socket error has no text of its own: the box shows the error table's.
TEST(Console, ARefusedConnectionShowsTheErrorTablesText) {
  kvn7test::TempFolder root("kvn7console");
  kvn7test::ChildProcess program;
  kvn7test::ChildProcess::Options options;
  options.env = {{"KVN7_ROOT", root.Path()},
                 {"KVN7_FRONTEND", "console"},
                 {"KVN7_SERVER", "127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort())}};
  // Input stays open, so the program does not see the end of input that lets it end by itself.
  options.keepInputOpen = true;
  ASSERT_TRUE(program.Start(kProgram, {"X", "E"}, options)) << program.Error();
  ASSERT_TRUE(program.WriteInput("download\n"));
  EXPECT_TRUE(program.WaitForOutput("dialog: [FTP Error: 10061] The attempt to connect was forcibly refused (ok)\n", 30s))
      << program.Output();
  // The dialog is never answered, so the test waits for its line and then kills the program.
  program.Kill();
}

// In Chinese the completion question's caption and buttons are Chinese;
// the words that answer it stay yes/no/cancel.
TEST(Console, TheChineseQuestionSpeaksChinese) {
  // The test server holds one file under KVN7_program, which the run with no arguments downloads
  // before asking.
  ftptest::FtpTestServer server;
  server.WriteFile("KVN7_program/Kelvanor.dat", "data");
  kvn7test::TempFolder root("kvn7console");
  kvn7test::ChildProcess program;
  kvn7test::ChildProcess::Options options;
  options.env = {{"KVN7_ROOT", root.Path()},
                 {"KVN7_FRONTEND", "console"},
                 {"KVN7_SERVER", "127.0.0.1:" + std::to_string(server.Port())}};
  options.keepInputOpen = true;
  ASSERT_TRUE(program.Start(kProgram, {}, options)) << program.Error();
  ASSERT_TRUE(program.WriteInput("download\n"));
  ASSERT_TRUE(program.WaitForOutput("dialog: [确认] 所需档案已下载完成, 现在开始安装软件? (yes/no/cancel)\n", 60s))
      << program.Output();
  // The answer is typed as no and is echoed with its Chinese button text; exit and the closed
  // input then let the program end with 0.
  ASSERT_TRUE(program.WriteInput("no\nexit\n"));
  program.CloseInput();
  EXPECT_EQ(program.Wait(30s), 0) << program.Output();
  EXPECT_NE(program.Output().find("answer: 否\n"), std::string::npos) << program.Output();
}

using Window = apptest::ProgramWindowTest;

TEST_F(Window, AppearsInChineseAndTheLanguageButtonSwitches) {
  StartProgram({});
  EXPECT_EQ(display.WaitForWindowName(window, kChineseCaption + kSuffix, 10s), kChineseCaption + kSuffix);
  // The window's size is checked through xdotool's getwindowgeometry report.
  EXPECT_EQ(display.XDoTool({"getwindowgeometry", window}).value_or("").find("Geometry: 544x361") !=
                std::string::npos,
            true);
  // 505, 27 is the button's centre: 480 + 50 / 2 and 16 + 22 / 2.
  Click(505, 27);  // BitBtn1 at 480, 16, 50 x 22
  EXPECT_EQ(display.WaitForWindowName(window, kEnglishCaption, 10s), kEnglishCaption);
  // 481, 332 is 436 + 90 / 2 and 320 + 25 / 2, rounded down.
  Click(481, 332);  // btnExit at 436, 320, 90 x 25
  EXPECT_EQ(program.Wait(20s), 0) << program.Output();
}

TEST_F(Window, InstallWithoutInstallerShowsAModalMessageThenEnds) {
  StartProgram({"X", "E"});
  Click(365, 332);  // btnInstall at 320, 320, 90 x 25
  const auto dialog = display.WaitForWindow("^KVN7 Setup$", 10s);
  ASSERT_TRUE(dialog) << program.Output();
  // An empty result after 300 ms means the program is still running while the message box is up.
  EXPECT_FALSE(program.Wait(300ms)) << "ended before the message was answered";
  // The only button, OK, sits centred at the bottom of the dialog.
  const auto size = SizeOf(*dialog);
  ASSERT_TRUE(size);
  // Half the dialog's width, and 28 pixels above its lower edge.
  ClickIn(*dialog, size->first / 2, size->second - 16 - 12);
  EXPECT_EQ(program.Wait(20s), 1) << program.Output();  // no installer was started
}

TEST_F(Window, AppearsInEnglishForArgumentsXE) {
  StartProgram({"X", "E"});
  EXPECT_EQ(display.WaitForWindowName(window, kEnglishCaption + kSuffix, 10s), kEnglishCaption + kSuffix);
  Click(481, 332);
  EXPECT_EQ(program.Wait(20s), 0) << program.Output();
}

}  // namespace
