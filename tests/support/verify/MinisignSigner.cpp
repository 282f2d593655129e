// A minisign key pair for the test run, and the signatures it makes.
#include "tests/support/verify/MinisignSigner.h"

#include <chrono>
#include <stdexcept>

#include "tests/support/ChildProcess.h"

namespace verifytest {

namespace {

void RunMinisign(const std::vector<std::string>& args) {
  kvn7test::ChildProcess minisign;
  kvn7test::ChildProcess::Options options;
  // Standard input is empty, so a prompt would read end of file instead of waiting.
  options.input = "";  // never a password prompt
  options.mergeStderr = true;
  if (!minisign.Start("minisign", args, options)) throw std::runtime_error("minisign: " + minisign.Error());
  // Any result other than 0 from the 20-second wait throws, quoting minisign's merged output.
  if (minisign.Wait(std::chrono::seconds(20)) != 0)
    throw std::runtime_error("minisign failed: " + minisign.Output());
}

}  // namespace

MinisignSigner::MinisignSigner() {
  // -W makes the pair without a password; -p and -s put both key files in this signer's folder.
  RunMinisign({"-G", "-W", "-p", PublicKeyFile(), "-s", SecretKeyFile()});
  const std::string pub = folder_.Read("key.pub");
  // The .pub file's first line is its untrusted comment; skipping past the first newline and
  // cutting at the next one leaves the base64 key line.
  const size_t start = pub.find('\n') + 1;
  keyLine_ = pub.substr(start, pub.find('\n', start) - start);
}

std::string MinisignSigner::Sign(const std::string& content, bool legacy, const std::string& trustedComment) const {
  const std::string file = folder_.Write("signed", content);
  // Each call rewrites the same "signed" and "signed.minisig" files in the folder, so the
  // signature is read back right after minisign writes it.
  std::vector<std::string> args = {"-S", "-s", SecretKeyFile(), "-m", file, "-x", folder_.File("signed.minisig")};
  if (!trustedComment.empty()) args.insert(args.end(), {"-t", trustedComment});
  if (legacy) args.push_back("-l");
  RunMinisign(args);
  return folder_.Read("signed.minisig");
}

const MinisignSigner& VendorKey() {
  // A function-local static makes each key pair once per run, on first use; VendorKey and OtherKey
  // hold two distinct pairs.
  static const MinisignSigner key;
  return key;
}

const MinisignSigner& OtherKey() {
  static const MinisignSigner key;
  return key;
}

}  // namespace verifytest
