// The program's runs with KVN7_TLS and KVN7_TLS_CA as a user meets them:
// what the console shows, what stays on disk, the exit status, against a
// plain server and a server that offers TLS.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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
     "result: received no file list; stopped: FTP Error: 500", false},
    {"RequireAgainstTls", true, "require", Certificate::Trusted, -1, "", 0, "",
     "result: received 2 of 2 files", true},
    {"UnknownIssuerStops", true, "", Certificate::FromAnotherAuthority, -1, "", 1,
     "dialog: [FTP Error: 10053] No secure connection to 127.0.0.1: TLS certificate check failed: "
     "unknown issuer",
     "result: received no file list; stopped: FTP Error: 10053 (the server's certificate was not accepted)", false},
    {"ExpiredCertificateStops", true, "require", Certificate::Expired, -1, "", 1,
     "dialog: [FTP Error: 10053] No secure connection to 127.0.0.1: TLS certificate check failed: "
     "the server's certificate has expired",
     "result: received no file list; stopped: FTP Error: 10053 (the server's certificate was not accepted)", false},
    {"NotYetValidCertificateStops", true, "require", Certificate::NotYetValid, -1, "", 1,
     "dialog: [FTP Error: 10053] No secure connection to 127.0.0.1: TLS certificate check failed: "
     "the server's certificate is not valid yet",
     "result: received no file list; stopped: FTP Error: 10053 (the server's certificate was not accepted)", false},
    {"DataCutWithoutCloseNotifyFailsTheFile", true, "", Certificate::Trusted, 100000, "0", 1,
     "dialog: [FTP Error: 10054]", "result: received 1 of 2 files; failed: a.bin (FTP Error: 10054, the connection was lost)", true},
    // Each attempt brings 100000 bytes more, resumed with REST over TLS.
    {"DataCutWithoutCloseNotifyIsResumed", true, "", Certificate::Trusted, 100000, "", 0, "",
     "result: received 2 of 2 files", true},
};

// The console's last line.
std::string LastLine(std::string output) {
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output.substr(output.rfind('\n') + 1);
}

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
  EXPECT_EQ(LastLine(run.output), c.lastLine) << run.output;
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

// The plain reason bytes before a data connection's handshake carry.
constexpr const char* kSentInPlain = "FTP Error: 10053, the server sent data before the connection was secured";

// A scripted TLS server in active mode (its data connections come in between
// PORT and the transfer command): the first PORT serves the login folder's
// listing, the second the product folder's, the third the installer's (it
// goes first), the fourth a.bin's.
FtpServerOptions PlainBeforeTheHandshakeOn(const std::string& port, const fs::path& marker) {
  FtpServerOptions options;
  options.scripted = true;
  options.scriptedTls = true;
  options.earlyData = {port + "=#!/bin/sh\ntouch " + marker.string() + "\n"};
  return options;
}

void ServeTheProduct(const FtpTestServer& server) {
  server.WriteFile("Setup.exe", "#!/bin/sh\nexit 0\n");
  server.WriteFile("a.bin", "the second file");
}

kvn7test::ConsoleRunResult RunActiveOverTls(const kvn7test::TempFolder& root, const std::string& servers,
                                            const std::string& caFile, const std::string& retries) {
  return kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "passive\ndownload\n",
                                     {{"KVN7_SERVER", servers}, {"KVN7_TLS", "require"}, {"KVN7_TLS_CA", caFile},
                                      {"KVN7_RETRIES", retries}, {"KVN7_ANSWER", "yes"}},
                                     120s);
}

// Somebody answers the installer's data connection in plain before its
// handshake, with an installer of his own, and the user has said yes to
// installing: nothing of it is kept, and nothing runs. That costs the
// installer, and the run goes on with the next file.
TEST(TlsSeams, AnInstallerSentInPlainBeforeTheHandshakeNeverRuns) {
  kvn7test::TempFolder root{"kvn7tls"};
  const fs::path marker = fs::path(root.Path()) / "ran";
  FtpTestServer server(PlainBeforeTheHandshakeOn("PORT:3", marker));
  ServeTheProduct(server);

  const auto run = RunActiveOverTls(root, "127.0.0.1:" + server.PortText(), server.TlsCaFile(), "0");

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  EXPECT_EQ(LastLine(run.output), std::string("result: received 1 of 2 files; failed: Setup.exe (") + kSentInPlain + ")")
      << run.output;
  EXPECT_NE(run.output.find("The server sent data before the connection was secured"), std::string::npos)
      << run.output;
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  EXPECT_EQ(ftptest::ReadWholeFile(folder / "a.bin"), "the second file");
  EXPECT_FALSE(fs::exists(folder / "SetupKVN7.exe"));
  EXPECT_FALSE(fs::exists(marker));
}

// The same bytes on the product folder's listing: the listing is the step
// that failed. A retry or the next server mends it; with neither, the run
// stops, and says that the file list never arrived.
TEST(TlsSeams, AListingSentInPlainBeforeTheHandshakeCostsTheListing) {
  const struct {
    const char* name;
    const char* retries;
    bool mirror;
    int status;
    const char* result;  // "{mirror}": the mirror's host:port
  } cases[] = {
      {"one server, no retries", "0", false, 1, "result: received no file list; stopped: FTP Error: 10053 (the server "
                                                "sent data before the connection was secured)"},
      {"a retry", "1", false, 0, "result: received 2 of 2 files"},
      {"a mirror", "0", true, 0, "result: received 2 of 2 files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvn7test::TempFolder root{"kvn7tls"};
    const fs::path marker = fs::path(root.Path()) / "ran";
    FtpTestServer server(PlainBeforeTheHandshakeOn("PORT:2", marker));
    ServeTheProduct(server);
    FtpServerOptions healthy;
    healthy.scripted = true;
    healthy.scriptedTls = true;
    FtpTestServer mirror(healthy);
    ServeTheProduct(mirror);
    // One file of trusted authorities for both servers.
    const std::string authorities = (fs::path(root.Path()) / "authorities.pem").string();
    std::ofstream(authorities) << ftptest::ReadWholeFile(server.TlsCaFile()) << ftptest::ReadWholeFile(mirror.TlsCaFile());
    std::string servers = "127.0.0.1:" + server.PortText();
    if (c.mirror) servers += ",127.0.0.1:" + mirror.PortText();

    const auto run = RunActiveOverTls(root, servers, authorities, c.retries);

    ASSERT_TRUE(run.status.has_value()) << run.output;
    EXPECT_EQ(*run.status, c.status) << run.output;
    EXPECT_EQ(LastLine(run.output), c.result) << run.output;
    EXPECT_EQ(server.CommandsStartingWith({"RETR"}).size(), c.mirror || c.status ? 0u : 2u);
    EXPECT_EQ(mirror.CommandsStartingWith({"RETR"}).size(), c.mirror ? 2u : 0u);
    const fs::path folder = fs::path(root.Path()) / "Ravelstone";
    EXPECT_EQ(ftptest::ReadWholeFile(folder / "a.bin"), c.status ? "" : "the second file");
    EXPECT_FALSE(fs::exists(marker));
  }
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
