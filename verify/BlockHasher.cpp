// The SHA-256 of a file's blocks, computed on a thread of its own.
#include "verify/BlockHasher.h"

#include "verify/LocalFiles.h"

TBlockHasher::TBlockHasher(std::size_t BlockSize)
    : blockSize_(BlockSize), storage_(std::make_unique_for_overwrite<char[]>(kBuffers * BlockSize)) {
  // The thread starts only after every member is initialized, since Hash reads them at once.
  thread_ = std::thread([this] { Hash(); });
}

TBlockHasher::~TBlockHasher() {
  // Set outside the lock because the hashing thread holds no lock while reading a first file;
  // HashLocalFile and HashOpenFile are handed its address.
  stop_ = true;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TBlockHasher::HashFileFirst(std::string FileName, std::int64_t Count) {
  {
    std::lock_guard lock(mutex_);
    firstFile_ = std::move(FileName);
    firstCount_ = Count;
    firstPending_ = true;
  }
  changed_.notify_all();
}

void TBlockHasher::HashOpenFileFirst(int File, std::int64_t Count, int CopyTo) {
  {
    std::lock_guard lock(mutex_);
    firstDescriptor_ = File;
    firstCopy_ = CopyTo;
    firstCount_ = Count;
    firstPending_ = true;
  }
  changed_.notify_all();
}

void TBlockHasher::JudgeBlocks(const TFileBlocks& Blocks) {
  std::lock_guard lock(mutex_);
  judge_.emplace(Blocks);
}

std::optional<std::size_t> TBlockHasher::BadBlock() {
  std::lock_guard lock(mutex_);
  return badBlock_;
}

std::int64_t TBlockHasher::GoodEnd() {
  std::lock_guard lock(mutex_);
  return goodEnd_;
}

char* TBlockHasher::NextBlock() {
  std::unique_lock lock(mutex_);
  // At most kBuffers blocks may be filled but unhashed, so slot filled_ % kBuffers is never one
  // still being hashed; with filled_ 40 and hashed_ 8 this waits.
  changed_.wait(lock, [this] { return filled_ - hashed_ < kBuffers; });
  return Buffer(filled_);
}

void TBlockHasher::BlockFilled(std::size_t Count) {
  bool batch = false;
  {
    std::lock_guard lock(mutex_);
    counts_[filled_ % kBuffers] = Count;
    ++filled_;
    // The thread is woken only for whole batches; fewer than kBatch filled blocks wait for a flush
    // or Finish.
    batch = filled_ - hashed_ >= kBatch;
  }
  if (batch) changed_.notify_all();
}

bool TBlockHasher::Ready(bool ForVerdict, std::function<void()> Wake) {
  std::lock_guard lock(mutex_);
  // The bad-block Wake is kept even when Ready answers yes, so a later mismatch still wakes the
  // caller.
  if (judge_ && Wake) badWake_ = Wake;
  if (ReadyNow(ForVerdict)) return true;
  // The last blocks of a file wait for a batch: they are hashed now.
  if (ForVerdict) flush_ = true;
  wake_ = std::move(Wake);
  wakeForVerdict_ = ForVerdict;
  changed_.notify_all();
  return false;
}

void TBlockHasher::WakeIfReady(std::unique_lock<std::mutex>& Lock) {
  if (!wake_ || !ReadyNow(wakeForVerdict_)) return;
  // Moved out and cleared first so it runs once; it is called with the mutex released, so a Wake
  // that calls BadBlock or Ready does not deadlock.
  const std::function<void()> wake = std::move(wake_);
  wake_ = nullptr;
  Lock.unlock();
  wake();
  Lock.lock();
}

void TBlockHasher::Judged(std::unique_lock<std::mutex>& Lock) {
  if (!judge_) return;
  goodEnd_ = judge_->GoodEnd();
  // Only the first bad block is recorded and signalled; goodEnd_ is refreshed on every call.
  if (badBlock_ || !judge_->BadBlock()) return;
  badBlock_ = judge_->BadBlock();
  if (!badWake_) return;
  const std::function<void()> wake = std::move(badWake_);
  badWake_ = nullptr;
  Lock.unlock();
  wake();
  Lock.lock();
}

std::optional<TSha256Digest> TBlockHasher::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  // After the join, sha_, failure_ and firstFailed_ are read without the lock.
  thread_.join();  // it hashes every block filled before it ends
  if (failure_) std::rethrow_exception(failure_);
  // A first part that could not be read yields no digest, whatever blocks were hashed after it.
  if (firstFailed_) return std::nullopt;
  return sha_.Final();
}

// The hashing thread: the first file, if any, then every filled block in
// order, a batch at a time, until finishing with nothing left.
void TBlockHasher::Hash() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return firstPending_ || filled_ - hashed_ >= kBatch || flush_ || finishing_; });
    // One flush drains everything filled so far, since the loop below runs until hashed_ reaches
    // filled_.
    flush_ = false;
    if (firstPending_) {
      // Copied under the lock, then read unlocked, so NextBlock and BlockFilled go on while the
      // first part is read.
      const std::string file = firstFile_;
      const int descriptor = firstDescriptor_, copy = firstCopy_;
      const std::int64_t count = firstCount_;
      lock.unlock();
      bool read = false;
      try {
        // The first part goes through the same judge before any buffered block, so block judging
        // starts at the file's first byte.
        TBlockJudge* const judge = judge_ ? &*judge_ : nullptr;
        read = descriptor >= 0 ? HashOpenFile(descriptor, count, sha_, &stop_, copy, judge)
                              : HashLocalFile(file, count, sha_, &stop_, judge);
      } catch (...) {
        failure_ = std::current_exception();
      }
      lock.lock();
      firstFailed_ = !read;
      firstPending_ = false;
      changed_.notify_all();
      Judged(lock);
      WakeIfReady(lock);
    }
    while (hashed_ < filled_) {
      const std::size_t block = hashed_;
      lock.unlock();
      try {
        // After a failure, blocks are still counted as hashed, freeing buffers for NextBlock,
        // while Finish rethrows the failure.
        if (!failure_) {
          // BlockFilled wrote this slot before filled_ passed the block, and NextBlock cannot hand
          // it out again until hashed_ moves past it.
          sha_.Update(Buffer(block), counts_[block % kBuffers]);
          if (judge_) judge_->Update(Buffer(block), counts_[block % kBuffers]);
        }
      } catch (...) {
        failure_ = std::current_exception();
      }
      lock.lock();
      ++hashed_;
      changed_.notify_all();  // a buffer is free again
      Judged(lock);
      WakeIfReady(lock);
    }
    // Checked only after the inner loop has emptied, so every block filled before Finish or the
    // destructor is hashed before the thread ends.
    if (finishing_) return;
  }
}
