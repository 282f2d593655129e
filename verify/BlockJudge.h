#pragma once
// Judges the bytes of a file's blocks against the signed block index,
// wherever they come from: fed the bytes of one block after another from a
// block's start, it says of each block, as soon as it is whole, whether it
// matches its line. One judge serves one run of consecutive blocks: the
// whole file as it arrives over one connection, a part kept earlier, or a
// segment of the file from any server.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "verify/BlockIndex.h"
#include "verify/Crypto.h"

class TBlockJudge {
public:
  // Blocks must outlive the judge. The first bytes fed are those of block
  // FirstBlock.
  explicit TBlockJudge(const TFileBlocks& Blocks, std::size_t FirstBlock = 0);

  // Count more bytes. False once a block has not matched, or bytes come
  // past the file's listed size; nothing more is taken then.
  bool Update(const char* Data, std::size_t Count);
  // The block that did not match, if one did.
  std::optional<std::size_t> BadBlock() const { return bad_; }
  // Where, in the file, the blocks found right so far end.
  std::int64_t GoodEnd() const { return std::min(blocks_.Size, blocks_.BlockStart(next_)); }

private:
  const TFileBlocks& blocks_;
  std::size_t next_;             // the block being filled
  std::int64_t filled_ = 0;      // its bytes so far
  std::optional<std::size_t> bad_;
  TSha256 sha_;
};
