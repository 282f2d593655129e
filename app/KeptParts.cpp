// The records of parts kept across runs, and their judgement.
#include "app/KeptParts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "ftp/FtpClient.h"
#include "verify/LocalFiles.h"
#include "verify/ProductState.h"

namespace {

namespace fs = std::filesystem;

// The first line of a record, and of nothing else.
constexpr const char* kRecordMark = "kvn7setup part 1";
constexpr std::size_t kMaxRecordSize = 4096;

bool IsPlainFile(const std::string& Name, struct stat& Info) {
  return ::lstat(Name.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

}  // namespace

TKeptParts::TKeptParts(const std::string& Product) : stateFolder_(ProductStateFolder(Product)) {}

std::string TKeptParts::PartOf(const std::string& LocalName) { return LocalName + TCustomFtpClient::PartialSuffix; }

std::string TKeptParts::RecordOf(const std::string& LocalName) const {
  return stateFolder_ + "/parts/" + LocalName;
}

std::optional<TPartRecord> TKeptParts::Read(const std::string& LocalName) const {
  const auto text = ReadSmallLocalFile(RecordOf(LocalName), kMaxRecordSize);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string mark, remote, size, digest;
  if (!std::getline(lines, mark) || mark != kRecordMark || !std::getline(lines, remote) ||
      !std::getline(lines, size) || !std::getline(lines, digest) || remote.rfind("remote ", 0) != 0 ||
      size.rfind("size ", 0) != 0 || digest.rfind("listed ", 0) != 0 || !std::getline(lines, mark) ||
      mark != "end")
    return std::nullopt;
  TPartRecord record;
  record.RemoteName = remote.substr(7);
  record.ListedDigest = digest.substr(7);
  try {
    std::size_t used = 0;
    record.WholeSize = std::stoll(size.substr(5), &used);
    if (used != size.size() - 5 || record.WholeSize < -1) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return record;
}

bool TKeptParts::Write(const std::string& LocalName, const TPartRecord& Record) const {
  // A name with a line break could not be read back: such a file is not
  // recorded, and its part is dropped by the next run. The record need not
  // be flushed: one that a power cut takes back drops its part, and no
  // record is ever misleading.
  if (Record.RemoteName.find('\n') != std::string::npos) return false;
  return WriteStateFile(RecordOf(LocalName), std::string(kRecordMark) + "\nremote " + Record.RemoteName +
                                                 "\nsize " + std::to_string(Record.WholeSize) + "\nlisted " +
                                                 Record.ListedDigest + "\nend\n",
                        false);
}

std::optional<TKeptParts::TResumable> TKeptParts::Resumable(const std::string& LocalName,
                                                           const std::string& RemoteName,
                                                           const std::string& ListedDigest) const {
  struct stat info {};
  const auto record = Read(LocalName);
  if (record && record->RemoteName == RemoteName && record->ListedDigest == ListedDigest &&
      IsPlainFile(PartOf(LocalName), info) && info.st_size > 0 &&
      (record->WholeSize < 0 || info.st_size <= record->WholeSize))
    return TResumable{info.st_size, record->WholeSize};
  Drop(LocalName);
  return std::nullopt;
}

// Only a plain file is removed under the part's name; a link of that name
// is removed itself, never followed.
void TKeptParts::Drop(const std::string& LocalName) const {
  struct stat info {};
  const std::string part = PartOf(LocalName);
  if (::lstat(part.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
    ::unlink(part.c_str());
  ::unlink(RecordOf(LocalName).c_str());
  // Folders left empty go, so that a run that kept nothing leaves nothing.
  ::rmdir((stateFolder_ + "/parts").c_str());
  ::rmdir(stateFolder_.c_str());
  ::rmdir(fs::path(stateFolder_).parent_path().c_str());
}

void TKeptParts::RemoveStale(const std::function<bool(std::chrono::system_clock::time_point)>& Stale) const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(".", error)) {
    const std::string name = entry.path().filename().string();
    const std::size_t at = name.rfind(TCustomFtpClient::PartialSuffix);
    if (at == std::string::npos || at == 0) continue;
    // "a.bin.part", or "a.bin.part3" where the first name was taken.
    const std::string tail = name.substr(at + std::string(TCustomFtpClient::PartialSuffix).size());
    if (tail.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (IsPlainFile(name, info) && Stale(std::chrono::system_clock::from_time_t(info.st_mtime))) ::unlink(name.c_str());
  }
  for (const auto& entry : fs::directory_iterator(stateFolder_ + "/parts", error)) {
    const std::string local = entry.path().filename().string();
    struct stat info {};
    if (!IsPlainFile(PartOf(local), info)) ::unlink(entry.path().c_str());
  }
}
