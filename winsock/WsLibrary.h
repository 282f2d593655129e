#pragma once
// The run-time binding of the socket library: "WSOCK32" is loaded by name
// and its entry points are looked up into one process-wide table, through
// which the whole stack makes its socket calls.

#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"

// One slot per export, each holding the entry point of that exact name, in
// the library's table order. Zero until LoadSocketLibrary fills them.
struct TSocketEntryPoints {
  decltype(&wsock32::accept) accept;
  decltype(&wsock32::bind) bind;
  decltype(&wsock32::closesocket) closesocket;
  decltype(&wsock32::connect) connect;
  decltype(&wsock32::ioctlsocket) ioctlsocket;
  decltype(&wsock32::getpeername) getpeername;
  decltype(&wsock32::getsockname) getsockname;
  decltype(&wsock32::getsockopt) getsockopt;
  decltype(&wsock32::htonl) htonl;
  decltype(&wsock32::htons) htons;
  decltype(&wsock32::inet_addr) inet_addr;
  decltype(&wsock32::inet_ntoa) inet_ntoa;
  decltype(&wsock32::listen) listen;
  decltype(&wsock32::ntohl) ntohl;
  decltype(&wsock32::ntohs) ntohs;
  decltype(&wsock32::recv) recv;
  decltype(&wsock32::recvfrom) recvfrom;
  decltype(&wsock32::select) select;
  decltype(&wsock32::send) send;
  decltype(&wsock32::sendto) sendto;
  decltype(&wsock32::setsockopt) setsockopt;
  decltype(&wsock32::shutdown) shutdown;
  decltype(&wsock32::socket) socket;
  decltype(&wsock32::gethostbyaddr) gethostbyaddr;
  decltype(&wsock32::gethostbyname) gethostbyname;
  decltype(&wsock32::gethostname) gethostname;
  decltype(&wsock32::getservbyport) getservbyport;
  decltype(&wsock32::getservbyname) getservbyname;
  decltype(&wsock32::getprotobynumber) getprotobynumber;
  decltype(&wsock32::getprotobyname) getprotobyname;
  decltype(&wsock32::WSAStartup) WSAStartup;
  decltype(&wsock32::WSACleanup) WSACleanup;
  decltype(&wsock32::WSASetLastError) WSASetLastError;
  decltype(&wsock32::WSAGetLastError) WSAGetLastError;
  decltype(&wsock32::WSAIsBlocking) WSAIsBlocking;
  decltype(&wsock32::WSAUnhookBlockingHook) WSAUnhookBlockingHook;
  decltype(&wsock32::WSASetBlockingHook) WSASetBlockingHook;
  decltype(&wsock32::WSACancelBlockingCall) WSACancelBlockingCall;
  decltype(&wsock32::WSAAsyncGetServByName) WSAAsyncGetServByName;
  decltype(&wsock32::WSAAsyncGetServByPort) WSAAsyncGetServByPort;
  decltype(&wsock32::WSAAsyncGetProtoByName) WSAAsyncGetProtoByName;
  decltype(&wsock32::WSAAsyncGetProtoByNumber) WSAAsyncGetProtoByNumber;
  decltype(&wsock32::WSAAsyncGetHostByName) WSAAsyncGetHostByName;
  decltype(&wsock32::WSAAsyncGetHostByAddr) WSAAsyncGetHostByAddr;
  decltype(&wsock32::WSACancelAsyncRequest) WSACancelAsyncRequest;
  decltype(&wsock32::WSAAsyncSelect) WSAAsyncSelect;
  decltype(&wsock32::getaddrinfo) getaddrinfo;
  decltype(&wsock32::freeaddrinfo) freeaddrinfo;
  decltype(&wsock32::inet_ntop) inet_ntop;

  win::HMODULE Module;  // the loaded library, null when none
};

extern TSocketEntryPoints SocketEntryPoints;

// Loads "WSOCK32" if it is not loaded yet and looks up all its entry points
// (the 46 of Winsock 1.1 and the Winsock 2 address calls).
// False when the library cannot be loaded or lacks one of the names; the
// library then stays loaded and the slots found so far keep their values.
// May be called any number of times.
bool LoadSocketLibrary();

// Frees the library if it is loaded and clears the table.
void UnloadSocketLibrary();
