#pragma once
// Connecting a socket to a host that has several addresses, as RFC 8305
// ("Happy Eyeballs") races them: IPv6 first, the families alternating, each
// next attempt starting 250 ms after the previous one unless that one has
// failed earlier; the first attempt that connects wins and the others are
// closed. Everything happens on notifications and a timer of the calling
// thread: no call waits.
//
// The attempts use sockets of their own. The winner takes the place of the
// caller's socket (the same SOCKET number, now of the winner's family), so
// that its user goes on with one connected socket and FD_CONNECT as after
// connect().

#include "platform/wsock32/Winsock.h"

namespace wsock32 {

// The time an attempt has before the next one starts.
inline constexpr int ConnectionAttemptDelayMs = 250;

// Starts connecting s, which carries an asynchronous selection
// (WSAAsyncSelect with FD_CONNECT), to the addresses of the list (as
// getaddrinfo gives them; the list is copied). FD_CONNECT on s reports the
// outcome: error 0 once an attempt has connected, else the error of the
// last attempt that failed. Returns 0, or SOCKET_ERROR with the last error
// set (WSAEINVAL: s has no selection or the list no usable address;
// WSAEALREADY: s is connecting already). Closing s stops the attempts.
int ConnectToFirst(SOCKET s, const addrinfo* addresses);

}  // namespace wsock32
