// A minisign key pair made with Debian's minisign for this test run, without
// a password, and the signatures it makes.
#pragma once

#include <string>

#include "tests/support/TempFolder.h"

namespace verifytest {

class MinisignSigner {
public:
  // Makes the key pair; throws std::runtime_error when minisign fails.
  MinisignSigner();

  // The public key's base64 line, and its .pub file.
  const std::string& PublicKeyLine() const { return keyLine_; }
  std::string PublicKeyFile() const { return folder_.File("key.pub"); }
  // The secret key's file, for a tool that signs with it.
  std::string SecretKeyFile() const { return folder_.File("key.sec"); }

  // The text of a signature file for `content`: prehashed ("ED"), or the
  // legacy form ("Ed") that signs the content itself. Without a trusted
  // comment, minisign writes its own: the time now, the file, "hashed".
  std::string Sign(const std::string& content, bool legacy = false, const std::string& trustedComment = "") const;

private:
  kvn7test::TempFolder folder_{"kvn7minisign"};
  std::string keyLine_;
};

// The key pairs of this test run: the vendor's, and another one.
const MinisignSigner& VendorKey();
const MinisignSigner& OtherKey();

}  // namespace verifytest
