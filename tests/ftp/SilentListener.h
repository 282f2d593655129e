// A loopback server that accepts no more connections: its queue is full, so
// a new connect waits for an answer that never comes. Kept apart from the
// stack's headers, whose socket names are the library's own.
#pragma once

namespace ftptest {

class SilentListener {
public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  unsigned short Port() const { return port_; }

private:
  int fd_ = -1;
  int fillers_[3] = {-1, -1, -1};
  unsigned short port_ = 0;
};

}  // namespace ftptest
