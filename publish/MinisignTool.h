#pragma once
// Debian's minisign, run to sign a file. It asks for the secret key's
// password on the user's terminal (a key made with -W has none): it shares
// the program's standard input and output, and Ctrl-C at its prompt ends
// minisign, not this program, which then cleans up.

#include <string>

// Signs File with the secret key SecretKey into Signature, with
// TrustedComment. False, with the reason in Why, when minisign cannot be
// started or fails.
bool MinisignSign(const std::string& SecretKey, const std::string& File, const std::string& Signature,
                  const std::string& TrustedComment, std::string& Why);
