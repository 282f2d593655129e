// Lists staged under names of their own, and renamed into place together.
#include "publish/StagedFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr std::string_view kStagedEnd = ".publishing";

// Flushes the file or folder at Path to the disk; false when it cannot be.
bool Flush(const std::filesystem::path& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

}  // namespace

std::string TStagedFiles::StagedName(const std::string& Name) { return "." + Name + std::string(kStagedEnd); }

bool TStagedFiles::IsStagedName(const std::string& Name) {
  return Name.starts_with('.') && Name.ends_with(kStagedEnd);
}

TStagedFiles::~TStagedFiles() {
  // unlink, not remove: a folder of that name is not one of ours.
  for (const std::string& name : names_) ::unlink((Path(name)).c_str());
}

std::filesystem::path TStagedFiles::Stage(const std::string& Name) {
  // A name staged twice is listed once, so it is renamed once and keeps its first place in the
  // commit order.
  if (std::find(names_.begin(), names_.end(), Name) == names_.end()) names_.push_back(Name);
  return Path(Name);
}

bool TStagedFiles::Write(const std::string& Name, std::string_view Content, std::string& Why) {
  const std::filesystem::path path = Stage(Name);
  const auto failed = [&]() {
    Why = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed();
  // write may take fewer bytes than asked, so the loop goes on from where it stopped and retries a
  // write cut short by a signal.
  while (!Content.empty()) {
    const ssize_t wrote = ::write(fd, Content.data(), Content.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of zero bytes sets no errno, so ENOSPC is reported; the error is saved across
      // close so that failed() reports the write's reason.
      const int error = wrote < 0 ? errno : ENOSPC;
      ::close(fd);
      errno = error;
      return failed();
    }
    Content.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // close can report a write error late; `|| failed()` turns that into false with its reason.
  return ::close(fd) == 0 || failed();
}

bool TStagedFiles::Commit(std::string& Why) {
  // A name leaves names_ only once renamed, so on a failure the rest stay listed and the
  // destructor unlinks them.
  while (!names_.empty()) {
    const std::string& name = names_.front();
    const std::filesystem::path staged = Path(name);
    std::error_code error;
    // Flushing before the rename keeps the real name from pointing at content not yet on disk.
    if (!Flush(staged)) {
      Why = "cannot write " + staged.string() + ": " + std::strerror(errno);
      return false;
    }
    std::filesystem::rename(staged, folder_ / name, error);
    if (error) {
      Why = "cannot write " + (folder_ / name).string() + ": " + error.message();
      return false;
    }
    names_.erase(names_.begin());
  }
  // The folder is flushed so that the renames themselves last.
  if (!Flush(folder_)) {
    Why = "cannot flush " + folder_.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
