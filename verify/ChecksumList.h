#pragma once
// The product folder's checksum list, SHA256SUMS, as sha256sum writes it:
// one line per file, 64 hexadecimal digits, a blank, a blank or "*", and
// the file's name. The list is taken whole or not at all.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "verify/Crypto.h"

inline constexpr const char* kChecksumListName = "SHA256SUMS";
inline constexpr const char* kChecksumSignatureName = "SHA256SUMS.minisig";

class TChecksumList {
public:
  // A larger list is refused.
  static constexpr std::size_t MaxSize = std::size_t{1} << 20;

  // The list in Text. It is refused, with the reason in Why, when it is too
  // large, a line does not parse, a digest has the wrong length, a name is
  // not a plain file name, or a name comes twice.
  static std::optional<TChecksumList> Parse(std::string_view Text, std::string& Why);

  // The digest listed for Name, or none.
  const TSha256Digest* Find(const std::string& Name) const;
  std::size_t Count() const { return digests_.size(); }

private:
  std::map<std::string, TSha256Digest, std::less<>> digests_;
};
