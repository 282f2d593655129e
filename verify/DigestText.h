#pragma once
// A SHA-256 digest as the lists write it: 64 hexadecimal digits.

#include <optional>
#include <string_view>

#include "verify/Crypto.h"

// The digest written in Text as exactly 64 hexadecimal digits (of either
// case); nothing when Text is anything else.
std::optional<TSha256Digest> Sha256FromHex(std::string_view Text);
