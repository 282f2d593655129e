// Reading a SHA-256 digest written in hexadecimal.
#include "verify/DigestText.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<TSha256Digest> Sha256FromHex(std::string_view Text) {
  TSha256Digest digest{};
  // Exactly 64 characters, two per byte; any other length is refused before a digit is read.
  if (Text.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(Text[2 * i]);
    const int low = HexValue(Text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte, high first: "a5" gives 10 << 4 | 5, which is 0xA5.
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}
