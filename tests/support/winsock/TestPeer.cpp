// Plain loopback sockets for the other end of a port's connection.
#include "tests/support/winsock/TestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace wstest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, because a negative timeout would make poll wait
// without end.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(int fd, short events, int ms) {
  pollfd entry{fd, events, 0};
  // A timeout (0) or a poll error (-1) gives false; only a reported event gives true.
  return ::poll(&entry, 1, ms) > 0;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TTestPeer::~TTestPeer() { Close(); }

// The moved-from peer gets fd -1, so its destructor does not close the socket that is now owned
// here.
TTestPeer::TTestPeer(TTestPeer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      received_(std::move(other.received_)),
      ended_(other.ended_) {}

TTestPeer& TTestPeer::operator=(TTestPeer&& other) noexcept {
  // The self-move check keeps Close from closing the socket that is being kept.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    received_ = std::move(other.received_);
    ended_ = other.ended_;
  }
  return *this;
}

void TTestPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      // An interrupted send is retried; any other failure throws, and MSG_NOSIGNAL turns a closed
      // connection into such a failure instead of SIGPIPE.
      if (errno == EINTR) continue;
      throw std::runtime_error("test peer: send failed");
    }
    sent += static_cast<size_t>(n);
  }
}

void TTestPeer::Poll() {
  char buffer[65536];
  // A zero read marks the end of the stream, and so does any error other than EAGAIN or EINTR.
  // Those two only end this call, and once ended_ is set no more reads happen.
  while (!ended_ && WaitFor(fd_, POLLIN, 0)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      ended_ = true;
    } else {
      break;
    }
  }
}

const std::string& TTestPeer::ReceiveAtLeast(size_t count, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  Poll();
  // Every wait uses the time left until one deadline, so the whole call lasts about ms at most;
  // bytes the first Poll read already count.
  while (received_.size() < count && !ended_ && WaitFor(fd_, POLLIN, MillisecondsLeft(deadline)))
    Poll();
  return received_;
}

bool TTestPeer::WaitClosed(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  Poll();
  while (!ended_ && WaitFor(fd_, POLLIN, MillisecondsLeft(deadline))) Poll();
  return ended_;
}

void TTestPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TTestPeer::Reset() {
  if (fd_ < 0) return;
  // SO_LINGER on with a zero timeout makes the close send a reset instead of a normal end of
  // stream.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

TTestListener::TTestListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system pick a free port, which getsockname then reads back into port_.
  sockaddr_in address = LoopbackAddress(0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 8) != 0)
    throw std::runtime_error("test listener: cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

TTestListener::~TTestListener() {
  if (fd_ >= 0) ::close(fd_);
}

TTestPeer TTestListener::Accept(int ms) {
  // With no pending connection within ms, the peer returned has fd -1, which Valid reports as
  // false; a failed accept gives the same.
  if (!WaitFor(fd_, POLLIN, ms)) return TTestPeer();
  return TTestPeer(::accept(fd_, nullptr, nullptr));
}

TTestPeer ConnectPeer(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = LoopbackAddress(port);
  // The connect blocks until it is accepted or refused.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return TTestPeer(fd);
  // On failure the socket is closed here and an invalid peer is returned.
  if (fd >= 0) ::close(fd);
  return TTestPeer();
}

}  // namespace wstest
