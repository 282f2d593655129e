// WSAStartup and WSACleanup: the library's users counted, and the blocking hook.
#include "platform/wsock32/Winsock.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/wsock32/ConnectRace.h"
#include "platform/wsock32/LastError.h"
#include "platform/wsock32/SocketTable.h"
#include "platform/wsock32/Startup.h"
#include "platform/wsock32/TlsSockets.h"

namespace wsock32 {

namespace {

std::mutex startupLock;
int users = 0;  // successful WSAStartup calls not yet matched by WSACleanup
win::FARPROC blockingHook = nullptr;

}  // namespace

namespace detail {

bool IsStarted() {
  std::lock_guard lock(startupLock);
  return users > 0;
}

}  // namespace detail

// Agrees to version 1.1 for any request of 1.1 or later, and to 1.0 for 1.0.
int WSAStartup(WORD wVersionRequired, WSADATA* lpWSAData) {
  const int major = wVersionRequired & 0xff;
  const int minor = wVersionRequired >> 8;
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (lpWSAData == nullptr) return WSAEFAULT;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wVersion = (major == 1 && minor == 0) ? WORD{0x0001} : kVersion11;
  lpWSAData->wHighVersion = kVersion11;
  std::strcpy(lpWSAData->szDescription, "Windows Sockets 1.1 over system sockets");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  lpWSAData->iMaxSockets = 0xffff;
  lpWSAData->iMaxUdpDg = 65507;
  std::lock_guard lock(startupLock);
  ++users;
  return 0;
}

// The last cleanup closes every socket that is still open.
int WSACleanup() {
  {
    std::lock_guard lock(startupLock);
    if (users == 0) return detail::Fail(WSANOTINITIALISED);
    if (--users > 0) return 0;
    blockingHook = nullptr;
  }
  detail::StopAllConnectRaces();
  detail::TlsForgetAll();
  detail::CloseAllSockets();
  return 0;
}

// Calls that block wait inside the system and never run a blocking hook;
// the hook functions only keep the hook that was set.
win::BOOL WSAIsBlocking() { return FALSE; }

int WSAUnhookBlockingHook() {
  std::lock_guard lock(startupLock);
  blockingHook = nullptr;
  return 0;
}

win::FARPROC WSASetBlockingHook(win::FARPROC lpBlockFunc) {
  std::lock_guard lock(startupLock);
  const win::FARPROC previous = blockingHook;
  blockingHook = lpBlockFunc;
  return previous;
}

// No blocking call is ever in progress that a hook could cancel.
int WSACancelBlockingCall() { return detail::Fail(WSAEINVAL); }

}  // namespace wsock32
