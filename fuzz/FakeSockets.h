#pragma once
// A socket library without sockets, registered as "WSOCK32" in place of the
// real one: each socket is a pair of byte queues in memory. The fuzz target
// decides what arrives and how much the socket takes at a time; everything
// but making, closing, receiving and sending is the real library's.

#include <cstddef>
#include <limits>
#include <string>

#include "platform/wsock32/Winsock.h"

namespace fuzzsock {

struct TFakeSocket {
  std::string Incoming;       // bytes the peer has sent so far
  std::size_t Received = 0;   // of them, taken by recv
  std::string Sent;           // what send passed on
  // How many more bytes send takes before it would block.
  std::size_t SendRoom = std::numeric_limits<std::size_t>::max();

  std::size_t Waiting() const { return Incoming.size() - Received; }
};

// Registers the fake library; call before the socket library is loaded.
void RegisterFakeLibrary();

// The fake behind a socket number that socket() gave out and that is
// still open.
TFakeSocket& Fake(wsock32::SOCKET Socket);

}  // namespace fuzzsock
