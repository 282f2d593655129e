// TWsSocket: the socket library started, its calls wrapped, notifications turned into events.
#include "winsock/WsSocket.h"

#include <atomic>
#include <cstring>

#include "errors/CommErrors.h"
#include "errors/ErrorCodes.h"
#include "platform/vcl/Application.h"
#include "platform/wsock32/HostConnect.h"
#include "winsock/WsLibrary.h"
#include "winsock/WsResolver.h"

using wsock32::kVersion11;
using wsock32::SOCKET;
using wsock32::SOCKET_ERROR;
using wsock32::WSAEWOULDBLOCK;

namespace {

// Longest dotted address: four three-digit numbers and three dots.
constexpr std::size_t kDottedAddressLength = 15;
// Host and service names travel in 256-byte buffers.
constexpr std::size_t kNameLength = 255;

// Fills the first "%s" of the not-initialized text with the reason: a fixed phrase for a load
// failure, the code's own text otherwise; without "%s" the text is returned as it is.
std::string NotInitializedText(int Code) {
  std::string text = ErrorCodeText(ecWsNotInitialized);
  const std::string reason =
      Code == ecWsLoadError ? std::string("Error loading Winsock DLL") : ErrorCodeText(Code);
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, reason);
  return text;
}

}  // namespace

ESocketException::ESocketException(int Code)
    : vcl::Exception(ErrorCodeText(Code)), ErrorCode(Code) {}

ESocketException::ESocketException(TSocketNotInitialized, int Code)
    : vcl::Exception(NotInitializedText(Code)), ErrorCode(Code) {}

TWsSocket::TWsSocket(vcl::TComponent* Owner) : vcl::TComponent(Owner) {
  // Each failure below leaves startupError_ nonzero, so CheckStartup makes the wrapped library
  // calls throw from then on.
  libraryLoaded_ = LoadSocketLibrary();
  if (!libraryLoaded_) {
    StartupFailed(ecWsLoadError);
    startupError_ = ecWsLoadError;
    // Returns before the window is made, so no notifications can arrive for this object.
    return;
  }
  startupError_ = SocketEntryPoints.WSAStartup(kVersion11, &startupInfo_);
  if (startupError_ != 0) {
    StartupFailed(startupError_);
    return;
  }
  // A library that cannot give version 1.1 is refused, though the window is still made below.
  if (startupInfo_.wVersion != kVersion11) {
    startupError_ = ecWsVersionError;
    StartupFailed(ecWsVersionError);
  }
  windowHandle_ = vcl::AllocateHWnd(vcl::TWndMethod(this, &TWsSocket::WndProc));
}

TWsSocket::~TWsSocket() {
  if (libraryLoaded_) {
    // A blocking call still in progress is cancelled before the library is cleaned up.
    SocketEntryPoints.WSACancelBlockingCall();
    SocketEntryPoints.WSACleanup();
  }
  if (windowHandle_ != nullptr) vcl::DeallocateHWnd(windowHandle_);
  // Results that came after the window was gone are dropped.
  for (const auto& entry : resolving_) {
    TResolvedHost result = TakeResolvedHost(entry.first);
    FreeResolvedHost(result);
  }
}

void TWsSocket::StartupFailed(int /*ErrCode*/) {}

void TWsSocket::CheckStartup() {
  if (startupError_ != 0) throw ESocketException(SocketNotInitialized, startupError_);
}

void TWsSocket::ReportFailure(SOCKET Socket, int Result, bool IgnoreWouldBlock) {
  // Only SOCKET_ERROR results are reported; the error code is read at once, before another call
  // can overwrite it.
  if (Result != SOCKET_ERROR) return;
  const int code = SocketEntryPoints.WSAGetLastError();
  // On a non-blocking socket WSAEWOULDBLOCK means the call is pending or has nothing yet; callers
  // that expect it pass true, and still get SOCKET_ERROR back.
  if (IgnoreWouldBlock && code == WSAEWOULDBLOCK) return;
  NotifyError(Socket, code);
}

int TWsSocket::LastSocketError() {
  CheckStartup();
  return SocketEntryPoints.WSAGetLastError();
}

SOCKET TWsSocket::OpenStream(int Family) {
  CheckStartup();
  // Protocol 0 lets the library pick the family's stream protocol.
  const SOCKET socket = SocketEntryPoints.socket(Family, wsock32::SOCK_STREAM, wsock32::IPPROTO_IP);
  // A failed socket call throws rather than going through OnError: there is no socket to report
  // against.
  if (socket == wsock32::INVALID_SOCKET) throw ESocketException(SocketEntryPoints.WSAGetLastError());
  return socket;
}

int TWsSocket::CloseSock(SOCKET Socket) {
  CheckStartup();
  // Dropping the socket's pending lookups makes HostResolved free their addresses instead of
  // connecting a closed socket.
  std::erase_if(resolving_, [Socket](const auto& entry) { return entry.second == Socket; });
  const int result = SocketEntryPoints.closesocket(Socket);
  ReportFailure(Socket, result, false);
  return result;
}

namespace {

// The length of an address by its family.
int AddressLength(const wsock32::sockaddr_storage& Address) {
  // AF_INET6 gives the size of sockaddr_in6 (28 bytes), any other family that of sockaddr_in (16).
  return Address.ss_family == wsock32::AF_INET6 ? sizeof(wsock32::sockaddr_in6)
                                                 : sizeof(wsock32::sockaddr_in);
}

wsock32::sockaddr_storage Stored(const wsock32::sockaddr_in& Address) {
  wsock32::sockaddr_storage stored{};
  std::memcpy(&stored, &Address, sizeof Address);
  return stored;
}

}  // namespace

int TWsSocket::ConnectTo(SOCKET Socket, const wsock32::sockaddr_in& Address) {
  return ConnectTo(Socket, Stored(Address));
}

int TWsSocket::BindTo(SOCKET Socket, const wsock32::sockaddr_in& Address) {
  return BindTo(Socket, Stored(Address));
}

int TWsSocket::ConnectTo(SOCKET Socket, const wsock32::sockaddr_storage& Address) {
  CheckStartup();
  const int result = SocketEntryPoints.connect(
      Socket, reinterpret_cast<const wsock32::sockaddr*>(&Address), AddressLength(Address));
  // Under WSAAsyncSelect the socket is non-blocking: connect normally ends with WSAEWOULDBLOCK and
  // completes later as an FD_CONNECT event.
  ReportFailure(Socket, result, true);
  return result;
}

int TWsSocket::BindTo(SOCKET Socket, const wsock32::sockaddr_storage& Address) {
  CheckStartup();
  const int result = SocketEntryPoints.bind(
      Socket, reinterpret_cast<const wsock32::sockaddr*>(&Address), AddressLength(Address));
  ReportFailure(Socket, result, false);
  return result;
}

SOCKET TWsSocket::AcceptOn(SOCKET Socket, wsock32::sockaddr_storage& Address) {
  CheckStartup();
  // Length is in-out: the storage has room for an IPv6 peer, and accept writes back the size it
  // used.
  int length = sizeof Address;
  const SOCKET accepted =
      SocketEntryPoints.accept(Socket, reinterpret_cast<wsock32::sockaddr*>(&Address), &length);
  // INVALID_SOCKET converts to -1, equal to SOCKET_ERROR, so a failed accept is reported.
  ReportFailure(Socket, static_cast<int>(accepted), false);
  return accepted;
}

void TWsSocket::ConnectToHost(SOCKET Socket, const std::string& Host, std::uint16_t Port) {
  CheckStartup();
  // Static and atomic, the counter numbers requests across TWsSocket objects, since the resolver's
  // result table is shared by the process.
  static std::atomic<std::uintptr_t> lastRequest{0};
  const std::uintptr_t request = ++lastRequest;
  // Recorded before the worker starts, so the resolved message finds its socket unless CloseSock
  // removed it first.
  resolving_[request] = Socket;
  StartResolvingHost(windowHandle_, WM_SOCKET_RESOLVED, request, Host, std::to_string(Port));
}

// A socket closed meanwhile has no use for the addresses.
void TWsSocket::HostResolved(std::uintptr_t Request) {
  // Taken first, so the shared table drops the result whatever follows.
  TResolvedHost result = TakeResolvedHost(Request);
  const auto waiting = resolving_.find(Request);
  if (waiting == resolving_.end()) {
    FreeResolvedHost(result);
    return;
  }
  const SOCKET socket = waiting->second;
  resolving_.erase(waiting);
  if (result.Error != 0) {
    NotifyError(socket, ecWsCannotResolve);
    return;
  }
  const int connected = wsock32::ConnectToFirst(socket, result.Addresses);
  // Freed before the result is reported, since NotifyError throws when OnError is unset.
  FreeResolvedHost(result);
  ReportFailure(socket, connected, false);
}

int TWsSocket::ListenOn(SOCKET Socket, int Backlog) {
  CheckStartup();
  const int result = SocketEntryPoints.listen(Socket, Backlog);
  ReportFailure(Socket, result, true);
  return result;
}

// The stack's servers listen on IPv4: their peers' addresses fit.
SOCKET TWsSocket::AcceptOn(SOCKET Socket, wsock32::sockaddr_in& Address) {
  wsock32::sockaddr_storage peer{};
  const SOCKET accepted = AcceptOn(Socket, peer);
  // Only the first bytes, a sockaddr_in's worth, are kept from the storage.
  std::memcpy(&Address, &peer, sizeof Address);
  return accepted;
}

int TWsSocket::Receive(SOCKET Socket, void* Buffer, int Length, int Flags) {
  CheckStartup();
  // recv returns 0 when the peer has closed gracefully; no data yet is WSAEWOULDBLOCK, left
  // unreported.
  const int result = SocketEntryPoints.recv(Socket, static_cast<char*>(Buffer), Length, Flags);
  ReportFailure(Socket, result, true);
  return result;
}

int TWsSocket::Transmit(SOCKET Socket, const void* Buffer, int Length, int Flags) {
  CheckStartup();
  const int result =
      SocketEntryPoints.send(Socket, static_cast<const char*>(Buffer), Length, Flags);
  // A full send buffer gives WSAEWOULDBLOCK, left unreported; FD_WRITE signals when sending can
  // resume.
  ReportFailure(Socket, result, true);
  return result;
}

int TWsSocket::ShutdownSock(SOCKET Socket, int How) {
  CheckStartup();
  const int result = SocketEntryPoints.shutdown(Socket, How);
  ReportFailure(Socket, result, true);
  return result;
}

int TWsSocket::SelectEvents(SOCKET Socket, std::int32_t EventMask) {
  CheckStartup();
  // Notifications come to this object's window as WM_SOCKET_EVENT with the socket in WParam and
  // the event and error in LParam; a zero mask stops them.
  const int result =
      SocketEntryPoints.WSAAsyncSelect(Socket, windowHandle_, WM_SOCKET_EVENT, EventMask);
  ReportFailure(Socket, result, false);
  return result;
}

int TWsSocket::SetOption(SOCKET Socket, int Level, int Option, const void* Value, int Length) {
  CheckStartup();
  const int result = SocketEntryPoints.setsockopt(Socket, Level, Option,
                                                  static_cast<const char*>(Value), Length);
  ReportFailure(Socket, result, false);
  return result;
}

std::uint16_t TWsSocket::PortToNet(std::uint16_t Port) {
  CheckStartup();
  return SocketEntryPoints.htons(Port);
}

std::uint16_t TWsSocket::PortToHost(std::uint16_t Port) {
  CheckStartup();
  return SocketEntryPoints.ntohs(Port);
}

std::uint32_t TWsSocket::ParseAddress(const std::string& Text) {
  CheckStartup();
  // Only the first 15 characters go to inet_addr, which returns the address in network order or
  // INADDR_NONE.
  const std::string dotted = Text.substr(0, kDottedAddressLength);
  return SocketEntryPoints.inet_addr(dotted.c_str());
}

std::string TWsSocket::FormatAddress(std::uint32_t Address) {
  CheckStartup();
  char text[16] = {};
  // inet_ntoa's text is copied at once into a zeroed 16-byte buffer, at most 15 characters, so the
  // result is terminated; Address is in network order.
  std::strncpy(text, SocketEntryPoints.inet_ntoa(wsock32::in_addr{Address}), sizeof text - 1);
  return text;
}

std::uint16_t TWsSocket::ResolveService(const std::string& Service) {
  CheckStartup();
  // 0 stands for an unknown service, so ResolvePort's zero check also catches over-long names.
  if (Service.size() > kNameLength) return 0;
  const wsock32::servent* service = SocketEntryPoints.getservbyname(Service.c_str(), "tcp");
  if (service == nullptr) return 0;
  // s_port comes in network order and as an int, so it is cut to 16 bits before conversion.
  return PortToHost(static_cast<std::uint16_t>(service->s_port));
}

void TWsSocket::NotifyAccept(SOCKET Socket) {
  if (OnAccept) OnAccept(this, Socket);
}

void TWsSocket::NotifyConnect(SOCKET Socket) {
  if (OnConnect) OnConnect(this, Socket);
}

void TWsSocket::NotifyDisconnect(SOCKET Socket) {
  if (OnDisconnect) OnDisconnect(this, Socket);
}

void TWsSocket::NotifyError(SOCKET Socket, int ErrCode) {
  // With no OnError handler an error surfaces as an exception instead of passing silently.
  if (!OnError) throw ESocketException(ErrCode);
  OnError(this, Socket, ErrCode);
}

void TWsSocket::NotifyRead(SOCKET Socket) {
  if (OnRead) OnRead(this, Socket);
}

void TWsSocket::NotifyWrite(SOCKET Socket) {
  if (OnWrite) OnWrite(this, Socket);
}

// Messages without a handler keep result 0. Exceptions stop here: they are
// shown and go no further.
void TWsSocket::WndProc(vcl::TMessage& Message) {
  try {
    // Socket events and finished lookups both arrive on this window; a lookup message's WParam is
    // its request number.
    if (Message.Msg == WM_SOCKET_EVENT) WMSocketEvent(Message);
    if (Message.Msg == WM_SOCKET_RESOLVED) HostResolved(static_cast<std::uintptr_t>(Message.WParam));
    // Never hold up the system shutting down or the user logging off.
    if (Message.Msg == win::WM_QUERYENDSESSION) Message.Result = 1;
  } catch (...) {
    vcl::Application->HandleException(this);
  }
}

void TWsSocket::WMSocketEvent(vcl::TMessage& Message) {
  const auto socket = static_cast<SOCKET>(Message.WParam);
  // An error is reported instead of the event: an FD_CONNECT carrying WSAECONNREFUSED calls
  // NotifyError with 10061, not NotifyConnect.
  if (const int error = wsock32::WSAGETSELECTERROR(Message.LParam); error != 0) {
    NotifyError(socket, error);
    return;
  }
  switch (wsock32::WSAGETSELECTEVENT(Message.LParam)) {
    case wsock32::FD_ACCEPT: NotifyAccept(socket); break;
    case wsock32::FD_READ: NotifyRead(socket); break;
    case wsock32::FD_WRITE: NotifyWrite(socket); break;
    case wsock32::FD_CONNECT: NotifyConnect(socket); break;
    case wsock32::FD_CLOSE: NotifyDisconnect(socket); break;
    // Events not listed above, such as FD_OOB, pass unreported.
    default: break;
  }
}
