// The pair each product trusts, one file per product.
#include "verify/TrustedPair.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "verify/ChecksumList.h"
#include "verify/LocalFiles.h"
#include "verify/ProductState.h"
#include "verify/ReleaseStamp.h"

namespace {

// "kvn7setup trusted pair 1", then each part as "<name> <length>\n" and its
// bytes.
constexpr std::string_view kPairMark = "kvn7setup trusted pair 1\n";
constexpr std::size_t kMaxPairFileSize = TChecksumList::MaxSize + kMaxSignatureFileSize + 128;

std::string PairFile(const std::string& ProductCode) { return ProductStateFolder(ProductCode) + "/trusted"; }

// Takes "<Name> <length>\n<bytes>" off the front of Text.
std::optional<std::string> TakePart(std::string_view& Text, std::string_view Name) {
  if (Text.substr(0, Name.size() + 1) != std::string(Name) + " ") return std::nullopt;
  Text.remove_prefix(Name.size() + 1);
  const std::size_t end = Text.find('\n');
  std::size_t length = 0;
  if (end == std::string_view::npos ||
      std::from_chars(Text.data(), Text.data() + end, length).ptr != Text.data() + end)
    return std::nullopt;
  Text.remove_prefix(end + 1);
  if (length > Text.size()) return std::nullopt;
  std::string part(Text.substr(0, length));
  Text.remove_prefix(length);
  return part;
}

}  // namespace

std::optional<TTrustedPair> TTrustedPair::Read(const std::string& ProductCode) {
  const auto text = ReadSmallLocalFile(PairFile(ProductCode), kMaxPairFileSize);
  if (!text || text->rfind(kPairMark, 0) != 0) return std::nullopt;
  std::string_view rest(*text);
  rest.remove_prefix(kPairMark.size());
  auto signature = TakePart(rest, "signature");
  auto list = signature ? TakePart(rest, "list") : std::nullopt;
  if (!list || !rest.empty()) return std::nullopt;
  return TTrustedPair{std::move(*signature), std::move(*list)};
}

bool TTrustedPair::Write(const std::string& ProductCode) const {
  return WriteStateFile(PairFile(ProductCode), std::string(kPairMark) + "signature " +
                                                   std::to_string(Signature.size()) + "\n" + Signature + "list " +
                                                   std::to_string(List.size()) + "\n" + List,
                        true);
}

// A pair that names a product goes to that product, when it keeps no pair
// yet, whichever product's run finds it; one that names no product goes to
// the run's product, only while no product keeps a pair of its own, since
// after that the folder's copies are only copies.
void TTrustedPair::TakeOverFolderPair(const TMinisignKey& Key, const std::string& ProductCode) {
  const auto list = ReadSmallLocalFile(kChecksumListName, TChecksumList::MaxSize);
  const auto signatureText = ReadSmallLocalFile(kChecksumSignatureName, kMaxSignatureFileSize);
  if (!list || !signatureText) return;
  const auto signature = ParseMinisignSignature(*signatureText);
  if (!signature || VerifyMinisign(Key, *signature, *list)) return;
  std::string why;
  const auto stamp = ParseReleaseStamp(signature->TrustedComment, why);
  if (!stamp) return;
  const std::string& owner = stamp->Product.empty() ? ProductCode : stamp->Product;
  if (ReadSmallLocalFile(PairFile(owner), kMaxPairFileSize)) return;
  if (stamp->Product.empty()) {
    std::error_code error;
    const auto states = std::filesystem::path(ProductStateFolder(owner)).parent_path();
    for (const auto& product : std::filesystem::directory_iterator(states, error))
      if (std::filesystem::exists(product.path() / "trusted", error)) return;
  }
  TTrustedPair{*signatureText, *list}.Write(owner);
}
