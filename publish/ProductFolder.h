#pragma once
// The product folder as the vendor publishes it: the files a run fetches,
// each hashed whole and block by block in one streaming read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "verify/BlockIndex.h"
#include "verify/Crypto.h"

struct TProductFile {
  std::string Name;
  TSha256Digest Whole{};
  TFileBlocks Blocks;
};

// The names of Folder's files, sorted: every entry but the lists the
// publish writes (SHA256SUMS, its signature, BLOCKSUMS) and their staged
// copies. Nothing, with the reason in Why, when the folder cannot be read,
// an entry is not a regular file or its name is not a plain file name, or
// the folder has no Setup.exe.
std::optional<std::vector<std::string>> ProductFileNames(const std::filesystem::path& Folder, std::string& Why);

// The digests of the file Name of Folder in blocks of BlockSize; nothing,
// with the reason in Why, when it cannot be read.
std::optional<TProductFile> DigestProductFile(const std::filesystem::path& Folder, const std::string& Name,
                                              std::int64_t BlockSize, std::string& Why);
