// A loopback server that accepts no more connections: its queue is full, so
// a new connect waits for an answer that never comes (the system drops its
// SYNs). On 127.0.0.1, or on ::1 for IPv6. Kept apart from the stack's
// headers, whose socket names are the library's own.
#pragma once

namespace kvn7test {

class SilentListener {
public:
  explicit SilentListener(bool Ipv6 = false);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  unsigned short Port() const { return port_; }

private:
  int fd_ = -1;
  int fillers_[3] = {-1, -1, -1};
  unsigned short port_ = 0;
};

}  // namespace kvn7test
