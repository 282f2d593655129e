// The text of one listing as it arrives, bounded by its limit.
#include "ftp/FtpListingBuffer.h"

#include <algorithm>
#include <cstring>

void TFtpListingBuffer::Clear() {
  size_ = 0;
  bytes_.clear();
  bytes_.shrink_to_fit();
}

std::span<char> TFtpListingBuffer::Space() {
  if (Overflowed()) return {};
  // One byte beyond the limit is enough to tell an overflow.
  const std::size_t want = std::min(BlockSize, limit_ + 1 - size_);
  if (bytes_.size() < size_ + want) {
    const std::size_t grown = std::max(size_ + want, std::min(bytes_.size() * 2, limit_ + 1));
    bytes_.resize(grown);
  }
  return {bytes_.data() + size_, want};
}

void TFtpListingBuffer::Commit(std::size_t Received) { size_ += Received; }

std::string_view TFtpListingBuffer::Text() const {
  const std::string_view all(bytes_.data(), size_);
  return all.substr(0, all.find('\0'));
}
