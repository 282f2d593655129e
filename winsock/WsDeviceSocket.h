#pragma once
// TWsDeviceSocket: the socket component that carries every Winsock port
// connection. It owns the connections, receives every socket notification of
// every connection, and relays them to the dispatcher's window (data
// arrived) and to the port's event window (accepted, connected, closed,
// failed). The program has exactly one, DeviceSocket.

#include <string>

#include "platform/win/Windows.h"
#include "winsock/WsSocket.h"

class TWsConnection;
class TWinsockDispatcher;

class TWsDeviceSocket : public TWsSocket {
public:
  explicit TWsDeviceSocket(vcl::TComponent* Owner);
  ~TWsDeviceSocket() override;

  // Sent in the telnet terminal-type reply.
  std::string TerminalType = "vt100";

  // Guards the set of connections and the look-up cache; the holder may
  // take it again.
  void Lock() { win::EnterCriticalSection(&lock_); }
  void Unlock() { win::LeaveCriticalSection(&lock_); }

  // The connection that owns the socket (as its own socket or its data
  // socket), or none.
  TWsConnection* FindConnection(wsock32::SOCKET Socket);
  // The own socket of the socket's connection (its dispatcher's device
  // handle), or INVALID_SOCKET.
  wsock32::SOCKET ConnectionIdOf(wsock32::SOCKET Socket);
  // Forgets the last look-up (a connection was freed).
  void ResetLookupCache();

  // Tells the dispatcher of the connection that data has arrived.
  void SignalDispatcher(wsock32::SOCKET Id);
  // Sends the port of the connection a socket notification; returns the
  // port's answer (0 when there is no port).
  win::LRESULT SignalPort(wsock32::SOCKET Id, win::WPARAM Code, win::LPARAM Value);

  void NotifyAccept(wsock32::SOCKET Socket) override;
  void NotifyConnect(wsock32::SOCKET Socket) override;
  void NotifyDisconnect(wsock32::SOCKET Socket) override;
  void NotifyError(wsock32::SOCKET Socket, int ErrCode) override;
  void NotifyRead(wsock32::SOCKET Socket) override;
  void NotifyWrite(wsock32::SOCKET Socket) override;

private:
  void DropPeer(TWsConnection& Connection);

  win::CRITICAL_SECTION lock_;
  wsock32::SOCKET cachedSocket_ = wsock32::INVALID_SOCKET;
  TWsConnection* cachedConnection_ = nullptr;
};

// The one device socket; exists between StartWinsockDevice and
// StopWinsockDevice (see WsDispatcher.h).
extern TWsDeviceSocket* DeviceSocket;

// Holds DeviceSocket's lock for its lifetime.
class TConnectionSetLock {
public:
  TConnectionSetLock() { DeviceSocket->Lock(); }
  ~TConnectionSetLock() { DeviceSocket->Unlock(); }
  TConnectionSetLock(const TConnectionSetLock&) = delete;
  TConnectionSetLock& operator=(const TConnectionSetLock&) = delete;
};
