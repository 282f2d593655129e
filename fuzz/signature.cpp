// A minisign signature file as a server sends SHA256SUMS.minisig: parsed,
// its trusted comment read for the signing time and the product, and
// checked against a key and a list taken from the input too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/Check.h"
#include "verify/Minisign.h"
#include "verify/ReleaseStamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto signature = ParseMinisignSignature(text);
  if (!signature) return 0;
  FUZZ_CHECK(size <= kMaxSignatureFileSize);
  // The trusted comment is part of one line of the file.
  FUZZ_CHECK(signature->TrustedComment.size() < size);
  FUZZ_CHECK(signature->TrustedComment.find('\n') == std::string::npos);
  FUZZ_CHECK(text.find(signature->TrustedComment) != std::string_view::npos);

  std::string why;
  const auto stamp = ParseReleaseStamp(signature->TrustedComment, why);
  FUZZ_CHECK(stamp.has_value() == why.empty());
  if (stamp) {
    FUZZ_CHECK(stamp->SignedAt >= 0);
    FUZZ_CHECK(stamp->Product.find('\t') == std::string::npos);
    FUZZ_CHECK(signature->TrustedComment.starts_with("timestamp:"));
    FUZZ_CHECK(!SigningDate(stamp->SignedAt).empty());
  }

  // A key that never signed it: every check fails, and says why.
  TMinisignKey key;
  key.KeyId = signature->KeyId;
  key.Key[0] = 1;
  FUZZ_CHECK(VerifyMinisign(key, *signature, text).has_value());
  FUZZ_CHECK(VerifyTrustedComment(key, *signature).has_value());
  return 0;
}
