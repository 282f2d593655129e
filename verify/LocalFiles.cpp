// Reading files of the local folder for their checks.
#include "verify/LocalFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/win/FileStream.h"

namespace {

constexpr std::size_t kReadBlock = std::size_t{1} << 20;

}  // namespace

bool HashLocalFile(const std::string& Name, std::int64_t Count, TSha256& Sha, const std::atomic<bool>* Stop) {
  win::FileStream file;
  if (file.Open(Name, win::fmOpenRead | win::fmShareDenyNone) != 0) return false;
  const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  for (std::int64_t left = Count; left != 0;) {
    if (Stop && *Stop) return false;
    const std::size_t want = left < 0 ? kReadBlock : static_cast<std::size_t>(std::min<std::int64_t>(left, kReadBlock));
    std::size_t got = 0;
    if (file.Read(block.get(), want, got) != 0) return false;
    if (got == 0) return left < 0;  // the whole file, or fewer bytes than asked
    Sha.Update(block.get(), got);
    if (left > 0) left -= static_cast<std::int64_t>(got);
  }
  return true;
}

std::optional<TSha256Digest> LocalFileDigest(const std::string& Name) {
  TSha256 sha;
  if (!HashLocalFile(Name, -1, sha)) return std::nullopt;
  return sha.Final();
}

std::optional<TSha256Digest> OpenFileDigest(int File) {
  const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  TSha256 sha;
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(File, block.get(), kReadBlock, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return sha.Final();
    sha.Update(block.get(), static_cast<std::size_t>(got));
    offset += got;
  }
}

std::optional<std::string> ReadSmallLocalFile(const std::string& Name, std::size_t Limit) {
  win::FileStream file;
  if (file.Open(Name, win::fmOpenRead | win::fmShareDenyNone) != 0) return std::nullopt;
  std::string content;
  // One byte past the limit tells a file that is too large.
  content.resize(Limit + 1);
  std::size_t size = 0;
  for (;;) {
    std::size_t got = 0;
    if (file.Read(content.data() + size, content.size() - size, got) != 0) return std::nullopt;
    if (got == 0) break;
    size += got;
    if (size > Limit) return std::nullopt;
  }
  content.resize(size);
  return content;
}
