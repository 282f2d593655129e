// Reading files of the local folder for their checks.
#include "verify/LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/win/Files.h"

namespace {

constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// A regular file opened for reading, closed at the end of its scope. Any
// other kind (a FIFO, a device) is never opened for a check: opening or
// reading one could wait for ever.
class RegularFile {
public:
  explicit RegularFile(const std::string& Name) {
    const int fd = ::open(win::NativePath(Name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      fd_ = fd;
      return;
    }
    if (fd >= 0) ::close(fd);
  }
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int Descriptor() const { return fd_; }

private:
  int fd_ = -1;
};

// Up to Count bytes at Offset; the count read (0 at the end), or -1.
ssize_t ReadAt(int File, char* Into, std::size_t Count, off_t Offset) {
  for (;;) {
    const ssize_t got = ::pread(File, Into, Count, Offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// All Count bytes at Offset; false when they cannot be written.
bool WriteAt(int File, const char* From, std::size_t Count, off_t Offset) {
  while (Count > 0) {
    const ssize_t wrote = ::pwrite(File, From, Count, Offset);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    From += wrote;
    Count -= static_cast<std::size_t>(wrote);
    Offset += wrote;
  }
  return true;
}

}  // namespace

bool HashOpenFile(int File, std::int64_t Count, TSha256& Sha, const std::atomic<bool>* Stop, int CopyTo,
                  TBlockJudge* Judge) {
  if (File < 0) return false;
  const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  off_t offset = 0;
  for (std::int64_t left = Count; left != 0;) {
    if (Stop && *Stop) return false;
    const std::size_t want =
        left < 0 ? kReadBlock : static_cast<std::size_t>(std::min<std::int64_t>(left, kReadBlock));
    const ssize_t got = ReadAt(File, block.get(), want, offset);
    if (got < 0) return false;
    if (got == 0) return left < 0;  // the whole file, or fewer bytes than asked
    Sha.Update(block.get(), static_cast<std::size_t>(got));
    if (Judge) Judge->Update(block.get(), static_cast<std::size_t>(got));
    if (CopyTo >= 0 && !WriteAt(CopyTo, block.get(), static_cast<std::size_t>(got), offset)) return false;
    offset += got;
    if (left > 0) left -= got;
  }
  return true;
}

bool HashLocalFile(const std::string& Name, std::int64_t Count, TSha256& Sha, const std::atomic<bool>* Stop,
                   TBlockJudge* Judge) {
  const RegularFile file(Name);
  return HashOpenFile(file.Descriptor(), Count, Sha, Stop, -1, Judge);
}

std::optional<TSha256Digest> LocalFileDigest(const std::string& Name) {
  TSha256 sha;
  if (!HashLocalFile(Name, -1, sha)) return std::nullopt;
  return sha.Final();
}

std::optional<std::string> ReadSmallLocalFile(const std::string& Name, std::size_t Limit) {
  const RegularFile file(Name);
  if (file.Descriptor() < 0) return std::nullopt;
  std::string content;
  // One byte past the limit tells a file that is too large.
  content.resize(Limit + 1);
  std::size_t size = 0;
  for (;;) {
    const ssize_t got = ReadAt(file.Descriptor(), content.data() + size, content.size() - size,
                               static_cast<off_t>(size));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size > Limit) return std::nullopt;
  }
  content.resize(size);
  return content;
}
