// KVN7_RETRIES read and checked, and the growing pause before each retry.

#include "app/DownloadRetries.h"

#include <algorithm>
#include <cstdlib>

#include "platform/vcl/Exceptions.h"

namespace {

constexpr unsigned kFirstPauseMs = 1000;
constexpr unsigned kLongestPauseMs = 30000;

}  // namespace

int ParseDownloadRetries(const std::string& Text) {
  if (Text.empty()) return kDefaultRetries;
  // At most three digits, so atoi cannot overflow; a sign, blank or other character fails here and
  // becomes -1, which the range check below refuses.
  const bool digits = Text.size() <= 3 && Text.find_first_not_of("0123456789") == std::string::npos;
  const int value = digits ? std::atoi(Text.c_str()) : -1;
  if (value < 0 || value > kMaxRetries)
    throw vcl::Exception("KVN7_RETRIES must be a whole number from 0 to " + std::to_string(kMaxRetries) +
                         ", not \"" + Text + "\"");
  return value;
}

int DownloadRetries() {
  const char* value = std::getenv("KVN7_RETRIES");
  return ParseDownloadRetries(value ? value : "");
}

unsigned RetryPauseMs(int Retry) {
  const int doublings = std::clamp(Retry - 1, 0, 5);  // 32 s already passes the cap
  // Retry 3 gives 1000 << 2 = 4000 ms; Retry 6 and above gives 32000, cut to 30000; Retry 0 or
  // below pauses 1000 ms.
  return std::min(kFirstPauseMs << doublings, kLongestPauseMs);
}
