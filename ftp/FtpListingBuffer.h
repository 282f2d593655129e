#pragma once
// The text of one listing as it arrives over the data connection. It grows
// as needed up to a limit; a listing beyond the limit is marked overflowed
// rather than cut short, so that no partial list is ever taken for a whole.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

class TFtpListingBuffer {
public:
  static constexpr std::size_t DefaultLimit = std::size_t{64} << 20;  // 64 MiB
  // One receive takes at most this many bytes.
  static constexpr std::size_t BlockSize = 32769;

  explicit TFtpListingBuffer(std::size_t Limit = DefaultLimit) : limit_(Limit) {}

  void Clear();
  // Room for the next receive; empty once the listing overflowed.
  std::span<char> Space();
  // Counts Received bytes written into Space().
  void Commit(std::size_t Received);

  std::size_t Size() const { return size_; }
  bool Overflowed() const { return size_ > limit_; }
  std::size_t Limit() const { return limit_; }
  // The listing up to its first zero byte.
  std::string_view Text() const;

private:
  std::size_t limit_;
  std::vector<char> bytes_;  // its size is the capacity
  std::size_t size_ = 0;
};
