#pragma once
// A check that a retrieve runs on the file it receives: it sees every block
// as it is written, without a second read of the file, and decides once
// the transfer is complete whether the file may take its name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TFtpFileCheck {
public:
  virtual ~TFtpFileCheck() = default;
  // The retrieve goes on from a part an earlier attempt kept: the first
  // Count bytes of FileName come before the first block. Said once, before
  // any block and before the verdict, only for a resumed file.
  virtual void KeptPart(const std::string& FileName, std::int64_t Count) = 0;
  // Where the next block is received: TFtpListingBuffer::BlockSize bytes
  // that the check leaves alone until BlockWritten. Asked again after a
  // receive that brought nothing, it gives the same place.
  virtual char* NextBlock() = 0;
  // The block at NextBlock() holds Count bytes and has been written.
  virtual void BlockWritten(std::size_t Count) = 0;
  // The whole file has arrived: nothing to keep it, else why it is not kept.
  virtual std::optional<std::string> Verdict() = 0;
};
