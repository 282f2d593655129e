#pragma once
// An advisory lock on a folder, as an installer's single-instance lock: held
// by this process until it is released or the process ends, however it ends
// (the system drops it with the process). No file is made for it: the
// folder itself is locked.

#include <string_view>

namespace win {

class TFolderLock {
public:
  TFolderLock() = default;
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  ~TFolderLock() { Release(); }

  // Takes the lock on `folder` (a Windows or native path). False only when
  // another holder has it; a folder that cannot be opened cannot be shared
  // either, and is not locked.
  bool Acquire(std::string_view folder);
  void Release();

private:
  int fd_ = -1;
};

}  // namespace win
