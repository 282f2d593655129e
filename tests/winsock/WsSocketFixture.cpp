// What the socket component's tests share: the error texts and a recording socket.
#include "tests/winsock/WsSocketFixture.h"

#include <algorithm>

#include "errors/Startup.h"
#include "platform/vcl/Application.h"
#include "platform/win/Windows.h"
#include "winsock/WsLibrary.h"

namespace wssocktest {

// Registers the socket library again for each test, so a variant that an earlier test registered
// does not carry over. Exceptions the application would show are collected in Shown instead of
// being displayed.
void WsSocketTest::SetUp() {
  StartCommErrors();
  wsock32::RegisterModule();
  vcl::Application->OnException = [this](vcl::TObject*, const std::exception& E) {
    Shown.push_back(E.what());
  };
}

void WsSocketTest::TearDown() {
  // Cleared first, because the handler captures this fixture and must not be called once the
  // fixture is gone.
  vcl::Application->OnException = nullptr;
  UnloadSocketLibrary();
  StopCommErrors();
}

wsock32::sockaddr_in Loopback(std::uint16_t Port) {
  wsock32::sockaddr_in address{};
  address.sin_family = wsock32::AF_INET;
  // htons and htonl are called through SocketEntryPoints, so this works only while the library is
  // bound.
  address.sin_port = SocketEntryPoints.htons(Port);
  address.sin_addr.s_addr = SocketEntryPoints.htonl(wsock32::INADDR_LOOPBACK);
  return address;
}

std::uint16_t BoundPort(wsock32::SOCKET Socket) {
  wsock32::sockaddr_in address{};
  int length = sizeof address;
  // For a socket bound to port 0, getsockname reports the port that the system chose. ntohs turns
  // it into host order.
  SocketEntryPoints.getsockname(Socket, reinterpret_cast<wsock32::sockaddr*>(&address), &length);
  return SocketEntryPoints.ntohs(address.sin_port);
}

}  // namespace wssocktest
