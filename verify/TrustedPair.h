#pragma once
// The pair a product trusts: the checksum list and its signature from the
// product's last verified run, kept in the product's state folder as one
// file ("trusted"), so that the two are always replaced together and a
// crash leaves the earlier pair or the new one. Its signing time is the
// floor below which no release of the product is taken again.
//
// Earlier versions kept one pair for the whole local folder, as
// SHA256SUMS and SHA256SUMS.minisig. When it verifies with the key, the
// first run of any product gives it to the product it names, unless that
// product keeps a pair already; a pair that names no product goes to the
// run's own product, while no product keeps a pair of its own.

#include <optional>
#include <string>

#include "verify/Minisign.h"

struct TTrustedPair {
  std::string Signature;  // the text of the signature file
  std::string List;       // the checksum list it signs

  // The pair kept for ProductCode, if any (as written; not verified).
  static std::optional<TTrustedPair> Read(const std::string& ProductCode);
  // Keeps this pair for ProductCode; false when it could not be written.
  bool Write(const std::string& ProductCode) const;
  // The local folder's pair of earlier versions becomes the pair of the
  // product it names (ProductCode when it names none), as above.
  static void TakeOverFolderPair(const TMinisignKey& Key, const std::string& ProductCode);
};
