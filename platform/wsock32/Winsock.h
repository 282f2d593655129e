#pragma once
// The socket library "WSOCK32": Windows Sockets 1.1 as the stack expects it,
// carried out over the system's own sockets. These are the library's own
// declarations (types, constants, structure layouts and the 46 exported
// functions); they live in namespace wsock32 so that they never meet the
// system's socket declarations of the same names.
//
// The stack does not call these functions directly: it loads "WSOCK32"
// through the module registry and binds the exports by name. Call
// RegisterModule() once at start-up so that the library can be loaded.
//
// Include this header before any system socket header: those define macros
// (AF_INET, SOL_SOCKET, FIONBIO, htons, ...) under the names declared here.

#include <cstddef>
#include <cstdint>

#include "platform/win/Windows.h"

namespace wsock32 {

using u_char = unsigned char;
using u_short = std::uint16_t;
using u_int = std::uint32_t;
using u_long = std::uint32_t;  // 32 bits, as on the platform the stack was written for
using WORD = std::uint16_t;

// A socket is the library's unsigned 32-bit handle; all bits set is invalid.
using SOCKET = u_int;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

// ---------------------------------------------------------------- addresses

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int PF_INET = AF_INET;
inline constexpr int AF_INET6 = 23;
inline constexpr int PF_INET6 = AF_INET6;

inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;

inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr u_long INADDR_ANY = 0x00000000;
inline constexpr u_long INADDR_LOOPBACK = 0x7f000001;  // host order
inline constexpr u_long INADDR_NONE = 0xffffffff;

struct in_addr {
  u_long s_addr;  // network order
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

// The 16-byte Internet socket address.
struct sockaddr_in {
  short sin_family;  // AF_INET
  u_short sin_port;  // network order
  in_addr sin_addr;  // network order
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in is 16 bytes");
static_assert(sizeof(sockaddr) == 16, "sockaddr is 16 bytes");

// The IPv6 socket address (Winsock 2), 28 bytes. Its port lies where
// sockaddr_in's does.
struct in6_addr {
  u_char s6_addr[16];
};

struct sockaddr_in6 {
  short sin6_family;    // AF_INET6
  u_short sin6_port;    // network order
  u_long sin6_flowinfo;
  in6_addr sin6_addr;
  u_long sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28, "sockaddr_in6 is 28 bytes");

// Room for an address of either family.
struct sockaddr_storage {
  short ss_family;
  char ss_pad[126];
};
static_assert(sizeof(sockaddr_storage) == 128, "sockaddr_storage is 128 bytes");

// Longest numeric text of an address, with its terminating null.
inline constexpr int INET_ADDRSTRLEN = 16;
inline constexpr int INET6_ADDRSTRLEN = 46;

// getaddrinfo's hints and results.
inline constexpr int AI_PASSIVE = 0x01;
inline constexpr int AI_CANONNAME = 0x02;
inline constexpr int AI_NUMERICHOST = 0x04;

struct addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  char* ai_canonname;
  sockaddr* ai_addr;
  addrinfo* ai_next;
};

// Database entries, one per thread, owned by the library until the next
// look-up of the same kind on that thread.
struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;  // addresses in network order, null-terminated
};

struct servent {
  char* s_name;
  char** s_aliases;
  short s_port;  // network order
  char* s_proto;
};

struct protoent {
  char* p_name;
  char** p_aliases;
  short p_proto;
};

// ---------------------------------------------------------------- options

inline constexpr int SOL_SOCKET = 0xffff;
inline constexpr int SO_DEBUG = 0x0001;
inline constexpr int SO_ACCEPTCONN = 0x0002;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_KEEPALIVE = 0x0008;
inline constexpr int SO_DONTROUTE = 0x0010;
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SO_LINGER = 0x0080;
inline constexpr int SO_OOBINLINE = 0x0100;
inline constexpr int SO_DONTLINGER = ~SO_LINGER;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int SO_TYPE = 0x1008;
inline constexpr int TCP_NODELAY = 0x0001;

struct linger {
  u_short l_onoff;
  u_short l_linger;
};

// ioctlsocket commands.
inline constexpr std::int32_t FIONREAD = 0x4004667f;
inline constexpr std::int32_t FIONBIO = static_cast<std::int32_t>(0x8004667eu);
inline constexpr std::int32_t SIOCATMARK = 0x40047307;

// recv/send flags.
inline constexpr int MSG_OOB = 0x1;
inline constexpr int MSG_PEEK = 0x2;
inline constexpr int MSG_DONTROUTE = 0x4;

// shutdown directions.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr int SOMAXCONN = 5;

// select() sets: a count and an array of sockets.
struct fd_set {
  static constexpr u_int Capacity = 64;
  u_int fd_count;
  SOCKET fd_array[Capacity];
};

struct timeval {
  std::int32_t tv_sec;
  std::int32_t tv_usec;
};

// ---------------------------------------------------------------- start-up

// The version this library implements and its users ask for: 1.1.
inline constexpr WORD kVersion11 = 0x0101;

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

// ---------------------------------------------------------------- asynchronous selection

// Event bits of WSAAsyncSelect; the notification's long parameter carries
// the bit in its low word and the error in its high word.
inline constexpr std::int32_t FD_READ = 0x01;
inline constexpr std::int32_t FD_WRITE = 0x02;
inline constexpr std::int32_t FD_OOB = 0x04;
inline constexpr std::int32_t FD_ACCEPT = 0x08;
inline constexpr std::int32_t FD_CONNECT = 0x10;
inline constexpr std::int32_t FD_CLOSE = 0x20;

constexpr win::LPARAM WSAMAKESELECTREPLY(int event, int error) {
  return static_cast<win::LPARAM>((static_cast<std::uint32_t>(error) << 16) |
                                  (static_cast<std::uint32_t>(event) & 0xffff));
}
constexpr int WSAGETSELECTEVENT(win::LPARAM lParam) { return static_cast<int>(lParam & 0xffff); }
constexpr int WSAGETSELECTERROR(win::LPARAM lParam) { return static_cast<int>((lParam >> 16) & 0xffff); }

// Replies of the asynchronous database functions: buffer length (low word)
// and error (high word).
constexpr win::LPARAM WSAMAKEASYNCREPLY(int buflen, int error) { return WSAMAKESELECTREPLY(buflen, error); }
constexpr int WSAGETASYNCBUFLEN(win::LPARAM lParam) { return WSAGETSELECTEVENT(lParam); }
constexpr int WSAGETASYNCERROR(win::LPARAM lParam) { return WSAGETSELECTERROR(lParam); }

inline constexpr int MAXGETHOSTSTRUCT = 1024;

// ---------------------------------------------------------------- error numbers

inline constexpr int WSABASEERR = 10000;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENOTEMPTY = 10066;
inline constexpr int WSAEPROCLIM = 10067;
inline constexpr int WSAEUSERS = 10068;
inline constexpr int WSAEDQUOT = 10069;
inline constexpr int WSAESTALE = 10070;
inline constexpr int WSAEREMOTE = 10071;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int WSATYPE_NOT_FOUND = 10109;

// ---------------------------------------------------------------- the 46 exports

// Sockets.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
int bind(SOCKET s, const sockaddr* name, int namelen);
int closesocket(SOCKET s);
int connect(SOCKET s, const sockaddr* name, int namelen);
int ioctlsocket(SOCKET s, std::int32_t cmd, u_long* argp);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int listen(SOCKET s, int backlog);
int recv(SOCKET s, char* buf, int len, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
int send(SOCKET s, const char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int shutdown(SOCKET s, int how);
SOCKET socket(int af, int type, int protocol);

// Byte order and addresses.
u_long htonl(u_long hostlong);
u_short htons(u_short hostshort);
u_long ntohl(u_long netlong);
u_short ntohs(u_short netshort);
u_long inet_addr(const char* cp);
char* inet_ntoa(in_addr in);

// Databases.
hostent* gethostbyaddr(const char* addr, int len, int type);
hostent* gethostbyname(const char* name);
int gethostname(char* name, int namelen);
servent* getservbyport(int port, const char* proto);
servent* getservbyname(const char* name, const char* proto);
protoent* getprotobynumber(int proto);
protoent* getprotobyname(const char* name);

// Start-up, errors and blocking hooks.
int WSAStartup(WORD wVersionRequired, WSADATA* lpWSAData);
int WSACleanup();
void WSASetLastError(int iError);
int WSAGetLastError();
win::BOOL WSAIsBlocking();
int WSAUnhookBlockingHook();
win::FARPROC WSASetBlockingHook(win::FARPROC lpBlockFunc);
int WSACancelBlockingCall();

// Asynchronous database look-ups: the reply is posted to hWnd as wMsg with
// the task handle as word parameter and WSAMAKEASYNCREPLY as long parameter.
win::HANDLE WSAAsyncGetServByName(win::HWND hWnd, u_int wMsg, const char* name, const char* proto,
                                  char* buf, int buflen);
win::HANDLE WSAAsyncGetServByPort(win::HWND hWnd, u_int wMsg, int port, const char* proto,
                                  char* buf, int buflen);
win::HANDLE WSAAsyncGetProtoByName(win::HWND hWnd, u_int wMsg, const char* name, char* buf,
                                   int buflen);
win::HANDLE WSAAsyncGetProtoByNumber(win::HWND hWnd, u_int wMsg, int number, char* buf,
                                     int buflen);
win::HANDLE WSAAsyncGetHostByName(win::HWND hWnd, u_int wMsg, const char* name, char* buf,
                                  int buflen);
win::HANDLE WSAAsyncGetHostByAddr(win::HWND hWnd, u_int wMsg, const char* addr, int len, int type,
                                  char* buf, int buflen);
int WSACancelAsyncRequest(win::HANDLE hAsyncTaskHandle);

// Asynchronous selection: posts wMsg to hWnd for the events of lEvent.
int WSAAsyncSelect(SOCKET s, win::HWND hWnd, u_int wMsg, std::int32_t lEvent);

// ---------------------------------------------------------------- Winsock 2 names and addresses

// The addresses of a host name or numeric address (either family) for a
// service name or port number. Returns 0 and a list to free with
// freeaddrinfo, or a Winsock error number (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// WSANO_RECOVERY, WSAEAFNOSUPPORT, WSAEINVAL, WSATYPE_NOT_FOUND, ...), which
// is also the thread's last error.
int getaddrinfo(const char* nodename, const char* servname, const addrinfo* hints,
                addrinfo** res);
void freeaddrinfo(addrinfo* ai);
// The numeric text of an AF_INET or AF_INET6 address (in_addr or in6_addr)
// in dst; null (last error set) when the family is unknown or dst too small.
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size);

// ---------------------------------------------------------------- the module

// The 46 Winsock 1.1 exports and the Winsock 2 ones above, by name.
win::ModuleExports Exports();

// Registers the library as the module "WSOCK32", so that LoadLibraryA
// finds it. Called once at program start, before the library is loaded.
void RegisterModule();

}  // namespace wsock32
