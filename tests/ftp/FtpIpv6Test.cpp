// The client over IPv6 and with names of several addresses: against vsftpd
// on ::1 (plain and with TLS) in both modes, with EPSV and EPRT on the
// wire; and a name whose IPv6 address never answers, beside an IPv4 address
// that serves. Names resolve through the socket library's getaddrinfo,
// replaced here by one that gives the test's addresses.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "errors/ErrorCodes.h"
#include "tests/ftp/FtpHarness.h"
#include "tests/support/SilentListener.h"
#include "tests/support/ftp/TlsFtpServer.h"

namespace ftptest {
namespace {

class FtpIpv6 : public FtpClientTest {};

bool ReplyWith(const TRecordingClient& C, const std::string& Start) {
  for (const std::string& line : C.Replies)
    if (line.rfind(Start, 0) == 0) return true;
  return false;
}

std::string FirstError(const TRecordingClient& C) { return C.Errors.empty() ? "" : C.Errors[0].Text; }

// Every file whole, a listing, in both modes, plain and with TLS; the data
// connections go by EPSV and EPRT, never PASV or PORT.
TEST_F(FtpIpv6, FilesArriveFromVsftpdOnIpv6LoopbackInBothModes) {
  const std::string first = PatternBytes(300000, 7), second = PatternBytes(70001, 8);
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("kvn7-ipv6-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  for (const bool tls : {false, true}) {
    TlsFtpServer server("::1", "::1", !tls);
    server.WriteFile("first.bin", first);
    server.WriteFile("second.bin", second);
    for (const bool passive : {true, false}) {
      SCOPED_TRACE(std::string(tls ? "tls" : "plain") + (passive ? " passive" : " active"));
      TRecordingClient c(server.PortText(), "anonymous", "kvn7@example.com", passive);
      c.Client.SetServerAddress("::1");
      c.Client.SetTlsMode(tls ? tmRequire : tmOff);
      c.Client.SetTlsCaFile(server.CaFile());
      ASSERT_TRUE(c.LoginAndWait()) << FirstError(c);
      ASSERT_TRUE(c.Client.ListDir("", false));
      ASSERT_TRUE(WaitForStatus(c, fsDataAvailable)) << FirstError(c);
      EXPECT_NE(c.Last(fsDataAvailable)->Text.find("second.bin"), std::string::npos);
      for (const auto& [name, content] : {std::pair{"first.bin", first}, std::pair{"second.bin", second}}) {
        ASSERT_TRUE(WaitIdle(c));
        const auto local = scratch / name;
        ASSERT_TRUE(c.Client.Retrieve(name, local.string(), rmReplace));
        ASSERT_TRUE(WaitForStatus(c, fsTransferDone)) << FirstError(c);
        EXPECT_EQ(ReadWholeFile(local), content);
      }
      EXPECT_TRUE(c.Errors.empty()) << FirstError(c);
      EXPECT_EQ(ReplyWith(c, "229 "), passive);
      EXPECT_EQ(ReplyWith(c, "200 EPRT"), !passive);
      EXPECT_FALSE(ReplyWith(c, "227 "));
      EXPECT_FALSE(ReplyWith(c, "200 PORT"));
      c.Client.Logout();
    }
  }
  std::filesystem::remove_all(scratch);
}

// The replacement resolver: every name has the addresses below, IPv4 first
// (the race puts IPv6 first all the same); a port of 0 leaves a family out.
// 0 for Error gives the addresses.
int ResolvedError = 0;
int Ipv6Port = 0;
int Ipv4Port = 0;

int TestGetAddrInfo(const char*, const char*, const wsock32::addrinfo*, wsock32::addrinfo** res) {
  *res = nullptr;
  if (ResolvedError != 0) return ResolvedError;
  wsock32::addrinfo hints{};
  hints.ai_flags = wsock32::AI_NUMERICHOST;
  hints.ai_socktype = wsock32::SOCK_STREAM;
  wsock32::addrinfo** tail = res;
  for (const auto& [address, port] : {std::pair{"127.0.0.1", Ipv4Port}, std::pair{"::1", Ipv6Port}}) {
    if (port == 0) continue;
    if (const int error = wsock32::getaddrinfo(address, std::to_string(port).c_str(), &hints, tail)) return error;
    while (*tail) tail = &(*tail)->ai_next;
  }
  return 0;
}

void UseTestResolver(int Error, int V6Port, int V4Port) {
  ResolvedError = Error;
  Ipv6Port = V6Port;
  Ipv4Port = V4Port;
  win::ModuleExports exports = wsock32::Exports();
  exports["getaddrinfo"] = reinterpret_cast<win::FARPROC>(&TestGetAddrInfo);
  win::RegisterModule("WSOCK32", exports);
}

// A name whose IPv6 address never answers (its server drops the SYNs) and
// whose IPv4 address serves: the IPv4 attempt starts one attempt delay
// after the IPv6 one, and the run goes on over IPv4 with PASV as by the
// dotted address, long before a connect to the silent server would fail.
TEST_F(FtpIpv6, ANameWhoseIpv6AddressNeverAnswersIsServedOverIpv4AtOnce) {
  kvn7test::SilentListener silent(true);
  FtpTestServer server;
  server.WriteFile("a.bin", PatternBytes(200000, 9));
  UseTestResolver(0, silent.Port(), std::stoi(server.PortText()));
  TRecordingClient c(server);
  c.Client.SetServerAddress("dual-stack.kvn7.test");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.LoginAndWait()) << FirstError(c);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), 250) << "IPv4 was tried before IPv6";
  EXPECT_LT(took.count(), 5000);

  const auto local = server.Scratch() / "a.bin";
  ASSERT_TRUE(c.Client.Retrieve("a.bin", local.string(), rmReplace));
  ASSERT_TRUE(WaitForStatus(c, fsTransferDone)) << FirstError(c);
  EXPECT_EQ(ReadWholeFile(local), PatternBytes(200000, 9));
  EXPECT_TRUE(c.Errors.empty()) << FirstError(c);
  const std::vector<std::string> commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "PASV"), commands.end());
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "EPSV"), commands.end());
  c.Client.Logout();
}

// A name that cannot be resolved ends the login with its own error; the
// client closes and can log in again.
TEST_F(FtpIpv6, ANameThatCannotBeResolvedEndsTheLogin) {
  UseTestResolver(wsock32::WSAHOST_NOT_FOUND, 0, 0);
  FtpTestServer server;
  TRecordingClient c(server);
  c.Client.SetServerAddress("nowhere.kvn7.test");
  ASSERT_TRUE(c.Client.Login());
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
  EXPECT_EQ(c.Errors[0].Code, ecWsCannotResolve);
  EXPECT_EQ(c.Errors[0].Text, "Cannot resolve destination address. (nowhere.kvn7.test)");
  EXPECT_EQ(c.Client.State(), TFtpState::Closed);
  EXPECT_FALSE(c.Client.Open());
  EXPECT_TRUE(server.Commands().empty());
}

}  // namespace
}  // namespace ftptest
