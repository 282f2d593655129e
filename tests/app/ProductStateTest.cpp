// Trust state per product, from the user's side: products signed with one
// key share the local folder, each judged against its own last verified
// release, never another's; the pair earlier versions kept for the whole
// folder is taken over by the product it names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/Crypto.h"

namespace {

namespace fs = std::filesystem;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;
using verifytest::VendorKey;

const std::string kOlder = "The server offers an older release";

std::string Sha256Hex(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexText(sha.Final());
}

struct SharedFolder {
  kvn7test::TempFolder root{"kvn7products"};
  FtpTestServer server;
  std::map<std::string, std::string> sums, signatures;

  fs::path Local(const std::string& name) const { return fs::path(root.Path()) / "Ravelstone" / name; }

  // Product's folder on the server: one file and its list, signed at
  // SignedAt and naming Product.
  void Publish(const std::string& product, long long signedAt, const std::string& content) {
    const std::string file = product + ".dat";
    sums[product] = Sha256Hex(content) + "  " + file + "\n";
    signatures[product] = VendorKey().Sign(sums[product], false,
                                           "timestamp:" + std::to_string(signedAt) + "\tfile:SHA256SUMS\tproduct:" + product);
    server.WriteFile(product + "_program/" + file, content);
    server.WriteFile(product + "_program/SHA256SUMS", sums[product]);
    server.WriteFile(product + "_program/SHA256SUMS.minisig", signatures[product]);
  }

  kvn7test::ConsoleRunResult Run(const std::string& product) {
    return kvn7test::RunConsoleProgram(root.Path(), {product, "E"}, "download\n",
                                       {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()},
                                        {"KVN7_PUBLIC_KEY", VendorKey().PublicKeyLine()}});
  }

  // sha256sum -c on the folder's list, in the folder.
  int Sha256sumCheck() const {
    const std::string command = "cd '" + Local("").string() + "' && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1";
    return std::system(command.c_str());
  }
};

TEST(ProductState, TwoProductsInOneFolderAreEachJudgedByTheirOwnRelease) {
  SharedFolder folder;
  folder.Publish("KVN7", 1760000000, PatternBytes(40000, 1));
  folder.Publish("KVN8", 1750000000, PatternBytes(40000, 2));

  const auto first = folder.Run("KVN7");
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string keptOfKvn7 = ReadWholeFile(folder.Local(".kvn7setup/KVN7/trusted"));
  ASSERT_FALSE(keptOfKvn7.empty());

  // Signed earlier than KVN7's release, and still KVN8's newest.
  const auto second = folder.Run("KVN8");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output.find(kOlder), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("result: received 3 of 3 files; verified"), std::string::npos) << second.output;
  // KVN8's run replaced nothing of KVN7's; the folder's list is KVN8's, and
  // sha256sum -c takes it.
  EXPECT_EQ(ReadWholeFile(folder.Local(".kvn7setup/KVN7/trusted")), keptOfKvn7);
  EXPECT_EQ(ReadWholeFile(folder.Local("SHA256SUMS")), folder.sums["KVN8"]);
  EXPECT_EQ(ReadWholeFile(folder.Local("SHA256SUMS.minisig")), folder.signatures["KVN8"]);
  EXPECT_EQ(folder.Sha256sumCheck(), 0);

  // Each floor holds for its own product: an older KVN7 is refused, KVN8's
  // release again is taken.
  folder.Publish("KVN7", 1755000000, PatternBytes(40000, 3));
  const auto older = folder.Run("KVN7");
  EXPECT_EQ(older.status, 1) << older.output;
  EXPECT_NE(older.output.find(kOlder + " (signed 2025-08-12) than the one verified here (signed 2025-10-09)"),
            std::string::npos)
      << older.output;
  EXPECT_EQ(ReadWholeFile(folder.Local(".kvn7setup/KVN7/trusted")), keptOfKvn7);
  const auto again = folder.Run("KVN8");
  EXPECT_EQ(again.status, 0) << again.output;
}

// The pair that earlier versions kept in the folder names KVN7: another
// product's run is not judged by it, and KVN7's first run takes it over as
// its floor.
TEST(ProductState, TheFolderPairOfEarlierVersionsGoesToTheProductItNames) {
  SharedFolder folder;
  folder.Publish("KVN7", 1760000000, PatternBytes(40000, 1));
  fs::create_directories(folder.Local(""));
  ftptest::WriteWholeFile(folder.Local("SHA256SUMS"), folder.sums["KVN7"]);
  ftptest::WriteWholeFile(folder.Local("SHA256SUMS.minisig"), folder.signatures["KVN7"]);
  folder.Publish("KVN8", 1750000000, PatternBytes(40000, 2));
  folder.Publish("KVN7", 1755000000, PatternBytes(40000, 3));

  const auto other = folder.Run("KVN8");
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(other.output.find(kOlder), std::string::npos) << other.output;

  const auto named = folder.Run("KVN7");
  EXPECT_EQ(named.status, 1) << named.output;
  EXPECT_NE(named.output.find(kOlder + " (signed 2025-08-12) than the one verified here (signed 2025-10-09)"),
            std::string::npos)
      << named.output;
}

}  // namespace
