#pragma once
// Reading files of the local folder for their checks: a file's SHA-256,
// read once in large blocks, and the whole of a small file.

#include <cstddef>
#include <optional>
#include <string>

#include "app/Crypto.h"

// Nothing when the file cannot be read.
std::optional<TSha256Digest> LocalFileDigest(const std::string& Name);
// Nothing when the file cannot be read or is larger than Limit.
std::optional<std::string> ReadSmallLocalFile(const std::string& Name, std::size_t Limit);
