// The fuzz targets' socket library: sockets that hold bytes the target feeds in.
#include "fuzz/FakeSockets.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "fuzz/Check.h"

namespace fuzzsock {

namespace {

// The open fake sockets, by handle. Closing erases an entry, so Fake on a closed handle fails its
// check.
std::map<wsock32::SOCKET, TFakeSocket> Sockets;
// Handles start at 1 and only grow, so a closed handle is never handed out again.
wsock32::SOCKET NextSocket = 1;

// Reports that there is nothing to do, as a nonblocking socket would: it sets the error code and
// returns SOCKET_ERROR.
int WouldBlock() {
  wsock32::WSASetLastError(wsock32::WSAEWOULDBLOCK);
  return wsock32::SOCKET_ERROR;
}

wsock32::SOCKET FakeSocketCall(int, int, int) {
  Sockets[NextSocket] = {};
  return NextSocket++;
}

// Closing an unknown or already closed handle aborts the run.
int FakeClose(wsock32::SOCKET s) {
  FUZZ_CHECK(Sockets.erase(s) == 1);
  return 0;
}

// Copies at most len fed bytes not yet read, starting at Received. With none waiting it reports
// WSAEWOULDBLOCK and never returns 0.
int FakeRecv(wsock32::SOCKET s, char* buf, int len, int) {
  TFakeSocket& socket = Fake(s);
  FUZZ_CHECK(len >= 0);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), socket.Waiting());
  if (n == 0) return WouldBlock();
  std::memcpy(buf, socket.Incoming.data() + socket.Received, n);
  socket.Received += n;
  return static_cast<int>(n);
}

// SendRoom limits how much is accepted; its maximum value means unlimited and is never decreased.
int FakeSend(wsock32::SOCKET s, const char* buf, int len, int) {
  TFakeSocket& socket = Fake(s);
  FUZZ_CHECK(len >= 0);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), socket.SendRoom);
  if (n == 0) return WouldBlock();
  socket.Sent.append(buf, n);
  if (socket.SendRoom != std::numeric_limits<std::size_t>::max()) socket.SendRoom -= n;
  return static_cast<int>(n);
}

template <typename Function>
win::FARPROC Entry(Function* function) {
  return reinterpret_cast<win::FARPROC>(function);
}

}  // namespace

// Only these four entries of wsock32::Exports() are replaced; the rest stay as they are.
void RegisterFakeLibrary() {
  win::ModuleExports exports = wsock32::Exports();
  exports["socket"] = Entry(&FakeSocketCall);
  exports["closesocket"] = Entry(&FakeClose);
  exports["recv"] = Entry(&FakeRecv);
  exports["send"] = Entry(&FakeSend);
  win::RegisterModule("WSOCK32", exports);
}

TFakeSocket& Fake(wsock32::SOCKET Socket) {
  const auto found = Sockets.find(Socket);
  FUZZ_CHECK(found != Sockets.end());
  return found->second;
}

}  // namespace fuzzsock
