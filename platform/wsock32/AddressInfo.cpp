// Winsock 2's name and address calls: getaddrinfo, freeaddrinfo and
// inet_ntop, over the system's resolver. Results are laid out in the
// library's structures, each entry in one block of its own.

// The library's header comes first: the system headers define macros with
// the names it declares.
#include "platform/wsock32/Winsock.h"

namespace wsock32::detail::ws {
// Captured before the system headers are read, so this is the library's AF_UNSPEC, compared below
// with the caller's hints.
constexpr int kAfUnspec = AF_UNSPEC;
}  // namespace wsock32::detail::ws

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/wsock32/AddressForms.h"
#include "platform/wsock32/LastError.h"
#include "platform/wsock32/Startup.h"

namespace wsock32 {

using namespace detail;

namespace {

// Maps the resolver's EAI_ codes to Winsock numbers; EAI_SYSTEM keeps its detail in errno, so the
// caller passes errno as read right after ::getaddrinfo. Unknown codes become WSANO_RECOVERY.
int ResolverError(int eai, int savedErrno) {
  switch (eai) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA: return WSANO_DATA;
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_SYSTEM: return TranslateErrno(savedErrno);
    default: return WSANO_RECOVERY;
  }
}

// Sets the last error and returns it, as getaddrinfo reports failures.
int Failed(int wsaError) {
  Fail(wsaError);
  return wsaError;
}

// One entry: the structure, its address and its canonical name in one block.
addrinfo* NewEntry(const ::addrinfo& system) {
  const char* canonical = system.ai_canonname;
  const std::size_t nameSize = canonical ? std::strlen(canonical) + 1 : 0;
  char* block = new (std::nothrow) char[sizeof(addrinfo) + sizeof(sockaddr_in6) + nameSize];
  if (block == nullptr) return nullptr;
  auto* entry = new (block) addrinfo{};
  auto* address = reinterpret_cast<sockaddr*>(block + sizeof(addrinfo));
  // Starts at the room reserved; FromSystemAddress lowers it to the library length, 16 for IPv4.
  int length = sizeof(sockaddr_in6);
  FromSystemAddress(system.ai_addr, static_cast<int>(system.ai_addrlen), address, &length);
  entry->ai_flags = system.ai_flags;
  entry->ai_family = LibraryFamily(system.ai_family);
  entry->ai_socktype = system.ai_socktype;
  entry->ai_protocol = system.ai_protocol;
  entry->ai_addrlen = static_cast<std::size_t>(length);
  entry->ai_addr = address;
  if (canonical) {
    entry->ai_canonname = block + sizeof(addrinfo) + sizeof(sockaddr_in6);
    std::memcpy(entry->ai_canonname, canonical, nameSize);
  }
  return entry;
}

}  // namespace

int getaddrinfo(const char* nodename, const char* servname, const addrinfo* hints,
                addrinfo** res) {
  if (!IsStarted()) return Failed(WSANOTINITIALISED);
  if (res == nullptr) return Failed(WSAEINVAL);
  *res = nullptr;
  // With neither a host nor a service there is nothing to resolve.
  if (nodename == nullptr && servname == nullptr) return Failed(WSAHOST_NOT_FOUND);
  ::addrinfo systemHints{};
  systemHints.ai_family = AF_UNSPEC;
  if (hints != nullptr) {
    // A library AF_UNSPEC leaves the system free to return both families.
    if (hints->ai_family != ws::kAfUnspec) {
      systemHints.ai_family = SystemFamily(hints->ai_family);
      if (systemHints.ai_family < 0) return Failed(WSAEAFNOSUPPORT);
    }
    // AI_PASSIVE, AI_CANONNAME and AI_NUMERICHOST have the system's values.
    if (hints->ai_flags & ~(AI_PASSIVE | AI_CANONNAME | AI_NUMERICHOST)) return Failed(WSAEINVAL);
    systemHints.ai_flags = hints->ai_flags;
    systemHints.ai_socktype = hints->ai_socktype;
    systemHints.ai_protocol = hints->ai_protocol;
  }
  ::addrinfo* found = nullptr;
  const int result = ::getaddrinfo(nodename, servname, &systemHints, &found);
  if (result != 0) return Failed(ResolverError(result, errno));
  // tail is the link to fill next, first *res and then each new entry's ai_next, so entries keep
  // the resolver's order.
  addrinfo** tail = res;
  for (const ::addrinfo* at = found; at != nullptr; at = at->ai_next) {
    // Entries of a family the library has no number for are dropped, not reported.
    if (LibraryFamily(at->ai_family) < 0) continue;
    addrinfo* entry = NewEntry(*at);
    if (entry == nullptr) {
      ::freeaddrinfo(found);
      // The partial list is null-terminated at every step, because each entry's ai_next starts
      // null, so freeing it here is sound.
      freeaddrinfo(*res);
      *res = nullptr;
      return Failed(WSA_NOT_ENOUGH_MEMORY);
    }
    *tail = entry;
    tail = &entry->ai_next;
  }
  ::freeaddrinfo(found);
  // Every entry may have been skipped; an empty result is reported as WSANO_DATA, not as success.
  if (*res == nullptr) return Failed(WSANO_DATA);
  return 0;
}

// Each entry is one block from NewEntry; next is read first because the delete frees the link. A
// null list is a no-op.
void freeaddrinfo(addrinfo* ai) {
  while (ai != nullptr) {
    addrinfo* next = ai->ai_next;
    delete[] reinterpret_cast<char*>(ai);
    ai = next;
  }
}

// The library family is mapped to the system's before formatting; on success dst is returned,
// otherwise nullptr with the last error set.
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size) {
  if (src == nullptr || dst == nullptr) return Fail(WSAEFAULT), nullptr;
  const int family = SystemFamily(af);
  if (family < 0) return Fail(WSAEAFNOSUPPORT), nullptr;
  if (::inet_ntop(family, src, dst, static_cast<socklen_t>(size)) == nullptr)
    return Fail(WSAEINVAL), nullptr;
  return dst;
}

}  // namespace wsock32
