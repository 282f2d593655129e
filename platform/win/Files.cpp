// Path mapping and file helpers.
#include "platform/win/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win/FileSharing.h"
#include "platform/win/Kernel.h"

namespace win {

using detail::FileError;

namespace {

// A lone "/" is kept. For example, "/a//" becomes "/a".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool StatPath(std::string_view path, struct stat& info) {
  const std::string native = NativePath(path);
  // An empty path fails without a system call.
  return !native.empty() && ::stat(native.c_str(), &info) == 0;
}

// Sets the last error from errno for `native` and returns FALSE.
BOOL Fail(const std::string& native) {
  // errno must still hold the failing call's value, so call this right after it.
  SetLastError(FileError(errno, native));
  return FALSE;
}

}  // namespace

std::string DriveRoot() {
  // An unset or empty variable is skipped.
  for (const char* name : {"KVN7_ROOT", "HOME"}) {
    const char* value = std::getenv(name);
    if (value && *value) return WithoutTrailingSlashes(value);
  }
  return "/";
}

std::string NativePath(std::string_view path) {
  std::string result(path);
  // Backslashes are turned into slashes before the drive check, so "C:\x" and "C:/x" map alike.
  for (char& c : result)
    if (c == '\\') c = '/';
  const bool hasDrive = result.size() >= 2 && std::isalpha(static_cast<unsigned char>(result[0])) &&
                        result[1] == ':';
  if (!hasDrive) return result;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(result[0])));
  std::string base = DriveRoot();
  // With a root of "/home/u", "D:\x" gives "/home/u/drive-d/x". With a root of "/", the prefix is
  // dropped, so the base is "/drive-d", not "//drive-d".
  if (letter != 'c') base = (base == "/" ? "" : base) + "/drive-" + letter;
  std::string rest = result.substr(2);
  if (rest.empty()) return base;
  // Dropping a "/" base avoids a doubled slash, so "C:/x" with a root of "/" gives "/x".
  std::string native = base == "/" ? "" : base;
  // A drive path without a slash, such as "C:x", is also placed under the root, giving "<root>/x".
  if (rest[0] != '/') native += '/';
  native += rest;
  return native;
}

bool FileExists(std::string_view path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a file counts as a file.
  return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat info {};
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool ForceDirectories(std::string_view path) {
  // Trailing slashes are removed so the last part created is not an empty name.
  const std::string native = WithoutTrailingSlashes(NativePath(path));
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // Make each missing folder from the top down.
  for (std::size_t end = native.find('/', 1);; end = native.find('/', end + 1)) {
    const std::string part = native.substr(0, end);
    // EEXIST is accepted even when the existing entry is a file; the check below catches that
    // case.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      SetLastError(FileError(errno, part));
      return false;
    }
    if (end == std::string::npos) break;
  }
  if (!DirectoryExists(native)) {
    SetLastError(ERROR_ALREADY_EXISTS);  // a file stands where the folder should be
    return false;
  }
  return true;
}

std::optional<FileTime> FileModificationTime(std::string_view path) {
  struct stat info {};
  if (!StatPath(path, info)) return std::nullopt;
  const auto since = std::chrono::seconds(info.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(since));
}

bool SetFileModificationTime(std::string_view path, FileTime time) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Flooring keeps the nanoseconds in [0, 1e9) for times before the epoch: -1.5 s becomes -2 s
  // plus 500000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds.count());
  times[1].tv_nsec = static_cast<long>((since - seconds).count());
  const std::string native = NativePath(path);
  // Flags 0 means a symbolic link is followed and its target's time is set.
  if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return Fail(native);
  return true;
}

DWORD GetFileAttributesA(LPCSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string native = NativePath(path);
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) {
    Fail(native);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // access checks the real user's write permission; the result is either normal or read-only and
  // nothing else.
  return ::access(native.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  // A null path becomes an empty one, so mkdir fails and the failure is reported through the last
  // error.
  const std::string native = NativePath(path ? path : "");
  if (::mkdir(native.c_str(), 0777) != 0) return Fail(native);
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  const std::string native = NativePath(path ? path : "");
  if (::rmdir(native.c_str()) != 0) return Fail(native);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
  const std::string native = NativePath(path ? path : "");
  struct stat info {};
  // lstat is used so that a link to a directory is not treated as a directory; unlink removes the
  // link.
  if (::lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A file held open by a stream is not deleted: it is still being written.
  if (!S_ISLNK(info.st_mode) && detail::IsHeldOpen(info.st_dev, info.st_ino)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::unlink(native.c_str()) != 0) return Fail(native);
  return TRUE;
}

namespace {

// The data of the file at `path` (a symbolic link is not followed) reaches
// the disk.
bool FlushFileData(const std::string& path) {
  // Read-only access is enough for fdatasync, and O_NOFOLLOW makes a link fail instead of flushing
  // its target.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fdatasync(fd) == 0;
  // close may change errno, so the flush error is saved and put back for Fail to report.
  const int error = errno;
  ::close(fd);
  errno = error;
  return flushed;
}

// The folder that holds `path` reaches the disk: a rename into it is kept.
bool FlushFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return flushed;
}

}  // namespace

BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  const std::string from = NativePath(existing ? existing : "");
  const std::string to = NativePath(newName ? newName : "");
  struct stat info {};
  // lstat makes even a dangling link count as existing.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::lstat(to.c_str(), &info) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // The data is flushed before the rename, so the new name never names a file whose data has not
  // reached the disk.
  if ((flags & MOVEFILE_WRITE_THROUGH) && !FlushFileData(from)) return Fail(from);
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(from);
  // A failure here returns FALSE even though the rename has already happened.
  if ((flags & MOVEFILE_WRITE_THROUGH) && !FlushFolderOf(to)) return Fail(to);
  return TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  const std::string native = NativePath(path ? path : "");
  if (native.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::chdir(native.c_str()) != 0) {
    // Trailing slashes are removed so FileError checks the parent of the last part, not the last
    // part itself.
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : FileError(errno, WithoutTrailingSlashes(native)));
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  // With a null buffer and size 0, getcwd allocates the buffer, which is freed below.
  char* current = ::getcwd(nullptr, 0);
  if (!current) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  const std::size_t length = std::strlen(current);
  // For "/home/u" (7 characters), a size of 7 returns 8 and copies nothing; a size of 8 copies it
  // and returns 7.
  if (!buffer || length + 1 > size) {
    std::free(current);
    return static_cast<DWORD>(length + 1);
  }
  std::memcpy(buffer, current, length + 1);
  std::free(current);
  return static_cast<DWORD>(length);
}

}  // namespace win
