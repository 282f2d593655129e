// The socket library's exports, registered as the module "WSOCK32".
#include "platform/wsock32/Winsock.h"

namespace wsock32 {

// The stringized identifier is the export's name and its address is the function of that same
// name, so a table entry's name and target cannot drift apart; the macro is undefined after the
// table.
#define WSOCK32_EXPORT(name) \
  { #name, reinterpret_cast<win::FARPROC>(&wsock32::name) }

// Builds a fresh list of name and address pairs on each call; only the functions listed here can
// be found by name in the module.
win::ModuleExports Exports() {
  return {
      WSOCK32_EXPORT(accept),
      WSOCK32_EXPORT(bind),
      WSOCK32_EXPORT(closesocket),
      WSOCK32_EXPORT(connect),
      WSOCK32_EXPORT(ioctlsocket),
      WSOCK32_EXPORT(getpeername),
      WSOCK32_EXPORT(getsockname),
      WSOCK32_EXPORT(getsockopt),
      WSOCK32_EXPORT(htonl),
      WSOCK32_EXPORT(htons),
      WSOCK32_EXPORT(inet_addr),
      WSOCK32_EXPORT(inet_ntoa),
      WSOCK32_EXPORT(listen),
      WSOCK32_EXPORT(ntohl),
      WSOCK32_EXPORT(ntohs),
      WSOCK32_EXPORT(recv),
      WSOCK32_EXPORT(recvfrom),
      WSOCK32_EXPORT(select),
      WSOCK32_EXPORT(send),
      WSOCK32_EXPORT(sendto),
      WSOCK32_EXPORT(setsockopt),
      WSOCK32_EXPORT(shutdown),
      WSOCK32_EXPORT(socket),
      WSOCK32_EXPORT(gethostbyaddr),
      WSOCK32_EXPORT(gethostbyname),
      WSOCK32_EXPORT(gethostname),
      WSOCK32_EXPORT(getservbyport),
      WSOCK32_EXPORT(getservbyname),
      WSOCK32_EXPORT(getprotobynumber),
      WSOCK32_EXPORT(getprotobyname),
      WSOCK32_EXPORT(WSAStartup),
      WSOCK32_EXPORT(WSACleanup),
      WSOCK32_EXPORT(WSASetLastError),
      WSOCK32_EXPORT(WSAGetLastError),
      WSOCK32_EXPORT(WSAIsBlocking),
      WSOCK32_EXPORT(WSAUnhookBlockingHook),
      WSOCK32_EXPORT(WSASetBlockingHook),
      WSOCK32_EXPORT(WSACancelBlockingCall),
      WSOCK32_EXPORT(WSAAsyncGetServByName),
      WSOCK32_EXPORT(WSAAsyncGetServByPort),
      WSOCK32_EXPORT(WSAAsyncGetProtoByName),
      WSOCK32_EXPORT(WSAAsyncGetProtoByNumber),
      WSOCK32_EXPORT(WSAAsyncGetHostByName),
      WSOCK32_EXPORT(WSAAsyncGetHostByAddr),
      WSOCK32_EXPORT(WSACancelAsyncRequest),
      WSOCK32_EXPORT(WSAAsyncSelect),
      WSOCK32_EXPORT(getaddrinfo),
      WSOCK32_EXPORT(freeaddrinfo),
      WSOCK32_EXPORT(inet_ntop),
  };
}

#undef WSOCK32_EXPORT

// Hands the list to the platform under the module name "WSOCK32"; it must run before anything
// looks those names up in that module.
void RegisterModule() { win::RegisterModule("WSOCK32", Exports()); }

}  // namespace wsock32
