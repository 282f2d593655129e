#pragma once
// The library's per-thread last error and the translation of the system's
// errno values into Winsock's error numbers.

namespace wsock32::detail {

// Winsock's number for a system errno value (WSAEWOULDBLOCK for EAGAIN,
// WSAECONNRESET for ECONNRESET, ...); unknown values give WSAEINVAL.
int TranslateErrno(int error);

// Sets the thread's last error from errno and returns SOCKET_ERROR (-1).
int FailWithErrno();

// Sets the thread's last error to a Winsock number and returns -1.
int Fail(int wsaError);

}  // namespace wsock32::detail
