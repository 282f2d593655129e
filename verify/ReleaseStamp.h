#pragma once
// What a release's signature says of it in its trusted comment, as minisign
// writes it by default: "timestamp:<seconds since 1970>", then tab-separated
// fields such as "file:SHA256SUMS" and "hashed". A vendor who signs several
// products with one key adds "product:<code>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TReleaseStamp {
  std::int64_t SignedAt = 0;  // seconds since 1970, UTC
  std::string Product;        // "" when the comment names none
};

// The stamp of a trusted comment; nothing, with the reason in Why, when its
// first field is not a valid timestamp or it names the time or the product
// twice.
std::optional<TReleaseStamp> ParseReleaseStamp(std::string_view TrustedComment, std::string& Why);

// The UTC date of a signing time, "2026-06-02".
std::string SigningDate(std::int64_t SignedAt);
