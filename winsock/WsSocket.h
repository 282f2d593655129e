#pragma once
// TWsSocket: the socket component. It starts the socket library for itself,
// owns a hidden window that receives the library's asynchronous
// notifications, wraps the socket calls the stack needs, and turns
// notifications and failures into overridable operations and events.
// ESocketException carries the socket layer's codes (9002-9007) and
// Winsock's error numbers (10004-11004).

#include <cstdint>
#include <map>
#include <string>

#include "platform/vcl/Component.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Method.h"
#include "platform/vcl/UtilityWindow.h"
#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"

// The message of every asynchronous selection of the stack. Word parameter:
// the socket; long parameter: event bit (low word) and error (high word).
inline constexpr win::UINT WM_SOCKET_EVENT = 0x0B11;
// Posted to a socket component's window when a host name it resolves for a
// connect has been resolved. Word parameter: the request.
inline constexpr win::UINT WM_SOCKET_RESOLVED = 0x0B13;

// The backlog of every socket the stack listens on: it expects one peer at
// a time (a server port's client, a server's data connection).
inline constexpr int ListenBacklog = 5;

// The errors that say a connection is gone: the network reset it, it was
// aborted, or the peer reset it.
inline bool IsConnectionReset(int ErrCode) {
  return ErrCode >= wsock32::WSAENETRESET && ErrCode <= wsock32::WSAECONNRESET;
}

// Selects the constructor that builds the "Winsock not initialized" message.
struct TSocketNotInitialized {};
inline constexpr TSocketNotInitialized SocketNotInitialized{};

class ESocketException : public vcl::Exception {
public:
  // Message: the code's text.
  explicit ESocketException(int Code);
  // Message: "Winsock not initialized - " and the code's text.
  ESocketException(TSocketNotInitialized, int Code);

  int ErrorCode;
};

using TSocketEvent = vcl::Method<void(vcl::TObject* Sender, wsock32::SOCKET Socket)>;
using TSocketErrorEvent =
    vcl::Method<void(vcl::TObject* Sender, wsock32::SOCKET Socket, int ErrCode)>;

class TWsSocket : public vcl::TComponent {
public:
  explicit TWsSocket(vcl::TComponent* Owner);
  ~TWsSocket() override;

  // Raises the not-initialised ESocketException when StartupError is not 0.
  void CheckStartup();

  // Socket calls. Calls that fail are reported through NotifyError, except
  // would-block for connect, listen, receive, send and shutdown; the
  // library's result is returned unchanged.
  int LastSocketError();
  // A stream socket of the family (AF_INET or AF_INET6); raises on failure.
  wsock32::SOCKET OpenStream(int Family = wsock32::AF_INET);
  int CloseSock(wsock32::SOCKET Socket);
  int ConnectTo(wsock32::SOCKET Socket, const wsock32::sockaddr_in& Address);
  int BindTo(wsock32::SOCKET Socket, const wsock32::sockaddr_in& Address);
  // Addresses of either family.
  int ConnectTo(wsock32::SOCKET Socket, const wsock32::sockaddr_storage& Address);
  int BindTo(wsock32::SOCKET Socket, const wsock32::sockaddr_storage& Address);
  int ListenOn(wsock32::SOCKET Socket, int Backlog);
  wsock32::SOCKET AcceptOn(wsock32::SOCKET Socket, wsock32::sockaddr_in& Address);
  wsock32::SOCKET AcceptOn(wsock32::SOCKET Socket, wsock32::sockaddr_storage& Address);
  // Connects Socket, which carries a selection with FD_CONNECT, to Host (a
  // name or a numeric address of either family) at Port (host order). The
  // name is resolved without holding this thread, and its addresses race
  // for the connection (wsock32::ConnectToFirst); the outcome comes as the
  // socket's connect notification. A name that cannot be resolved comes as
  // NotifyError with ecWsCannotResolve.
  void ConnectToHost(wsock32::SOCKET Socket, const std::string& Host, std::uint16_t Port);
  int Receive(wsock32::SOCKET Socket, void* Buffer, int Length, int Flags);
  int Transmit(wsock32::SOCKET Socket, const void* Buffer, int Length, int Flags);
  int ShutdownSock(wsock32::SOCKET Socket, int How);
  int SelectEvents(wsock32::SOCKET Socket, std::int32_t EventMask);
  int SetOption(wsock32::SOCKET Socket, int Level, int Option, const void* Value, int Length);

  // Conversions and look-ups.
  std::uint16_t PortToNet(std::uint16_t Port);
  std::uint16_t PortToHost(std::uint16_t Port);
  // Network-order address of dotted text (its first 15 characters); all
  // bits set when the text is not a dotted address.
  std::uint32_t ParseAddress(const std::string& Text);
  std::string FormatAddress(std::uint32_t Address);
  // The TCP service's port in host order, 0 when the name is not listed.
  std::uint16_t ResolveService(const std::string& Service);

  win::HWND WindowHandle() const { return windowHandle_; }
  bool LibraryLoaded() const { return libraryLoaded_; }
  int StartupError() const { return startupError_; }
  const wsock32::WSADATA& StartupInfo() const { return startupInfo_; }

  // Notifications, fired on the thread of the hidden window. Subclasses
  // replace them to route notifications elsewhere.
  virtual void NotifyAccept(wsock32::SOCKET Socket);
  virtual void NotifyConnect(wsock32::SOCKET Socket);
  virtual void NotifyDisconnect(wsock32::SOCKET Socket);
  // Fires OnError when assigned, otherwise raises ESocketException(ErrCode).
  virtual void NotifyError(wsock32::SOCKET Socket, int ErrCode);
  virtual void NotifyRead(wsock32::SOCKET Socket);
  virtual void NotifyWrite(wsock32::SOCKET Socket);

  TSocketEvent OnAccept;
  TSocketEvent OnConnect;
  TSocketEvent OnDisconnect;
  TSocketErrorEvent OnError;
  TSocketEvent OnRead;
  TSocketEvent OnWrite;

protected:
  // Called when the library cannot be used; does nothing here.
  virtual void StartupFailed(int ErrCode);

private:
  void WndProc(vcl::TMessage& Message);
  void WMSocketEvent(vcl::TMessage& Message);
  // Reports a failed call (result -1) through NotifyError unless its code
  // is would-block and would-block is not a failure for that call.
  void ReportFailure(wsock32::SOCKET Socket, int Result, bool IgnoreWouldBlock);
  void HostResolved(std::uintptr_t Request);

  win::HWND windowHandle_ = nullptr;
  bool libraryLoaded_ = false;
  int startupError_ = 0;
  wsock32::WSADATA startupInfo_{};
  // Sockets whose host name is being resolved, by request.
  std::map<std::uintptr_t, wsock32::SOCKET> resolving_;
};
