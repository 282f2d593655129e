#pragma once
// A file's entry in the block index as a vendor's publish step writes it:
// the SHA-256 of each block of BlockSize bytes, the last one shorter.
// Header-only, for the verify and app tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "verify/BlockIndex.h"
#include "verify/Crypto.h"

namespace verifytest {

inline TSha256Digest Sha256Of(std::string_view Bytes) {
  TSha256 sha;
  sha.Update(Bytes.data(), Bytes.size());
  return sha.Final();
}

inline TFileBlocks BlocksOf(std::string_view Bytes, std::int64_t BlockSize) {
  TFileBlocks blocks;
  blocks.Size = std::int64_t(Bytes.size());
  blocks.BlockSize = BlockSize;
  for (std::size_t at = 0; at < Bytes.size(); at += std::size_t(BlockSize))
    blocks.Blocks.push_back(Sha256Of(Bytes.substr(at, std::size_t(BlockSize))));
  return blocks;
}

}  // namespace verifytest
