#pragma once
// The product folder's block index, BLOCKSUMS: for each file it lists, the
// file's size, a block size (a power of two) and the SHA-256 of each block,
// so that a file is judged block by block while it arrives. The index is
// itself a line of SHA256SUMS, so the list's signature covers it. Like the
// list, it is taken whole or not at all.
//
// Its text (the README's "Verified installs" describes it for vendors):
//
//   BLOCKSUMS 1
//   file <size> <block size> <name>
//   <64 hexadecimal digits: the SHA-256 of block 0>
//   <... one line for each further block; none for an empty file>
//   file ...
//
// Lines end with "\n" (a reader takes "\r\n" too, as for the list). The
// last block is the one that may be shorter. Numbers are decimal.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/Crypto.h"

inline constexpr const char* kBlockIndexName = "BLOCKSUMS";

// One file's blocks.
struct TFileBlocks {
  std::int64_t Size = 0;
  std::int64_t BlockSize = 0;
  std::vector<TSha256Digest> Blocks;

  // Where block Block starts in the file, and how many bytes it holds.
  std::int64_t BlockStart(std::size_t Block) const { return std::int64_t(Block) * BlockSize; }
  std::int64_t BlockLength(std::size_t Block) const;
};

class TBlockIndex {
public:
  // A larger index is refused, as is a file of more blocks.
  static constexpr std::size_t MaxSize = std::size_t{4} << 20;
  static constexpr std::size_t MaxBlocks = std::size_t{1} << 20;
  static constexpr std::int64_t DefaultBlockSize = std::int64_t{1} << 20;
  // A block size is a power of two from 4 KiB to 64 MiB: smaller blocks
  // make a large index for little gain, larger ones make a bad block costly
  // to fetch again.
  static constexpr std::int64_t MinBlockSize = std::int64_t{4} << 10;
  static constexpr std::int64_t MaxBlockSize = std::int64_t{64} << 20;
  static bool IsBlockSize(std::int64_t BlockSize);

  // The index in Text. It is refused, with the reason in Why, when it is too
  // large, its first line is not "BLOCKSUMS 1", a line does not parse, a
  // block size is not a power of two within the bounds above, the number of
  // digests does not match the size, a file has too many blocks, a name is
  // not a plain file name, or a name comes twice.
  static std::optional<TBlockIndex> Parse(std::string_view Text, std::string& Why);

  // The blocks listed for Name, or none.
  const TFileBlocks* Find(const std::string& Name) const;
  std::size_t Count() const { return files_.size(); }

  // The index's text for Files, as Parse reads it.
  static std::string Write(const std::map<std::string, TFileBlocks, std::less<>>& Files);

private:
  std::map<std::string, TFileBlocks, std::less<>> files_;
};
