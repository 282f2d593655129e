#pragma once
// A check that a retrieve runs on the file it receives: it sees every block
// as it is written, without a second read of the file, and decides once
// the transfer is complete whether the file may take its name.

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Whether NextBlock (ForVerdict: Verdict) would answer without waiting,
  // for instance while the part kept earlier is still being read. When it
  // would not, Wake is called once it would, from any thread. A check that
  // never waits is always ready.
  virtual bool Ready(bool /*ForVerdict*/, std::function<void()> /*Wake*/) { return true; }
  // The whole file has arrived: nothing to keep it, else why it is not kept.
  virtual std::optional<std::string> Verdict() = 0;
  // What the check has found wrong before the file's end: why, and how many
  // of the file's first bytes it still vouches for, so that the next attempt
  // goes on from there. The retrieve asks before each block and ends at once
  // on a refusal; the Wake last given to Ready is called when one is found.
  // Such a refusal, or a verdict that is one, keeps the part for that next
  // attempt.
  struct TEarlyRefusal {
    std::string Why;
    std::int64_t GoodLength = 0;
  };
  virtual std::optional<TEarlyRefusal> EarlyRefusal() { return std::nullopt; }
};
