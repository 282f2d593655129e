// A file's block digests and its whole digest, in one pass over its bytes.
#include "verify/BlockDigests.h"

#include <algorithm>
#include <utility>

// Hashes every byte into the whole-file digest once, then cuts the same bytes at block boundaries,
// so one call may close several blocks or none.
void TBlockDigests::Update(const char* Data, std::size_t Count) {
  file_.Update(Data, Count);
  size_ += static_cast<std::int64_t>(Count);
  while (Count > 0) {
    // The smaller of what the current block still lacks and what is left; with block size 4096,
    // 4000 bytes in the block and Count 200, part is 96, and the other 104 bytes start the next
    // block.
    const std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(blockSize_ - inBlock_, Count));
    block_.Update(Data, part);
    inBlock_ += static_cast<std::int64_t>(part);
    Data += part;
    Count -= part;
    if (inBlock_ == blockSize_) {
      blocks_.push_back(block_.Final());
      inBlock_ = 0;
    }
  }
}

TFileBlocks TBlockDigests::Finish() {
  // A shorter last block gets its own digest; an empty file pushes none.
  if (inBlock_ > 0) blocks_.push_back(block_.Final());
  inBlock_ = 0;
  whole_ = file_.Final();
  return {size_, blockSize_, std::move(blocks_)};
}
