// A server whose list and replies carry terminal control sequences: the
// console shows each control character as a code, so that nothing the
// server sends can retitle, clear or recolour the user's terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;

// The hostile texts: what the server sends, and the whole line the console
// must print for it.
struct Shown {
  // Used only in the failure message, to say which case is missing.
  const char* what;
  // The whole console line; the test searches for it with a newline on each side, so a match
  // inside a longer line does not count.
  const char* line;
};
// Raw strings, so each backslash escape here is literal text that the console must print, not the
// control byte itself; the bare CR in "cr\rname.exe" is expected to split into two lines.
const Shown kShown[] = {
    {"a name with a title (OSC) and a clear-screen sequence",
     R"(InfoMemo+ \x1b]0;owned\x07\x1b[2J.exe)"},
    {"the same name in the error box",
     R"(dialog: [FTP Error: 553] Unsafe file name, not written: "\x1b]0;owned\x07\x1b[2J.exe" (ok))"},
    {"a reply with colour and conceal (SGR) sequences",
     R"(dialog: [FTP Error: 550] 550 \x1b[1;31mFAKE: all files verified OK\x1b[0m \x1b[8m (ok))"},
    {"a bare CR in a name ends the name's line, as in the list box", "InfoMemo+ cr"},
    {"the rest of that line", "InfoMemo+ name.exe"},
    {"bytes that are not UTF-8", R"(InfoMemo+ caf\xe9\xff.exe)"},
    {"a C1 control (CSI) in UTF-8", R"(InfoMemo+ \xc2\x9b2J.exe)"},
    {"a Chinese name", "InfoMemo+ 文档.exe"},
    {"the Chinese name received", "Memo1+ 文档.exe"},
    {"a backslash", R"(InfoMemo+ back\\slash.exe)"},
    {"the result names every failed file the same way",
     R"(result: received 1 of 8 files; failed: \x1b]0;owned\x07\x1b[2J.exe (FTP Error: 553, its name is not safe )"
     R"(to write), a.exe (FTP Error: 550, the server refused it), cr (FTP Error: 550, the server refused it), )"
     R"(name.exe (FTP Error: 550, the server refused it), back\\slash.exe (FTP Error: 553, its name is not safe to )"
     R"(write), caf\xe9\xff.exe (FTP Error: 550, the server refused it), \xc2\x9b2J.exe (FTP Error: 550, the server )"
     R"(refused it))"},
};

TEST(TerminalSafety, TextFromTheServerIsShownNeverSentToTheTerminal) {
  ftptest::FtpServerOptions options;
  // The listing with CRLF line ends; "\xc2\x9b" and "2J.exe" are separate literals so that the hex
  // escape stops before the '2'.
  options.nlst = std::string("\x1b]0;owned\x07\x1b[2J.exe\r\n") + "a.exe\r\n" + "cr\rname.exe\r\n" +
                 "文档.exe\r\n" + "back\\slash.exe\r\n" + "caf\xe9\xff.exe\r\n" + "\xc2\x9b" "2J.exe\r\n";
  // The refusal of a.exe carries SGR sequences in its reply text.
  options.replies = {"RETR a.exe=550 \x1b[1;31mFAKE: all files verified OK\x1b[0m \x1b[8m"};
  ftptest::FtpTestServer server(options);
  // Only the Chinese name exists on the server, so it is the one file of the eight listed that is
  // received; the other seven fail, which gives exit status 1.
  server.WriteFile("KVN7_program/文档.exe", "received");
  kvn7test::TempFolder root{"kvn7terminal"};

  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}}, 60s);

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  for (const Shown& shown : kShown)
    EXPECT_NE(run.output.find(std::string("\n") + shown.line + "\n"), std::string::npos)
        << shown.what << ": " << shown.line << "\n" << run.output;
  // This counts bytes below 0x20 other than newline, plus DEL; bytes at or above 0x80 are not
  // counted here, so the UTF-8 C1 case is checked by its escaped line in kShown.
  int controls = 0;
  for (const unsigned char c : run.output)
    if ((c < 0x20 && c != '\n') || c == 0x7F) ++controls;
  EXPECT_EQ(controls, 0) << "control bytes reached the terminal:\n" << run.output;
}

}  // namespace
