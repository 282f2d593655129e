// What the socket library's tests share: a window that records notifications, and loopback sockets.
#include "tests/platform/wsock32/SocketFixture.h"

#include <algorithm>
#include <mutex>

namespace wsock32test {

using namespace wsock32;

// The class is registered through call_once, so each fixture can create its own NotifyWindow
// without registering the class twice.
NotifyWindow::NotifyWindow() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    win::WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &NotifyWindow::Proc;
    windowClass.lpszClassName = "Wsock32TestWindow";
    win::RegisterClassA(&windowClass);
  });
  // Passing this as the creation parameter is what lets Proc find the object, through WM_NCCREATE.
  handle_ = win::CreateWindowExA(0, "Wsock32TestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 win::HInstance, this);
}

// A failed CreateWindowExA leaves handle_ null, and then there is nothing to destroy.
NotifyWindow::~NotifyWindow() {
  if (handle_ != nullptr) win::DestroyWindow(handle_);
}

// INVALID_SOCKET acts as a wildcard here and returns every record, in the order received.
std::vector<Notification> NotifyWindow::Of(SOCKET socket) const {
  std::vector<Notification> result;
  for (const Notification& n : seen)
    if (socket == INVALID_SOCKET || n.socket == socket) result.push_back(n);
  return result;
}

// Unlike Of, this count has no wildcard: both the socket and the event must match exactly.
int NotifyWindow::Count(SOCKET socket, int event) const {
  return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const Notification& n) {
    return n.socket == socket && n.event == event;
  }));
}

win::LRESULT CALLBACK NotifyWindow::Proc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                         win::LPARAM lParam) {
  // The object pointer is stored in the window's user data at WM_NCCREATE, so every later message
  // can reach it; any message before that finds null and goes to DefWindowProcA.
  if (message == win::WM_NCCREATE) {
    auto* create = reinterpret_cast<win::CREATESTRUCTA*>(lParam);
    win::SetWindowLongPtrA(window, win::GWLP_USERDATA,
                           reinterpret_cast<win::LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<NotifyWindow*>(win::GetWindowLongPtrA(window, win::GWLP_USERDATA));
  if (self == nullptr || message != WM_TEST_SOCKET)
    return win::DefWindowProcA(window, message, wParam, lParam);
  // wParam carries the socket, and lParam packs the event and the error, which the standard
  // Winsock macros unpack.
  const Notification n{static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                       WSAGETSELECTERROR(lParam)};
  // The record is appended before OnNotification runs, so a handler that calls Count or Of already
  // sees this notification.
  self->seen.push_back(n);
  if (self->OnNotification) self->OnNotification(n);
  return 0;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 lets the system choose a free port, and getsockname reads that port back into
// the out parameter; on any failure, INVALID_SOCKET is returned and port is left unchanged.
SOCKET Listen(int& port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  int length = sizeof address;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return INVALID_SOCKET;
  port = ntohs(address.sin_port);
  return s;
}

// The connect blocks, and any failure gives INVALID_SOCKET.
SOCKET ConnectTo(int port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  if (s == INVALID_SOCKET ||
      connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return INVALID_SOCKET;
  return s;
}

}  // namespace wsock32test
