// One Winsock connection on a real loopback connection, driven directly:
// its socket is connected to a test peer and made non-blocking, so that
// reads, writes and counts can be called one by one and the peer sees
// exactly the bytes on the wire.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/winsock/TestPeer.h"
#include "winsock/WsConnection.h"

namespace wstest {

class TConnectionPair {
public:
  // DeviceSocket must exist. With Connect false the connection's socket is
  // connected but the connection does not know it yet (see Attach).
  TConnectionPair(uint32_t InSize, uint32_t OutSize, bool Telnet, bool Connect = true);
  ~TConnectionPair();
  TConnectionPair(const TConnectionPair&) = delete;
  TConnectionPair& operator=(const TConnectionPair&) = delete;

  // Tells the connection that it is connected, as the connect
  // notification would.
  void Attach();
  // Sends from the peer, waits until the connection's socket holds the
  // bytes, and tells the connection so, as the read notification would.
  void PeerSend(const std::string& Bytes);
  // Reads from the connection, Count bytes at a time, until the socket is
  // drained and nothing more is delivered.
  std::string Read(int32_t Count = 4096);
  int32_t Write(const std::string& Bytes);

  TWsConnection* Connection;
  TTestPeer Peer;

private:
  void WaitSocketHolds(size_t Count);
  size_t SocketHolds() const;
};

}  // namespace wstest
