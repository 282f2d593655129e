// Socket addresses converted between the library's layout and the system's.

// The library's header comes first: the system headers define macros with
// the names it declares.
#include "platform/wsock32/Winsock.h"

namespace wsock32::detail::ws {
// Both constants are defined before any system header is included, so AF_INET and AF_INET6 here
// are the library's (Winsock's) numbers; further down the same names are the system's macros.
constexpr int kAfInet = AF_INET;
constexpr int kAfInet6 = AF_INET6;
}  // namespace wsock32::detail::ws

#include "platform/wsock32/AddressForms.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/wsock32/LastError.h"

namespace wsock32::detail {

// Ties SystemAddressRoom to the system's IPv6 structure, the larger family, so a caller's buffer
// of that room always takes the sizeof system copied out below.
static_assert(sizeof(::sockaddr_in6) == SystemAddressRoom);

// Any other number, AF_UNSPEC included, yields -1; callers treat a negative result as an
// unsupported family.
int SystemFamily(int af) {
  if (af == ws::kAfInet) return AF_INET;
  if (af == ws::kAfInet6) return AF_INET6;
  return -1;
}

int LibraryFamily(int systemAf) {
  if (systemAf == AF_INET) return ws::kAfInet;
  if (systemAf == AF_INET6) return ws::kAfInet6;
  return -1;
}

int ToSystemAddress(const sockaddr* name, int namelen, void* out) {
  // The family is not known yet, so only the smaller IPv4 length (16) is required here; IPv6 is
  // checked against its own 28 once the family is read.
  if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT), 0;
  short family;
  std::memcpy(&family, name, sizeof family);
  if (family == ws::kAfInet) {
    sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    ::sockaddr_in system{};
    system.sin_family = AF_INET;
    system.sin_port = in.sin_port;
    system.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(out, &system, sizeof system);
    return sizeof system;
  }
  if (family != ws::kAfInet6) return Fail(WSAEAFNOSUPPORT), 0;
  if (namelen < static_cast<int>(sizeof(sockaddr_in6))) return Fail(WSAEFAULT), 0;
  sockaddr_in6 in;
  std::memcpy(&in, name, sizeof in);
  ::sockaddr_in6 system{};
  system.sin6_family = AF_INET6;
  system.sin6_port = in.sin6_port;
  system.sin6_flowinfo = in.sin6_flowinfo;
  // The 16 address bytes are already in network order on both sides, so they are copied unchanged.
  std::memcpy(&system.sin6_addr, &in.sin6_addr, 16);
  system.sin6_scope_id = in.sin6_scope_id;
  std::memcpy(out, &system, sizeof system);
  return sizeof system;
}

bool FromSystemAddress(const void* in, int inLength, sockaddr* name, int* namelen) {
  ::sa_family_t family = AF_UNSPEC;
  // With fewer bytes than a family field, the family stays AF_UNSPEC and the call ends in
  // WSAEAFNOSUPPORT, but only after the size check: needed is the IPv4 size for every family but
  // IPv6.
  if (inLength >= static_cast<int>(sizeof family)) std::memcpy(&family, in, sizeof family);
  const int needed = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (name == nullptr || namelen == nullptr || *namelen < needed) return Fail(WSAEFAULT), false;
  if (family == AF_INET) {
    ::sockaddr_in system{};
    // The copy is capped at inLength, so a short system address leaves the remaining fields zero.
    std::memcpy(&system, in, std::min<std::size_t>(sizeof system, static_cast<std::size_t>(inLength)));
    sockaddr_in out{};
    out.sin_family = static_cast<short>(ws::kAfInet);
    out.sin_port = system.sin_port;
    out.sin_addr.s_addr = system.sin_addr.s_addr;
    std::memcpy(name, &out, sizeof out);
  } else if (family == AF_INET6) {
    ::sockaddr_in6 system{};
    std::memcpy(&system, in, std::min<std::size_t>(sizeof system, static_cast<std::size_t>(inLength)));
    sockaddr_in6 out{};
    out.sin6_family = static_cast<short>(ws::kAfInet6);
    out.sin6_port = system.sin6_port;
    out.sin6_flowinfo = system.sin6_flowinfo;
    std::memcpy(&out.sin6_addr, &system.sin6_addr, 16);
    out.sin6_scope_id = system.sin6_scope_id;
    std::memcpy(name, &out, sizeof out);
  } else {
    return Fail(WSAEAFNOSUPPORT), false;
  }
  *namelen = needed;
  return true;
}

}  // namespace wsock32::detail
