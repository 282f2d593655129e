// Sharing modes of the files this process holds open (internal to the
// platform layer), and the error number of a failed file operation.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/win/Types.h"

namespace win::detail {

enum FileAccess : unsigned { kAccessRead = 1, kAccessWrite = 2 };

// Registers an open of the file behind `fd` with the access it wants and the
// access it lets others have. Returns 0 and the key to release, or
// ERROR_SHARING_VIOLATION when an open of the same file excludes it.
DWORD AcquireShare(int fd, unsigned access, unsigned shareAllowed, std::uint64_t& key);
// The same for a file whose status the caller has read already.
DWORD AcquireShare(const struct stat& file, unsigned access, unsigned shareAllowed,
                   std::uint64_t& key);
void ReleaseShare(std::uint64_t key);
// True while a stream of this process holds the file open. None of the
// sharing modes lets others delete the file, so a delete then fails.
bool IsHeldOpen(std::uint64_t device, std::uint64_t inode);

// The error number for a failed operation on `nativePath`: a missing file
// whose folder is missing too is "path not found".
DWORD FileError(int errnoValue, const std::string& nativePath);

}  // namespace win::detail
