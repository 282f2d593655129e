#pragma once
// Host names resolved without holding the caller's thread: the socket
// library's getaddrinfo runs on a worker thread, and the result waits under
// its request number until the caller, told by a posted message, takes it;
// and a host with its port as one text.

#include <cstdint>
#include <string>

#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"

struct TResolvedHost {
  int Error = 0;                          // a Winsock error number, 0 with a list
  wsock32::addrinfo* Addresses = nullptr; // to be freed with the library's freeaddrinfo
};

// Resolves Host for Service (a port number) with the bound library's
// getaddrinfo, any family, stream sockets; then posts Message to Window
// with Request as word parameter. When the window is gone by then, the
// result is dropped.
void StartResolvingHost(win::HWND Window, win::UINT Message, std::uintptr_t Request,
                        const std::string& Host, const std::string& Service);

// The result of the request, once; Error WSAEINVAL when there is none (not
// finished, or taken already).
TResolvedHost TakeResolvedHost(std::uintptr_t Request);

// Frees a result's addresses.
void FreeResolvedHost(TResolvedHost& Result);

// "host:port" as people write it: "[v6]:port" for an IPv6 address.
std::string HostPortText(const std::string& Host, const std::string& Port);
