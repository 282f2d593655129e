#pragma once
// The library's record of every socket it made, and the asynchronous
// selection (WSAAsyncSelect) that each may carry. The socket calls tell the
// table what they did, so that it can apply Winsock's re-enabling rules:
//
//   FD_READ     once, then again only after a recv (at once if data remains)
//   FD_ACCEPT   once, then again only after an accept (at once if more wait)
//   FD_CONNECT  once, when a connect completes, with its error
//   FD_WRITE    once connected, then again only after a send that would block
//   FD_CLOSE    once, when the peer closes (error 0) or resets (WSAECONNRESET),
//               after every received byte has been read
//
// A socket is watched by the waiting core only for the events that are
// armed; a disarmed event is never polled.

#include <cstdint>

#include "platform/win/Types.h"

namespace wsock32::detail {

// Adds a socket made by socket() (not connected, not listening).
void AddSocket(int fd);
// Adds a socket made by accept(); it takes over the listening socket's
// selection. Also re-enables FD_ACCEPT on the listening socket.
void AddAcceptedSocket(int listener, int fd);
// Re-enables FD_ACCEPT after an accept that took no socket.
void AcceptCalled(int listener);
// False for handles the library did not make (or has closed).
bool IsSocket(int fd);
// Forgets the socket and stops watching it; call before closing it.
void RemoveSocket(int fd);

// True when an asynchronous selection is on (the socket is then
// non-blocking and must stay so).
bool IsSelected(int fd);

// The socket has been connected (its connection may have ended since).
bool WasConnected(int fd);

// A connect is under way (EINPROGRESS).
void ConnectStarted(int fd);
// A connect completed at once: wsaError 0 when connected.
void ConnectCompleted(int fd, int wsaError);
// listen() succeeded.
void ListenStarted(int fd);
// What a recv()/recvfrom() call asked for and got.
struct ReceiveResult {
  long count;          // the system call's result
  unsigned long asked; // the buffer's length
  bool plain;          // in-band bytes taken (no peek, no out-of-band)
  int error;           // errno when count < 0
  bool held = false;   // more received bytes are held inside TLS
  bool tls = false;    // through TLS: fewer bytes than asked may leave some in the socket
};

// recv()/recvfrom() was called: re-enables FD_READ.
void ReceiveCalled(int fd, const ReceiveResult& result);
// send()/sendto() would block: re-enables FD_WRITE.
void SendBlocked(int fd);

// A TLS handshake begins: the socket's own notifications rest until it ends.
void HandshakeBegins(int fd);
// The handshake waits for the socket to be readable (or writable): message
// is posted to window once it is, with the socket as word parameter.
void HandshakeWaits(int fd, bool forWrite, win::HWND window, win::UINT message);
// The handshake has been made: the socket's notifications go on, with
// FD_READ for what TLS holds already and FD_WRITE for a send that waited.
void HandshakeEnded(int fd);

// WSAAsyncSelect: the socket becomes non-blocking and its events are armed;
// mask 0 stops the notifications. Returns 0 or a Winsock error number.
int Select(int fd, win::HWND window, win::UINT message, std::int32_t mask);

// Closes every socket (the last WSACleanup).
void CloseAllSockets();

}  // namespace wsock32::detail
