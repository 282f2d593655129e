// The sharing modes of the files this process holds open.
#include "platform/win/FileSharing.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/win/SystemErrors.h"

namespace win::detail {
namespace {

// One registered open: the file's identity (device and inode), the access it holds, and the access
// it lets other opens have, both as sets of kAccessRead and kAccessWrite bits.
struct Share {
  dev_t device;
  ino_t inode;
  unsigned access;
  unsigned shareAllowed;
};

struct ShareTable {
  std::mutex mutex;
  // Keyed by a counter rather than by file, so the same file can be registered by several opens at
  // once.
  std::map<std::uint64_t, Share> opens;
  // Pre-incremented before use, so the first key handed out is 1.
  std::uint64_t lastKey = 0;
};

ShareTable& Shares() {
  // Never deleted, so a stream closed by a destructor that runs at exit still finds the mutex and
  // map alive.
  static ShareTable& table = *new ShareTable;  // outlives every file
  return table;
}

}  // namespace

DWORD AcquireShare(int fd, unsigned access, unsigned shareAllowed, std::uint64_t& key) {
  struct stat info {};
  // The file is identified by its status, so a failed fstat is reported with its errno mapped.
  if (::fstat(fd, &info) != 0) return ErrorFromErrno(errno);
  return AcquireShare(info, access, shareAllowed, key);
}

DWORD AcquireShare(const struct stat& info, unsigned access, unsigned shareAllowed,
                   std::uint64_t& key) {
  ShareTable& table = Shares();
  std::lock_guard lock(table.mutex);
  for (const auto& [other, open] : table.opens) {
    if (open.device != info.st_dev || open.inode != info.st_ino) continue;
    // Both directions must agree. Say an open holds read and allows only read (deny write), and a
    // new open wants write: 2 & ~1 = 2, so it is refused. The new open must also allow what every
    // earlier open holds.
    if ((access & ~open.shareAllowed) || (open.access & ~shareAllowed))
      return ERROR_SHARING_VIOLATION;
  }
  // The key is issued under the same lock as the check, so two racing opens cannot both pass the
  // check and then conflict.
  key = ++table.lastKey;
  table.opens[key] = Share{info.st_dev, info.st_ino, access, shareAllowed};
  return ERROR_SUCCESS;
}

void ReleaseShare(std::uint64_t key) {
  ShareTable& table = Shares();
  std::lock_guard lock(table.mutex);
  // Erasing a key that is not in the map does nothing.
  table.opens.erase(key);
}

bool IsHeldOpen(std::uint64_t device, std::uint64_t inode) {
  ShareTable& table = Shares();
  std::lock_guard lock(table.mutex);
  for (const auto& [key, open] : table.opens)
    if (open.device == device && open.inode == inode) return true;
  return false;
}

DWORD FileError(int errnoValue, const std::string& nativePath) {
  // Only "no such entry" is refined; every other errno maps directly.
  if (errnoValue != ENOENT) return ErrorFromErrno(errnoValue);
  const auto slash = nativePath.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat info {};
  const std::string folder = nativePath.substr(0, slash);
  // For "/a/b/c", the folder is "/a/b". If it is a directory, the file alone is missing; if it is
  // missing or is a file, the path is missing. A path like "/x" (slash at 0) or one with no slash
  // was settled above as file not found.
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                       : ERROR_PATH_NOT_FOUND;
}

}  // namespace win::detail
