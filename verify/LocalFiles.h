#pragma once
// Reading files of the local folder for their checks: a file's SHA-256,
// read once in large blocks, and the whole of a small file. Only regular
// files are read; any other kind counts as one that cannot be read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "verify/BlockJudge.h"
#include "verify/Crypto.h"

// Nothing when the file cannot be read.
std::optional<TSha256Digest> LocalFileDigest(const std::string& Name);
// Adds the first Count bytes of the file (every byte when Count is -1) to
// Sha, and with Judge judges them against the block index too; false when
// they cannot be read or Stop is set meanwhile.
bool HashLocalFile(const std::string& Name, std::int64_t Count, TSha256& Sha,
                   const std::atomic<bool>* Stop = nullptr, TBlockJudge* Judge = nullptr);
// The same for a file held open, read through its descriptor from its first
// byte, so that what is hashed is that file whatever its name means
// meanwhile. With CopyTo, each block read is written there too, at the same
// offset; false when that fails.
bool HashOpenFile(int File, std::int64_t Count, TSha256& Sha, const std::atomic<bool>* Stop = nullptr,
                  int CopyTo = -1, TBlockJudge* Judge = nullptr);
// Nothing when the file cannot be read or is larger than Limit.
std::optional<std::string> ReadSmallLocalFile(const std::string& Name, std::size_t Limit);
