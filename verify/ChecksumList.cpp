// Reading SHA256SUMS: its lines parsed, and a list refused whole when any line is wrong.
#include "verify/ChecksumList.h"

#include "verify/FileNames.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digest of a line's leading hex digits; false when they are not
// exactly 64 hexadecimal digits followed by a blank.
bool ParseDigest(std::string_view line, TSha256Digest& digest) {
  const size_t digits = line.find(' ');
  if (digits != digest.size() * 2) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(line[2 * i]);
    const int low = HexValue(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

std::optional<TChecksumList> TChecksumList::Parse(std::string_view Text, std::string& Why) {
  if (Text.size() > MaxSize) {
    Why = "the checksum list is larger than " + std::to_string(MaxSize) + " bytes";
    return std::nullopt;
  }
  TChecksumList list;
  size_t number = 0;
  while (!Text.empty()) {
    const size_t end = Text.find('\n');
    std::string_view line = Text.substr(0, end);
    Text = end == std::string_view::npos ? std::string_view{} : Text.substr(end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string where = "line " + std::to_string(number) + " of the checksum list";
    TSha256Digest digest{};
    if (!ParseDigest(line, digest)) {
      Why = where + " does not start with 64 hexadecimal digits and a blank";
      return std::nullopt;
    }
    // The mark before the name: a blank (text mode) or "*" (binary mode).
    if (line.size() < 67 || (line[65] != ' ' && line[65] != '*')) {
      Why = where + " does not parse";
      return std::nullopt;
    }
    const std::string name(line.substr(66));
    if (!IsPlainFileName(name)) {
      Why = where + " names no plain file: " + QuotedName(name);
      return std::nullopt;
    }
    if (!list.digests_.emplace(name, digest).second) {
      Why = where + " names " + QuotedName(name) + " a second time";
      return std::nullopt;
    }
  }
  return list;
}

const TSha256Digest* TChecksumList::Find(const std::string& Name) const {
  const auto found = digests_.find(Name);
  return found == digests_.end() ? nullptr : &found->second;
}
