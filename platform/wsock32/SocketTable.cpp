// The library's header comes first: the system headers define macros with
// the names it declares.
#include "platform/wsock32/Winsock.h"

#include "platform/wsock32/SocketTable.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/win/Messages.h"
#include "platform/win/Wait.h"
#include "platform/wsock32/LastError.h"
#include "platform/wsock32/SocketNumbers.h"
#include "platform/wsock32/TlsSockets.h"

namespace wsock32::detail {

namespace {

enum class State { Idle, Connecting, Connected, Listening };

struct Record {
  State state = State::Idle;
  win::HWND window = nullptr;
  win::UINT message = 0;
  std::int32_t mask = 0;
  // An armed event is posted when its condition arises, then disarmed
  // until the call that re-enables it.
  bool readArmed = false;
  bool writeArmed = false;
  bool acceptArmed = false;
  bool closeArmed = false;
  bool unreadData = false;  // received bytes not yet taken by recv
  bool peerClosed = false;  // end of stream or reset seen
  bool broken = false;      // the connection is gone both ways: nothing to watch
  short watching = 0;       // the events the waiting core polls for
  bool watched = false;     // registered with the waiting core
  // A TLS handshake under way: it alone is told when the socket is ready.
  struct Handshake {
    bool underWay = false;
    short events = 0;  // what it waits for; 0 while it is not waiting
    win::HWND window = nullptr;
    win::UINT message = 0;
  } handshake;
};

// What a change of the table asks of the outside, done after the table's
// lock is released (the waiting core calls back into the table).
struct Effects {
  struct Post {
    win::HWND window;
    win::UINT message;
    win::LPARAM lParam;
  };
  int fd = -1;
  std::array<Post, 3> posts{};
  int postCount = 0;
  Post handshakePost{};  // the handshake can go on
  bool setEvents = false;
  short events = 0;
  bool watch = false;  // (re)register on the calling thread

  void Notify(const Record& record, int event, int error) {
    if (!(record.mask & event)) return;
    posts[postCount++] = {record.window, record.message, WSAMAKESELECTREPLY(event, error)};
  }
};

std::mutex tableLock;
std::unordered_map<int, Record> table;

Record* Find(int fd) {
  auto it = table.find(fd);
  return it == table.end() ? nullptr : &it->second;
}

int PendingBytes(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count;
}

bool ConnectionPending(int listener) {
  pollfd entry{listener, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

int TakeSocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// The poll events that serve the armed events of a socket.
short WantedEvents(const Record& r) {
  if (r.handshake.underWay) return r.handshake.events;
  if (r.mask == 0) return 0;
  switch (r.state) {
    case State::Connecting:
      return POLLOUT;  // the connect's completion
    case State::Listening:
      return (r.acceptArmed && (r.mask & FD_ACCEPT)) ? POLLIN : 0;
    case State::Connected: {
      short events = 0;
      const bool wantRead = r.readArmed && (r.mask & FD_READ);
      // The end of the stream can only be seen once the data before it is read.
      const bool wantClose = r.closeArmed && (r.mask & FD_CLOSE) && !r.unreadData;
      if (r.broken) return 0;
      if (!r.peerClosed && (wantRead || wantClose)) events |= POLLIN | POLLRDHUP;
      if (r.writeArmed && (r.mask & FD_WRITE)) events |= POLLOUT;
      return events;
    }
    case State::Idle:
      return 0;
  }
  return 0;
}

void UpdateWatch(int fd, Record& r, Effects& effects) {
  if (!r.watched) return;
  const short wanted = WantedEvents(r);
  if (wanted == r.watching) return;
  effects.fd = fd;
  effects.setEvents = true;
  effects.events = wanted;
  r.watching = wanted;
}

void PeerClosed(Record& r, int error, Effects& effects) {
  r.peerClosed = true;
  if (!r.closeArmed) return;
  r.closeArmed = false;
  effects.Notify(r, FD_CLOSE, error);
}

// Received bytes wait to be taken: FD_READ, when armed.
void DataWaiting(Record& r, Effects& effects) {
  r.unreadData = true;
  if (r.readArmed && (r.mask & FD_READ)) {
    r.readArmed = false;
    effects.Notify(r, FD_READ, 0);
  }
}

// Every received byte has been taken: FD_CLOSE once the peer has gone (with
// an error when a TLS stream ended without its close_notify).
void AllTaken(int fd, Record& r, Effects& effects) {
  r.unreadData = false;
  if (r.peerClosed) PeerClosed(r, TlsEndError(fd), effects);
}

// Looks at received data after a recv or a readiness report: FD_READ while
// bytes wait, FD_CLOSE once none are left and the peer has gone.
void CheckReceived(int fd, Record& r, Effects& effects) {
  if (TlsHolds(fd) || PendingBytes(fd) > 0) {
    DataWaiting(r, effects);
    return;
  }
  AllTaken(fd, r, effects);
  if (r.peerClosed) return;
  char byte;
  const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) {
    PeerClosed(r, TlsEndError(fd), effects);
  } else if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    PeerClosed(r, TranslateErrno(errno), effects);
  }
}

void Connected(Record& r, Effects& effects) {
  r.state = State::Connected;
  effects.Notify(r, FD_CONNECT, 0);
  // A new connection is writable at once.
  if (r.writeArmed && (r.mask & FD_WRITE)) {
    r.writeArmed = false;
    effects.Notify(r, FD_WRITE, 0);
  }
}

void ConnectDone(Record& r, int wsaError, Effects& effects) {
  if (wsaError == 0) {
    Connected(r, effects);
    return;
  }
  r.state = State::Idle;  // the socket is of no further use but to close
  effects.Notify(r, FD_CONNECT, wsaError);
}

void ArmAll(Record& r) {
  r.readArmed = r.writeArmed = r.acceptArmed = r.closeArmed = true;
  r.unreadData = r.peerClosed = r.broken = false;
}

void Apply(const Effects& effects);

// The waiting core reports a watched socket ready.
void OnReady(int fd, short revents) {
  Effects effects;
  {
    std::lock_guard lock(tableLock);
    Record* r = Find(fd);
    if (r == nullptr) return;
    effects.fd = fd;
    if (r->handshake.underWay) {
      // One notice per wait: the handshake's next step says what it waits for.
      if (r->handshake.events != 0)
        effects.handshakePost = {r->handshake.window, r->handshake.message, 0};
      r->handshake.events = 0;
      UpdateWatch(fd, *r, effects);
      Apply(effects);
      return;
    }
    switch (r->state) {
      case State::Connecting:
        ConnectDone(*r, TranslateErrno(TakeSocketError(fd)), effects);
        break;
      case State::Listening:
        if ((revents & POLLIN) && r->acceptArmed && (r->mask & FD_ACCEPT)) {
          r->acceptArmed = false;
          effects.Notify(*r, FD_ACCEPT, 0);
        }
        break;
      case State::Connected:
        if (revents & (POLLERR | POLLHUP)) r->broken = true;
        if (revents & POLLERR) {
          if (const int error = TakeSocketError(fd); error != 0) {
            PeerClosed(*r, TranslateErrno(error), effects);
            break;
          }
        }
        // Readable while the peer still sends: bytes wait, no need to ask.
        // A peer that has ended its side without an error needs no peek:
        // what waits comes first, then the close.
        if ((revents & POLLIN) && !(revents & (POLLRDHUP | POLLHUP))) {
          DataWaiting(*r, effects);
        } else if (revents & (POLLIN | POLLRDHUP | POLLHUP)) {
          if ((revents & POLLRDHUP) && !(revents & (POLLHUP | POLLERR))) r->peerClosed = true;
          CheckReceived(fd, *r, effects);
        }
        if ((revents & POLLOUT) && !r->broken && r->writeArmed && (r->mask & FD_WRITE)) {
          r->writeArmed = false;
          effects.Notify(*r, FD_WRITE, 0);
        }
        break;
      case State::Idle:
        break;
    }
    UpdateWatch(fd, *r, effects);
  }
  Apply(effects);
}

void Apply(const Effects& effects) {
  if (effects.handshakePost.window != nullptr)
    win::PostMessageA(effects.handshakePost.window, effects.handshakePost.message,
                      static_cast<win::WPARAM>(effects.fd), 0);
  for (int i = 0; i < effects.postCount; ++i) {
    const auto& post = effects.posts[i];
    win::PostMessageA(post.window, post.message, static_cast<win::WPARAM>(effects.fd), post.lParam);
  }
  if (effects.watch) {
    win::WatchFd(effects.fd, effects.events, OnReady);
  } else if (effects.setEvents) {
    win::SetWatchEvents(effects.fd, effects.events);
  }
}

// Runs change on the socket's record under the lock, then applies what it
// asked for. Returns false when the socket is unknown.
template <class Change>
bool Update(int fd, Change change) {
  Effects effects;
  effects.fd = fd;
  {
    std::lock_guard lock(tableLock);
    Record* r = Find(fd);
    if (r == nullptr) return false;
    change(*r, effects);
    UpdateWatch(fd, *r, effects);
  }
  Apply(effects);
  return true;
}

}  // namespace

void AddSocket(int fd) {
  std::lock_guard lock(tableLock);
  table[fd] = Record{};
}

void AddAcceptedSocket(int listener, int fd) {
  Record accepted;
  accepted.state = State::Connected;
  {
    std::lock_guard lock(tableLock);
    if (const Record* l = Find(listener)) {
      accepted.window = l->window;
      accepted.message = l->message;
      accepted.mask = l->mask;
    }
    table[fd] = accepted;
  }
  AcceptCalled(listener);
  if (accepted.mask != 0) Select(fd, accepted.window, accepted.message, accepted.mask);
}

void AcceptCalled(int listener) {
  const bool more = ConnectionPending(listener);
  Update(listener, [more](Record& r, Effects& effects) {
    r.acceptArmed = true;
    if (more && (r.mask & FD_ACCEPT)) {
      r.acceptArmed = false;
      effects.Notify(r, FD_ACCEPT, 0);
    }
  });
}

bool IsSocket(int fd) {
  std::lock_guard lock(tableLock);
  return Find(fd) != nullptr;
}

void RemoveSocket(int fd) {
  bool watched = false;
  {
    std::lock_guard lock(tableLock);
    const Record* r = Find(fd);
    if (r == nullptr) return;
    watched = r->watched;
    table.erase(fd);
  }
  if (watched) win::UnwatchFd(fd);
}

bool IsSelected(int fd) {
  std::lock_guard lock(tableLock);
  const Record* r = Find(fd);
  return r != nullptr && r->mask != 0;
}

bool WasConnected(int fd) {
  std::lock_guard lock(tableLock);
  const Record* r = Find(fd);
  return r != nullptr && r->state == State::Connected;
}

void ConnectStarted(int fd) {
  Update(fd, [](Record& r, Effects&) { r.state = State::Connecting; });
}

void ConnectCompleted(int fd, int wsaError) {
  Update(fd, [wsaError](Record& r, Effects& effects) { ConnectDone(r, wsaError, effects); });
}

void ListenStarted(int fd) {
  Update(fd, [](Record& r, Effects&) { r.state = State::Listening; });
}

// What a receive call's own result tells about the bytes still waiting, so
// that a stream of full reads costs no further system call per read.
void ReceiveCalled(int fd, const ReceiveResult& result) {
  Update(fd, [fd, &result](Record& r, Effects& effects) {
    if (r.state != State::Connected || r.mask == 0 || r.handshake.underWay) return;
    r.readArmed = true;
    const bool wouldBlock = result.count < 0 && (result.error == EAGAIN ||
                                                 result.error == EWOULDBLOCK ||
                                                 result.error == EINTR);
    if (!result.plain || result.asked == 0 || (result.count < 0 && !wouldBlock)) {
      CheckReceived(fd, r, effects);
    } else if (result.held || static_cast<unsigned long>(result.count) == result.asked) {
      // The buffer was filled: more is most likely waiting. When it is not,
      // the next recv finds nothing (WSAEWOULDBLOCK), which readers expect.
      DataWaiting(r, effects);
    } else if (result.tls && r.peerClosed) {
      // TLS returns what its records held, which may be less than the socket
      // has: once the peer has gone, the end is reported only when the
      // socket is empty too. (Before, the poll reports what remains.)
      CheckReceived(fd, r, effects);
    } else {
      // Fewer bytes than asked, or none: everything waiting was taken. The
      // waiting core watches for more, and for the end of the stream, which
      // a recv that returns nothing has seen already.
      if (result.count == 0) r.peerClosed = true;
      AllTaken(fd, r, effects);
    }
  });
}

void SendBlocked(int fd) {
  Update(fd, [](Record& r, Effects&) { r.writeArmed = true; });
}

void HandshakeBegins(int fd) {
  Update(fd, [](Record& r, Effects&) { r.handshake = {true, 0, nullptr, 0}; });
}

void HandshakeWaits(int fd, bool forWrite, win::HWND window, win::UINT message) {
  Update(fd, [&](Record& r, Effects&) {
    r.handshake = {true, static_cast<short>(forWrite ? POLLOUT : POLLIN), window, message};
  });
}

void HandshakeEnded(int fd) {
  Update(fd, [fd](Record& r, Effects& effects) {
    r.handshake = {};
    if (r.state != State::Connected || r.mask == 0) return;
    r.readArmed = true;
    if (TlsHolds(fd) || PendingBytes(fd) > 0) DataWaiting(r, effects);
    if (r.writeArmed && (r.mask & FD_WRITE)) {
      r.writeArmed = false;
      effects.Notify(r, FD_WRITE, 0);
    }
  });
}

int Select(int fd, win::HWND window, win::UINT message, std::int32_t mask) {
  if (mask != 0) {
    int on = 1;
    if (::ioctl(fd, FIONBIO, &on) != 0) return TranslateErrno(errno);
  }
  const bool known = Update(fd, [&](Record& r, Effects& effects) {
    r.window = window;
    r.message = message;
    r.mask = mask;
    ArmAll(r);
    // Bytes TLS holds already are never seen by the waiting core.
    if (r.state == State::Connected && mask != 0 && TlsHolds(fd)) DataWaiting(r, effects);
    // Register on this thread: its waiting core delivers the notifications.
    r.watched = true;
    r.watching = WantedEvents(r);
    effects.watch = true;
    effects.events = r.watching;
  });
  return known ? 0 : WSAENOTSOCK;
}

void CloseAllSockets() {
  std::unordered_map<int, Record> closing;
  {
    std::lock_guard lock(tableLock);
    closing.swap(table);
  }
  for (const auto& [fd, record] : closing) {
    if (record.watched) win::UnwatchFd(fd);
    ::close(fd);
  }
  ReleaseHeldNumbers();
}

}  // namespace wsock32::detail
