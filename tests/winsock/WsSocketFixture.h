// What the socket component's tests share: the error texts and the socket
// library registered for each test, exceptions shown by the application
// captured, a bounded message pump, and loopback addresses.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/MessagePump.h"

#include <functional>
#include <string>
#include <vector>

#include "winsock/WsSocket.h"

namespace wssocktest {

using kvn7test::PumpFor;
using kvn7test::PumpUntil;

class WsSocketTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;


  // Messages of the exceptions the application was asked to show.
  std::vector<std::string> Shown;
};

// The Internet address 127.0.0.1:Port.
wsock32::sockaddr_in Loopback(std::uint16_t Port);
// The port a socket is bound to (host order).
std::uint16_t BoundPort(wsock32::SOCKET Socket);

}  // namespace wssocktest
