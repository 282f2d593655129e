// Minisign public keys and detached signatures: parsed and verified.
#include "verify/Minisign.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The text's lines without their line ends (LF or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A trailing line end adds no empty line: "a\nb\n" gives "a" and "b", while a last line without
  // one is still taken.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

template <size_t N>
void Take(const std::vector<std::uint8_t>& bytes, size_t offset, std::array<std::uint8_t, N>& into) {
  // Copies N bytes from offset; callers check the total size first, so the copy stays inside
  // bytes.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, into.begin());
}

std::string_view Bytes(const TEd25519Signature& s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

}  // namespace

std::optional<TMinisignKey> ParseMinisignKeyLine(std::string_view Line) {
  const auto bytes = Base64Decode(Line);
  // The 42 bytes are the two letters "Ed", an 8-byte key id at offset 2 and the 32-byte key at
  // offset 10.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  TMinisignKey key;
  Take(*bytes, 2, key.KeyId);
  Take(*bytes, 10, key.Key);
  return key;
}

std::optional<TMinisignKey> ParseMinisignKeyFile(std::string_view Text) {
  for (const std::string_view line : Lines(Text)) {
    // The first line that is neither blank nor an untrusted comment decides alone; when it fails
    // to parse, later lines are not tried.
    if (line.empty() || line.starts_with(kUntrustedPrefix)) continue;
    return ParseMinisignKeyLine(line);
  }
  return std::nullopt;
}

std::optional<TMinisignSignature> ParseMinisignSignature(std::string_view Text) {
  if (Text.size() > kMaxSignatureFileSize) return std::nullopt;
  const std::vector<std::string_view> lines = Lines(Text);
  // Exactly four lines; one final line end is allowed, but any further line, even a blank one,
  // refuses the file.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::nullopt;
  const auto signature = Base64Decode(lines[1]);
  const auto global = Base64Decode(lines[3]);
  // The 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature; the global
  // signature is 64 bytes alone.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) return std::nullopt;
  TMinisignSignature parsed;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::nullopt;
  parsed.Prehashed = algorithm == "ED";
  Take(*signature, 2, parsed.KeyId);
  Take(*signature, 10, parsed.Signature);
  // The comment is kept without its prefix, exactly as it was signed.
  parsed.TrustedComment = lines[2].substr(kTrustedPrefix.size());
  Take(*global, 0, parsed.GlobalSignature);
  return parsed;
}

std::optional<std::string> VerifyTrustedComment(const TMinisignKey& Key, const TMinisignSignature& Signature) {
  // The key id is compared first, so a signature from another key gets that reason rather than a
  // failed check.
  if (Signature.KeyId != Key.KeyId) return "it was signed with another key (key id " +
                                           HexText(Signature.KeyId) + ")";
  // The global signature covers the 64 signature bytes followed directly by the comment, with
  // nothing between them.
  const std::string signedComment = std::string(Bytes(Signature.Signature)) + Signature.TrustedComment;
  if (!Ed25519Verify(Key.Key, signedComment, Signature.GlobalSignature)) return "the trusted comment was altered";
  return std::nullopt;
}

std::optional<std::string> VerifyMinisign(const TMinisignKey& Key, const TMinisignSignature& Signature,
                                          std::string_view Message) {
  // The trusted comment is checked before the message, so an altered comment is reported even when
  // the file's own signature holds.
  if (auto wrong = VerifyTrustedComment(Key, Signature)) return wrong;
  bool good = false;
  if (Signature.Prehashed) {
    // For "ED", the Ed25519 signature covers the 64-byte BLAKE2b-512 hash of the message.
    const auto hash = Blake2b512(Message);
    good = Ed25519Verify(Key.Key, {reinterpret_cast<const char*>(hash.data()), hash.size()}, Signature.Signature);
  } else {
    good = Ed25519Verify(Key.Key, Message, Signature.Signature);
  }
  if (!good) return "the signature does not match";
  return std::nullopt;
}
