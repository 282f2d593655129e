// The pieces of verified installs on their own: the checksum list's rules,
// minisign keys and signatures as Debian's minisign makes them, the trusted
// key's sources, and the hash of blocks handed over one by one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/vcl/Exceptions.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/IndexedBlocks.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/BlockHasher.h"
#include "verify/BlockJudge.h"
#include "verify/ChecksumList.h"
#include "verify/Minisign.h"
#include "verify/ReleaseStamp.h"
#include "verify/TrustedKey.h"

namespace {

using verifytest::OtherKey;
using verifytest::VendorKey;

TSha256Digest Digest(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Final();
}

const std::string kHexA(64, 'a');
const std::string kHexB = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";

struct ListCase {
  const char* what;
  std::string text;
  bool accepted;
  const char* why;  // part of the reason when refused
};

TEST(ChecksumList, TakesWhatSha256sumWritesAndRefusesAnythingElseWhole) {
  const ListCase cases[] = {
      {"text and binary marks", kHexA + "  Setup.exe\n" + kHexB + " *read me.txt\n", true, ""},
      {"no line end at the end", kHexA + "  a.bin", true, ""},
      {"CR LF line ends", kHexA + "  a.bin\r\n" + kHexB + "  b.bin\r\n", true, ""},
      {"empty list", "", true, ""},
      {"short digest", kHexA.substr(1) + "  a.bin\n", false, "64 hexadecimal digits"},
      {"long digest", kHexA + "a  a.bin\n", false, "64 hexadecimal digits"},
      {"not hexadecimal", std::string(63, 'a') + "g  a.bin\n", false, "64 hexadecimal digits"},
      {"one blank only", kHexA + " a.bin\n", false, "line 1 of the checksum list does not parse"},
      {"no name", kHexA + "  \n", false, "line 1"},
      {"blank line", kHexA + "  a.bin\n\n", false, "line 2"},
      {"a path", kHexA + "  ../a.bin\n", false, "names no plain file"},
      {"a folder name", kHexA + "  sub/a.bin\n", false, "names no plain file"},
      {"duplicate", kHexA + "  a.bin\n" + kHexB + "  a.bin\n", false, "a second time"},
      {"over 1 MiB", std::string(TChecksumList::MaxSize + 1, 'x'), false, "larger than 1048576 bytes"},
  };
  for (const ListCase& c : cases) {
    std::string why;
    const auto list = TChecksumList::Parse(c.text, why);
    EXPECT_EQ(list.has_value(), c.accepted) << c.what << ": " << why;
    if (!c.accepted) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
  }

  std::string why;
  const auto list = TChecksumList::Parse(kHexA + "  Setup.exe\n" + kHexB + " *read me.txt\n", why);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 2u);
  ASSERT_TRUE(list->Find("read me.txt"));
  EXPECT_EQ(HexText(*list->Find("read me.txt")), "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(list->Find("setup.exe"), nullptr);  // names are compared exactly
}

// Signatures made by Debian's minisign with this run's fresh keys.
TEST(Minisign, VerifiesBothFormsAndSaysWhatIsWrong) {
  const std::string list = kHexA + "  Setup.exe\n";
  const auto key = ParseMinisignKeyLine(VendorKey().PublicKeyLine());
  ASSERT_TRUE(key);
  struct Case {
    const char* what;
    std::string signature;
    std::string message;
    const char* wrong;  // nullptr: verifies
  } cases[] = {
      {"prehashed", VendorKey().Sign(list), list, nullptr},
      {"legacy", VendorKey().Sign(list, /*legacy=*/true), list, nullptr},
      {"message changed", VendorKey().Sign(list), list + " ", "the signature does not match"},
      {"legacy, message changed", VendorKey().Sign(list, true), "x" + list, "the signature does not match"},
      {"another key", OtherKey().Sign(list), list, "another key"},
  };
  for (const Case& c : cases) {
    const auto signature = ParseMinisignSignature(c.signature);
    ASSERT_TRUE(signature) << c.what << "\n" << c.signature;
    const auto wrong = VerifyMinisign(*key, *signature, c.message);
    if (!c.wrong) {
      EXPECT_FALSE(wrong) << c.what << ": " << *wrong;
    } else {
      EXPECT_TRUE(wrong && wrong->find(c.wrong) != std::string::npos) << c.what << ": " << wrong.value_or("verified");
    }
  }

  // The trusted comment is covered by the global signature.
  std::string signature = VendorKey().Sign(list, false, "timestamp:1 file:SHA256SUMS");
  signature.replace(signature.find("timestamp:1"), 11, "timestamp:2");
  const auto altered = ParseMinisignSignature(signature);
  ASSERT_TRUE(altered);
  EXPECT_EQ(VerifyMinisign(*key, *altered, list), "the trusted comment was altered");
}

// The signing time and product of a trusted comment, as minisign writes it
// by default and as a vendor adds a product.
TEST(ReleaseStamp, ReadsTheTimeFirstAndTheProductAnywhere) {
  struct Case {
    const char* comment;
    std::int64_t time;  // -1: refused
    const char* product;
  } cases[] = {
      {"timestamp:1780358400\tfile:SHA256SUMS\thashed", 1780358400, ""},
      {"timestamp:1780358400\tfile:SHA256SUMS\tproduct:KVN7", 1780358400, "KVN7"},
      {"timestamp:0", 0, ""},
      {"Kelvanor release", -1, ""},
      {"file:SHA256SUMS\ttimestamp:1780358400", -1, ""},
      {"timestamp:\tfile:SHA256SUMS", -1, ""},
      {"timestamp:-5", -1, ""},
      {"timestamp:+5", -1, ""},
      {"timestamp:17803584OO", -1, ""},
      {"timestamp:99999999999999999999", -1, ""},
      {"timestamp: 1780358400", -1, ""},
      {"timestamp:1780358400 file:SHA256SUMS", -1, ""},
      {"timestamp:1\ttimestamp:2", -1, ""},
      {"timestamp:1\tproduct:KVN7\tproduct:KVN8", -1, ""},
      {"timestamp:1\tproduct:", -1, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto stamp = ParseReleaseStamp(c.comment, why);
    if (c.time < 0) {
      EXPECT_FALSE(stamp) << c.comment;
      EXPECT_FALSE(why.empty()) << c.comment;
      continue;
    }
    ASSERT_TRUE(stamp) << c.comment << ": " << why;
    EXPECT_EQ(stamp->SignedAt, c.time) << c.comment;
    EXPECT_EQ(stamp->Product, c.product) << c.comment;
  }
  EXPECT_EQ(SigningDate(1780358400), "2026-06-02");
  EXPECT_EQ(SigningDate(0), "1970-01-01");

  // What Debian's minisign writes by default carries the time now.
  const auto signature = ParseMinisignSignature(VendorKey().Sign("content"));
  ASSERT_TRUE(signature);
  std::string why;
  const auto stamp = ParseReleaseStamp(signature->TrustedComment, why);
  ASSERT_TRUE(stamp) << signature->TrustedComment << ": " << why;
  EXPECT_LE(std::abs(stamp->SignedAt - static_cast<std::int64_t>(std::time(nullptr))), 600);
}

TEST(Minisign, RefusesWhatIsNotASignatureOrAKey) {
  const std::string good = VendorKey().Sign("content");
  const size_t line2 = good.find('\n') + 1;
  const size_t line3 = good.find('\n', line2) + 1;
  std::string otherAlgorithm = good;
  // "RU" "S" starts the base64 of "ED"; "RX" would be "E" and another letter.
  otherAlgorithm[line2 + 1] = 'X';
  for (const std::string& bad : {std::string(), good.substr(0, line3), good.substr(line2),
                                 good.substr(0, line2) + "AAAA\n" + good.substr(line3), otherAlgorithm,
                                 good + "a fifth line\n", std::string(kMaxSignatureFileSize + 1, 'a')})
    EXPECT_FALSE(ParseMinisignSignature(bad)) << bad;

  EXPECT_TRUE(ParseMinisignKeyLine(VendorKey().PublicKeyLine()));
  EXPECT_TRUE(ParseMinisignKeyFile(ftptest::ReadWholeFile(VendorKey().PublicKeyFile())));
  for (const std::string& bad : {std::string(), std::string("RWQ"), VendorKey().PublicKeyLine() + "AAAA",
                                 good.substr(line2, line3 - line2 - 1)})
    EXPECT_FALSE(ParseMinisignKeyLine(bad)) << bad;
}

TEST(TrustedKey, ABuiltInKeyWinsTheEnvironmentNamesALineOrAFile) {
  const std::string vendor = VendorKey().PublicKeyLine();
  const std::string other = OtherKey().PublicKeyLine();
  EXPECT_FALSE(ResolveTrustedKey("", nullptr));
  EXPECT_FALSE(ResolveTrustedKey("", ""));
  EXPECT_EQ(ResolveTrustedKey("", vendor.c_str())->Key, ParseMinisignKeyLine(vendor)->Key);
  EXPECT_EQ(ResolveTrustedKey("", VendorKey().PublicKeyFile().c_str())->Key, ParseMinisignKeyLine(vendor)->Key);
  // The environment cannot replace a key that is built in.
  EXPECT_EQ(ResolveTrustedKey(vendor, other.c_str())->Key, ParseMinisignKeyLine(vendor)->Key);

  kvn7test::TempFolder folder;
  const std::string notAKey = folder.Write("not-a-key.pub", "untrusted comment: nothing\nhello\n");
  for (const std::string& bad : {std::string("RWQnot-a-key"), folder.File("missing.pub"), notAKey})
    EXPECT_THROW(ResolveTrustedKey("", bad.c_str()), vcl::Exception) << bad;
  EXPECT_THROW(ResolveTrustedKey("RWQnot-a-key", nullptr), vcl::Exception);
}

// More blocks than the hasher has buffers, of uneven sizes: the digest is
// that of the bytes in order.
TEST(BlockHasher, HashesTheBlocksInTheOrderTheyWereFilled) {
  const std::string bytes = ftptest::PatternBytes(40 * 1000 + 17, 5);
  constexpr size_t kBlock = 1000;
  TBlockHasher hasher(kBlock);
  size_t at = 0;
  for (size_t n = 1; at < bytes.size(); n = n % 7 + 1) {
    const size_t count = std::min(bytes.size() - at, n * kBlock / 7);
    char* block = hasher.NextBlock();
    EXPECT_EQ(block, hasher.NextBlock()) << "the same place until it is filled";
    std::memcpy(block, bytes.data() + at, count);
    hasher.BlockFilled(count);
    at += count;
  }
  EXPECT_EQ(hasher.Finish(), Digest(bytes));

  TBlockHasher empty(kBlock);
  EXPECT_EQ(empty.Finish(), Digest(""));
}

// A file that goes on from a kept part: the part is read first, on the
// hashing thread, then the blocks; a part that cannot be read gives no
// digest at all, never the digest of the blocks alone.
TEST(BlockHasher, ReadsTheKeptPartBeforeTheFirstBlock) {
  kvn7test::TempFolder folder;
  const std::string bytes = ftptest::PatternBytes(3 * 1000 * 1000 + 7, 9);
  constexpr size_t kKept = 2 * 1000 * 1000 + 1;
  // The kept part's file holds more than the part: only Count bytes count.
  const std::string kept = folder.Write("a.part", bytes.substr(0, kKept) + "beyond the part");
  constexpr size_t kBlock = 4096;

  TBlockHasher hasher(kBlock);
  hasher.HashFileFirst(kept, kKept);
  for (size_t at = kKept; at < bytes.size(); at += kBlock) {
    const size_t count = std::min(kBlock, bytes.size() - at);
    std::memcpy(hasher.NextBlock(), bytes.data() + at, count);
    hasher.BlockFilled(count);
  }
  EXPECT_EQ(hasher.Finish(), Digest(bytes));

  TBlockHasher whole(kBlock);
  whole.HashFileFirst(folder.Write("whole", bytes), -1);
  // Polled, as the window polls it: it never waits for the hash.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!whole.Hashed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(whole.Hashed());
  EXPECT_EQ(whole.Finish(), Digest(bytes));

  for (const auto& [file, count] : {std::pair{folder.File("missing"), std::int64_t{10}},
                                    std::pair{kept, std::int64_t{kKept + 100}}}) {
    TBlockHasher unread(kBlock);
    unread.HashFileFirst(file, count);
    std::memcpy(unread.NextBlock(), "x", 1);
    unread.BlockFilled(1);
    EXPECT_FALSE(unread.Finish()) << file << " " << count;
  }
}

// Bytes fed in pieces that do not follow the blocks' bounds: each block is
// judged once whole; the first wrong one stops the judge where it starts;
// bytes past the listed size are refused; a judge for a later run of blocks
// starts at its first block.
TEST(BlockJudge, JudgesEachBlockOnceWholeWhereverThePiecesEnd) {
  const std::string bytes = ftptest::PatternBytes(5 * 1000 + 17, 11);
  const TFileBlocks blocks = verifytest::BlocksOf(bytes, 1000);
  struct Case {
    const char* what;
    std::size_t damagedAt;  // npos: none
    std::size_t extra, first;
    std::optional<std::size_t> bad;
    std::int64_t goodEnd;
  };
  constexpr std::size_t none = std::string::npos;
  for (const Case& c : {Case{"whole", none, 0, 0, std::nullopt, 5017}, Case{"block 3 damaged", 3999, 0, 0, 3, 3000},
                        Case{"a byte too many", none, 1, 0, 6, 5017}, Case{"from block 2", none, 0, 2, std::nullopt, 5017},
                        Case{"from block 2, block 4 damaged", 4000, 0, 2, 4, 4000}}) {
    SCOPED_TRACE(c.what);
    std::string fed = bytes.substr(c.first * 1000) + std::string(c.extra, 'x');
    if (c.damagedAt != none) fed[c.damagedAt - c.first * 1000] ^= 1;
    TBlockJudge judge(blocks, c.first);
    EXPECT_EQ(judge.GoodEnd(), std::int64_t(c.first * 1000));
    for (std::size_t at = 0, n = 1; at < fed.size(); at += n, n = n * 3 % 1001 + 1)
      judge.Update(fed.data() + at, std::min(n, fed.size() - at));
    EXPECT_EQ(judge.BadBlock(), c.bad);
    EXPECT_EQ(judge.GoodEnd(), c.goodEnd);
  }
}

// On the hashing thread: a wrong block in the part kept earlier, or in the
// blocks that follow it, is found there.
TEST(BlockHasher, JudgesTheKeptPartAndTheBlocksAgainstTheIndex) {
  kvn7test::TempFolder folder;
  const std::string bytes = ftptest::PatternBytes(200 * 1000 + 5, 12);
  const TFileBlocks blocks = verifytest::BlocksOf(bytes, 4096);
  for (const std::size_t damagedAt : {std::size_t{5000}, std::size_t{150000}, std::string::npos}) {
    SCOPED_TRACE(damagedAt);
    std::string received = bytes;
    if (damagedAt != std::string::npos) received[damagedAt] ^= 1;
    const std::string kept = folder.Write("a.part", received.substr(0, 100000));
    TBlockHasher hasher(1000);
    hasher.JudgeBlocks(blocks);
    hasher.HashFileFirst(kept, 100000);
    for (std::size_t at = 100000; at < received.size(); at += 1000) {
      const std::size_t count = std::min<std::size_t>(1000, received.size() - at);
      std::memcpy(hasher.NextBlock(), received.data() + at, count);
      hasher.BlockFilled(count);
    }
    const auto digest = hasher.Finish();
    EXPECT_EQ(digest, Digest(received));
    if (damagedAt == std::string::npos) {
      EXPECT_EQ(hasher.BadBlock(), std::nullopt);
      EXPECT_EQ(hasher.GoodEnd(), std::int64_t(bytes.size()));
      continue;
    }
    EXPECT_EQ(hasher.BadBlock(), damagedAt / 4096);
    EXPECT_EQ(hasher.GoodEnd(), std::int64_t(damagedAt / 4096 * 4096));
  }
}

}  // namespace
