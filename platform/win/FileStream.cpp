// A binary file stream that reports failures as platform error numbers.
#include "platform/win/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/FileSharing.h"
#include "platform/win/Files.h"

namespace win {

using namespace detail;

namespace {

// What the other opens of the file may do, by sharing mode. The
// compatibility mode shares nothing, like the exclusive one.
unsigned SharedAccess(unsigned mode) {
  // Only the sharing bits count. For fmOpenRead | fmShareDenyWrite (0x20), other opens may read
  // only; fmShareExclusive (0x10) and fmShareCompat (0) both fall to 0.
  switch (mode & 0x00F0) {
    case fmShareDenyWrite: return kAccessRead;
    case fmShareDenyRead: return kAccessWrite;
    case fmShareDenyNone: return kAccessRead | kAccessWrite;
    default: return 0;
  }
}

}  // namespace

// Closing also releases the share entry, so a destroyed stream no longer blocks other opens of the
// file.
FileStream::~FileStream() { Close(); }

DWORD FileStream::Open(std::string_view path, unsigned mode) {
  // The old file's share entry is released first, so reopening the same file does not conflict
  // with itself.
  Close();
  // Both create values fill the high byte, so the whole masked value is compared: 0xFF00 matches
  // only fmCreate, and 0xFE00 matches only fmCreateNew.
  const bool create = (mode & fmCreate) == fmCreate;
  const bool createNew = (mode & fmCreate) == fmCreateNew;
  const unsigned accessMode = create || createNew ? fmOpenReadWrite : (mode & 0x000F);
  // Access values 3 to 15 in the low nibble are rejected before anything is opened.
  if (accessMode > fmOpenReadWrite) return ERROR_INVALID_PARAMETER;
  const unsigned access = accessMode == fmOpenRead    ? kAccessRead
                          : accessMode == fmOpenWrite ? kAccessWrite
                                                      : kAccessRead | kAccessWrite;
  int flags = O_CLOEXEC | (accessMode == fmOpenRead    ? O_RDONLY
                           : accessMode == fmOpenWrite ? O_WRONLY
                                                       : O_RDWR);
  if (create) flags |= O_CREAT;
  if (createNew) flags |= O_CREAT | O_EXCL;

  const std::string native = NativePath(path);
  // The file is created with 0666, reduced by the process umask.
  const int fd = ::open(native.c_str(), flags, 0666);
  if (fd < 0) return FileError(errno, native);
  struct stat info {};
  // Opening a directory read-only succeeds, so directories are refused here with access denied.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const DWORD error = S_ISDIR(info.st_mode) ? ERROR_ACCESS_DENIED : FileError(errno, native);
    ::close(fd);
    return error;
  }
  std::uint64_t key = 0;
  if (const DWORD error = AcquireShare(info, access, SharedAccess(mode), key)) {
    ::close(fd);
    return error;
  }
  // Emptied only now, so a refused open destroys nothing.
  if (create && ::ftruncate(fd, 0) != 0) {
    const DWORD error = FileError(errno, native);
    ReleaseShare(key);
    ::close(fd);
    return error;
  }
  // The fields change only on success; after a failed open the stream stays in the closed state
  // that Close left.
  path_ = native;
  fd_ = fd;
  position_ = 0;
  writtenBehindTo_ = 0;
  mode_ = accessMode;
  shareKey_ = key;
  return ERROR_SUCCESS;
}

void FileStream::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  ReleaseShare(shareKey_);
  fd_ = -1;
  // writtenBehindTo_ is not reset here; Open resets it before the next file is used.
  position_ = 0;
}

DWORD FileStream::Write(const void* data, std::size_t count) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (mode_ == fmOpenRead) return ERROR_ACCESS_DENIED;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < count) {
    // pwrite at position_ ignores the descriptor's own offset, so Seek only has to move position_.
    const ssize_t wrote = ::pwrite(fd_, bytes + done, count - done, position_);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return FileError(errno, path_);
    }
    // A write that makes no progress would loop forever, so it is reported as disk full.
    if (wrote == 0) return ERROR_DISK_FULL;
    done += static_cast<std::size_t>(wrote);
    position_ += wrote;
  }
  if (writeBehind_) StartWriteBack();
  return ERROR_SUCCESS;
}

// Only a hint: where the system cannot start write-back early, Flush does
// all of it.
void FileStream::StartWriteBack() {
  // After a backward seek, the mark is moved back. With the mark at 10 MiB and the position at 2
  // MiB, the mark becomes 2 MiB, and the next hint comes after 8 MiB more.
  if (position_ < writtenBehindTo_) writtenBehindTo_ = position_;
  // Below the threshold, no call is made, so small writes cost no system call.
  if (position_ - writtenBehindTo_ < WriteBehindBytes) return;
  (void)::sync_file_range(fd_, writtenBehindTo_, position_ - writtenBehindTo_, SYNC_FILE_RANGE_WRITE);
  writtenBehindTo_ = position_;
}

DWORD FileStream::Flush() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // fdatasync skips metadata that is not needed to read the data back.
  if (::fdatasync(fd_) != 0) return FileError(errno, path_);
  return ERROR_SUCCESS;
}

DWORD FileStream::Read(void* data, std::size_t count, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (mode_ == fmOpenWrite) return ERROR_ACCESS_DENIED;
  ssize_t read;
  // A read cut short by a signal before any data arrived is retried.
  do read = ::pread(fd_, data, count, position_);
  while (read < 0 && errno == EINTR);
  if (read < 0) return FileError(errno, path_);
  // A short count is normal; 0 means the position is at or past the end.
  got = static_cast<std::size_t>(read);
  position_ += read;
  return ERROR_SUCCESS;
}

DWORD FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  std::int64_t base = 0;
  if (origin == SeekOrigin::Current) base = position_;
  if (origin == SeekOrigin::End) {
    // Size returns -1 with errno still set by the failed fstat.
    base = Size();
    if (base < 0) return FileError(errno, path_);
  }
  // A position past the end is allowed; a later write there leaves a gap that reads back as zeros.
  if (base + offset < 0) return ERROR_NEGATIVE_SEEK;
  position_ = base + offset;
  return ERROR_SUCCESS;
}

std::int64_t FileStream::Size() const {
  struct stat info {};
  // The size comes from the file itself, so it includes writes made through other descriptors.
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return info.st_size;
}

DWORD FileStream::SetSize(std::int64_t size) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (size < 0) return ERROR_NEGATIVE_SEEK;
  if (mode_ == fmOpenRead) return ERROR_ACCESS_DENIED;
  // Extending fills the new part with zeros.
  if (::ftruncate(fd_, size) != 0) return FileError(errno, path_);
  // For example, with the position at 100 and the size set to 40, the position becomes 40; growing
  // the file leaves the position unchanged.
  if (position_ > size) position_ = size;
  return ERROR_SUCCESS;
}

}  // namespace win
