// The socket library bound at run time: "WSOCK32" loaded and its entry points looked up.
#include "winsock/WsLibrary.h"

// The single process-wide table; as a namespace-scope object it starts zero-initialized, so Module
// and every slot are null until LoadSocketLibrary runs.
TSocketEntryPoints SocketEntryPoints{};

namespace {

// Stores the named export in slot; false when the library lacks it.
template <class Slot>
bool Bind(Slot& slot, const char* name) {
  // Bind is reached only from LoadSocketLibrary after Module is set; GetProcAddress finds the
  // export by its exact name in that module.
  const win::FARPROC entry = win::GetProcAddress(SocketEntryPoints.Module, name);
  if (entry == nullptr) return false;
  // The untyped entry point is cast to the slot's own pointer type, declared with decltype from
  // the matching wsock32 function, so calls through the slot carry that function's signature.
  slot = reinterpret_cast<Slot>(entry);
  return true;
}

}  // namespace

bool LoadSocketLibrary() {
  // A later call keeps the handle already loaded, so the library is loaded once, yet the lookups
  // below run again and refill the slots.
  if (SocketEntryPoints.Module == nullptr) {
    SocketEntryPoints.Module = win::LoadLibraryA("WSOCK32");
    // A failed load leaves Module null and the slots untouched.
    if (SocketEntryPoints.Module == nullptr) return false;
  }
  // True only when the chain reaches the last name, inet_ntop; a false result does not say which
  // name was missing.
  TSocketEntryPoints& e = SocketEntryPoints;
  // Looked up in this order; the first missing name ends the binding.
  return Bind(e.accept, "accept") && Bind(e.bind, "bind") &&
         Bind(e.closesocket, "closesocket") && Bind(e.connect, "connect") &&
         Bind(e.getpeername, "getpeername") && Bind(e.getsockname, "getsockname") &&
         Bind(e.getsockopt, "getsockopt") && Bind(e.htonl, "htonl") && Bind(e.htons, "htons") &&
         Bind(e.inet_addr, "inet_addr") && Bind(e.inet_ntoa, "inet_ntoa") &&
         Bind(e.ioctlsocket, "ioctlsocket") && Bind(e.listen, "listen") &&
         Bind(e.ntohl, "ntohl") && Bind(e.ntohs, "ntohs") && Bind(e.recv, "recv") &&
         Bind(e.recvfrom, "recvfrom") && Bind(e.select, "select") && Bind(e.send, "send") &&
         Bind(e.sendto, "sendto") && Bind(e.setsockopt, "setsockopt") &&
         Bind(e.shutdown, "shutdown") && Bind(e.socket, "socket") &&
         Bind(e.gethostbyaddr, "gethostbyaddr") && Bind(e.gethostbyname, "gethostbyname") &&
         Bind(e.gethostname, "gethostname") && Bind(e.getservbyport, "getservbyport") &&
         Bind(e.getservbyname, "getservbyname") &&
         Bind(e.getprotobynumber, "getprotobynumber") &&
         Bind(e.getprotobyname, "getprotobyname") && Bind(e.WSAStartup, "WSAStartup") &&
         Bind(e.WSACleanup, "WSACleanup") && Bind(e.WSASetLastError, "WSASetLastError") &&
         Bind(e.WSAGetLastError, "WSAGetLastError") && Bind(e.WSAIsBlocking, "WSAIsBlocking") &&
         Bind(e.WSAUnhookBlockingHook, "WSAUnhookBlockingHook") &&
         Bind(e.WSASetBlockingHook, "WSASetBlockingHook") &&
         Bind(e.WSACancelBlockingCall, "WSACancelBlockingCall") &&
         Bind(e.WSAAsyncGetServByName, "WSAAsyncGetServByName") &&
         Bind(e.WSAAsyncGetServByPort, "WSAAsyncGetServByPort") &&
         Bind(e.WSAAsyncGetProtoByName, "WSAAsyncGetProtoByName") &&
         Bind(e.WSAAsyncGetProtoByNumber, "WSAAsyncGetProtoByNumber") &&
         Bind(e.WSAAsyncGetHostByName, "WSAAsyncGetHostByName") &&
         Bind(e.WSAAsyncGetHostByAddr, "WSAAsyncGetHostByAddr") &&
         Bind(e.WSACancelAsyncRequest, "WSACancelAsyncRequest") &&
         Bind(e.WSAAsyncSelect, "WSAAsyncSelect") && Bind(e.getaddrinfo, "getaddrinfo") &&
         Bind(e.freeaddrinfo, "freeaddrinfo") && Bind(e.inet_ntop, "inet_ntop");
}

// The slots are cleared with the handle: they would point into a freed library.
void UnloadSocketLibrary() {
  if (SocketEntryPoints.Module == nullptr) return;
  // The handle is released before the table is reset; setting Module back to null lets a later
  // LoadSocketLibrary load the library afresh instead of reusing the freed handle.
  win::FreeLibrary(SocketEntryPoints.Module);
  SocketEntryPoints = TSocketEntryPoints{};
}
