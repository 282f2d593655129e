// A loopback listener that plays the server for a client port.
#include "tests/support/packet/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Binding to port 0 lets the system pick a free loopback port, which getsockname reads back; if
// any step fails, port_ stays 0.
TLoopbackServer::TLoopbackServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A backlog of 1 holds one waiting client at a time.
  if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      listen(listener_, 1) == 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port_ = ntohs(addr.sin_port);
}

TLoopbackServer::~TLoopbackServer() {
  if (peer_ >= 0) close(peer_);
  if (listener_ >= 0) close(listener_);
}

bool TLoopbackServer::Accept() {
  pollfd p{listener_, POLLIN, 0};
  // A timeout or poll error returns false and keeps the earlier peer open.
  if (poll(&p, 1, 3000) != 1) return false;
  if (peer_ >= 0) close(peer_);
  peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return peer_ >= 0;
}

bool TLoopbackServer::Send(const std::string& Bytes) {
  size_t sent = 0;
  while (sent < Bytes.size()) {
    const ssize_t n = send(peer_, Bytes.data() + sent, Bytes.size() - sent, MSG_NOSIGNAL);
    // A zero or negative return ends the send with false; MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}
