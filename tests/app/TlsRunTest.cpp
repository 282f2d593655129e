// The program's runs with KVN7_TLS and KVN7_TLS_CA as a user meets them:
// what the console shows, what stays on disk, the exit status, against a
// plain server and a server that offers TLS.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using kvn7test::CountOf;
namespace fs = std::filesystem;

// The Files List holds the server's names only.
constexpr const char* kNoticeInTheList = "InfoMemo+ The server refused TLS";

// The server's certificate as the client meets it.
enum class Certificate { Trusted, FromAnotherAuthority, Expired, NotYetValid };

struct TlsRunCase {
  const char* name;
  bool tlsServer;
  const char* policy;  // KVN7_TLS; "" leaves it unset
  Certificate certificate;
  long long cutDataAfter;  // every data connection ends after this many bytes
  const char* retries;     // KVN7_RETRIES; "" leaves it unset
  int status;
  const char* dialog;  // the one error box, or "" for none
  const char* lastLine;
  bool userSent;  // the login began
};

const TlsRunCase kCases[] = {
    {"AutoAgainstPlainGoesOnInPlain", false, "", Certificate::Trusted, -1, "", 0, "",
     "result: received 2 of 2 files", true},
    {"RequireAgainstPlainStops", false, "require", Certificate::Trusted, -1, "", 1,
     "dialog: [FTP Error: 500] The server refused TLS (500 Command \"AUTH\" not understood.)",
     "result: received 0 of 0 files; stopped: FTP Error: 500", false},
    {"RequireAgainstTls", true, "require", Certificate::Trusted, -1, "", 0, "",
     "result: received 2 of 2 files", true},
    {"UnknownIssuerStops", true, "", Certificate::FromAnotherAuthority, -1, "", 1,
     "dialog: [FTP Error: 10053] No secure connection to 127.0.0.1: TLS certificate check failed: "
     "unknown issuer",
     "result: received 0 of 0 files; stopped: FTP Error: 10053 (the server's certificate was not accepted)", false},
    {"ExpiredCertificateStops", true, "require", Certificate::Expired, -1, "", 1,
     "dialog: [FTP Error: 10053] No secure connection to 127.0.0.1: TLS certificate check failed: "
     "the server's certificate has expired",
     "result: received 0 of 0 files; stopped: FTP Error: 10053 (the server's certificate was not accepted)", false},
    {"NotYetValidCertificateStops", true, "require", Certificate::NotYetValid, -1, "", 1,
     "dialog: [FTP Error: 10053] No secure connection to 127.0.0.1: TLS certificate check failed: "
     "the server's certificate is not valid yet",
     "result: received 0 of 0 files; stopped: FTP Error: 10053 (the server's certificate was not accepted)", false},
    {"DataCutWithoutCloseNotifyFailsTheFile", true, "", Certificate::Trusted, 100000, "0", 1,
     "dialog: [FTP Error: 10054]", "result: received 1 of 2 files; failed: a.bin (FTP Error: 10054, the connection was lost)", true},
    // Each attempt brings 100000 bytes more, resumed with REST over TLS.
    {"DataCutWithoutCloseNotifyIsResumed", true, "", Certificate::Trusted, 100000, "", 0, "",
     "result: received 2 of 2 files", true},
};

void PrintTo(const TlsRunCase& c, std::ostream* out) { *out << c.name; }

class TlsRun : public testing::TestWithParam<TlsRunCase> {};

TEST_P(TlsRun, ShowsWhatHappenedAndKeepsOnlyWholeFiles) {
  const TlsRunCase& c = GetParam();
  FtpServerOptions options;
  if (c.tlsServer) options.tlsName = "127.0.0.1";
  if (c.certificate == Certificate::Expired) options.tlsValidity = "expired";
  if (c.certificate == Certificate::NotYetValid) options.tlsValidity = "not-yet-valid";
  options.cutTlsDataAfter = c.cutDataAfter;
  FtpTestServer server(options);
  const std::string big = ftptest::PatternBytes(250000, 7);
  server.WriteFile("KVN7_program/a.bin", big);
  server.WriteFile("KVN7_program/b.bin", "second");
  kvn7test::TempFolder root{"kvn7tls"};

  std::map<std::string, std::string> env{{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}};
  if (*c.policy) env["KVN7_TLS"] = c.policy;
  if (*c.retries) env["KVN7_RETRIES"] = c.retries;
  if (c.tlsServer)
    env["KVN7_TLS_CA"] =
        c.certificate == Certificate::FromAnotherAuthority ? server.OtherCaFile() : server.TlsCaFile();
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env, 120s);

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, c.status) << run.output;
  std::string output = run.output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  EXPECT_EQ(output.substr(output.rfind('\n') + 1), c.lastLine) << run.output;
  EXPECT_EQ(CountOf(run.output, kNoticeInTheList), 0) << run.output;
  // The status bar's note tells whether the connection is encrypted; the
  // console shows it on a file's first line.
  if (c.status == 0) {
    EXPECT_NE(run.output.find(c.tlsServer ? " · file 1 of 2 · encrypted (TLS 1." : " · file 1 of 2 · not encrypted"),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), *c.dialog ? 1 : 0) << run.output;
  if (*c.dialog) {
    EXPECT_NE(run.output.find(c.dialog), std::string::npos) << run.output;
  }
  const auto commands = server.Commands();
  const bool userSent = std::any_of(commands.begin(), commands.end(),
                                    [](const std::string& line) { return line.starts_with("USER "); });
  EXPECT_EQ(userSent, c.userSent) << run.output;

  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  const bool received = c.status == 0;
  EXPECT_EQ(ftptest::ReadWholeFile(folder / "a.bin"), received ? big : "") << run.output;
  EXPECT_EQ(fs::exists(folder / "a.bin"), received);
  EXPECT_EQ(fs::exists(folder / "b.bin"), received || c.cutDataAfter >= 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, TlsRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TlsRunCase>& info) { return info.param.name; });

// Somebody answers the installer's data connection in plain before its
// handshake, with an installer of his own, and the user has said yes to
// installing: nothing of it is kept, and nothing runs. (Active mode: the
// data connection comes in between PORT and RETR.)
TEST(TlsSeams, AnInstallerSentInPlainBeforeTheHandshakeNeverRuns) {
  kvn7test::TempFolder root{"kvn7tls"};
  const fs::path marker = fs::path(root.Path()) / "ran";
  FtpServerOptions options;
  options.scripted = true;
  options.scriptedTls = true;
  // The first PORT serves the listing; the second is the installer's.
  options.earlyData = {"PORT:2=#!/bin/sh\ntouch " + marker.string() + "\n"};
  FtpTestServer server(options);
  server.WriteFile("Setup.exe", "#!/bin/sh\nexit 0\n");
  const auto run = kvn7test::RunConsoleProgram(
      root.Path(), {"KVN7", "E"}, "passive\ndownload\n",
      {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}, {"KVN7_TLS", "require"},
       {"KVN7_TLS_CA", server.TlsCaFile()}, {"KVN7_RETRIES", "0"}, {"KVN7_ANSWER", "yes"}},
      120s);
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  EXPECT_NE(run.output.find("sent data before the connection was secured"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("stopped: FTP Error: 10053"), std::string::npos) << run.output;
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  EXPECT_FALSE(fs::exists(folder / "SetupKVN7.exe"));
  EXPECT_FALSE(fs::exists(marker));
}

// A wrong KVN7_TLS is a configuration error: the program says so and does
// nothing else.
TEST(TlsSetting, UnknownPolicyIsAConfigurationError) {
  kvn7test::TempFolder root{"kvn7tls"};
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_TLS", "maybe"}}, 30s);
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 2);
  EXPECT_NE(run.output.find("KVN7_TLS must be auto, require or off, not \"maybe\""), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(fs::path(root.Path()) / "Ravelstone"));
}

}  // namespace
