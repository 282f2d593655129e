// Reading the signing time and the product from a signature's trusted comment.
#include "verify/ReleaseStamp.h"

#include <charconv>
#include <ctime>

namespace {

constexpr std::string_view kTimestamp = "timestamp:";
constexpr std::string_view kProduct = "product:";

// The next tab-separated field of Text, which loses it.
std::string_view NextField(std::string_view& Text) {
  const size_t end = Text.find('\t');
  const std::string_view field = Text.substr(0, end);
  Text = end == std::string_view::npos ? std::string_view{} : Text.substr(end + 1);
  return field;
}

// Seconds written as decimal digits only, as minisign writes them.
std::optional<std::int64_t> Seconds(std::string_view digits) {
  std::int64_t value = 0;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TReleaseStamp> ParseReleaseStamp(std::string_view TrustedComment, std::string& Why) {
  std::string_view rest = TrustedComment;
  const std::string_view first = NextField(rest);
  const auto time = first.starts_with(kTimestamp) ? Seconds(first.substr(kTimestamp.size())) : std::nullopt;
  if (!time) {
    Why = "its trusted comment does not start with the signing time (timestamp:<seconds>)";
    return std::nullopt;
  }
  TReleaseStamp stamp{*time, ""};
  bool productSeen = false;
  while (!rest.empty()) {
    const std::string_view field = NextField(rest);
    // A second time or product could be read either way: neither is taken.
    if (field.starts_with(kTimestamp) || (field.starts_with(kProduct) && productSeen)) {
      Why = "its trusted comment names the " + std::string(field.starts_with(kTimestamp) ? "time" : "product") +
            " twice";
      return std::nullopt;
    }
    if (field.starts_with(kProduct)) {
      productSeen = true;
      stamp.Product = field.substr(kProduct.size());
    }
  }
  if (productSeen && stamp.Product.empty()) {
    Why = "its trusted comment names an empty product";
    return std::nullopt;
  }
  return stamp;
}

std::string SigningDate(std::int64_t SignedAt) {
  const std::time_t time = static_cast<std::time_t>(SignedAt);
  std::tm utc{};
  char text[32] = "?";
  if (::gmtime_r(&time, &utc)) std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}
