// TWsDeviceSocket: connections found by socket, and notifications routed to their ports.
#include "winsock/WsDeviceSocket.h"

#include "port/ComPort.h"
#include "port/DispatcherList.h"
#include "winsock/WsConnection.h"
#include "winsock/WsDispatcher.h"
#include "winsock/WsPort.h"

using wsock32::INVALID_SOCKET;
using wsock32::SOCKET;

TWsDeviceSocket* DeviceSocket = nullptr;

namespace {

TWinsockDispatcher* DispatcherOf(SOCKET Id) {
  if (Id == INVALID_SOCKET) return nullptr;
  return FindDispatcherByDevice<TWinsockDispatcher>(static_cast<int32_t>(Id));
}

}  // namespace

TWsDeviceSocket::TWsDeviceSocket(vcl::TComponent* Owner) : TWsSocket(Owner) {
  win::InitializeCriticalSection(&lock_);
}

TWsDeviceSocket::~TWsDeviceSocket() {
  // The connections go first, while the lock still exists.
  DestroyComponents();
  win::DeleteCriticalSection(&lock_);
}

TWsConnection* TWsDeviceSocket::FindConnection(SOCKET Socket) {
  // No connection is named by "no socket": every connection without a
  // data socket would match it.
  if (Socket == INVALID_SOCKET) return nullptr;
  Lock();
  TWsConnection* found = nullptr;
  // Socket numbers are reused as soon as they are closed, so the cached
  // entry counts only while the connection still holds that socket.
  if (cachedConnection_ && cachedSocket_ == Socket &&
      (cachedConnection_->OwnSocket() == Socket || cachedConnection_->DataSocket() == Socket)) {
    found = cachedConnection_;
  } else {
    for (int i = 0; i < ComponentCount() && !found; ++i) {
      auto* connection = dynamic_cast<TWsConnection*>(Components(i));
      if (connection && (connection->DataSocket() == Socket || connection->OwnSocket() == Socket)) {
        found = connection;
        cachedSocket_ = Socket;
        cachedConnection_ = connection;
      }
    }
  }
  Unlock();
  return found;
}

SOCKET TWsDeviceSocket::ConnectionIdOf(SOCKET Socket) {
  TWsConnection* connection = FindConnection(Socket);
  return connection ? connection->OwnSocket() : INVALID_SOCKET;
}

void TWsDeviceSocket::ResetLookupCache() {
  Lock();
  cachedSocket_ = INVALID_SOCKET;
  cachedConnection_ = nullptr;
  Unlock();
}

void TWsDeviceSocket::SignalDispatcher(SOCKET Id) {
  TWinsockDispatcher* dispatcher = DispatcherOf(Id);
  if (dispatcher && dispatcher->DispatchWindow())
    win::SendMessageA(dispatcher->DispatchWindow(), WM_SOCKET_EVENT, Id, 0);
}

win::LRESULT TWsDeviceSocket::SignalPort(SOCKET Id, win::WPARAM Code, win::LPARAM Value) {
  TWinsockDispatcher* dispatcher = DispatcherOf(Id);
  if (!dispatcher) return 0;
  // While the port handles the notification, trigger dispatch and the
  // release of the dispatcher's buffers wait. A notification inside another
  // one leaves the outer one's mark in place.
  const bool outerNotify = dispatcher->SetInNotify(true);
  win::LRESULT result = 0;
  if (dispatcher->OwnerPort() && dispatcher->OwnerPort()->EventWindow())
    result = win::SendMessageA(dispatcher->OwnerPort()->EventWindow(), WM_SOCKET_EVENT, Code, Value);
  // A port closed meanwhile keeps its dispatcher until the close completes
  // (its buffers are released only by the next service pass).
  dispatcher->SetInNotify(outerNotify);
  return result;
}

// ---------------------------------------------------------------- routing

void TWsDeviceSocket::NotifyAccept(SOCKET Socket) {
  TWsConnection* connection = FindConnection(Socket);
  TWinsockDispatcher* dispatcher = connection ? connection->Dispatcher() : nullptr;
  if (!dispatcher) {
    TWsSocket::NotifyAccept(Socket);
    return;
  }
  if (connection->DataSocket() != INVALID_SOCKET) {
    // One peer at a time: a newcomer is accepted and closed at once. Its
    // address goes nowhere, so RemoteAddr keeps naming the connected peer.
    wsock32::sockaddr_in newcomer{};
    const SOCKET extra = AcceptOn(Socket, newcomer);
    if (extra != INVALID_SOCKET) CloseSock(extra);
    return;
  }
  wsock32::sockaddr_in address{};
  const SOCKET peer = AcceptOn(Socket, address);
  connection->SetDataSocket(peer);
  if (peer == INVALID_SOCKET) {
    dispatcher->ForgetPeer();
    return;
  }
  dispatcher->PeerAccepted(address);
  const win::LRESULT keep =
      SignalPort(Socket, wsPeerAccepted, static_cast<win::LPARAM>(address.sin_addr.s_addr));
  // The port may have closed inside the notification; the connection (and
  // the peer with it) is then gone.
  connection = FindConnection(Socket);
  if (connection && connection->DataSocket() == peer) {
    if (keep == 1) {
      connection->SetConnected(true);
    } else {
      CloseSock(peer);
      dispatcher->ForgetPeer();
      connection->SetDataSocket(INVALID_SOCKET);
    }
  }
  TWsSocket::NotifyAccept(Socket);
}

void TWsDeviceSocket::NotifyConnect(SOCKET Socket) {
  TWsConnection* connection = FindConnection(Socket);
  if (!connection) return;
  connection->SetConnected(true);
  if (connection->IsClient()) connection->SetDataSocket(Socket);
  SignalPort(connection->OwnSocket(), wsConnected, 0);
  TWsSocket::NotifyConnect(Socket);
}

void TWsDeviceSocket::NotifyDisconnect(SOCKET Socket) {
  // The socket library reports the close once the data before it has been
  // read: what the peer sent has been taken from the socket by then.
  if (TWsConnection* connection = FindConnection(Socket)) {
    const SOCKET own = connection->OwnSocket();
    DropPeer(*connection);
    if (Socket == own) {
      SignalPort(own, wsClosed, 0);
    } else {
      SignalPort(own, wsPeerClosed, 0);
      CloseSock(Socket);
    }
  }
  TWsSocket::NotifyDisconnect(Socket);
}

void TWsDeviceSocket::NotifyError(SOCKET Socket, int ErrCode) {
  const SOCKET id = ConnectionIdOf(Socket);
  // A server's peer that reset its connection is gone as one that closed it
  // is: kept, its dead socket would have every newcomer turned away.
  const bool peerGone = id != INVALID_SOCKET && Socket != id && IsConnectionReset(ErrCode);
  if (peerGone) DropPeer(*FindConnection(Socket));
  if (id != INVALID_SOCKET) SignalPort(id, static_cast<win::WPARAM>(ErrCode), 0);
  if (peerGone) CloseSock(Socket);
  if (OnError) OnError(this, Socket, ErrCode);
}

// The connection has no peer any more; the listening goes on.
void TWsDeviceSocket::DropPeer(TWsConnection& Connection) {
  TWinsockDispatcher* dispatcher = DispatcherOf(Connection.OwnSocket());
  if (!dispatcher) return;
  dispatcher->ForgetPeer();
  Connection.SetDataSocket(INVALID_SOCKET);
  Connection.SetConnected(false);
}

void TWsDeviceSocket::NotifyRead(SOCKET Socket) {
  if (TWsConnection* connection = FindConnection(Socket)) {
    connection->MoreArrived();
    SignalDispatcher(connection->OwnSocket());
  }
  TWsSocket::NotifyRead(Socket);
}

void TWsDeviceSocket::NotifyWrite(SOCKET Socket) { TWsSocket::NotifyWrite(Socket); }
