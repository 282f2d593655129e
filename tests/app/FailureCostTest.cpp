// What a failure costs a run, as a user meets it: the program with the
// console front end against a scripted server that fails at a chosen point
// and a healthy real server behind it. Each case checks the result line, the
// exit status and the files on disk.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/Crypto.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;
using kvn7test::CountOf;

// The product folder both servers serve.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.bin", PatternBytes(40000, 1)},
    {"b.bin", PatternBytes(60000, 2)},
    {"c.bin", PatternBytes(30000, 3)},
    {"Setup.exe", "#!/bin/sh\nexit 0\n"},
};

// The installer is received under its own local name.
std::string LocalName(const std::string& remote) { return remote == "Setup.exe" ? "SetupKVN7.exe" : remote; }

std::string Address(const FtpTestServer& server) { return "127.0.0.1:" + server.PortText(); }

// The scripted server serves its root as the product folder.
void ServeFiles(const FtpTestServer& server, bool scripted) {
  for (const auto& [name, bytes] : kFiles) server.WriteFile((scripted ? "" : "KVN7_program/") + name, bytes);
}

std::string Sha256Hex(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexText(sha.Final());
}

std::string ChecksumList() {
  std::string sums;
  for (const auto& [name, bytes] : kFiles) sums += Sha256Hex(bytes) + "  " + name + "\n";
  return sums;
}

// key: the public key's line, "" for none.
kvn7test::ConsoleRunResult RunWith(const kvn7test::TempFolder& root, const std::string& servers,
                                   const std::string& retries, std::chrono::milliseconds limit = 90s,
                                   const std::string& key = "") {
  std::map<std::string, std::string> env{{"KVN7_SERVER", servers}, {"KVN7_RETRIES", retries}};
  if (!key.empty()) env["KVN7_PUBLIC_KEY"] = key;
  return kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env, limit);
}

fs::path Folder(const kvn7test::TempFolder& root) { return fs::path(root.Path()) / "Ravelstone"; }

// Every file whole, exit 0, and no part or received name left behind.
void ExpectEveryFile(const kvn7test::TempFolder& root, const kvn7test::ConsoleRunResult& run) {
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 0) << run.output;
  for (const auto& [name, bytes] : kFiles)
    EXPECT_EQ(ReadWholeFile(Folder(root) / LocalName(name)), bytes) << name;
  for (const auto& entry : fs::directory_iterator(Folder(root))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".new"), std::string::npos) << name;
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// (1) The main server goes away 1000 bytes into b.bin: with or without
// retries, with or without a key, b.bin is resumed at the mirror with REST
// where it broke, and the files still to come come from there too. With a
// key, the signed list the main server gave judges the mirror's files.
TEST(FailureCost, AServerGoneDuringTheFilesHandsThemToTheNext) {
  const struct {
    const char* retries;
    bool key;
  } cases[] = {{"0", false}, {"1", false}, {"0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("KVN7_RETRIES=") + c.retries + (c.key ? ", a key" : ", no key"));
    FtpServerOptions dying;
    dying.scripted = true;
    dying.scripts = {"b.bin=150;open;data:1000;wait:200;exit"};
    FtpTestServer main(dying);
    ServeFiles(main, true);
    FtpTestServer mirror;
    ServeFiles(mirror, false);
    const std::string sums = ChecksumList(), signature = verifytest::VendorKey().Sign(sums);
    if (c.key) {
      main.WriteFile("SHA256SUMS", sums);
      main.WriteFile("SHA256SUMS.minisig", signature);
      mirror.WriteFile("KVN7_program/SHA256SUMS", sums);
      mirror.WriteFile("KVN7_program/SHA256SUMS.minisig", signature);
    }
    kvn7test::TempFolder root{"kvn7cost"};

    const auto run = RunWith(root, Address(main) + "," + Address(mirror), c.retries, 90s,
                             c.key ? verifytest::VendorKey().PublicKeyLine() : "");

    ExpectEveryFile(root, run);
    const std::string fromMain = " from " + Address(main), fromMirror = " from " + Address(mirror);
    // The list and its signature, then the installer, go first.
    const std::string listed = c.key ? "6 of 6 files: SHA256SUMS.minisig" + fromMain + ", SHA256SUMS" + fromMain + ", "
                                     : "4 of 4 files: ";
    EXPECT_NE(run.output.find("result: received " + listed + "Setup.exe" + fromMain + ", a.bin" + fromMain +
                              ", b.bin" + fromMirror + ", c.bin" + fromMirror + (c.key ? "; verified\n" : "\n")),
              std::string::npos)
        << run.output;
    if (c.key) {
      EXPECT_EQ(ReadWholeFile(Folder(root) / "SHA256SUMS"), sums);
      EXPECT_EQ(ReadWholeFile(Folder(root) / "SHA256SUMS.minisig"), signature);
    }
    EXPECT_EQ(mirror.CommandsStartingWith({"REST"}), std::vector<std::string>{"REST 1000"});
    EXPECT_EQ(mirror.CommandsStartingWith({"RETR"}).size(), 2u);
  }
}

// A reconnect that cannot even open its connection (no descriptor left for
// the first socket after the main server went away) is a failed reconnect
// like any other: the file in progress and the rest go to the mirror.
TEST(FailureCost, AReconnectThatCannotOpenItsConnectionLeavesForTheNext) {
  kvn7test::TempFolder root{"kvn7cost"};
  const std::string gate = (fs::path(root.Path()) / "no-descriptor-left").string();
  FtpServerOptions dying;
  dying.scripted = true;
  dying.scripts = {"b.bin=150;open;data:1000;touch:" + gate + ";wait:200;exit"};
  FtpTestServer main(dying);
  ServeFiles(main, true);
  FtpTestServer mirror;
  ServeFiles(mirror, false);

  const auto run = kvn7test::RunConsoleProgram(
      root.Path(), {"KVN7", "E"}, "download\n",
      {{"KVN7_SERVER", Address(main) + "," + Address(mirror)}, {"KVN7_RETRIES", "1"},
       {"LD_PRELOAD", std::string(KVN7_BINARY_DIR) + "/libkvn7_file_calls.so"},
       {"ASAN_OPTIONS", "verify_asan_link_order=0"}, {"KVN7TEST_SOCKET_GATE", gate}},
      90s);

  ExpectEveryFile(root, run);
  EXPECT_EQ(CountOf(run.output, "filecall: socket failed"), 1) << run.output;
  EXPECT_NE(run.output.find("b.bin from " + Address(mirror) + ", c.bin from " + Address(mirror)), std::string::npos)
      << run.output;
  EXPECT_EQ(mirror.CommandsStartingWith({"REST"}), std::vector<std::string>{"REST 1000"});
}

// (2) Without a key: the main server refuses the checksum list and serves
// a damaged a.bin. The list comes from the mirror before any file is
// judged, so the damaged copy is never kept, and nothing of the refused list
// stays.
TEST(FailureCost, AChecksumListOneServerRefusesComesFromTheNext) {
  FtpServerOptions refusing;
  refusing.scripted = true;
  refusing.scripts = {"SHA256SUMS=reply:550 Permission denied."};
  FtpTestServer main(refusing);
  ServeFiles(main, true);
  main.WriteFile("a.bin", "damaged");
  main.WriteFile("SHA256SUMS", ChecksumList());
  FtpTestServer mirror;
  ServeFiles(mirror, false);
  mirror.WriteFile("KVN7_program/SHA256SUMS", ChecksumList());
  kvn7test::TempFolder root{"kvn7cost"};

  const auto run = RunWith(root, Address(main) + "," + Address(mirror), "0");

  ExpectEveryFile(root, run);
  EXPECT_EQ(ReadWholeFile(Folder(root) / "SHA256SUMS"), ChecksumList());
  EXPECT_NE(run.output.find("; checked against an unsigned checksum list"), std::string::npos) << run.output;
  EXPECT_TRUE(main.CommandsStartingWith({"RETR a.bin"}).empty()) << "no file is fetched before the list";
}

// (3) The main server logs in, then trickles its answer to CWD, a line every
// 20 s, for ever. Each attempt at it is bounded as a whole (30 s), its
// connection is closed at once when left, nothing of its half-read reply
// reaches the next connection, and the mirror serves every file.
TEST(FailureCost, AStuckServerNeverHoldsUpTheNext) {
  FtpServerOptions stuck;
  stuck.scripted = true;
  stuck.trickle = {"CWD=20000"};
  FtpTestServer main(stuck);
  FtpTestServer mirror;
  ServeFiles(mirror, false);
  kvn7test::TempFolder root{"kvn7cost"};

  const auto start = std::chrono::steady_clock::now();
  const auto run = RunWith(root, Address(main) + "," + Address(mirror), "1", 120s);
  const auto took = std::chrono::steady_clock::now() - start;

  ExpectEveryFile(root, run);
  // Two attempts of 30 s each, bounded as a whole, then the mirror: the
  // count of CWDs says there was no third (how long it takes is measured
  // in bench/failover.py, not here).
  EXPECT_GE(took, 60s);
  EXPECT_EQ(main.CommandsStartingWith({"CWD"}).size(), 2u) << "an attempt and a retry";
  EXPECT_NE(run.output.find("result: received 4 of 4 files"), std::string::npos) << run.output;
}

// (4) A broken data connection costs that file, and the run goes on: the
// count reads what the list gave, never "0 of 0".
TEST(FailureCost, ABrokenDataConnectionCostsOneFile) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"a reset", "150;open;data:500;reset;wait:100;reply:426 Connection reset."},
      {"a close short of the announced size", "150;open;data:500;close;wait:100;reply:226 Done."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServerOptions breaking;
    breaking.scripted = true;
    breaking.scripts = {std::string("b.bin=") + c.script};
    FtpTestServer server(breaking);
    ServeFiles(server, true);
    kvn7test::TempFolder root{"kvn7cost"};

    const auto run = RunWith(root, Address(server), "0", 240s);

    ASSERT_TRUE(run.status.has_value()) << run.output;
    EXPECT_EQ(*run.status, 1) << run.output;
    EXPECT_NE(run.output.find("result: received 3 of 4 files; failed: b.bin (FTP Error: "), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("0 of 0"), std::string::npos) << run.output;
    EXPECT_EQ(ReadWholeFile(Folder(root) / "c.bin"), kFiles[2].second);
    EXPECT_FALSE(fs::exists(Folder(root) / "b.bin"));
  }
}

// (5) A passive reply whose port cannot be read is reported as such, and no
// connection is made to a port it did not give.
TEST(FailureCost, AGarbledPassiveReplyIsAReplyThatCouldNotBeRead) {
  FtpServerOptions garbling;
  garbling.scripted = true;
  // The first two serve the listings; the third is the installer's.
  garbling.pasvText = {"3=227 Entering Passive Mode (127,0,0,1,x,0)."};
  FtpTestServer server(garbling);
  ServeFiles(server, true);
  kvn7test::TempFolder root{"kvn7cost"};

  const auto run = RunWith(root, Address(server), "0");

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  EXPECT_NE(run.output.find("result: received 3 of 4 files; failed: Setup.exe (FTP Error: 227, the server's reply "
                            "could not be read)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("does not accept connections"), std::string::npos) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error: 227]"), 1) << run.output;
}

// (6) A stalled file says why in the result line: no data for 30 s (with
// retries on; its retry stalls too).
TEST(FailureCost, AStalledFileCarriesItsPlainReason) {
  FtpServerOptions stalling;
  stalling.scripted = true;
  stalling.scripts = {"b.bin=150;open;data:1000;hold"};
  FtpTestServer server(stalling);
  ServeFiles(server, true);
  kvn7test::TempFolder root{"kvn7cost"};

  const auto run = RunWith(root, Address(server), "1", 150s);

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 1) << run.output;
  EXPECT_NE(run.output.find("result: received 3 of 4 files; failed: b.bin (FTP Error: 10060, no data for 30 s)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("b.bin failed: no data for 30 s (10060)"), std::string::npos) << run.output;
  EXPECT_EQ(ReadWholeFile(Folder(root) / "c.bin"), kFiles[2].second);
}

}  // namespace
