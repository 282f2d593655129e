// The installer that starts is the one that was checked, from the user's
// side: "Install Program" with a key copies the installer into memory while
// it hashes it and starts the sealed copy. The installer is rewritten in
// place at a moment the test chooses (through the preloaded file-call
// library): while its check reads it, or once the check has passed and the
// copy is about to start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/Crypto.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpTestServer;
using ftptest::ReadWholeFile;
using verifytest::VendorKey;

// Larger than one read of the check, so that the check reads it twice.
const std::string kFirstLines = "#!/bin/sh\necho original > installer-ran\nexit 0\n";
const std::string kRewritten = "#!/bin/sh\necho changed_ > installer-ran\n";
const std::string kInstaller = kFirstLines + "#" + std::string(3 << 20, 'x') + "\n";
const std::string kNotStarted = "SetupKVN7.exe was not started: ";

std::string Sha256Hex(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexText(sha.Final());
}

struct VerifiedInstaller {
  kvn7test::TempFolder root{"kvn7sealed"};
  FtpTestServer server;
  std::map<std::string, std::string> env;

  fs::path Local(const std::string& name) const { return fs::path(root.Path()) / "Ravelstone" / name; }

  // A verified download of the product, without installing.
  VerifiedInstaller() {
    const std::string sums = Sha256Hex(kInstaller) + "  Setup.exe\n";
    server.WriteFile("KVN7_program/Setup.exe", kInstaller);
    server.WriteFile("KVN7_program/SHA256SUMS", sums);
    server.WriteFile("KVN7_program/SHA256SUMS.minisig", VendorKey().Sign(sums));
    env = {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()},
           {"KVN7_PUBLIC_KEY", VendorKey().PublicKeyLine()},
           {"KVN7_ANSWER", "no"}};
    const auto fetched = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);
    EXPECT_EQ(fetched.status, 0) << fetched.output;
  }

  // "Install Program", with the installer rewritten at `moment`.
  kvn7test::ConsoleRunResult Install(const std::string& moment) {
    auto run = env;
    run["LD_PRELOAD"] = std::string(KVN7_BINARY_DIR) + "/libkvn7_file_calls.so";
    run["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    run["KVN7TEST_REWRITE"] = fs::canonical(Local("SetupKVN7.exe")).string();
    run["KVN7TEST_REWRITE_TEXT"] = kRewritten;
    run["KVN7TEST_REWRITE_AT"] = moment;
    return kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "install\n", run);
  }

  bool InstallerRan(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(Local("installer-ran")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(100ms);  // its line is written whole
    return fs::exists(Local("installer-ran"));
  }
};

// Rewritten while the check reads it: the check refuses it, and nothing runs.
TEST(SealedInstaller, AnInstallerRewrittenWhileItIsCheckedIsNotStarted) {
  VerifiedInstaller product;

  const auto result = product.Install("read");

  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("filecall: rewrote "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(kNotStarted + "it was changed while it was being checked"), std::string::npos)
      << result.output;
  EXPECT_FALSE(product.InstallerRan(1s));
}

// Rewritten once its check has passed, as the program starts it: the sealed
// copy of what was checked runs.
TEST(SealedInstaller, AnInstallerRewrittenAfterItsCheckRunsAsChecked) {
  VerifiedInstaller product;

  const auto result = product.Install("fork");

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("filecall: rewrote "), std::string::npos) << result.output;
  ASSERT_TRUE(product.InstallerRan(10s)) << result.output;
  EXPECT_EQ(ReadWholeFile(product.Local("installer-ran")), "original\n");
  EXPECT_EQ(ReadWholeFile(product.Local("SetupKVN7.exe")).substr(0, kRewritten.size()), kRewritten);
}

// An installer larger than the memory available (a sparse file of 1 TiB)
// is not copied and not started; the box says why.
TEST(SealedInstaller, AnInstallerTooLargeForMemoryIsNotStarted) {
  VerifiedInstaller product;
  fs::resize_file(product.Local("SetupKVN7.exe"), std::uintmax_t{1} << 40);

  const auto result = kvn7test::RunConsoleProgram(product.root.Path(), {"KVN7", "E"}, "install\n", product.env);

  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find(kNotStarted + "it is larger (1048576 MiB) than the memory available for its check"),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(product.InstallerRan(1s));
}

}  // namespace
