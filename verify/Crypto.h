#pragma once
// The few cryptographic operations verified installs need, all done by
// OpenSSL 3: SHA-256, BLAKE2b-512, Ed25519 signature checks and base64.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using TSha256Digest = std::array<std::uint8_t, 32>;
using TEd25519Key = std::array<std::uint8_t, 32>;
using TEd25519Signature = std::array<std::uint8_t, 64>;

// A SHA-256 computed piece by piece.
class TSha256 {
public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  void Update(const void* Data, std::size_t Count);
  // The digest of everything so far; the hash then starts anew.
  TSha256Digest Final();

private:
  struct evp_md_ctx_st* context_;
};

std::array<std::uint8_t, 64> Blake2b512(std::string_view Data);

// True when Signature is Key's Ed25519 signature of Message.
bool Ed25519Verify(const TEd25519Key& Key, std::string_view Message, const TEd25519Signature& Signature);

// The bytes of standard base64 text (padding as written); nothing when the
// text is not base64.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view Text);

// Lower-case hexadecimal.
std::string HexText(std::span<const std::uint8_t> Bytes);
