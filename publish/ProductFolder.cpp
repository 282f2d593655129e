// The product folder's files and their digests, for a publish.
#include "publish/ProductFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "publish/StagedFiles.h"
#include "verify/BlockDigests.h"
#include "verify/ChecksumList.h"
#include "verify/FileNames.h"

namespace fs = std::filesystem;

namespace {

// Chunks of this size are read whatever BlockSize is; each chunk goes to TBlockDigests with the
// length actually read.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// The three lists this publish writes, left out of the listing so a second publish does not hash
// the previous one's output.
bool IsList(const std::string& Name) {
  return Name == kChecksumListName || Name == kChecksumSignatureName || Name == kBlockIndexName;
}

// A file descriptor closed at the end of its scope.
struct TOpenFile {
  // Negative when open failed; only a descriptor that was opened is closed.
  int Fd;
  ~TOpenFile() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

// The error code stops the loop at the first failure, reported after it. Staged names are skipped
// before any check; a list name is skipped only as a regular file, so a directory with that name
// is refused below as not a regular file.
std::optional<std::vector<std::string>> ProductFileNames(const fs::path& Folder, std::string& Why) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator entry(Folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (TStagedFiles::IsStagedName(name)) continue;
    // A list is replaced, unless something else stands in its place.
    if (IsList(name) && entry->is_regular_file()) continue;
    if (!IsPlainFileName(name)) {
      Why = "the product folder holds a name that is not a plain file name: " + QuotedName(name);
      return std::nullopt;
    }
    // A link to a regular file is served as the file.
    if (!entry->is_regular_file()) {
      Why = QuotedName(name) + " is not a regular file; a product folder holds files only";
      return std::nullopt;
    }
    names.push_back(name);
  }
  if (error) {
    Why = "cannot read " + Folder.string() + ": " + error.message();
    return std::nullopt;
  }
  // Sorting gives a stable order for the lists and is required by the binary_search that follows.
  std::sort(names.begin(), names.end());
  if (!std::binary_search(names.begin(), names.end(), std::string(kInstallerRemoteName))) {
    Why = Folder.string() + " has no " + kInstallerRemoteName + ", the product's installer";
    return std::nullopt;
  }
  return names;
}

std::optional<TProductFile> DigestProductFile(const fs::path& Folder, const std::string& Name,
                                              std::int64_t BlockSize, std::string& Why) {
  const fs::path path = Folder / Name;
  // Not waiting on a FIFO put there meanwhile: only a regular file is read.
  const TOpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat info {};
  // fstat checks the descriptor actually read, not the path, which could be replaced between a
  // check and the open; S_ISREG refuses a FIFO, device or directory. Only a failed open adds
  // errno's text to the reason.
  if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Why = "cannot read " + path.string() + (file.Fd < 0 ? std::string(": ") + std::strerror(errno) : "");
    return std::nullopt;
  }
  TBlockDigests digests(BlockSize);
  // The buffer is left uninitialized; only the first got bytes of each read are used.
  const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  for (;;) {
    // Interrupted reads are retried, a short read is fed and reading continues, and 0 means end of
    // file.
    const ssize_t got = ::read(file.Fd, block.get(), kReadBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Why = "cannot read " + path.string() + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    digests.Update(block.get(), static_cast<std::size_t>(got));
  }
  // Both the block list and the whole-file digest come from the same single pass, so they describe
  // the same bytes even if the file changes later.
  TProductFile product{Name, {}, digests.Finish()};
  product.Whole = digests.Whole();
  return product;
}
