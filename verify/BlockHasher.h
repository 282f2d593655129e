#pragma once
// The SHA-256 of a file's blocks, computed on a thread of its own while the
// next blocks arrive, so that checking a large file costs little more time
// than receiving it. Blocks are received straight into the hasher's
// buffers, in turn, so none is copied. A file that goes on from a part
// kept earlier, or a local file checked whole, is read by the hashing
// thread too, so that no hash holds the caller's thread. With a block index,
// the same thread judges each of the file's blocks as it is hashed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "verify/BlockJudge.h"
#include "verify/Crypto.h"

class TBlockHasher {
public:
  explicit TBlockHasher(std::size_t BlockSize);
  ~TBlockHasher();
  TBlockHasher(const TBlockHasher&) = delete;
  TBlockHasher& operator=(const TBlockHasher&) = delete;

  // Before any block is filled: the first Count bytes of the local file
  // FileName (all of it when Count is -1) come first.
  void HashFileFirst(std::string FileName, std::int64_t Count);
  // The same for a file held open, read through its descriptor File, which
  // must stay open until Finish. With CopyTo (an open file, kept open as
  // long), every byte read is also written there, so that the copy holds
  // exactly what was hashed.
  void HashOpenFileFirst(int File, std::int64_t Count, int CopyTo = -1);
  // Before anything is hashed: every byte, from the file's first, is also
  // judged against Blocks, which must outlive the hasher.
  void JudgeBlocks(const TFileBlocks& Blocks);
  // The first block found not to match, if any, and where the blocks found
  // right so far end. A Wake given to Ready is called as soon as a block
  // does not match.
  std::optional<std::size_t> BadBlock();
  std::int64_t GoodEnd();
  // The buffer the next block goes into; waits while every buffer is still
  // being hashed.
  char* NextBlock();
  // That buffer now holds Count bytes of the file.
  void BlockFilled(std::size_t Count);
  // Whether NextBlock (ForVerdict: Finish) would not wait. When it would,
  // Wake is called from the hashing thread once it would not.
  bool Ready(bool ForVerdict, std::function<void()> Wake);
  // True once the file's first part and every block filled are hashed, so
  // that Finish does not wait.
  bool Hashed() { return Ready(true, nullptr); }
  // The digest of every block filled; waits until they are hashed. Nothing
  // when the file's first part could not be read.
  std::optional<TSha256Digest> Finish();

private:
  static constexpr std::size_t kBuffers = 32;
  // The hashing thread is woken for this many blocks at a time, not for
  // each one; the last ones wait for Finish.
  static constexpr std::size_t kBatch = 8;

  char* Buffer(std::size_t Block) const { return storage_.get() + Block % kBuffers * blockSize_; }
  // Under the lock.
  bool ReadyNow(bool ForVerdict) const {
    return ForVerdict ? !firstPending_ && hashed_ == filled_ : filled_ - hashed_ < kBuffers;
  }
  // Calls the Wake that waits, once what it waits for has come.
  void WakeIfReady(std::unique_lock<std::mutex>& Lock);
  // Takes the judge's findings; wakes the caller at a block that does not match.
  void Judged(std::unique_lock<std::mutex>& Lock);
  void Hash();

  const std::size_t blockSize_;
  std::unique_ptr<char[]> storage_;
  std::size_t counts_[kBuffers] = {};
  TSha256 sha_;
  std::optional<TBlockJudge> judge_;  // used by the hashing thread alone
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;  // blocks handed over
  std::size_t hashed_ = 0;  // blocks hashed
  bool finishing_ = false;
  std::string firstFile_;          // still to be read before the blocks,
  int firstDescriptor_ = -1;       // by its name or through its descriptor
  int firstCopy_ = -1;             // and copied there as it is read
  std::int64_t firstCount_ = 0;
  bool firstPending_ = false;
  bool firstFailed_ = false;
  bool flush_ = false;             // hash what is filled without waiting for a batch
  std::function<void()> wake_;     // of a Ready that said no
  std::function<void()> badWake_;  // of the last Ready, for a block that does not match
  std::optional<std::size_t> badBlock_;  // the judge's findings, under the lock
  std::int64_t goodEnd_ = 0;
  bool wakeForVerdict_ = false;
  std::atomic<bool> stop_{false};  // the hasher goes: a first file is not read on
  std::exception_ptr failure_;  // of the hashing thread, raised by Finish
  std::thread thread_;
};
