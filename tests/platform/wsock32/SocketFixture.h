// What the socket library's tests share: a window that records the
// library's notifications, the shared message pump, and loopback sockets.
#pragma once

#include "platform/wsock32/Winsock.h"

#include <functional>
#include <vector>

#include "platform/win/Windows.h"
#include "tests/support/MessagePump.h"

namespace wsock32test {

inline constexpr win::UINT WM_TEST_SOCKET = 0x0B11;

struct Notification {
  wsock32::SOCKET socket;
  int event;
  int error;
  bool operator==(const Notification&) const = default;
};

// A window that records every WM_TEST_SOCKET it receives and then runs
// OnNotification (to react as a program would).
class NotifyWindow {
public:
  NotifyWindow();
  ~NotifyWindow();
  NotifyWindow(const NotifyWindow&) = delete;
  NotifyWindow& operator=(const NotifyWindow&) = delete;

  win::HWND Handle() const { return handle_; }
  // The recorded notifications of one socket (all when socket is INVALID_SOCKET).
  std::vector<Notification> Of(wsock32::SOCKET socket = wsock32::INVALID_SOCKET) const;
  int Count(wsock32::SOCKET socket, int event) const;

  std::vector<Notification> seen;
  std::function<void(const Notification&)> OnNotification;

private:
  static win::LRESULT CALLBACK Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  win::HWND handle_ = nullptr;
};

using kvn7test::PumpFor;
using kvn7test::PumpUntil;

// 127.0.0.1:port as a socket address.
wsock32::sockaddr_in Loopback(int port);
// A blocking stream socket listening on a free loopback port.
wsock32::SOCKET Listen(int& port);
// A blocking stream socket connected to 127.0.0.1:port.
wsock32::SOCKET ConnectTo(int port);

}  // namespace wsock32test
