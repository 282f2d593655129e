// A binary file stream that reports failures as platform error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace win {

// Open modes: one access mode or fmCreate, or-ed with one sharing mode.
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareCompat = 0x0000;
constexpr unsigned fmShareExclusive = 0x0010;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyRead = 0x0030;
constexpr unsigned fmShareDenyNone = 0x0040;
// Creates the file or empties an existing one, opened for reading and writing.
constexpr unsigned fmCreate = 0xFF00;
// Creates a new file, opened for reading and writing; fails with 183 when
// the name exists, even as a symbolic link, which is never followed.
constexpr unsigned fmCreateNew = 0xFE00;

enum class SeekOrigin { Begin, Current, End };

// Sharing modes are kept between the streams of this process: opening a file
// that another stream opened with a mode that excludes the wanted access
// fails with 32 (sharing violation).
class FileStream {
 public:
  FileStream() = default;
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens (Windows or native path); 0 or the error number. Closes an open
  // file first.
  DWORD Open(std::string_view path, unsigned mode);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Writes all `count` bytes at the position; 0 or the error number
  // (112 disk full, 5 not open for writing, ...).
  DWORD Write(const void* data, std::size_t count);
  // Reads up to `count` bytes; `got` is 0 at the end of the file.
  DWORD Read(void* data, std::size_t count, std::size_t& got);
  // Moves the position; 0 or the error number (131 negative position).
  DWORD Seek(std::int64_t offset, SeekOrigin origin);
  std::int64_t Position() const { return position_; }
  std::int64_t Size() const;
  // Sets the size (truncating or extending); the position stays, capped at
  // the new size.
  DWORD SetSize(std::int64_t size);

  // Writes the file's data through to the disk (fdatasync); 0 or the error
  // number.
  DWORD Flush();
  // On: once WriteBehindBytes more have been written, the system is asked
  // to start writing them to the disk without waiting, so that a Flush at
  // the end has little left to do.
  void SetWriteBehind(bool on) { writeBehind_ = on; }
  static constexpr std::int64_t WriteBehindBytes = std::int64_t{8} << 20;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;  // native
  int fd_ = -1;
  std::int64_t position_ = 0;
  unsigned mode_ = 0;
  std::uint64_t shareKey_ = 0;
  bool writeBehind_ = false;
  std::int64_t writtenBehindTo_ = 0;  // written back up to here, or asked to be
  void StartWriteBack();
};

}  // namespace win
