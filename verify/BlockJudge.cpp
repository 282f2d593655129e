// Judging a file's blocks against the signed block index.
#include "verify/BlockJudge.h"

#include <algorithm>

TBlockJudge::TBlockJudge(const TFileBlocks& Blocks, std::size_t FirstBlock) : blocks_(Blocks), next_(FirstBlock) {}

bool TBlockJudge::Update(const char* Data, std::size_t Count) {
  while (Count > 0 && !bad_) {
    if (next_ >= blocks_.Blocks.size()) {
      bad_ = next_;  // more bytes than the index gives the file
      break;
    }
    const std::int64_t length = blocks_.BlockLength(next_);
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(length - filled_, std::int64_t(Count)));
    sha_.Update(Data, take);
    Data += take;
    Count -= take;
    filled_ += std::int64_t(take);
    if (filled_ < length) break;
    if (sha_.Final() != blocks_.Blocks[next_]) {
      bad_ = next_;
      break;
    }
    ++next_;
    filled_ = 0;
  }
  return !bad_;
}
