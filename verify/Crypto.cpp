// SHA-256, BLAKE2b-512, Ed25519 checks and base64, through OpenSSL 3.
#include "verify/Crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace {

// A failure of OpenSSL itself (not of the data it was given).
[[noreturn]] void CryptoFailed(const char* what) { throw std::runtime_error(std::string("OpenSSL: ") + what); }

// Returns a context already set up for md; when setup fails, the context is freed here, because no
// caller ever receives it, and an OpenSSL failure is thrown.
EVP_MD_CTX* NewDigest(const EVP_MD* md) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context, md, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    CryptoFailed("digest init");
  }
  return context;
}

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// When NewDigest throws, no object exists and the destructor never runs, so NewDigest alone frees
// its context.
TSha256::TSha256() : context_(NewDigest(EVP_sha256())) {}

TSha256::~TSha256() { EVP_MD_CTX_free(context_); }

void TSha256::Update(const void* Data, std::size_t Count) {
  if (EVP_DigestUpdate(context_, Data, Count) != 1) CryptoFailed("SHA-256 update");
}

TSha256Digest TSha256::Final() {
  TSha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
    CryptoFailed("SHA-256 final");
  // The context is set up again for SHA-256 so that the next Update begins a new hash instead of
  // failing on a finished context.
  if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) CryptoFailed("digest init");
  return digest;
}

std::array<std::uint8_t, 64> Blake2b512(std::string_view Data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  // One call hashes all of Data; a length other than 64 counts as a failure of OpenSSL, not of the
  // data.
  if (EVP_Digest(Data.data(), Data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != digest.size())
    CryptoFailed("BLAKE2b-512");
  return digest;
}

bool Ed25519Verify(const TEd25519Key& Key, std::string_view Message, const TEd25519Signature& Signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Key.data(), Key.size()), EVP_PKEY_free);
  if (!key) return false;  // not a point of the curve
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context) throw std::bad_alloc();
  // No digest is named: Ed25519 hashes internally, and OpenSSL takes it only as the one-shot
  // EVP_DigestVerify over the whole message.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    CryptoFailed("Ed25519 init");
  // Anything but 1, a mismatch or an error alike, reads as a signature that does not verify.
  return EVP_DigestVerify(context.get(), Signature.data(), Signature.size(),
                          reinterpret_cast<const unsigned char*>(Message.data()), Message.size()) == 1;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view Text) {
  // EVP_DecodeBlock accepts blanks and counts padding as zero bytes: the
  // text is checked here first, and the padding taken off its result.
  if (Text.empty() || Text.size() % 4 != 0) return std::nullopt;
  // Only trailing '=' count as padding; an '=' anywhere else fails the letter check below.
  const std::size_t padding = Text.ends_with("==") ? 2 : Text.ends_with('=') ? 1 : 0;
  for (std::size_t i = 0; i < Text.size() - padding; ++i)
    if (!IsBase64Letter(Text[i])) return std::nullopt;
  // Four characters make three bytes, padding included: 8 characters ending in "==" give 6 bytes
  // here, trimmed to 4 below.
  std::vector<std::uint8_t> bytes(Text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(Text.data()),
                                     static_cast<int>(Text.size()));
  // A length other than the full 3 bytes per 4 characters means OpenSSL read the text differently
  // from the check above.
  if (length < 0 || static_cast<std::size_t>(length) != bytes.size()) return std::nullopt;
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::string HexText(std::span<const std::uint8_t> Bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(Bytes.size() * 2);
  for (const std::uint8_t b : Bytes) {
    // High nibble first: the byte 0xA5 gives "a5".
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}
