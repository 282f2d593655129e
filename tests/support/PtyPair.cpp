// A pseudo-terminal pair that stands for a serial line in tests.
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kvn7test {

namespace {

void Require(bool Ok, const char* What) {
  if (!Ok) throw std::runtime_error(std::string(What) + " failed");
}

}  // namespace

TPtyPair::TPtyPair() {
  peer_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  Require(peer_ >= 0, "posix_openpt");
  Require(grantpt(peer_) == 0 && unlockpt(peer_) == 0, "unlockpt");
  char name[128];
  Require(ptsname_r(peer_, name, sizeof name) == 0, "ptsname_r");
  terminalPath_ = name;
  // The terminal side stays open while the pair lives: without it the
  // controlling side reports a hang-up between two opens of the device.
  terminalFd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  Require(terminalFd_ >= 0, "open terminal");
  termios raw{};
  Require(tcgetattr(terminalFd_, &raw) == 0, "tcgetattr");
  cfmakeraw(&raw);
  Require(tcsetattr(terminalFd_, TCSANOW, &raw) == 0, "tcsetattr");
}

TPtyPair::~TPtyPair() {
  if (!mapped_.empty()) unsetenv(mapped_.c_str());
  close(terminalFd_);
  HangUp();
}

void TPtyPair::HangUp() {
  if (peer_ >= 0) close(peer_);
  peer_ = -1;
}

void TPtyPair::MapComPort(int Number) {
  mapped_ = "KVN7_COM" + std::to_string(Number);
  setenv(mapped_.c_str(), terminalPath_.c_str(), 1);
}

void TPtyPair::Send(const std::string& Bytes) {
  size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = write(peer_, Bytes.data() + done, Bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{peer_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      Require(false, "write to the terminal");
    }
  }
}

std::string TPtyPair::Receive(size_t Count, std::chrono::milliseconds Limit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  while (got.size() < Count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{peer_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(peer_, buffer, std::min(sizeof buffer, Count - got.size()));
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EAGAIN) break;
  }
  return got;
}

std::string TPtyPair::ReceiveFor(std::chrono::milliseconds Limit) {
  return Receive(std::string::npos, Limit);
}

size_t TPtyPair::Clog() {
  // The pair's own hold on the terminal writes until the way stays full:
  // the system moves bytes along in the background for a while, making
  // room again.
  const std::string chunk(4096, 'x');
  size_t filled = 0;
  for (;;) {
    size_t round = 0;
    for (;;) {
      const ssize_t n = write(terminalFd_, chunk.data(), chunk.size());
      if (n > 0) {
        round += static_cast<size_t>(n);
        continue;
      }
      Require(n < 0 && errno == EAGAIN, "clogging the terminal");
      break;
    }
    filled += round;
    if (round == 0 && filled > 0) return filled;
    usleep(50000);
  }
}

std::string TPtyPair::Drain(std::chrono::milliseconds Quiet) {
  std::string got;
  for (;;) {
    std::string more = Receive(std::string::npos, Quiet);
    if (more.empty()) return got;
    got += more;
  }
}

}  // namespace kvn7test
