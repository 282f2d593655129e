// The vendor's publish command from the vendor's side: kvn7setup --publish
// run on real folders, signing with keys made by Debian's minisign. What it
// writes (checked with minisign itself and by hand), what it refuses (and
// that it then leaves the folder as it was), and a product it published
// fetched from an FTP server by a run that says verified.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/BlockIndex.h"
#include "verify/Crypto.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;
using verifytest::OtherKey;
using verifytest::VendorKey;

std::string Sha256Hex(std::string_view bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexText(sha.Final());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct CommandResult {
  std::optional<int> status;
  std::string output;
};

// The program run as the vendor runs it; Env adds to the environment, which
// holds no key unless Env gives one. Standard input is Input, then ends:
// a password prompt reads it, and cannot wait.
CommandResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input = "") {
  kvn7test::ChildProcess program;
  kvn7test::ChildProcess::Options options;
  options.env = env;
  if (!env.contains("KVN7_PUBLIC_KEY")) options.unsetEnv = {"KVN7_PUBLIC_KEY"};
  options.input = input;
  options.mergeStderr = true;
  if (!program.Start(kvn7test::kProgram, args, options)) return {std::nullopt, program.Error()};
  CommandResult result;
  result.status = program.Wait(60s);
  result.output = program.Output();
  return result;
}

// A product folder as the vendor has it before publishing.
struct VendorFolder {
  fs::path path;
  std::map<std::string, std::string> files = {
      {"Setup.exe", "#!/bin/sh\necho installed > installer-ran\n"},
      {"Kelvanor.dat", PatternBytes((std::size_t{3} << 20) + 5, 3)},
      {"read me.txt", "read me\n"},
      {"empty", ""},
  };

  explicit VendorFolder(fs::path Path) : path(std::move(Path)) {
    fs::create_directories(path);
    for (const auto& [name, bytes] : files) WriteFile(path / name, bytes);
  }

  std::vector<std::string> PublishArgs(const std::string& secretKey = VendorKey().SecretKeyFile()) const {
    return {"--publish", path.string(), "--product", "KVN7", "--key", secretKey};
  }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    return names;
  }
};

// The program trusts the vendor's key.
std::map<std::string, std::string> TrustingEnv() { return {{"KVN7_PUBLIC_KEY", VendorKey().PublicKeyFile()}}; }

TEST(PublishCommand, WritesTheIndexAndASignedListThatMinisignAndAReaderAgreeOn) {
  kvn7test::TempFolder base{"kvn7publish"};
  const VendorFolder folder(fs::path(base.Path()) / "KVN7_program");

  const CommandResult run = RunProgram(folder.PublishArgs(), TrustingEnv());

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("published " + folder.path.string() + ": 4 files"), std::string::npos) << run.output;
  std::set<std::string> expected = {"BLOCKSUMS", "SHA256SUMS", "SHA256SUMS.minisig"};
  for (const auto& [name, bytes] : folder.files) expected.insert(name);
  EXPECT_EQ(folder.Entries(), expected);  // nothing staged is left

  // The index: each file's blocks of 1 MiB, computed here by hand.
  const std::string indexText = ReadWholeFile(folder.path / "BLOCKSUMS");
  std::string why;
  const auto index = TBlockIndex::Parse(indexText, why);
  ASSERT_TRUE(index) << why;
  EXPECT_EQ(index->Count(), folder.files.size());
  for (const auto& [name, bytes] : folder.files) {
    const TFileBlocks* blocks = index->Find(name);
    ASSERT_TRUE(blocks) << name;
    EXPECT_EQ(blocks->Size, static_cast<std::int64_t>(bytes.size())) << name;
    EXPECT_EQ(blocks->BlockSize, TBlockIndex::DefaultBlockSize) << name;
    const std::size_t count = (bytes.size() + (std::size_t{1} << 20) - 1) >> 20;
    ASSERT_EQ(blocks->Blocks.size(), count) << name;
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(HexText(blocks->Blocks[i]), Sha256Hex(std::string_view(bytes).substr(i << 20, 1 << 20)))
          << name << " block " << i;
  }

  // The list as sha256sum writes it, BLOCKSUMS among the files.
  std::string list = Sha256Hex(indexText) + "  BLOCKSUMS\n";
  for (const auto& [name, bytes] : folder.files) list += Sha256Hex(bytes) + "  " + name + "\n";
  EXPECT_EQ(ReadWholeFile(folder.path / "SHA256SUMS"), list);

  // minisign itself verifies it, with the trusted comment runs require.
  kvn7test::ChildProcess minisign;
  kvn7test::ChildProcess::Options options;
  options.mergeStderr = true;
  ASSERT_TRUE(minisign.Start("minisign",
                             {"-V", "-p", VendorKey().PublicKeyFile(), "-m", (folder.path / "SHA256SUMS").string()},
                             options));
  EXPECT_EQ(minisign.Wait(20s), 0) << minisign.Output();
  EXPECT_NE(minisign.Output().find("Trusted comment: timestamp:"), std::string::npos) << minisign.Output();
  EXPECT_NE(minisign.Output().find("\tfile:SHA256SUMS\tproduct:KVN7\n"), std::string::npos) << minisign.Output();

  // Publishing again replaces the lists, in blocks of the size asked for.
  std::vector<std::string> again = folder.PublishArgs();
  again.insert(again.end(), {"--block-size", "4096"});
  const CommandResult rerun = RunProgram(again, TrustingEnv());
  ASSERT_EQ(rerun.status, 0) << rerun.output;
  EXPECT_EQ(folder.Entries(), expected);
  const auto smaller = TBlockIndex::Parse(ReadWholeFile(folder.path / "BLOCKSUMS"), why);
  ASSERT_TRUE(smaller) << why;
  EXPECT_EQ(smaller->Find("Kelvanor.dat")->BlockSize, 4096);
  EXPECT_EQ(smaller->Find("Kelvanor.dat")->Blocks.size(), 769u);
}

// minisign asks for a secret key's password where the user types: the
// program passes its own standard input and output through to it.
TEST(PublishCommand, MinisignAsksTheUserForTheSecretKeysPassword) {
  kvn7test::TempFolder keys{"kvn7publishkey"};
  kvn7test::ChildProcess generate;
  kvn7test::ChildProcess::Options options;
  options.input = "the password\nthe password\n";
  options.mergeStderr = true;
  ASSERT_TRUE(generate.Start("minisign", {"-G", "-p", keys.File("key.pub"), "-s", keys.File("key.sec")}, options));
  ASSERT_EQ(generate.Wait(20s), 0) << generate.Output();
  kvn7test::TempFolder base{"kvn7publish"};
  const VendorFolder folder(fs::path(base.Path()) / "KVN7_program");
  const std::set<std::string> before = folder.Entries();
  const std::map<std::string, std::string> env = {{"KVN7_PUBLIC_KEY", keys.File("key.pub")}};

  const CommandResult wrong = RunProgram(folder.PublishArgs(keys.File("key.sec")), env, "a wrong password\n");
  EXPECT_EQ(wrong.status, 1) << wrong.output;
  EXPECT_NE(wrong.output.find("Password: "), std::string::npos) << wrong.output;
  EXPECT_NE(wrong.output.find("minisign could not sign (exit status 2); nothing was published"), std::string::npos)
      << wrong.output;
  EXPECT_EQ(folder.Entries(), before);

  const CommandResult right = RunProgram(folder.PublishArgs(keys.File("key.sec")), env, "the password\n");
  EXPECT_EQ(right.status, 0) << right.output;
  EXPECT_TRUE(fs::exists(folder.path / "SHA256SUMS.minisig")) << right.output;
}

struct RefusalCase {
  const char* what;
  std::function<void(VendorFolder&, std::vector<std::string>&, std::map<std::string, std::string>&)> setUp;
  int status;
  const char* says;
};

const RefusalCase kRefusals[] = {
    {"NoInstaller", [](VendorFolder& f, auto&, auto&) { fs::remove(f.path / "Setup.exe"); }, 1,
     "has no Setup.exe, the product's installer; nothing was published"},
    {"AFolderInside", [](VendorFolder& f, auto&, auto&) { fs::create_directory(f.path / "old"); }, 1,
     "\"old\" is not a regular file; a product folder holds files only"},
    {"ANameThatIsNoPlainFileName",
     [](VendorFolder& f, auto&, auto&) { WriteFile(f.path / "a\\b", "x"); }, 1,
     "a name that is not a plain file name: \"a\\b\""},
    {"AListThatCannotBeWritten", [](VendorFolder& f, auto&, auto&) { fs::create_directory(f.path / ".BLOCKSUMS.publishing"); },
     1, "cannot write"},
    {"SignedWithAKeyTheProgramDoesNotTrust",
     [](VendorFolder&, auto& args, auto&) { args.back() = OtherKey().SecretKeyFile(); }, 1,
     "the signed lists do not verify: SHA256SUMS does not verify with the key the program trusts"},
    {"NoSecretKey", [](VendorFolder& f, auto& args, auto&) { args.back() = (f.path / "missing.key").string(); }, 1,
     "cannot read the secret key"},
    {"NoFolder", [](VendorFolder& f, auto& args, auto&) { args[1] = (f.path / "missing").string(); }, 1,
     "cannot read"},
    {"NoKeyToCheckWith", [](VendorFolder&, auto&, auto& env) { env.erase("KVN7_PUBLIC_KEY"); }, 2,
     "no public key to check the published files with"},
    {"NoProduct", [](VendorFolder&, auto& args, auto&) { args.erase(args.begin() + 2, args.begin() + 4); }, 2,
     "--publish needs --product"},
    {"AProductThatIsNoPlainName", [](VendorFolder&, auto& args, auto&) { args[3] = "KVN7\tproduct:KVN8"; }, 2,
     "the product code must be a plain name"},
    {"ABlockSizeThatIsNoPowerOfTwo", [](VendorFolder&, auto& args, auto&) { args.insert(args.end(), {"--block-size", "5000"}); },
     2, "--block-size must be a power of two from 4096 to 67108864 bytes"},
    {"AnOptionGivenTwice", [](VendorFolder&, auto& args, auto&) { args.insert(args.end(), {"--key", "other"}); }, 2,
     "--key is given twice"},
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class PublishRefusal : public testing::TestWithParam<RefusalCase> {};

// Each refusal says why, and leaves the lists published before as they
// were, with nothing of its own behind.
TEST_P(PublishRefusal, SaysWhyAndLeavesTheFolderAsItWas) {
  const RefusalCase& c = GetParam();
  kvn7test::TempFolder base{"kvn7publish"};
  VendorFolder folder(fs::path(base.Path()) / "KVN7_program");
  WriteFile(folder.path / "SHA256SUMS", "the earlier list\n");
  WriteFile(folder.path / "SHA256SUMS.minisig", "the earlier signature\n");
  std::vector<std::string> args = folder.PublishArgs();
  std::map<std::string, std::string> env = TrustingEnv();
  c.setUp(folder, args, env);
  const std::set<std::string> before = folder.Entries();

  const CommandResult run = RunProgram(args, env);

  EXPECT_EQ(run.status, c.status) << run.output;
  EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  EXPECT_EQ(folder.Entries(), before);
  EXPECT_EQ(ReadWholeFile(folder.path / "SHA256SUMS"), "the earlier list\n");
  EXPECT_EQ(ReadWholeFile(folder.path / "SHA256SUMS.minisig"), "the earlier signature\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PublishRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

// The whole way: the vendor publishes with the one command, an FTP server
// serves the folder, and a run with the vendor's key receives every file
// once and says verified. (The server is Debian's pyftpdlib: vsftpd takes
// anonymous logins or the system's accounts only, and the program logs in
// with an account of its own.)
TEST(PublishCommand, AProductItPublishedArrivesVerified) {
  ftptest::FtpTestServer server;
  const VendorFolder folder(server.Root() / "KVN7_program");
  const CommandResult published = RunProgram(folder.PublishArgs(), TrustingEnv());
  ASSERT_EQ(published.status, 0) << published.output;

  kvn7test::TempFolder root{"kvn7publishrun"};
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n",
                                               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()},
                                                {"KVN7_PUBLIC_KEY", VendorKey().PublicKeyLine()}});

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nresult: received 7 of 7 files; verified\n"), std::string::npos) << run.output;
  const fs::path local = fs::path(root.Path()) / "Ravelstone";
  std::multiset<std::string> expected = {"RETR BLOCKSUMS", "RETR SHA256SUMS", "RETR SHA256SUMS.minisig"};
  for (const auto& [name, bytes] : folder.files) {
    EXPECT_EQ(ReadWholeFile(local / (name == "Setup.exe" ? "SetupKVN7.exe" : name)), bytes) << name;
    expected.insert("RETR " + name);
  }
  for (const char* list : {"BLOCKSUMS", "SHA256SUMS", "SHA256SUMS.minisig"})
    EXPECT_EQ(ReadWholeFile(local / list), ReadWholeFile(folder.path / list)) << list;
  const std::vector<std::string> retrieved = server.CommandsStartingWith({"RETR "});
  EXPECT_EQ(std::multiset<std::string>(retrieved.begin(), retrieved.end()), expected);
}

}  // namespace
