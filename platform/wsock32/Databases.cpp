// Host, service and protocol look-ups, and the asynchronous variants that
// post their reply to a window. The system's re-entrant look-ups are used;
// results are laid out in Winsock's structures, either in per-thread
// storage (valid until the next look-up of the same kind on the thread) or
// in the caller's buffer.

// The library's header comes first: the system headers define macros with
// the names it declares.
#include "platform/wsock32/Winsock.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/wsock32/LastError.h"
#include "platform/wsock32/Startup.h"

namespace wsock32 {

namespace {

// A look-up's result before it is laid out: names and raw values.
struct Entry {
  // FromHost, ServiceLookup and ProtocolLookup fill Entry by aggregate initialisation, so they
  // depend on this field order.
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;  // 4 bytes each, network order
  int number = 0;                      // service port (network order) or protocol number
  std::string protocol;                // a service's protocol
};

// Lays out structures, pointer arrays and texts one after the other from
// base; with no base it only measures.
class Packer {
public:
  // A null base makes a measuring pass: offsets advance but nothing is written.
  explicit Packer(char* base) : base_(base) {}

  template <class T>
  T* Take(std::size_t count) {
    // Rounds the offset up to T's alignment (alignments are powers of two, so the mask works),
    // e.g. used_ 13 with alignof 8 gives 16. Offsets are relative to base, so the real addresses
    // are aligned only when base is.
    used_ = (used_ + alignof(T) - 1) & ~(alignof(T) - 1);
    // In the measuring pass this returns nullptr yet still advances, so every caller tests the
    // pointer before writing.
    T* at = base_ ? reinterpret_cast<T*>(base_ + used_) : nullptr;
    used_ += sizeof(T) * count;
    return at;
  }

  char* Text(const std::string& text) {
    // One byte more for the terminating NUL.
    char* at = Take<char>(text.size() + 1);
    if (at) std::memcpy(at, text.c_str(), text.size() + 1);
    return at;
  }

  // A null-terminated array of texts, or of 4-byte addresses.
  char** List(const std::vector<std::string>& items, bool addresses) {
    // The pointer array, with its closing null slot, is taken before the items, so the items
    // follow it. E.g. aliases "a" and "bc" with 8-byte pointers from offset 0: array 0–23, "a"
    // 24–25, "bc" 26–28, Used 29.
    char** list = Take<char*>(items.size() + 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Each address gets its own u_long-aligned slot instead of text.
      char* item = addresses ? reinterpret_cast<char*>(Take<u_long>(1)) : Text(items[i]);
      if (addresses && item) std::memcpy(item, items[i].data(), sizeof(u_long));
      if (list) list[i] = item;
    }
    if (list) list[items.size()] = nullptr;
    return list;
  }

  // After a measuring pass this is the number of bytes the layout needs.
  std::size_t Used() const { return used_; }

private:
  char* base_;
  std::size_t used_ = 0;
};

enum class Kind { Host, Service, Protocol };

// Called twice with the same entry: first with no base to measure, then with a buffer to fill. The
// same sequence of Take calls yields the same offsets, and the structure comes first, so base is
// the structure's address.
std::size_t Pack(Kind kind, const Entry& e, char* base) {
  Packer p(base);
  switch (kind) {
    case Kind::Host: {
      auto* h = p.Take<hostent>(1);
      char* name = p.Text(e.name);
      char** aliases = p.List(e.aliases, false);
      char** addresses = p.List(e.addresses, true);
      // HostByName and HostByAddr keep only IPv4 results, so every address is 4 bytes long.
      if (h) *h = {name, aliases, static_cast<short>(AF_INET), 4, addresses};
      break;
    }
    case Kind::Service: {
      auto* s = p.Take<servent>(1);
      char* name = p.Text(e.name);
      char** aliases = p.List(e.aliases, false);
      char* protocol = p.Text(e.protocol);
      // The port stays in the network order the system returned.
      if (s) *s = {name, aliases, static_cast<short>(e.number), protocol};
      break;
    }
    case Kind::Protocol: {
      auto* pr = p.Take<protoent>(1);
      char* name = p.Text(e.name);
      char** aliases = p.List(e.aliases, false);
      if (pr) *pr = {name, aliases, static_cast<short>(e.number)};
      break;
    }
  }
  return p.Used();
}

// A null list yields an empty vector.
std::vector<std::string> Strings(char** list) {
  std::vector<std::string> result;
  for (; list && *list; ++list) result.emplace_back(*list);
  return result;
}

// Runs a re-entrant system look-up, growing its scratch buffer until the
// result fits; the result points into scratch.
template <class Call>
bool WithScratch(std::vector<char>& scratch, Call call) {
  // Starts at 1024 bytes and doubles while the call reports ERANGE; a result needing 3000 bytes
  // takes calls at 1024, 2048 and 4096. Any other result ends the loop, and only 0 counts as
  // success.
  scratch.resize(1024);
  for (;;) {
    const int result = call(scratch.data(), scratch.size());
    if (result != ERANGE) return result == 0;
    scratch.resize(scratch.size() * 2);
  }
}

// Maps the resolver's h_errno values; any other value, NO_DATA among them, becomes WSANO_DATA.
int HostError(int herr) {
  switch (herr) {
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_RECOVERY: return WSANO_RECOVERY;
    default: return WSANO_DATA;
  }
}

Entry FromHost(const ::hostent& h) {
  Entry e{h.h_name ? h.h_name : "", Strings(h.h_aliases), {}, 0, {}};
  // Only the first 4 bytes of each address are kept; callers have ensured the entry is IPv4.
  for (char** a = h.h_addr_list; a && *a; ++a) e.addresses.emplace_back(*a, 4);
  return e;
}

// Each look-up returns the entry, or sets error to a Winsock number.
std::optional<Entry> HostByName(const char* name, int& error) {
  if (name == nullptr) return error = WSAEFAULT, std::nullopt;
  std::vector<char> scratch;
  ::hostent h{};
  ::hostent* found = nullptr;
  int herr = 0;
  const bool ok = WithScratch(scratch, [&](char* buf, std::size_t len) {
    const int r = ::gethostbyname_r(name, &h, buf, len, &found, &herr);
    // This call can return 0 with no entry and NETDB_INTERNAL, the cause then being in errno;
    // returning errno lets an ERANGE reported that way grow the buffer as well.
    return (r == 0 && found == nullptr && herr == NETDB_INTERNAL) ? errno : r;
  });
  // A found entry of another family is rejected too, its error taken from herr through HostError.
  if (!ok || found == nullptr || h.h_addrtype != AF_INET) return error = HostError(herr), std::nullopt;
  return FromHost(h);
}

std::optional<Entry> HostByAddr(const char* addr, int len, int type, int& error) {
  if (addr == nullptr) return error = WSAEFAULT, std::nullopt;
  // Only 4-byte IPv4 addresses are looked up.
  if (type != AF_INET || len != 4) return error = WSAEAFNOSUPPORT, std::nullopt;
  std::vector<char> scratch;
  ::hostent h{};
  ::hostent* found = nullptr;
  int herr = 0;
  const bool ok = WithScratch(scratch, [&](char* buf, std::size_t size) {
    return ::gethostbyaddr_r(addr, 4, AF_INET, &h, buf, size, &found, &herr);
  });
  if (!ok || found == nullptr) return error = HostError(herr), std::nullopt;
  return FromHost(h);
}

std::optional<Entry> ServiceLookup(const char* name, int port, const char* proto, int& error) {
  std::vector<char> scratch;
  ::servent s{};
  ::servent* found = nullptr;
  const bool ok = WithScratch(scratch, [&](char* buf, std::size_t len) {
    // A non-null name chooses the look-up by name; otherwise port is passed on as given. A null
    // proto matches any protocol.
    return name ? ::getservbyname_r(name, proto, &s, buf, len, &found)
                : ::getservbyport_r(port, proto, &s, buf, len, &found);
  });
  if (!ok || found == nullptr) return error = WSANO_DATA, std::nullopt;
  return Entry{s.s_name, Strings(s.s_aliases), {}, s.s_port, s.s_proto ? s.s_proto : ""};
}

std::optional<Entry> ServByName(const char* name, const char* proto, int& error) {
  if (name == nullptr) return error = WSAEFAULT, std::nullopt;
  return ServiceLookup(name, 0, proto, error);
}

std::optional<Entry> ServByPort(int port, const char* proto, int& error) {
  return ServiceLookup(nullptr, port, proto, error);
}

std::optional<Entry> ProtocolLookup(const char* name, int number, int& error) {
  std::vector<char> scratch;
  ::protoent p{};
  ::protoent* found = nullptr;
  const bool ok = WithScratch(scratch, [&](char* buf, std::size_t len) {
    return name ? ::getprotobyname_r(name, &p, buf, len, &found)
                : ::getprotobynumber_r(number, &p, buf, len, &found);
  });
  if (!ok || found == nullptr) return error = WSANO_DATA, std::nullopt;
  return Entry{p.p_name, Strings(p.p_aliases), {}, p.p_proto, {}};
}

std::optional<Entry> ProtoByName(const char* name, int& error) {
  if (name == nullptr) return error = WSAEFAULT, std::nullopt;
  return ProtocolLookup(name, 0, error);
}

std::optional<Entry> ProtoByNumber(int number, int& error) {
  return ProtocolLookup(nullptr, number, error);
}

// Lays the entry out in the thread's storage for its kind.
template <class T>
T* Store(Kind kind, const std::optional<Entry>& entry, int error) {
  // On failure the stored result of this kind is left untouched, so an earlier pointer stays
  // valid.
  if (!entry) {
    detail::Fail(error);
    return nullptr;
  }
  // One buffer per Kind on each thread, so a host look-up does not invalidate a service or
  // protocol result.
  thread_local std::vector<char> storage[3];
  std::vector<char>& place = storage[static_cast<int>(kind)];
  // Sized by the measuring pass and zero-filled, then packed; the returned pointer lasts until the
  // next Store of the same kind on this thread.
  place.assign(Pack(kind, *entry, nullptr), 0);
  Pack(kind, *entry, place.data());
  return reinterpret_cast<T*>(place.data());
}

template <class T, class Lookup>
T* Synchronous(Kind kind, Lookup lookup) {
  if (!detail::IsStarted()) {
    detail::Fail(WSANOTINITIALISED);
    return nullptr;
  }
  int error = 0;
  // The look-up runs at once; the lambdas hold the caller's arguments by reference.
  const std::optional<Entry> entry = lookup(error);
  return Store<T>(kind, entry, error);
}

// Ids start at 1, so 0 is never a handle; the counter is atomic because any thread may call.
std::atomic<std::uintptr_t> nextTask{1};

// Looks up at once and posts the reply: the entry laid out in the caller's
// buffer, or the error (WSAENOBUFS with the size needed).
template <class Lookup>
win::HANDLE Asynchronous(Kind kind, win::HWND hWnd, u_int wMsg, char* buf, int buflen,
                         Lookup lookup) {
  if (!detail::IsStarted()) {
    detail::Fail(WSANOTINITIALISED);
    return nullptr;
  }
  if (buf == nullptr || buflen < 0) {
    detail::Fail(WSAEFAULT);
    return nullptr;
  }
  // An id is used up even when the look-up fails.
  const std::uintptr_t task = nextTask++;
  int error = 0;
  int needed = 0;
  // When the look-up fails, error is set and needed stays 0; the reply is posted and the handle
  // returned all the same.
  if (const std::optional<Entry> entry = lookup(error)) {
    // The structure must start at a pointer-aligned place in the buffer.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(buf);
    // Bytes to skip to the next pointer boundary; with 8-byte pointers a buffer at an address
    // ending in 3 skips 5, and an aligned buffer skips 0 because of the outer modulo.
    const std::size_t skip = (alignof(char*) - at % alignof(char*)) % alignof(char*);
    const std::size_t size = skip + Pack(kind, *entry, nullptr);
    // When the buffer is too small nothing is written, and the reply carries WSAENOBUFS with the
    // size needed, skip included.
    if (size > static_cast<std::size_t>(buflen)) {
      error = WSAENOBUFS;
      needed = static_cast<int>(size);
    } else {
      Pack(kind, *entry, buf + skip);
    }
  }
  // The reply is posted before the handle is returned, so it may already be queued when the caller
  // receives the handle; WPARAM carries the same task id.
  win::PostMessageA(hWnd, wMsg, static_cast<win::WPARAM>(task), WSAMAKEASYNCREPLY(needed, error));
  return reinterpret_cast<win::HANDLE>(task);
}

}  // namespace

// gethostbyname and gethostbyaddr share the thread's host storage, so each result replaces the
// other's.
hostent* gethostbyname(const char* name) {
  return Synchronous<hostent>(Kind::Host, [&](int& e) { return HostByName(name, e); });
}

hostent* gethostbyaddr(const char* addr, int len, int type) {
  return Synchronous<hostent>(Kind::Host, [&](int& e) { return HostByAddr(addr, len, type, e); });
}

servent* getservbyname(const char* name, const char* proto) {
  return Synchronous<servent>(Kind::Service, [&](int& e) { return ServByName(name, proto, e); });
}

servent* getservbyport(int port, const char* proto) {
  return Synchronous<servent>(Kind::Service, [&](int& e) { return ServByPort(port, proto, e); });
}

protoent* getprotobyname(const char* name) {
  return Synchronous<protoent>(Kind::Protocol, [&](int& e) { return ProtoByName(name, e); });
}

protoent* getprotobynumber(int proto) {
  return Synchronous<protoent>(Kind::Protocol, [&](int& e) { return ProtoByNumber(proto, e); });
}

int gethostname(char* name, int namelen) {
  if (!detail::IsStarted()) return detail::Fail(WSANOTINITIALISED);
  // The call is given one byte less than the array, so the last byte stays NUL even if the system
  // truncates.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return detail::FailWithErrno();
  // The length check needs the host name first, so a short buffer is reported as WSAEFAULT only
  // after the system call succeeds.
  if (name == nullptr || namelen < 0 || std::strlen(host) + 1 > static_cast<std::size_t>(namelen))
    return detail::Fail(WSAEFAULT);
  std::strcpy(name, host);
  return 0;
}

win::HANDLE WSAAsyncGetHostByName(win::HWND hWnd, u_int wMsg, const char* name, char* buf,
                                  int buflen) {
  return Asynchronous(Kind::Host, hWnd, wMsg, buf, buflen,
                      [&](int& e) { return HostByName(name, e); });
}

win::HANDLE WSAAsyncGetHostByAddr(win::HWND hWnd, u_int wMsg, const char* addr, int len, int type,
                                  char* buf, int buflen) {
  return Asynchronous(Kind::Host, hWnd, wMsg, buf, buflen,
                      [&](int& e) { return HostByAddr(addr, len, type, e); });
}

win::HANDLE WSAAsyncGetServByName(win::HWND hWnd, u_int wMsg, const char* name, const char* proto,
                                  char* buf, int buflen) {
  return Asynchronous(Kind::Service, hWnd, wMsg, buf, buflen,
                      [&](int& e) { return ServByName(name, proto, e); });
}

win::HANDLE WSAAsyncGetServByPort(win::HWND hWnd, u_int wMsg, int port, const char* proto,
                                  char* buf, int buflen) {
  return Asynchronous(Kind::Service, hWnd, wMsg, buf, buflen,
                      [&](int& e) { return ServByPort(port, proto, e); });
}

win::HANDLE WSAAsyncGetProtoByName(win::HWND hWnd, u_int wMsg, const char* name, char* buf,
                                   int buflen) {
  return Asynchronous(Kind::Protocol, hWnd, wMsg, buf, buflen,
                      [&](int& e) { return ProtoByName(name, e); });
}

win::HANDLE WSAAsyncGetProtoByNumber(win::HWND hWnd, u_int wMsg, int number, char* buf,
                                     int buflen) {
  return Asynchronous(Kind::Protocol, hWnd, wMsg, buf, buflen,
                      [&](int& e) { return ProtoByNumber(number, e); });
}

// Every request has been answered by the time its call returns.
int WSACancelAsyncRequest(win::HANDLE hAsyncTaskHandle) {
  const auto task = reinterpret_cast<std::uintptr_t>(hAsyncTaskHandle);
  // Zero, or an id not yet handed out (not below nextTask), is invalid; any issued id gets
  // WSAEALREADY because its reply was posted before its call returned.
  if (task == 0 || task >= nextTask) return detail::Fail(WSAEINVAL);
  return detail::Fail(WSAEALREADY);
}

}  // namespace wsock32
