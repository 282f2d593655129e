// One Winsock connection on a real loopback connection, driven directly.
#include "tests/support/winsock/ConnectionPair.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "winsock/WsDeviceSocket.h"

namespace wstest {

// The listener lives only for the constructor, while the accepted peer outlives it. The connect
// and the accept happen before the socket is made non-blocking, so the connect has finished once
// it returns.
TConnectionPair::TConnectionPair(uint32_t InSize, uint32_t OutSize, bool Telnet, bool Connect) {
  TTestListener listener;
  Connection = new TWsConnection(DeviceSocket, InSize, OutSize);
  wsock32::sockaddr_in address{};
  address.sin_family = wsock32::AF_INET;
  address.sin_port = DeviceSocket->PortToNet(static_cast<uint16_t>(listener.Port()));
  address.sin_addr.s_addr = DeviceSocket->ParseAddress("127.0.0.1");
  if (DeviceSocket->ConnectTo(Connection->OwnSocket(), address) != 0)
    throw std::runtime_error("connection pair: cannot connect");
  Peer = listener.Accept();
  wsock32::u_long nonBlocking = 1;
  wsock32::ioctlsocket(Connection->OwnSocket(), wsock32::FIONBIO, &nonBlocking);
  Connection->Configure(nullptr, true, Telnet);
  // With Connect false the socket is already connected, and the test calls Attach later to play
  // the connect notification.
  if (Connect) Attach();
}

TConnectionPair::~TConnectionPair() {
  Connection->CloseSockets();
  delete Connection;
  // The lookup cache of the shared DeviceSocket is reset after each pair.
  DeviceSocket->ResetLookupCache();
}

void TConnectionPair::Attach() {
  Connection->SetDataSocket(Connection->OwnSocket());
  Connection->SetConnected(true);
}

size_t TConnectionPair::SocketHolds() const {
  wsock32::u_long count = 0;
  // FIONREAD gives the bytes the socket holds that are not yet read; count stays 0 if the call
  // fails.
  wsock32::ioctlsocket(Connection->OwnSocket(), wsock32::FIONREAD, &count);
  return count;
}

void TConnectionPair::WaitSocketHolds(size_t Count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Polls every millisecond for up to 3 seconds and returns either way, so a shortfall shows only
  // in later reads.
  while (SocketHolds() < Count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TConnectionPair::PeerSend(const std::string& Bytes) {
  // The wait target adds the new bytes to what the socket already held, e.g. 5 held and 10 sent
  // waits for 15.
  const size_t before = SocketHolds();
  Peer.Send(Bytes);
  WaitSocketHolds(before + Bytes.size());
  Connection->MoreArrived();  // as the read notification would
}

std::string TConnectionPair::Read(int32_t Count) {
  std::string delivered;
  std::string buffer(static_cast<size_t>(Count), '\0');
  // Until a pass delivers nothing and leaves the ring and the socket as
  // they were (a sequence whose rest has not arrived may stay).
  for (int pass = 0; pass < 10000; ++pass) {
    const int32_t before = Connection->PendingInput();
    const int32_t n = Connection->ReadConnection(reinterpret_cast<uint8_t*>(buffer.data()), Count);
    delivered.append(buffer, 0, static_cast<size_t>(n));
    // A pass that only moved socket bytes into the ring delivers 0 but changes PendingInput, so
    // reading goes on; the loop stops on a pass that changes nothing and leaves the socket empty,
    // or after 10000 passes.
    if (n == 0 && Connection->PendingInput() == before && SocketHolds() == 0) break;
  }
  return delivered;
}

int32_t TConnectionPair::Write(const std::string& Bytes) {
  return Connection->WriteConnection(reinterpret_cast<const uint8_t*>(Bytes.data()),
                                     static_cast<int32_t>(Bytes.size()));
}

}  // namespace wstest
