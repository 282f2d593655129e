// Byte order and dotted addresses. Network order is big-endian; these are
// written out here rather than taken from the system headers, whose
// versions are macros that would collide with the library's own names.

// The library's header comes first: the system headers define macros with
// the names it declares.
#include "platform/wsock32/Winsock.h"

#include <arpa/inet.h>

#include <bit>
#include <cstdio>

namespace wsock32 {

namespace {

constexpr u_long Swap32(u_long value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return ((value & 0x000000ffu) << 24) | ((value & 0x0000ff00u) << 8) |
         ((value & 0x00ff0000u) >> 8) | ((value & 0xff000000u) >> 24);
}

constexpr u_short Swap16(u_short value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return static_cast<u_short>((value << 8) | (value >> 8));
}

}  // namespace

u_long(htonl)(u_long hostlong) { return Swap32(hostlong); }
u_short(htons)(u_short hostshort) { return Swap16(hostshort); }
u_long(ntohl)(u_long netlong) { return Swap32(netlong); }
u_short(ntohs)(u_short netshort) { return Swap16(netshort); }

// Dotted text in any of the classic forms (a.b.c.d, a.b.c, a.b, a; decimal,
// octal or hexadecimal parts). Anything else, the empty text included, is
// INADDR_NONE; so is "255.255.255.255", as the classic call defines it.
u_long(inet_addr)(const char* cp) {
  if (cp == nullptr) return 0xffffffffu;
  ::in_addr address{};
  if (::inet_aton(cp, &address) == 0) return 0xffffffffu;
  return address.s_addr;
}

// The dotted text lives in a per-thread buffer until the next call.
char*(inet_ntoa)(in_addr in) {
  thread_local char text[16];
  const auto* bytes = reinterpret_cast<const unsigned char*>(&in.s_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace wsock32
