// The vendor's public key: built in, or named by KVN7_PUBLIC_KEY.
#include "verify/TrustedKey.h"

#include <cstdlib>
#include <string>

#include "platform/vcl/Exceptions.h"
#include "verify/LocalFiles.h"

#ifndef KVN7_BUILT_IN_KEY
#define KVN7_BUILT_IN_KEY ""
#endif

namespace {

// A .pub file is a comment and a key line; anything much larger is not one.
constexpr std::size_t kMaxKeyFileSize = 4096;

}  // namespace

std::optional<TMinisignKey> ResolveTrustedKey(std::string_view BuiltIn, const char* Environment) {
  if (!BuiltIn.empty()) {
    if (auto key = ParseMinisignKeyLine(BuiltIn)) return key;
    throw vcl::Exception("the public key built into this program is not a minisign public key");
  }
  if (!Environment || !*Environment) return std::nullopt;
  const std::string value = Environment;
  if (auto key = ParseMinisignKeyLine(value)) return key;
  const auto file = ReadSmallLocalFile(value, kMaxKeyFileSize);
  if (!file)
    throw vcl::Exception("KVN7_PUBLIC_KEY must be a minisign public key (its base64 line) or the path of "
                         "its .pub file, not \"" + value + "\"");
  if (auto key = ParseMinisignKeyFile(*file)) return key;
  throw vcl::Exception("the file named by KVN7_PUBLIC_KEY holds no minisign public key: \"" + value + "\"");
}

std::optional<TMinisignKey> TrustedKey() { return ResolveTrustedKey(KVN7_BUILT_IN_KEY, std::getenv("KVN7_PUBLIC_KEY")); }
