// The library's per-thread last error and the system's errors translated.
#include "platform/wsock32/LastError.h"

#include <cerrno>

#include "platform/wsock32/Winsock.h"

namespace wsock32 {

namespace {
// Each thread keeps its own last error, so a failure on one thread cannot overwrite the value
// another thread is about to read with WSAGetLastError; a new thread starts at 0.
thread_local int lastError = 0;
}

void WSASetLastError(int iError) { lastError = iError; }

int WSAGetLastError() { return lastError; }

namespace detail {

// Several system errors fold into one Winsock number (EACCES and EPERM, EMFILE and ENFILE, ENOBUFS
// and ENOMEM, ESHUTDOWN and EPIPE), and 0 stays 0, so a SO_ERROR of zero still reads as success.
int TranslateErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;  // a socket handle that names nothing
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;  // EWOULDBLOCK is the same number
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a connect under way, as Winsock reports it
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: case EPIPE: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    // Any errno not listed, including ones the system adds later, reads as WSAEINVAL rather than
    // leaking a raw system number to the caller.
    default: return WSAEINVAL;
  }
}

// errno is read when this is called, so it must come straight after the failing system call;
// callers that run other calls first save errno themselves.
int FailWithErrno() { return Fail(TranslateErrno(errno)); }

// Returning SOCKET_ERROR lets a caller write return Fail(...) in one step; socket() and accept()
// cast the same -1 to their SOCKET result.
int Fail(int wsaError) {
  lastError = wsaError;
  return SOCKET_ERROR;
}

}  // namespace detail
}  // namespace wsock32
