#pragma once
// The library's record of the sockets that carry TLS, used by the socket
// calls and by the notification rules. Results use the system's errno
// values, as the calls on plain sockets do.

#include <cstddef>

namespace wsock32::detail {

// True when the socket carries TLS or makes its handshake: its receives and
// sends go through TLS.
bool TlsOn(int fd);

struct TlsTransfer {
  long count;         // bytes moved, 0 at the end of the stream, -1 on failure
  int error;          // errno value when count < 0 (EAGAIN: try again later)
  bool held = false;  // a receive left more for the next one inside TLS
};

// Takes decrypted bytes: as many as are ready, up to length, so that one
// call serves one read notification. A connection that ends without TLS's
// close_notify fails with ECONNRESET: the stream may have been cut short.
TlsTransfer TlsReceive(int fd, char* buffer, std::size_t length);
TlsTransfer TlsSend(int fd, const char* buffer, std::size_t length);

// Something waits inside TLS for a receive: decrypted bytes, the peer's
// close_notify or a failure not yet reported. Part of a record does not
// count: the rest of it comes through the socket. The socket itself may
// hold nothing.
bool TlsHolds(int fd);
// The error the end of the socket's stream stands for: 0 for a plain socket
// or a TLS stream its peer ended with close_notify, else WSAECONNRESET.
int TlsEndError(int fd);

// Sends close_notify once, before the connection's sending side ends.
void TlsCloseNotify(int fd);
// Ends the socket's TLS (close_notify first); call before closing it.
void TlsForget(int fd);
void TlsForgetAll();

}  // namespace wsock32::detail
