// The block index, BLOCKSUMS: what its writer makes, its parser takes back,
// and every malformed index refused whole with a plain reason.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "verify/BlockIndex.h"

namespace {

// kHexA is all lowercase; kHexB mixes upper and lower case, so digests of either case are checked.
const std::string kHexA(64, 'a');
const std::string kHexB = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";

// A file line with as many digest lines as Digests.
std::string File(const std::string& line, int digests) {
  // With digests 0 only the file line is made; File("5000 4096 a.bin", 2) gives the file line,
  // then kHexA, then kHexB.
  std::string text = "file " + line + "\n";
  for (int i = 0; i < digests; ++i) text += (i % 2 ? kHexB : kHexA) + "\n";
  return text;
}

// Worked limits: 67108865 bytes at the largest block size 67108864 need 2 blocks; (4096 << 20) + 1
// bytes at 4096 need 1048577 blocks, one past 1048576; 5000 bytes at 4096 need 2 digests, so one
// is short and 4096 bytes with two is one too many.
TEST(BlockIndex, TakesWellFormedIndexesAndRefusesAnythingElseWhole) {
  const std::string head = "BLOCKSUMS 1\n";
  struct Case {
    const char* what;
    std::string text;
    // Only a substring of the reason is checked, so the reason may carry more text around it.
    const char* why;  // nullptr: accepted; else part of the reason
  } cases[] = {
      {"two files", head + File("5000 4096 a.bin", 2) + File("4096 4096 read me.txt", 1), nullptr},
      {"an empty file has no blocks", head + File("0 1048576 empty", 0) + File("1 4096 b", 1), nullptr},
      {"no files", head, nullptr},
      {"CR LF and no last line end", "BLOCKSUMS 1\r\nfile 1 4096 a\r\n" + kHexA, nullptr},
      {"largest block size", head + File("67108865 67108864 a", 2), nullptr},
      {"empty text", "", "does not start with \"BLOCKSUMS 1\""},
      {"another version", "BLOCKSUMS 2\n", "does not start with \"BLOCKSUMS 1\""},
      {"a checksum list", kHexA + "  a.bin\n", "does not start with \"BLOCKSUMS 1\""},
      {"digest before any file", head + kHexA + "\n", "line 2 of the block index does not start with \"file \""},
      {"no name", head + "file 1 4096\n" + kHexA + "\n", "line 2 of the block index does not parse"},
      {"signed size", head + File("+1 4096 a", 1), "does not parse"},
      {"negative size", head + File("-1 4096 a", 1), "does not parse"},
      {"size too large for a number", head + File("99999999999999999999 4096 a", 1), "does not parse"},
      {"two blanks", head + File("1  4096 a", 1), "does not parse"},
      {"block size not a power of two", head + File("5000 5000 a", 1), "not a power of two from 4096 to 67108864"},
      {"block size too small", head + File("10 2048 a", 1), "not a power of two"},
      {"block size too large", head + File("10 134217728 a", 1), "not a power of two"},
      {"block size zero", head + File("0 0 a", 0), "not a power of two"},
      {"too many blocks", head + File(std::to_string((std::int64_t{4096} << 20) + 1) + " 4096 a", 0),
       "gives \"a\" more than 1048576 blocks"},
      {"a digest missing at the end", head + File("5000 4096 a", 1), "lists 1 blocks for \"a\" where its size needs 2"},
      {"a digest missing before the next file", head + File("5000 4096 a", 1) + File("1 4096 b", 1),
       "lists 1 blocks for \"a\" where its size needs 2"},
      {"a digest too many", head + File("4096 4096 a", 2), "line 4 of the block index lists more blocks for \"a\""},
      {"an empty file with a digest", head + File("0 4096 a", 1), "lists more blocks for \"a\""},
      {"short digest", head + "file 1 4096 a\n" + kHexA.substr(1) + "\n", "line 3 of the block index is not 64 hexadecimal"},
      {"digest not hexadecimal", head + "file 1 4096 a\n" + std::string(63, 'a') + "g\n", "is not 64 hexadecimal"},
      {"blank line", head + File("1 4096 a", 1) + "\n", "line 4 of the block index does not start with \"file \""},
      {"a path", head + File("1 4096 ../a", 1), "names no plain file: \"../a\""},
      {"a folder name", head + File("1 4096 sub/a", 1), "names no plain file"},
      {"a control character", head + File("1 4096 a\tb", 1), "names no plain file"},
      {"duplicate", head + File("1 4096 a", 1) + File("2 4096 a", 1), "line 4 of the block index names \"a\" a second time"},
      {"over 4 MiB", head + std::string(TBlockIndex::MaxSize, 'x'), "larger than 4194304 bytes"},
  };
  // Each case is parsed alone with a fresh why, so one case's reason cannot leak into the next.
  for (const Case& c : cases) {
    std::string why;
    const auto index = TBlockIndex::Parse(c.text, why);
    // Acceptance must match exactly; the reason is printed to explain an unexpected result.
    EXPECT_EQ(index.has_value(), c.why == nullptr) << c.what << ": " << why;
    if (c.why) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
  }
}

TEST(BlockIndex, ReadsBackWhatItWrites) {
  // The map is ordered by name, with the transparent comparator std::less<>.
  std::map<std::string, TFileBlocks, std::less<>> files;
  // 5000 bytes at 4096 need two blocks, of 4096 and 904 bytes; the first digest stays all zero,
  // the second becomes all 0xAB.
  files["Setup.exe"] = {5000, 4096, {{}, {}}};
  files["Setup.exe"].Blocks[1].fill(0xAB);
  // Size 0 has no blocks, so its digest list is empty.
  files["read me.txt"] = {0, TBlockIndex::DefaultBlockSize, {}};
  // An exact multiple of the block size: three blocks, the last as long as the others.
  files["Kelvanor.dat"] = {3 * TBlockIndex::DefaultBlockSize, TBlockIndex::DefaultBlockSize, {{}, {}, {}}};
  files["Kelvanor.dat"].Blocks[2].fill(0x01);

  const std::string text = TBlockIndex::Write(files);
  // The header is the 12 characters of "BLOCKSUMS 1\n".
  EXPECT_EQ(text.substr(0, 12), "BLOCKSUMS 1\n");
  // The leading line end makes this match a whole line; the all-zero digest is written as 64 '0'
  // digits.
  EXPECT_NE(text.find("\nfile 5000 4096 Setup.exe\n" + std::string(64, '0') + "\n" + HexText(files["Setup.exe"].Blocks[1]) + "\n"),
            std::string::npos)
      << text;
  std::string why;
  const auto index = TBlockIndex::Parse(text, why);
  ASSERT_TRUE(index) << why;
  // One entry per file, the empty file included.
  EXPECT_EQ(index->Count(), files.size());
  for (const auto& [name, file] : files) {
    const TFileBlocks* read = index->Find(name);
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read->Size, file.Size) << name;
    EXPECT_EQ(read->BlockSize, file.BlockSize) << name;
    EXPECT_EQ(read->Blocks, file.Blocks) << name;
  }
  EXPECT_EQ(index->Find("setup.exe"), nullptr);  // names are compared exactly

  // Where each block starts and how long it is: the last one is shorter.
  const TFileBlocks& setup = *index->Find("Setup.exe");
  // Block 1 starts at 1 × 4096.
  EXPECT_EQ(setup.BlockStart(1), 4096);
  EXPECT_EQ(setup.BlockLength(0), 4096);
  // The last block holds the rest: 5000 − 4096 = 904 bytes.
  EXPECT_EQ(setup.BlockLength(1), 5000 - 4096);
  // Since 3 × DefaultBlockSize divides evenly, the last block is full length.
  EXPECT_EQ(index->Find("Kelvanor.dat")->BlockLength(2), TBlockIndex::DefaultBlockSize);
}

}  // namespace
