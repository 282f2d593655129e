// The advisory lock on a folder that keeps a second copy from working in it.

#include "platform/win/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/win/Files.h"

namespace win {

bool TFolderLock::Acquire(std::string_view folder) {
  Release();
  // Close-on-exec: a program started meanwhile (the installer) must not
  // keep the lock after this process has ended.
  const int fd = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void TFolderLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace win
