// Reading SHA256SUMS: its lines parsed, and a list refused whole when any line is wrong.
#include "verify/ChecksumList.h"

#include "verify/DigestText.h"
#include "verify/FileNames.h"
#include "verify/TextLines.h"

namespace {

// The digest of a line's leading hex digits; nothing when they are not
// exactly 64 hexadecimal digits followed by a blank.
std::optional<TSha256Digest> LeadingDigest(std::string_view line) {
  const size_t digits = line.find(' ');
  if (digits == std::string_view::npos) return std::nullopt;
  return Sha256FromHex(line.substr(0, digits));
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
    const std::string_view line = TakeLine(Text);
    ++number;
    const std::string where = "line " + std::to_string(number) + " of the checksum list";
    const auto digest = LeadingDigest(line);
    if (!digest) {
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
    if (!list.digests_.emplace(name, *digest).second) {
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
