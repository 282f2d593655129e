#pragma once
// The SHA-256 of each block of a file and of the whole file, from its bytes
// handed over in order in pieces of any size: what BLOCKSUMS and SHA256SUMS
// list for it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "verify/BlockIndex.h"
#include "verify/Crypto.h"

class TBlockDigests {
public:
  // BlockSize as the index allows it (TBlockIndex).
  explicit TBlockDigests(std::int64_t BlockSize) : blockSize_(BlockSize) {}

  // The next Count bytes of the file.
  void Update(const char* Data, std::size_t Count);
  // The file has ended: its size and the digests of its blocks (the last
  // one may be shorter; none for an empty file), as the index lists them.
  // Whole then gives the whole file's digest. Called once.
  TFileBlocks Finish();
  const TSha256Digest& Whole() const { return whole_; }

private:
  std::int64_t blockSize_;
  std::int64_t size_ = 0;
  std::int64_t inBlock_ = 0;  // bytes of the block under way
  TSha256 block_, file_;
  std::vector<TSha256Digest> blocks_;
  TSha256Digest whole_{};
};
