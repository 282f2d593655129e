// A loopback server whose queue is full, so a connection to it never completes.
#include "tests/ftp/SilentListener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ftptest {

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd_, 0);
  socklen_t length = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
  // Fill the accept queue; later connects get no answer.
  for (int& filler : fillers_) {
    filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
}

SilentListener::~SilentListener() {
  for (int filler : fillers_) close(filler);
  close(fd_);
}

}  // namespace ftptest
