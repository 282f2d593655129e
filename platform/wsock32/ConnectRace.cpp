// The connection race of ConnectToFirst: attempts, their timer, the winner.

// The library's header comes first: the system headers define macros with
// the names it declares.
#include "platform/wsock32/HostConnect.h"

namespace wsock32::detail::ws {
constexpr int kAfInet6 = AF_INET6;
}  // namespace wsock32::detail::ws

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/Wait.h"
#include "platform/wsock32/AddressForms.h"
#include "platform/wsock32/ConnectRace.h"
#include "platform/wsock32/LastError.h"
#include "platform/wsock32/SocketTable.h"
#include "platform/wsock32/Startup.h"

namespace wsock32 {

using namespace detail;

namespace {

struct Address {
  ::sockaddr_in6 system;  // room for either family
  int length;
};

struct Race {
  std::vector<Address> order;  // the attempts to make, in turn
  std::size_t next = 0;        // the next attempt to start
  std::vector<int> attempts;   // connecting sockets
  win::UINT_PTR timer = 0;
  int lastError = WSAECONNREFUSED;
};

// Races by the caller's socket. They live on the thread that started them:
// their watches and timer run there.
std::mutex racesLock;
std::map<int, std::unique_ptr<Race>> races;

// RFC 8305's order: the families alternate, IPv6 first, each family's
// addresses in the order given.
std::vector<Address> Interleaved(const addrinfo* list) {
  std::vector<Address> families[2];
  for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
    Address address{};
    address.length = ToSystemAddress(at->ai_addr, static_cast<int>(at->ai_addrlen), &address.system);
    if (address.length == 0) continue;
    families[at->ai_family == ws::kAfInet6 ? 0 : 1].push_back(address);
  }
  std::vector<Address> order;
  for (std::size_t i = 0; i < families[0].size() || i < families[1].size(); ++i)
    for (const auto& family : families)
      if (i < family.size()) order.push_back(family[i]);
  return order;
}

void CloseAttempt(int attempt) {
  win::UnwatchFd(attempt);
  ::close(attempt);
}

// Ends the race of fd and hands back what is left of it.
std::unique_ptr<Race> TakeRace(int fd) {
  std::lock_guard lock(racesLock);
  auto it = races.find(fd);
  if (it == races.end()) return nullptr;
  std::unique_ptr<Race> race = std::move(it->second);
  races.erase(it);
  if (race->timer != 0) win::KillTimer(nullptr, race->timer);
  return race;
}

void StartNextAttempt(int fd);

void Finish(int fd, int winner) {
  std::unique_ptr<Race> race = TakeRace(fd);
  if (!race) return;
  for (const int attempt : race->attempts)
    if (attempt != winner) CloseAttempt(attempt);
  if (winner < 0) {
    ConnectCompleted(fd, race->lastError);
    return;
  }
  win::UnwatchFd(winner);
  // The winner takes the caller's socket number; the socket that had it is
  // closed in the same step.
  const int moved = ::dup3(winner, fd, O_CLOEXEC);
  const int error = moved < 0 ? TranslateErrno(errno) : 0;
  ::close(winner);
  ConnectCompleted(fd, error);
}

// An attempt has failed: the next one starts at once.
void AttemptFailed(int fd, int attempt, int wsaError) {
  bool over = false;
  {
    std::lock_guard lock(racesLock);
    auto it = races.find(fd);
    if (it == races.end()) return;
    Race& race = *it->second;
    std::erase(race.attempts, attempt);
    race.lastError = wsaError;
    over = race.attempts.empty() && race.next == race.order.size();
  }
  if (attempt >= 0) CloseAttempt(attempt);
  if (over) Finish(fd, -1);
  else StartNextAttempt(fd);
}

void AttemptReady(int fd, int attempt) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(attempt, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) Finish(fd, attempt);
  else AttemptFailed(fd, attempt, TranslateErrno(error));
}

void CALLBACK DelayOver(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD) {
  int fd = -1;
  {
    std::lock_guard lock(racesLock);
    for (const auto& [socket, race] : races)
      if (race->timer == id) fd = socket;
  }
  if (fd >= 0) StartNextAttempt(fd);
}

// Starts the next attempt, and the timer for the one after it.
void StartNextAttempt(int fd) {
  Address address;
  {
    std::lock_guard lock(racesLock);
    auto it = races.find(fd);
    if (it == races.end()) return;
    Race& race = *it->second;
    if (race.timer != 0) win::KillTimer(nullptr, race.timer);
    race.timer = 0;
    if (race.next == race.order.size()) return;
    address = race.order[race.next++];
  }
  const int attempt =
      ::socket(address.system.sin6_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (attempt < 0) {
    AttemptFailed(fd, -1, TranslateErrno(errno));
    return;
  }
  {
    std::lock_guard lock(racesLock);
    Race& race = *races.at(fd);
    race.attempts.push_back(attempt);
    if (race.next < race.order.size())
      race.timer = win::SetTimer(nullptr, 0, ConnectionAttemptDelayMs, DelayOver);
  }
  if (::connect(attempt, reinterpret_cast<const ::sockaddr*>(&address.system),
                static_cast<socklen_t>(address.length)) == 0) {
    Finish(fd, attempt);
    return;
  }
  if (errno != EINPROGRESS) {
    AttemptFailed(fd, attempt, TranslateErrno(errno));
    return;
  }
  win::WatchFd(attempt, POLLOUT, [fd](int ready, short) {
    win::SetWatchEvents(ready, 0);
    AttemptReady(fd, ready);
  });
}

}  // namespace

int ConnectToFirst(SOCKET s, const addrinfo* addresses) {
  if (!IsStarted()) return Fail(WSANOTINITIALISED);
  if (s > static_cast<SOCKET>(INT_MAX) || !IsSocket(static_cast<int>(s))) return Fail(WSAENOTSOCK);
  const int fd = static_cast<int>(s);
  if (!IsSelected(fd)) return Fail(WSAEINVAL);
  auto race = std::make_unique<Race>();
  race->order = Interleaved(addresses);
  if (race->order.empty()) return Fail(WSAEINVAL);
  {
    std::lock_guard lock(racesLock);
    if (!races.emplace(fd, std::move(race)).second) return Fail(WSAEALREADY);
  }
  StartNextAttempt(fd);
  return 0;
}

namespace detail {

void StopConnectRace(int fd) {
  if (std::unique_ptr<Race> race = TakeRace(fd))
    for (const int attempt : race->attempts) CloseAttempt(attempt);
}

void StopAllConnectRaces() {
  std::vector<int> sockets;
  {
    std::lock_guard lock(racesLock);
    for (const auto& entry : races) sockets.push_back(entry.first);
  }
  for (const int fd : sockets) StopConnectRace(fd);
}

}  // namespace detail

}  // namespace wsock32
