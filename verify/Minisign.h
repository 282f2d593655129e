#pragma once
// Public keys and detached signatures in the minisign format, so that the
// vendor signs with a standard tool. A key is the base64 of "Ed", an 8-byte
// key id and the Ed25519 key. A signature file has four lines: an untrusted
// comment, the base64 of algorithm, key id and signature, the trusted
// comment, and the base64 of the global signature, which covers the
// signature and the trusted comment. Algorithm "ED" signs the BLAKE2b-512
// hash of the file, "Ed" (legacy) the file itself.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verify/Crypto.h"

using TMinisignKeyId = std::array<std::uint8_t, 8>;

struct TMinisignKey {
  TMinisignKeyId KeyId{};
  TEd25519Key Key{};
};

struct TMinisignSignature {
  bool Prehashed = false;  // "ED": the BLAKE2b-512 hash of the file is signed
  TMinisignKeyId KeyId{};
  TEd25519Signature Signature{};
  std::string TrustedComment;
  TEd25519Signature GlobalSignature{};
};

// A signature file larger than this is not one.
inline constexpr std::size_t kMaxSignatureFileSize = 8192;

// The key of a base64 line; nothing when it is not a minisign key.
std::optional<TMinisignKey> ParseMinisignKeyLine(std::string_view Line);
// The key of a public key file: comment lines, then the key line.
std::optional<TMinisignKey> ParseMinisignKeyFile(std::string_view Text);
// The signature of a signature file; nothing when it is not one.
std::optional<TMinisignSignature> ParseMinisignSignature(std::string_view Text);

// Nothing when Signature comes from Key and its trusted comment is intact:
// this needs no message, so the comment can be read before the list comes.
std::optional<std::string> VerifyTrustedComment(const TMinisignKey& Key, const TMinisignSignature& Signature);
// Nothing when Signature is Key's signature of Message with an intact
// trusted comment; otherwise what is wrong, in words.
std::optional<std::string> VerifyMinisign(const TMinisignKey& Key, const TMinisignSignature& Signature,
                                          std::string_view Message);
