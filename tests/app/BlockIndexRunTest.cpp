// A product whose signed list names a block index, BLOCKSUMS, as a user
// meets it: a server that sends one wrong byte costs only that block, a part
// an earlier run kept is judged block by block, and a product without an
// index is fetched as it always was. The scripted server paces the first
// transfer and records what each RETR sent, so that the test knows how much
// a corrupted block cost.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/IndexedBlocks.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/BlockIndex.h"
#include "verify/Crypto.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr const char* kWhole = "150;open;data;close;wait:50;reply:226 Transfer complete.";

using verifytest::BlocksOf;
using verifytest::Sha256Of;

// The product as the vendor publishes it: its files, the list, with an index
// when asked for, and the list's signature.
struct Product {
  std::map<std::string, std::string> files;
  std::int64_t blockSize = kMiB;
  bool index = true;
  bool signed_ = true;

  void Serve(const FtpTestServer& server) const {
    std::map<std::string, TFileBlocks, std::less<>> blocks;
    std::string sums;
    for (const auto& [name, bytes] : files) {
      server.WriteFile(name, bytes);
      sums += HexText(Sha256Of(bytes)) + "  " + name + "\n";
      blocks[name] = BlocksOf(bytes, blockSize);
    }
    if (index) {
      const std::string text = TBlockIndex::Write(blocks);
      server.WriteFile("BLOCKSUMS", text);
      sums += HexText(Sha256Of(text)) + "  BLOCKSUMS\n";
    }
    server.WriteFile("SHA256SUMS", sums);
    if (signed_) server.WriteFile("SHA256SUMS.minisig", verifytest::VendorKey().Sign(sums));
  }
  std::map<std::string, std::string> Env(const FtpTestServer& server) const {
    std::map<std::string, std::string> env{{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}};
    if (signed_) env["KVN7_PUBLIC_KEY"] = verifytest::VendorKey().PublicKeyLine();
    return env;
  }
};

fs::path Local(const kvn7test::TempFolder& root, const std::string& name) {
  return fs::path(root.Path()) / "Ravelstone" / name;
}

bool PartsLeft(const kvn7test::TempFolder& root) {
  for (const auto& entry : fs::recursive_directory_iterator(Local(root, "")))
    if (entry.path().string().find(".part") != std::string::npos) return true;
  return false;
}

// What the RETRs of `name` sent, in order.
std::vector<long long> SentFor(const FtpTestServer& server, const std::string& name) {
  const std::vector<std::string> retrs = server.CommandsStartingWith({"RETR "});
  const std::vector<long long> sent = server.BytesSentByRetr();
  std::vector<long long> found;
  for (std::size_t i = 0; i < retrs.size() && i < sent.size(); ++i)
    if (retrs[i] == "RETR " + name) found.push_back(sent[i]);
  return found;
}

struct Corrupted {
  const char* language;
  std::int64_t size, blockSize;
  const char* reason;
};

void PrintTo(const Corrupted& c, std::ostream* out) { *out << c.language; }

class CorruptedBlock : public ::testing::TestWithParam<Corrupted> {};

// One byte of block 37 comes wrong on the first attempt: that attempt ends
// within the block (and what the hashing thread's buffers held), the next
// goes on from block 37, and the file on disk is whole.
TEST_P(CorruptedBlock, CostsOnlyThatBlockAndTheRetryGoesOnFromIt) {
  const Corrupted& c = GetParam();
  const std::int64_t badAt = 37 * c.blockSize + 12345 % c.blockSize;
  Product product;
  product.blockSize = c.blockSize;
  product.files["a.bin"] = PatternBytes(std::size_t(c.size), 46);
  FtpServerOptions options;
  options.scripted = true;
  options.timeline = true;
  options.scripts = {"a.bin=corrupt:" + std::to_string(badAt) +
                         ";150;open;paced:131072:2;close;wait:50;reply:226 Transfer complete.",
                     std::string("a.bin=") + kWhole};
  FtpTestServer server(options);
  product.Serve(server);
  kvn7test::TempFolder root{"kvn7badblock"};

  const auto result = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", c.language}, "download\n", product.Env(server));

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"REST", "RETR a.bin"}),
            (std::vector<std::string>{"RETR a.bin", "REST " + std::to_string(37 * c.blockSize), "RETR a.bin"}));
  EXPECT_EQ(ReadWholeFile(Local(root, "a.bin")), product.files["a.bin"]);
  EXPECT_FALSE(PartsLeft(root));
  const std::vector<long long> sent = SentFor(server, "a.bin");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[0], 38 * c.blockSize);
  if (c.blockSize == kMiB) {
    // What was in flight: the hashing thread's buffers (1 MiB) at most.
    EXPECT_LE(sent[0], 38 * kMiB + kMiB);
    EXPECT_LE(sent[0] + sent[1], c.size + 2 * kMiB);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CorruptedBlock,
    ::testing::Values(Corrupted{"E", 64 * kMiB, kMiB, "Block 37 of a.bin does not match the signed index – retrying a.bin"},
                      Corrupted{"C", 4 * kMiB, 65536, "档案 a.bin 的第 37 块与签名的索引不符 – 正在重试 a.bin"}),
    [](const auto& info) { return std::string(info.param.language == std::string("E") ? "English" : "Chinese"); });

// A part kept by a run that was killed, with a damaged byte in its block 3:
// the next run keeps blocks 0 to 2 and asks for the rest from there.
TEST(KeptPartJudged, TheBlocksBeforeADamagedOneAreKept) {
  Product product;
  product.files["a.bin"] = PatternBytes(std::size_t(8 * kMiB), 47);
  const std::int64_t cut = 6 * kMiB;
  FtpServerOptions options;
  options.scripted = true;
  options.timeline = true;
  options.scripts = {"a.bin=150;open;data:" + std::to_string(cut) + ";wait:60000;close;reply:226 Transfer complete.",
                     std::string("a.bin=") + kWhole};
  FtpTestServer server(options);
  product.Serve(server);
  kvn7test::TempFolder root{"kvn7keptblocks"};
  {
    kvn7test::ChildProcess program;
    kvn7test::ChildProcess::Options run;
    run.env = {{"KVN7_ROOT", root.Path()}, {"KVN7_FRONTEND", "console"}, {"KVN7_ANSWER", "no"}};
    for (const auto& [name, value] : product.Env(server)) run.env[name] = value;
    run.keepInputOpen = true;
    run.mergeStderr = true;
    ASSERT_TRUE(program.Start(kvn7test::kProgram, {"KVN7", "E"}, run)) << program.Error();
    program.WriteInput("download\n");
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::error_code error;
    while (!(fs::file_size(Local(root, "a.bin.part"), error) == std::uintmax_t(cut) &&
             fs::exists(Local(root, ".kvn7setup/KVN7/parts/a.bin")))) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the part was not kept";
      std::this_thread::sleep_for(20ms);
    }
    program.Kill();
  }
  {
    std::fstream part(Local(root, "a.bin.part"), std::ios::in | std::ios::out | std::ios::binary);
    part.seekp(3 * kMiB + 777);
    part.put('\x5a' ^ product.files["a.bin"][std::size_t(3 * kMiB + 777)]);
  }
  const std::size_t before = server.Commands().size();

  const auto result = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", product.Env(server));

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("status: a.bin Checking the part kept from an earlier run..."), std::string::npos)
      << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"SIZE a.bin", "REST", "RETR a.bin"}, before),
            (std::vector<std::string>{"SIZE a.bin", "REST " + std::to_string(3 * kMiB), "RETR a.bin"}));
  EXPECT_EQ(SentFor(server, "a.bin").back(), 5 * kMiB);
  EXPECT_EQ(ReadWholeFile(Local(root, "a.bin")), product.files["a.bin"]);
  EXPECT_NE(result.output.find("; verified"), std::string::npos) << result.output;
  EXPECT_FALSE(PartsLeft(root));
}

// Without an index in the list the run sends what it always sent; with one,
// the index comes right after the list. An index that does not match its
// line stops a signed run before any other file.
struct Wire {
  const char* name;
  bool index, signed_;
  bool damagedIndex;
  int status;
  std::vector<std::string> retrs;
};

void PrintTo(const Wire& w, std::ostream* out) { *out << w.name; }

class IndexOnTheWire : public ::testing::TestWithParam<Wire> {};

TEST_P(IndexOnTheWire, TheCommandsOfTheRun) {
  const Wire& w = GetParam();
  Product product;
  product.index = w.index;
  product.signed_ = w.signed_;
  product.blockSize = 65536;
  // Archive.bin is listed before BLOCKSUMS; the index is fetched first all the same.
  product.files = {{"Archive.bin", PatternBytes(300000, 48)}, {"Setup.exe", PatternBytes(1000, 49)}};
  FtpServerOptions options;
  options.scripted = true;
  FtpTestServer server(options);
  product.Serve(server);
  if (w.damagedIndex) server.WriteFile("BLOCKSUMS", "BLOCKSUMS 1\n");
  kvn7test::TempFolder root{"kvn7indexwire"};

  const auto result = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", product.Env(server));

  ASSERT_EQ(result.status, w.status) << result.output;
  const std::vector<std::string> commands = server.Commands();
  std::vector<std::string> expected{"AUTH TLS", "USER tarnel", "PASS qa57re19", "PWD", "TYPE A", "PASV", "NLST",
                                    "CWD //KVN7_program", "PWD", "TYPE A", "PASV", "NLST"};
  for (const std::string& retr : w.retrs)
    for (const std::string& line : {std::string("TYPE I"), std::string("PASV"), "RETR " + retr})
      expected.push_back(line);
  expected.push_back("QUIT");
  EXPECT_EQ(commands, expected) << result.output;
  if (w.damagedIndex) {
    EXPECT_NE(result.output.find("BLOCKSUMS does not match the checksum list"), std::string::npos) << result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Products, IndexOnTheWire,
    ::testing::Values(
        Wire{"SignedWithoutIndex", false, true, false, 0,
             {"SHA256SUMS.minisig", "SHA256SUMS", "Archive.bin", "Setup.exe"}},
        Wire{"UnsignedWithoutIndex", false, false, false, 0, {"SHA256SUMS", "Archive.bin", "Setup.exe"}},
        Wire{"SignedWithIndex", true, true, false, 0,
             {"SHA256SUMS.minisig", "SHA256SUMS", "BLOCKSUMS", "Archive.bin", "Setup.exe"}},
        Wire{"SignedWithDamagedIndex", true, true, true, 1, {"SHA256SUMS.minisig", "SHA256SUMS", "BLOCKSUMS"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
