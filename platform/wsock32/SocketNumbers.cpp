// Socket numbers: the system's descriptors, and which of them are the library's sockets.
#include "platform/wsock32/SocketNumbers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <mutex>

namespace wsock32::detail {
namespace {

// Far more closes than a message queue can hold notifications of a closed
// socket for: by the time a number is reused, its old notifications are gone.
constexpr std::size_t HeldNumbers = 64;

std::mutex numbersLock;
std::deque<int> held;

// A descriptor of /dev/null that held numbers are made copies of.
int Placeholder() {
  static const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return placeholder;
}

}  // namespace

void CloseAndHoldNumber(int fd) {
  const int placeholder = Placeholder();
  // dup3 closes the socket and puts the placeholder under its number in one step.
  if (placeholder < 0 || ::dup3(placeholder, fd, O_CLOEXEC) < 0) {
    ::close(fd);
    return;
  }
  std::lock_guard lock(numbersLock);
  held.push_back(fd);
  if (held.size() > HeldNumbers) {
    ::close(held.front());
    held.pop_front();
  }
}

void ReleaseHeldNumbers() {
  std::lock_guard lock(numbersLock);
  for (const int fd : held) ::close(fd);
  held.clear();
}

}  // namespace wsock32::detail
