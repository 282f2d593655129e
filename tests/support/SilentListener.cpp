// A loopback server whose queue is full, so a connection to it never completes.
#include "tests/support/SilentListener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvn7test {

SilentListener::SilentListener(bool Ipv6) {
  const int family = Ipv6 ? AF_INET6 : AF_INET;
  sockaddr_in6 a{};  // room for either family
  socklen_t length;
  if (Ipv6) {
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  fd_ = socket(family, SOCK_STREAM, 0);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), length);
  listen(fd_, 0);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin6_port);  // where sockaddr_in keeps its port too
  // Fill the accept queue; later connects get no answer.
  for (int& filler : fillers_) {
    filler = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(filler, reinterpret_cast<sockaddr*>(&a), length);
  }
}

SilentListener::~SilentListener() {
  for (int filler : fillers_) close(filler);
  close(fd_);
}

}  // namespace kvn7test
