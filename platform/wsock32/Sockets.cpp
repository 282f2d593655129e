// The socket calls, carried out on the system's sockets. A SOCKET is the
// descriptor itself; only descriptors the library made are accepted.

// The library's header comes first: the system headers define macros with
// the names it declares. Its numbers are copied below under names of their
// own for the same reason.
#include "platform/wsock32/Winsock.h"

namespace wsock32::detail {
namespace ws {
// These copies are taken before the system headers are included; later code compares the caller's
// Winsock numbers against them and passes the system's own macros to the system calls.
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kIpprotoTcp = IPPROTO_TCP;
constexpr int kTcpNoDelay = TCP_NODELAY;
constexpr int kSoDebug = SO_DEBUG;
constexpr int kSoAcceptConn = SO_ACCEPTCONN;
constexpr int kSoReuseAddr = SO_REUSEADDR;
constexpr int kSoKeepAlive = SO_KEEPALIVE;
constexpr int kSoDontRoute = SO_DONTROUTE;
constexpr int kSoBroadcast = SO_BROADCAST;
constexpr int kSoLinger = SO_LINGER;
// There is no system SO_DONTLINGER: ToSystemOption maps it to SO_LINGER, and setsockopt and
// getsockopt invert its sense.
constexpr int kSoDontLinger = SO_DONTLINGER;
constexpr int kSoOobInline = SO_OOBINLINE;
constexpr int kSoSndBuf = SO_SNDBUF;
constexpr int kSoRcvBuf = SO_RCVBUF;
constexpr int kSoError = SO_ERROR;
constexpr int kSoType = SO_TYPE;
// The ioctl commands are typed as ioctlsocket's 32-bit cmd, so that they compare directly with it.
constexpr std::int32_t kFionbio = FIONBIO;
constexpr std::int32_t kFionread = FIONREAD;
constexpr std::int32_t kSiocatmark = SIOCATMARK;
constexpr int kMsgOob = MSG_OOB;
constexpr int kMsgPeek = MSG_PEEK;
constexpr int kMsgDontRoute = MSG_DONTROUTE;
}  // namespace ws
}  // namespace wsock32::detail

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/wsock32/AddressForms.h"
#include "platform/wsock32/ConnectRace.h"
#include "platform/wsock32/LastError.h"
#include "platform/wsock32/SocketNumbers.h"
#include "platform/wsock32/SocketTable.h"
#include "platform/wsock32/Startup.h"
#include "platform/wsock32/TlsSockets.h"

namespace wsock32 {

using namespace detail;

namespace {

// The descriptor of a socket the library made, or -1 with the last error set.
int Descriptor(SOCKET s) {
  // Startup is checked first, so before WSAStartup every call reports WSANOTINITIALISED even for a
  // handle that is not a socket.
  if (!IsStarted()) {
    Fail(WSANOTINITIALISED);
    return -1;
  }
  // A SOCKET wider than int is rejected before the cast could truncate it; a closed socket's held
  // number is no longer in the table, so it fails here too.
  if (s > static_cast<SOCKET>(INT_MAX) || !IsSocket(static_cast<int>(s))) {
    Fail(WSAENOTSOCK);
    return -1;
  }
  return static_cast<int>(s);
}

// Only the three flags Winsock defines are carried over; any other bit the caller sets is dropped.
int SystemFlags(int flags) {
  int result = MSG_NOSIGNAL;  // a send on a closed connection fails instead of raising SIGPIPE
  if (flags & ws::kMsgOob) result |= MSG_OOB;
  if (flags & ws::kMsgPeek) result |= MSG_PEEK;
  if (flags & ws::kMsgDontRoute) result |= MSG_DONTROUTE;
  return result;
}

// A receive that takes in-band bytes: neither a peek nor out-of-band data.
bool IsPlainReceive(int flags) { return (flags & (ws::kMsgPeek | ws::kMsgOob)) == 0; }

// A socket option as the system names it.
struct SystemOption {
  int level;
  int name;
};

// Only TCP_NODELAY at the TCP level and the SOL_SOCKET options in the table below are known;
// anything else returns false, which callers report as WSAENOPROTOOPT.
bool ToSystemOption(int level, int optname, SystemOption& out) {
  if (level == ws::kIpprotoTcp) {
    if (optname != ws::kTcpNoDelay) return false;
    out = {IPPROTO_TCP, TCP_NODELAY};
    return true;
  }
  if (level != ws::kSolSocket) return false;
  static const struct {
    int winsock;
    int system;
  } options[] = {
      {ws::kSoDebug, SO_DEBUG},         {ws::kSoAcceptConn, SO_ACCEPTCONN},
      {ws::kSoReuseAddr, SO_REUSEADDR}, {ws::kSoKeepAlive, SO_KEEPALIVE},
      {ws::kSoDontRoute, SO_DONTROUTE}, {ws::kSoBroadcast, SO_BROADCAST},
      {ws::kSoLinger, SO_LINGER},       {ws::kSoDontLinger, SO_LINGER},
      {ws::kSoOobInline, SO_OOBINLINE}, {ws::kSoSndBuf, SO_SNDBUF},
      {ws::kSoRcvBuf, SO_RCVBUF},       {ws::kSoError, SO_ERROR},
      {ws::kSoType, SO_TYPE},
  };
  for (const auto& option : options) {
    if (option.winsock == optname) {
      out = {SOL_SOCKET, option.system};
      return true;
    }
  }
  return false;
}

// A Boolean or integer option value of 1 to 4 bytes.
int OptionValue(const char* optval, int optlen) {
  // With four or more bytes a whole int is read through memcpy, so optval needs no alignment; a
  // one- to three-byte value counts only its first byte, so a one-byte 1 gives 1.
  if (optlen >= static_cast<int>(sizeof(int))) {
    int value;
    std::memcpy(&value, optval, sizeof value);
    return value;
  }
  return static_cast<unsigned char>(optval[0]);
}

// Reads the flags and writes them back with only O_NONBLOCK changed, keeping every other flag.
bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

}  // namespace

// The family is translated, while type and protocol pass through unchanged; SOCK_CLOEXEC keeps the
// descriptor out of child processes, and AddSocket makes every later call accept the new number.
SOCKET socket(int af, int type, int protocol) {
  if (!IsStarted()) return static_cast<SOCKET>(Fail(WSANOTINITIALISED));
  const int family = SystemFamily(af);
  if (family < 0) return static_cast<SOCKET>(Fail(WSAEAFNOSUPPORT));
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return static_cast<SOCKET>(FailWithErrno());
  AddSocket(fd);
  return static_cast<SOCKET>(fd);
}

// The race and TLS state are dropped and the socket is taken out of the table and the waiting core
// while the number still names this socket; only then is it closed and held, so no readiness
// report can arrive for a number already gone.
int closesocket(SOCKET s) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  StopConnectRace(fd);
  TlsForget(fd);
  RemoveSocket(fd);
  CloseAndHoldNumber(fd);
  return 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  const int fd = Descriptor(s);
  ::sockaddr_in6 address;
  // When Descriptor fails, the length is forced to 0 so its error stands; a sockaddr_in6 is large
  // enough for either family.
  const int length = fd < 0 ? 0 : ToSystemAddress(name, namelen, &address);
  if (length == 0) return SOCKET_ERROR;
  if (::bind(fd, reinterpret_cast<const ::sockaddr*>(&address), static_cast<socklen_t>(length)) != 0)
    return FailWithErrno();
  return 0;
}

// On a socket with asynchronous selection the connect always completes
// later, as FD_CONNECT: the call itself reports would-block, even when the
// system has already refused it.
int connect(SOCKET s, const sockaddr* name, int namelen) {
  const int fd = Descriptor(s);
  ::sockaddr_in6 address;
  const int length = fd < 0 ? 0 : ToSystemAddress(name, namelen, &address);
  if (length == 0) return SOCKET_ERROR;
  // The table posts FD_CONNECT only for a selected socket, so a selected socket's call returns
  // WSAEWOULDBLOCK even when the outcome is already known.
  const bool selected = IsSelected(fd);
  if (::connect(fd, reinterpret_cast<const ::sockaddr*>(&address), static_cast<socklen_t>(length)) == 0) {
    ConnectCompleted(fd, 0);
    return selected ? Fail(WSAEWOULDBLOCK) : 0;
  }
  const int error = errno;
  // EINPROGRESS puts the socket in Connecting; the table then polls for POLLOUT and reads SO_ERROR
  // to finish it.
  if (error == EINPROGRESS) {
    ConnectStarted(fd);
    return Fail(WSAEWOULDBLOCK);
  }
  // These errors are the connect's final outcome, so a selected socket receives them as FD_CONNECT
  // with the error; other errors, and every error on an unselected socket, return directly.
  const bool completedNow = error == ECONNREFUSED || error == ETIMEDOUT ||
                            error == ENETUNREACH || error == EHOSTUNREACH || error == ECONNRESET;
  if (selected && completedNow) {
    ConnectCompleted(fd, TranslateErrno(error));
    return Fail(WSAEWOULDBLOCK);
  }
  return Fail(TranslateErrno(error));
}

int listen(SOCKET s, int backlog) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // The table switches to Listening only after listen succeeds, so FD_ACCEPT is not polled for
  // earlier.
  if (::listen(fd, backlog) != 0) return FailWithErrno();
  ListenStarted(fd);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  const int fd = Descriptor(s);
  if (fd < 0) return INVALID_SOCKET;
  // addr must hold at least a sockaddr_in, and a non-null addr needs a non-null addrlen; this is
  // checked before accepting, so a bad buffer takes no connection.
  if (addr != nullptr && (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(sockaddr_in))))
    return static_cast<SOCKET>(Fail(WSAEFAULT));
  ::sockaddr_in6 peer{};
  socklen_t length = sizeof peer;
  const int accepted = ::accept4(fd, reinterpret_cast<::sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (accepted < 0) {
    // errno is saved because AcceptCalled polls the listener, which may change it; AcceptCalled
    // re-arms FD_ACCEPT and posts it at once when another connection waits.
    const int error = errno;
    AcceptCalled(fd);
    return static_cast<SOCKET>(Fail(TranslateErrno(error)));
  }
  // The accepted socket takes over the listener's window, message and mask, and FD_ACCEPT is
  // re-armed on the listener.
  AddAcceptedSocket(fd, accepted);
  if (addr != nullptr) FromSystemAddress(&peer, static_cast<int>(length), addr, addrlen);
  return static_cast<SOCKET>(accepted);
}

namespace {

// A receive on a socket that carries TLS: decrypted bytes, in-band only.
int ReceiveTls(int fd, char* buf, int len, int flags) {
  // Decrypted streams cannot be peeked or read out of band, so either flag gives WSAEOPNOTSUPP.
  if (!IsPlainReceive(flags)) return Fail(WSAEOPNOTSUPP);
  const TlsTransfer got = TlsReceive(fd, buf, static_cast<size_t>(len));
  // held tells the table that TLS still holds decrypted bytes, so FD_READ is posted again even
  // after a short read; tls makes a short read after the peer's close check the socket before
  // reporting the end.
  ReceiveCalled(fd, {got.count, static_cast<unsigned long>(len), true, got.error, TlsHolds(fd), true});
  if (got.count < 0) return Fail(TranslateErrno(got.error));
  return static_cast<int>(got.count);
}

int SendTls(int fd, const char* buf, int len) {
  const TlsTransfer sent = TlsSend(fd, buf, static_cast<size_t>(len));
  if (sent.count >= 0) return static_cast<int>(sent.count);
  // Only EAGAIN re-arms FD_WRITE; other errors leave it disarmed.
  if (sent.error == EAGAIN) SendBlocked(fd);
  return Fail(TranslateErrno(sent.error));
}

}  // namespace

int recv(SOCKET s, char* buf, int len, int flags) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // A zero length with a null buffer is allowed; a negative length never reaches the system.
  if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
  if (TlsOn(fd)) return ReceiveTls(fd, buf, len, flags);
  const ssize_t count = ::recv(fd, buf, static_cast<size_t>(len), SystemFlags(flags));
  // errno is saved before ReceiveCalled, which may run ioctl or a peek of its own.
  const int error = errno;
  // The table reads the count: a full buffer posts FD_READ again, a short read means everything
  // was taken, and 0 marks the peer as gone, so FD_CLOSE follows.
  ReceiveCalled(fd, {count, static_cast<unsigned long>(len), IsPlainReceive(flags), error});
  if (count < 0) return Fail(TranslateErrno(error));
  return static_cast<int>(count);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
  ::sockaddr_in6 peer{};
  socklen_t length = sizeof peer;
  const ssize_t count = ::recvfrom(fd, buf, static_cast<size_t>(len), SystemFlags(flags),
                                   reinterpret_cast<::sockaddr*>(&peer), &length);
  const int error = errno;
  ReceiveCalled(fd, {count, static_cast<unsigned long>(len), IsPlainReceive(flags), error});
  if (count < 0) return Fail(TranslateErrno(error));
  // from is filled only when the system gave an address; if it cannot be converted, the call
  // returns SOCKET_ERROR.
  if (from != nullptr && length > 0 &&
      !FromSystemAddress(&peer, static_cast<int>(length), from, fromlen))
    return SOCKET_ERROR;
  return static_cast<int>(count);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
  if (TlsOn(fd)) return SendTls(fd, buf, len);
  const ssize_t count = ::send(fd, buf, static_cast<size_t>(len), SystemFlags(flags));
  // A partial send returns its count as it is; the caller sends the rest.
  if (count >= 0) return static_cast<int>(count);
  const int error = errno;
  // Re-arming FD_WRITE makes the table poll for POLLOUT and post FD_WRITE once the socket is
  // writable again.
  if (error == EAGAIN || error == EWOULDBLOCK) SendBlocked(fd);
  return Fail(TranslateErrno(error));
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
  ::sockaddr_in6 address;
  const bool addressed = to != nullptr;
  // A null to sends on a connected socket: a null address with length 0 reaches the system.
  const int length = addressed ? ToSystemAddress(to, tolen, &address) : 0;
  if (addressed && length == 0) return SOCKET_ERROR;
  const ssize_t count =
      ::sendto(fd, buf, static_cast<size_t>(len), SystemFlags(flags),
               addressed ? reinterpret_cast<const ::sockaddr*>(&address) : nullptr,
               static_cast<socklen_t>(length));
  if (count >= 0) return static_cast<int>(count);
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) SendBlocked(fd);
  return Fail(TranslateErrno(error));
}

int shutdown(SOCKET s, int how) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // Values outside SD_RECEIVE to SD_BOTH are rejected before they reach the system.
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  // TLS ends its stream with close_notify before the connection's own end.
  if (how != SD_RECEIVE) TlsCloseNotify(fd);
  // SD_RECEIVE, SD_SEND and SD_BOTH are the system's SHUT_RD, SHUT_WR and SHUT_RDWR.
  if (::shutdown(fd, how) != 0) {
    // Winsock shuts down a connection that has ended without complaint; the
    // system reports ENOTCONN once both sides have finished.
    if (errno == ENOTCONN && WasConnected(fd)) return 0;
    return FailWithErrno();
  }
  return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  ::sockaddr_in6 address{};
  socklen_t length = sizeof address;
  // A sockaddr_in6 holds either family; FromSystemAddress converts it into the caller's form and
  // length, and its failure makes the call fail.
  if (::getpeername(fd, reinterpret_cast<::sockaddr*>(&address), &length) != 0)
    return FailWithErrno();
  return FromSystemAddress(&address, static_cast<int>(length), name, namelen) ? 0 : SOCKET_ERROR;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  ::sockaddr_in6 address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&address), &length) != 0)
    return FailWithErrno();
  return FromSystemAddress(&address, static_cast<int>(length), name, namelen) ? 0 : SOCKET_ERROR;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // At least one byte is required because OptionValue always reads optval[0].
  if (optval == nullptr || optlen < 1) return Fail(WSAEFAULT);
  SystemOption option;
  if (!ToSystemOption(level, optname, option)) return Fail(WSAENOPROTOOPT);
  int result;
  // SO_LINGER and SO_DONTLINGER both set the system's SO_LINGER; Winsock's linger is copied with
  // memcpy and its fields are widened into the system's structure.
  if (level == ws::kSolSocket && (optname == ws::kSoLinger || optname == ws::kSoDontLinger)) {
    ::linger value{};
    if (optname == ws::kSoLinger) {
      if (optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
      linger given;
      std::memcpy(&given, optval, sizeof given);
      value = {given.l_onoff != 0, given.l_linger};
    } else {
      // Only the on/off sense is set; the linger time stays 0.
      value.l_onoff = OptionValue(optval, optlen) == 0;  // "don't linger" off means linger on
    }
    result = ::setsockopt(fd, option.level, option.name, &value, sizeof value);
  } else {
    // Every other option is passed to the system as a full int, whatever optlen was.
    const int value = OptionValue(optval, optlen);
    result = ::setsockopt(fd, option.level, option.name, &value, sizeof value);
  }
  return result == 0 ? 0 : FailWithErrno();
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (optval == nullptr || optlen == nullptr) return Fail(WSAEFAULT);
  SystemOption option;
  if (!ToSystemOption(level, optname, option)) return Fail(WSAENOPROTOOPT);
  if (level == ws::kSolSocket && (optname == ws::kSoLinger || optname == ws::kSoDontLinger)) {
    ::linger value{};
    socklen_t length = sizeof value;
    if (::getsockopt(fd, option.level, option.name, &value, &length) != 0) return FailWithErrno();
    if (optname == ws::kSoDontLinger) {
      if (*optlen < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
      // SO_DONTLINGER is reported as an int that is 1 when lingering is off.
      const int dontLinger = value.l_onoff == 0;
      std::memcpy(optval, &dontLinger, sizeof dontLinger);
      *optlen = sizeof dontLinger;
      return 0;
    }
    if (*optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
    // Winsock's linger fields are u_short, so the time is clamped: 70000 seconds is reported as
    // 65535 and a negative value as 0.
    const linger given{static_cast<u_short>(value.l_onoff),
                       static_cast<u_short>(std::clamp(value.l_linger, 0, 0xffff))};
    std::memcpy(optval, &given, sizeof given);
    *optlen = sizeof given;
    return 0;
  }
  // Every other option needs an int-sized buffer, and exactly sizeof(int) bytes are written.
  if (*optlen < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, option.level, option.name, &value, &length) != 0) return FailWithErrno();
  // SO_ERROR holds an errno value, so it is translated and the caller sees Winsock numbers, with 0
  // staying 0.
  if (option.level == SOL_SOCKET && option.name == SO_ERROR) value = TranslateErrno(value);
  std::memcpy(optval, &value, sizeof value);
  *optlen = sizeof value;
  return 0;
}

int ioctlsocket(SOCKET s, std::int32_t cmd, u_long* argp) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd == ws::kFionbio) {
    // A socket with asynchronous selection stays non-blocking.
    if (*argp == 0 && IsSelected(fd)) return Fail(WSAEINVAL);
    // A nonzero argp makes the socket non-blocking and 0 makes it blocking.
    return SetBlocking(fd, *argp == 0) ? 0 : FailWithErrno();
  }
  if (cmd == ws::kFionread) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) return FailWithErrno();
    *argp = static_cast<u_long>(count);
    return 0;
  }
  if (cmd == ws::kSiocatmark) {
    // True when no urgent data waits to be read.
    char byte;
    const ssize_t urgent = ::recv(fd, &byte, 1, MSG_OOB | MSG_PEEK | MSG_DONTWAIT);
    *argp = urgent > 0 ? 0 : 1;
    return 0;
  }
  return Fail(WSAEINVAL);
}

// Waits for the sockets of the three sets; exceptfds reports urgent data
// and failed connects. The sets keep the sockets that are ready.
int select(int /*nfds: ignored, as by Winsock*/, fd_set* readfds, fd_set* writefds,
           fd_set* exceptfds, const timeval* timeout) {
  if (!IsStarted()) return Fail(WSANOTINITIALISED);
  // One pollfd is built per distinct socket, with the union of its sets: a socket in both the read
  // and write sets gets a single entry with POLLIN | POLLOUT.
  fd_set* sets[3] = {readfds, writefds, exceptfds};
  const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
  std::vector<pollfd> entries;
  for (int i = 0; i < 3; ++i) {
    if (sets[i] == nullptr) continue;
    // An fd_count beyond the array's capacity is rejected before fd_array is read.
    if (sets[i]->fd_count > fd_set::Capacity) return Fail(WSAEINVAL);
    for (u_int j = 0; j < sets[i]->fd_count; ++j) {
      const int fd = Descriptor(sets[i]->fd_array[j]);
      // A single handle the library did not make fails the whole call with WSAENOTSOCK.
      if (fd < 0) return SOCKET_ERROR;
      auto it = std::find_if(entries.begin(), entries.end(),
                             [fd](const pollfd& entry) { return entry.fd == fd; });
      if (it == entries.end()) it = entries.insert(entries.end(), pollfd{fd, 0, 0});
      it->events |= wanted[i];
    }
  }
  // When every set is null or empty, nothing is waited for: WSAEINVAL.
  if (entries.empty()) return Fail(WSAEINVAL);
  int waitMs = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    // The wait is rounded up to whole milliseconds and capped at INT_MAX: 0 seconds and 1500
    // microseconds wait 2 ms, and a zero timeval polls without waiting.
    const long long ms = timeout->tv_sec * 1000LL + (timeout->tv_usec + 999) / 1000;
    waitMs = static_cast<int>(std::min<long long>(ms, INT_MAX));
  }
  int ready;
  do {
    ready = ::poll(entries.data(), entries.size(), waitMs);
  } while (ready < 0 && errno == EINTR && timeout == nullptr);
  if (ready < 0) return FailWithErrno();

  // Hangup and error count as readable so that the next recv reports the end or the error;
  // writable needs POLLOUT without an error; the exception set reports urgent data and errors such
  // as a failed connect.
  const auto readyFor = [&](int set, int fd) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [fd](const pollfd& entry) { return entry.fd == fd; });
    const short got = it->revents;
    switch (set) {
      case 0: return (got & (POLLIN | POLLHUP | POLLERR)) != 0;
      case 1: return (got & POLLOUT) != 0 && (got & POLLERR) == 0;
      default: return (got & (POLLPRI | POLLERR)) != 0;
    }
  };
  int total = 0;
  for (int i = 0; i < 3; ++i) {
    if (sets[i] == nullptr) continue;
    // Each set is compacted in place in its original order; the total counts a socket once for
    // each set it stays in, so one ready in both read and write adds 2.
    u_int kept = 0;
    for (u_int j = 0; j < sets[i]->fd_count; ++j) {
      const SOCKET handle = sets[i]->fd_array[j];
      if (readyFor(i, static_cast<int>(handle))) sets[i]->fd_array[kept++] = handle;
    }
    sets[i]->fd_count = kept;
    total += static_cast<int>(kept);
  }
  return total;
}

int WSAAsyncSelect(SOCKET s, win::HWND hWnd, u_int wMsg, std::int32_t lEvent) {
  const int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // The window is checked only when events are asked for; lEvent 0 stops the notifications
  // whatever hWnd is.
  if (lEvent != 0 && !win::IsWindow(hWnd)) return Fail(WSAEINVAL);
  // Select makes the socket non-blocking, re-arms every event and registers the socket on the
  // calling thread, whose waiting core then posts the notifications.
  if (const int error = Select(fd, hWnd, wMsg, lEvent); error != 0) return Fail(error);
  return 0;
}

}  // namespace wsock32
