// Text files with run-time input/output error numbers.
#include "platform/win/TextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/FileSharing.h"
#include "platform/win/Files.h"

namespace win {

using namespace detail;

namespace {

// Run-time numbering: a full disk is 101 for text files.
int TextError(int errnoValue, const std::string& path) {
  // Disk full is reported as the text-file number 101 instead of a system number. All other errno
  // values are translated by FileError for this path.
  if (errnoValue == ENOSPC || errnoValue == EDQUOT) return IO_ERROR_DISK_FULL;
  return static_cast<int>(FileError(errnoValue, path));
}

}  // namespace

// An error from closing is not reported when the object is destroyed.
TextFile::~TextFile() { Close(); }

// The name is stored in its native form. Any open file is closed first, and its close error is
// dropped.
void TextFile::Assign(std::string_view path) {
  Close();
  path_ = NativePath(path);
  assigned_ = true;
}

int TextFile::Open(const char* mode, bool forOutput) {
  // Reopening an assigned file closes the previous stream first, so one TextFile holds at most one
  // descriptor.
  if (!assigned_) return IO_ERROR_NOT_ASSIGNED;
  Close();
  const bool append = mode[0] == 'a';
  int flags = O_CLOEXEC | (forOutput ? O_WRONLY : O_RDONLY);
  // Only Rewrite may create the file. O_TRUNC is not used, because emptying waits until the share
  // is granted.
  if (forOutput && !append) flags |= O_CREAT;
  const int fd = ::open(path_.c_str(), flags, 0666);
  if (fd < 0) return TextError(errno, path_);
  // Writers keep others from writing meanwhile; readers let everyone in.
  const unsigned access = forOutput ? kAccessWrite : kAccessRead;
  // A writer lets others read only. A reader lets others read and write.
  const unsigned allowed = forOutput ? kAccessRead : kAccessRead | kAccessWrite;
  if (const DWORD error = AcquireShare(fd, access, allowed, shareKey_)) {
    ::close(fd);
    return static_cast<int>(error);
  }
  // Emptied only now, so a refused open destroys nothing.
  if ((forOutput && !append && ::ftruncate(fd, 0) != 0) ||
      (append && ::lseek(fd, 0, SEEK_END) < 0)) {
    const int error = TextError(errno, path_);
    ReleaseShare(shareKey_);
    ::close(fd);
    return error;
  }
  // fdopen with "w" does not truncate. The file was already emptied by ftruncate, or moved to its
  // end for Append.
  file_ = ::fdopen(fd, forOutput ? "w" : "r");
  if (!file_) {
    const int error = TextError(errno, path_);
    ReleaseShare(shareKey_);
    ::close(fd);
    return error;
  }
  // Write and Readln rely on this flag to refuse the wrong direction with 105 or 104.
  output_ = forOutput;
  return 0;
}

int TextFile::Rewrite() { return Open("w", true); }

int TextFile::Append() { return Open("a", true); }

int TextFile::Reset() { return Open("r", false); }

int TextFile::Write(std::string_view text) {
  if (!file_) return IO_ERROR_NOT_OPEN;
  if (!output_) return IO_ERROR_NOT_OPEN_FOR_OUTPUT;
  // Empty text writes nothing and succeeds.
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    return TextError(errno, path_);
  return 0;
}

int TextFile::Writeln(std::string_view text) {
  if (const int error = Write(text)) return error;
  return Write("\r\n");
}

// Returns 100 only when not a single character could be read. A final line without a line feed is
// still returned with 0. Lines ending in either LF or CRLF lose their break.
int TextFile::Readln(std::string& line) {
  line.clear();
  if (!file_) return IO_ERROR_NOT_OPEN;
  if (output_) return IO_ERROR_NOT_OPEN_FOR_INPUT;
  int c = std::fgetc(file_);
  if (c == EOF) return std::ferror(file_) ? TextError(errno, path_) : IO_ERROR_READ_BEYOND_EOF;
  for (; c != EOF && c != '\n'; c = std::fgetc(file_)) line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return 0;
}

// Peeks at one character and pushes it back. A closed file, or one open for output, counts as at
// its end.
bool TextFile::Eof() {
  if (!file_ || output_) return true;
  const int c = std::fgetc(file_);
  if (c == EOF) return true;
  std::ungetc(c, file_);
  return false;
}

int TextFile::Flush() {
  if (!file_) return IO_ERROR_NOT_OPEN;
  if (output_ && std::fflush(file_) != 0) return TextError(errno, path_);
  return 0;
}

// Closing an unopened file reports 102 or 103. fclose also closes the descriptor. The name stays
// assigned, so the file can be opened again.
int TextFile::Close() {
  if (!file_) return assigned_ ? IO_ERROR_NOT_OPEN : IO_ERROR_NOT_ASSIGNED;
  const int error = (std::fclose(file_) != 0) ? TextError(errno, path_) : 0;
  file_ = nullptr;
  ReleaseShare(shareKey_);
  return error;
}

}  // namespace win
