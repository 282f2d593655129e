// TLS on the control and data connections: against vsftpd with TLS forced
// for logins and data and session reuse required, against a plain server
// in each policy, with certificates the client must refuse, and with a
// data connection cut without close_notify.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/ftp/FtpHarness.h"
#include "platform/win/Messages.h"
#include "platform/wsock32/Tls.h"
#include "tests/support/ftp/TlsFtpServer.h"

namespace ftptest {
namespace {

class FtpTls : public FtpClientTest {};

// A client of the vsftpd test server, anonymous, trusting its authority.
struct TlsClient : TRecordingClient {
  TlsClient(const TlsFtpServer& Server, TFtpTlsMode Mode, bool Passive, const std::string& CaFile)
      : TRecordingClient(Server.PortText(), "anonymous", "kvn7@example.com", Passive) {
    Client.SetTlsMode(Mode);
    Client.SetTlsCaFile(CaFile);
  }
};

bool ReplyWith(const TRecordingClient& C, const std::string& Start) {
  for (const std::string& line : C.Replies)
    if (line.rfind(Start, 0) == 0) return true;
  return false;
}

// Both policies, both modes: a listing and two files, each over its own data
// connection, which vsftpd serves only when it resumes the control
// connection's session.
TEST_F(FtpTls, FilesArriveOverTlsInEveryPolicyAndMode) {
  TlsFtpServer server;
  const std::string first = PatternBytes(300000, 3), second = PatternBytes(70001, 4);
  server.WriteFile("first.bin", first);
  server.WriteFile("second.bin", second);
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("kvn7-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  for (const TFtpTlsMode mode : {tmAuto, tmRequire}) {
    for (const bool passive : {true, false}) {
      SCOPED_TRACE(std::string(mode == tmAuto ? "auto" : "require") + (passive ? " passive" : " active"));
      TlsClient c(server, mode, passive, server.CaFile());
      ASSERT_TRUE(c.LoginAndWait()) << (c.Errors.empty() ? "" : c.Errors[0].Text);
      EXPECT_TRUE(ReplyWith(c, "234"));
      EXPECT_FALSE(c.Has(fsPlainLogin));
      ASSERT_TRUE(c.Client.ListDir("", false));
      ASSERT_TRUE(WaitForStatus(c, fsDataAvailable)) << (c.Errors.empty() ? "" : c.Errors[0].Text);
      EXPECT_NE(c.Last(fsDataAvailable)->Text.find("second.bin"), std::string::npos);
      for (const auto& [name, content] : {std::pair{"first.bin", first}, std::pair{"second.bin", second}}) {
        ASSERT_TRUE(WaitIdle(c));
        const auto local = scratch / name;
        ASSERT_TRUE(c.Client.Retrieve(name, local.string(), rmReplace));
        ASSERT_TRUE(WaitForStatus(c, fsTransferDone)) << (c.Errors.empty() ? "" : c.Errors[0].Text);
        EXPECT_EQ(ReadWholeFile(local), content);
      }
      EXPECT_TRUE(c.Errors.empty());
      c.Client.Logout();
    }
  }
  std::filesystem::remove_all(scratch);
}

// A file resumed with REST: the data connection's handshake waits until
// RETR has gone out, since the server takes it only then (a handshake made
// while REST is answered would wait for the server, and the server for RETR).
TEST_F(FtpTls, AFileResumesOverTlsInBothModes) {
  TlsFtpServer server;
  const std::string whole = PatternBytes(300000, 6);
  server.WriteFile("resumed.bin", whole);
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("kvn7-tls-resume-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    const auto local = scratch / "resumed.bin";
    WriteWholeFile(local, whole.substr(0, 120000));
    TlsClient c(server, tmRequire, passive, server.CaFile());
    ASSERT_TRUE(c.LoginAndWait()) << (c.Errors.empty() ? "" : c.Errors[0].Text);
    c.Client.SetRestartPosition(120000);
    ASSERT_TRUE(c.Client.Retrieve("resumed.bin", local.string(), rmRestart));
    ASSERT_TRUE(WaitForStatus(c, fsTransferDone)) << (c.Errors.empty() ? "" : c.Errors[0].Text);
    EXPECT_TRUE(ReplyWith(c, "350"));
    EXPECT_EQ(c.Client.BytesTransferred(), 180000);
    EXPECT_EQ(ReadWholeFile(local), whole);
    EXPECT_TRUE(c.Errors.empty());
    c.Client.Logout();
  }
  std::filesystem::remove_all(scratch);
}

// A certificate the client cannot trust ends the login before the user's
// name is sent, with an error that says what failed.
TEST_F(FtpTls, UntrustedCertificatesStopTheLogin) {
  struct Case {
    const char* name;
    const char* certifiedName;  // what the server's certificate names
    bool otherAuthority;        // the client trusts an authority that did not sign it
    const char* expected;
  };
  const Case cases[] = {
      {"unknown issuer", "127.0.0.1", true, "TLS certificate check failed: unknown issuer"},
      {"name mismatch", "files.example.org", false,
       "TLS certificate check failed: name mismatch: the server's certificate is not for 127.0.0.1"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TlsFtpServer server(test.certifiedName);
    TlsClient c(server, tmAuto, true, test.otherAuthority ? server.OtherCaFile() : server.CaFile());
    ASSERT_TRUE(c.Client.Login());
    ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty() && c.Has(fsClosed); }));
    ASSERT_EQ(c.Errors.size(), 1u);
    EXPECT_EQ(c.Errors[0].Code, wsock32::WSAECONNABORTED);
    EXPECT_NE(c.Errors[0].Text.find(test.expected), std::string::npos) << c.Errors[0].Text;
    EXPECT_FALSE(ReplyWith(c, "331"));
    EXPECT_FALSE(c.Has(fsLoggedIn));
    EXPECT_FALSE(c.Client.IsConnected());
  }
}

// A plain server: auto goes on in plain and says so once; require stops
// after the refusal; off never asks.
TEST_F(FtpTls, PlainServerInEachPolicy) {
  struct Case {
    const char* name;
    TFtpTlsMode mode;
    std::vector<std::string> replies;
    bool loggedIn;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"auto, AUTH unknown", tmAuto, {}, true, {"AUTH TLS", "USER tarnel", "PASS qa57re19"}},
      {"auto, 530 before the login", tmAuto, {"AUTH=530 Please login with USER and PASS."}, true,
       {"AUTH TLS", "USER tarnel", "PASS qa57re19"}},
      {"require", tmRequire, {"AUTH=502 Command not implemented."}, false, {"AUTH TLS"}},
      {"off", tmOff, {}, true, {"USER tarnel", "PASS qa57re19"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FtpServerOptions options;
    options.replies = test.replies;
    FtpTestServer server(options);
    TRecordingClient c(server);
    c.Client.SetTlsMode(test.mode);
    ASSERT_TRUE(c.Client.Login());
    ASSERT_TRUE(PumpUntil([&] { return c.Has(fsLoggedIn) || c.Has(fsClosed); }));
    EXPECT_EQ(c.Has(fsLoggedIn), test.loggedIn);
    // A further command or event would have come before the answer to PWD,
    // or before the server saw the connection end.
    std::vector<std::string> commands = test.commands;
    if (c.Has(fsLoggedIn)) {
      EXPECT_TRUE(RoundTrip(c));
      commands.push_back("PWD");
    } else {
      ASSERT_TRUE(server.WaitForEndedConnections(1));
      ASSERT_TRUE(PumpPosted());
    }
    EXPECT_EQ(server.Commands(), commands);
    const bool fellBack = test.mode == tmAuto;
    EXPECT_EQ(c.Count(fsPlainLogin), fellBack ? 1 : 0);
    EXPECT_EQ(std::count(c.LogCodes.begin(), c.LogCodes.end(), flPlainLogin), fellBack ? 1 : 0);
    if (test.mode == tmRequire) {
      ASSERT_EQ(c.Errors.size(), 1u);
      EXPECT_EQ(c.Errors[0].Code, 502);
      EXPECT_NE(c.Errors[0].Text.find("The server refused TLS (502 Command not implemented.)"),
                std::string::npos)
          << c.Errors[0].Text;
      EXPECT_FALSE(c.Client.IsConnected());
    } else {
      EXPECT_TRUE(c.Errors.empty());
    }
  }
}

// Bytes sent in plain together with the 234, a whole line (a 230 that would
// pass for the login's success) or the start of one that the first reply
// over TLS would complete, are never taken as replies: the login stops,
// with one error, before USER is sent.
TEST_F(FtpTls, PlainTextAfterTheAgreementStopsTheLogin) {
  for (const bool wholeLine : {true, false}) {
    SCOPED_TRACE(wholeLine ? "a whole line" : "the start of a line");
    FtpServerOptions options;
    options.afterAuth = wholeLine ? "230 Login successful." : "230 ";
    options.scripted = !wholeLine;
    options.scriptedTls = !wholeLine;
    if (wholeLine) options.tlsName = "127.0.0.1";
    FtpTestServer server(options);
    TRecordingClient c(server);
    c.Client.SetTlsMode(tmRequire);
    c.Client.SetTlsCaFile(server.TlsCaFile());
    ASSERT_TRUE(c.Client.Login());
    ASSERT_TRUE(PumpUntil([&] { return c.Has(fsLoggedIn) || c.Has(fsClosed); }));
    EXPECT_FALSE(c.Has(fsLoggedIn));
    EXPECT_FALSE(c.Client.IsConnected());
    ASSERT_EQ(c.Errors.size(), 1u);
    EXPECT_EQ(c.Errors[0].Code, wsock32::WSAECONNABORTED);
    EXPECT_NE(c.Errors[0].Text.find("sent more in plain after agreeing to TLS"), std::string::npos)
        << c.Errors[0].Text;
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"AUTH TLS"}));
  }
}

// A client of the scripted server over TLS.
struct ScriptedTlsClient : TRecordingClient {
  ScriptedTlsClient(const FtpTestServer& Server, bool Passive) : TRecordingClient(Server, Passive) {
    Client.SetTlsMode(tmRequire);
    Client.SetTlsCaFile(Server.TlsCaFile());
  }
};

FtpServerOptions ScriptedTls() {
  FtpServerOptions options;
  options.scripted = true;
  options.scriptedTls = true;
  return options;
}

// Somebody answers a data connection in plain before its handshake: in
// active mode between PORT and RETR, in passive mode while a REST is
// answered. Those bytes are not data: the listing or file fails with that
// reason, no listing is taken, and the local file keeps what it had.
TEST_F(FtpTls, NothingBeforeTheDataHandshakeIsData) {
  const std::string injected = "#!/bin/sh\necho somebody else\n";
  const std::string content = PatternBytes(3000, 7);
  const std::string kept = content.substr(0, 1000);
  for (const bool passive : {false, true}) {
    for (const bool listing : {false, true}) {
      if (passive && listing) continue;  // a listing has no REST
      SCOPED_TRACE(std::string(passive ? "passive, during REST" : "active, between PORT and RETR") +
                   (listing ? ", listing" : ", file"));
      FtpServerOptions options = ScriptedTls();
      options.earlyData = {std::string(passive ? "REST" : "PORT") + "=" + injected};
      FtpTestServer server(options);
      server.WriteFile("setup.bin", content);
      ScriptedTlsClient c(server, passive);
      ASSERT_TRUE(c.LoginAndWait()) << (c.Errors.empty() ? "" : c.Errors[0].Text);
      const auto local = server.Scratch() / "setup.bin";
      if (listing) {
        ASSERT_TRUE(c.Client.ListDir("", false));
      } else {
        std::ofstream(local, std::ios::binary) << kept;
        c.Client.SetRestartPosition(static_cast<int64_t>(kept.size()));
        ASSERT_TRUE(c.Client.Retrieve("setup.bin", local.string(), passive ? rmRestart : rmReplace));
      }
      ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
      ASSERT_TRUE(WaitIdle(c));
      EXPECT_FALSE(c.Has(fsDataAvailable));
      EXPECT_FALSE(c.Has(fsTransferDone));
      ASSERT_EQ(c.Errors.size(), 1u);
      EXPECT_NE(c.Errors[0].Text.find("sent data before the connection was secured"), std::string::npos)
          << c.Errors[0].Text;
      if (!listing) {
        EXPECT_EQ(ReadWholeFile(local), kept);
      }
    }
  }
}

// vsftpd refuses a missing file with 550 and never answers the data
// connection's handshake: the refusal is the outcome, not the handshake.
TEST_F(FtpTls, ARefusedFileIsItsRefusal) {
  TlsFtpServer server;
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    TlsClient c(server, tmRequire, passive, server.CaFile());
    ASSERT_TRUE(c.LoginAndWait()) << (c.Errors.empty() ? "" : c.Errors[0].Text);
    const auto local = std::filesystem::temp_directory_path() /
                       ("kvn7-tls-missing-" + std::to_string(::getpid()));
    ASSERT_TRUE(c.Client.Retrieve("missing.bin", local.string(), rmReplace));
    ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }));
    ASSERT_TRUE(WaitIdle(c));
    ASSERT_EQ(c.Errors.size(), 1u);
    EXPECT_EQ(c.Errors[0].Code, 550) << c.Errors[0].Text;
    EXPECT_FALSE(std::filesystem::exists(local));
    c.Client.Logout();
  }
}

bool timerFired = false;
void CALLBACK NoteTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { timerFired = true; }

// The server holds the control connection's handshake until the test lets
// it go on: meanwhile the thread serves its other messages (a timer fires),
// and once the server goes on, the login ends over TLS.
TEST_F(FtpTls, AHandshakeThatIsHeldLeavesTheThreadFree) {
  FtpServerOptions options = ScriptedTls();
  const auto gate = std::filesystem::temp_directory_path() / ("kvn7-gate-" + std::to_string(::getpid()));
  std::filesystem::remove(gate);
  options.authGate = gate.string();
  FtpTestServer server(options);
  ScriptedTlsClient c(server, true);
  ASSERT_TRUE(c.Client.Login());
  ASSERT_TRUE(PumpUntil([&] { return ReplyWith(c, "234"); }));

  timerFired = false;
  const win::UINT_PTR timer = win::SetTimer(nullptr, 0, 50, NoteTimer);
  ASSERT_NE(timer, 0u);
  ASSERT_TRUE(PumpUntil([] { return timerFired; }));
  win::KillTimer(nullptr, timer);
  EXPECT_TRUE(c.Errors.empty()) << c.Errors[0].Text;
  EXPECT_FALSE(c.Has(fsLoggedIn));

  std::ofstream(gate) << "go";
  ASSERT_TRUE(PumpUntil([&] { return c.Has(fsLoggedIn) || !c.Errors.empty(); }));
  std::filesystem::remove(gate);
  EXPECT_TRUE(c.Has(fsLoggedIn)) << (c.Errors.empty() ? "" : c.Errors[0].Text);
}

// The server ends the data connection half way without close_notify and
// says the transfer is complete: the file is not kept.
TEST_F(FtpTls, DataCutWithoutCloseNotifyIsNotKept) {
  FtpServerOptions options;
  options.tlsName = "127.0.0.1";
  options.cutTlsDataAfter = 100000;
  FtpTestServer server(options);
  server.WriteFile("cut.bin", PatternBytes(250000, 5));
  TRecordingClient c(server, true);
  c.Client.SetTlsMode(tmRequire);
  c.Client.SetTlsCaFile(server.TlsCaFile());
  ASSERT_TRUE(c.LoginAndWait()) << (c.Errors.empty() ? "" : c.Errors[0].Text);
  const auto local = server.Scratch() / "cut.bin";
  ASSERT_TRUE(c.Client.Retrieve("cut.bin", local.string(), rmReplace));
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty() || c.Has(fsTransferDone); }));
  ASSERT_TRUE(WaitIdle(c));
  EXPECT_FALSE(c.Has(fsTransferDone));
  ASSERT_EQ(c.Errors.size(), 1u);
  EXPECT_EQ(c.Errors[0].Code, wsock32::WSAECONNRESET) << c.Errors[0].Text;
  EXPECT_FALSE(std::filesystem::exists(local));
}

}  // namespace
}  // namespace ftptest
