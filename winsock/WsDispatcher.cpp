// TWinsockDispatcher: a dispatcher's device operations over one TCP connection.
#include "winsock/WsDispatcher.h"

#include <memory>

#include "platform/vcl/Exceptions.h"
#include "port/DispatcherList.h"
#include "winsock/WsConnection.h"
#include "winsock/WsDeviceSocket.h"

using wsock32::INVALID_SOCKET;
using wsock32::SOCKET;

namespace {

// The service timer's period: a dispatching connection gets a service pass at least this often,
// even when no socket notification arrives.
constexpr win::UINT ServiceIntervalMs = 50;
// With no window, SetTimer ignores this id and returns a new one, so timerId_ keeps the returned
// value and DispatchTimerProc finds its dispatcher by that.
constexpr win::UINT_PTR ServiceTimerId = 1;
// FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT and FD_CLOSE.
constexpr int32_t ConnectionEvents = wsock32::FD_READ | wsock32::FD_WRITE | wsock32::FD_ACCEPT |
                                     wsock32::FD_CONNECT | wsock32::FD_CLOSE;

// Owns the object DeviceSocket points at; resetting it destroys every remaining connection along
// with it.
std::unique_ptr<TWsDeviceSocket> TheDeviceSocket;

// The first Winsock dispatcher of the list that Matches accepts.
template <class Predicate>
TWinsockDispatcher* FindWinsockDispatcher(Predicate Matches) {
  // The dispatcher list lock is held only while the list is walked.
  TDispatcherListLock lock;
  if (!DispatcherListExists()) return nullptr;
  for (int32_t i = 0; i < DispatcherCount(); ++i) {
    auto* dispatcher = dynamic_cast<TWinsockDispatcher*>(DispatcherAt(i));
    if (dispatcher && Matches(*dispatcher)) return dispatcher;
  }
  return nullptr;
}

}  // namespace

// Must run before any Winsock dispatcher opens its device, because OpenDevice raises an exception
// while DeviceSocket is null.
void StartWinsockDevice() {
  win::WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = TWinsockDispatcher::DispatchWndProc;
  windowClass.hInstance = win::HInstance;
  windowClass.lpszClassName = DispatchWindowClass;
  win::RegisterClassA(&windowClass);
  // It has no component owner, so only this unique_ptr frees it.
  TheDeviceSocket = std::make_unique<TWsDeviceSocket>(nullptr);
  DeviceSocket = TheDeviceSocket.get();
}

void StopWinsockDevice() {
  // DeviceSocket is cleared before the object is destroyed, so Connection() and OpenDevice find no
  // device socket during teardown.
  DeviceSocket = nullptr;
  TheDeviceSocket.reset();
  win::UnregisterClassA(DispatchWindowClass, win::HInstance);
}

TWinsockDispatcher::TWinsockDispatcher(TCustomComPort* Owner) : TBaseDispatcher(Owner) {}

TWinsockDispatcher::~TWinsockDispatcher() { ShutForDestruction(); }

// The device handle is the connection's own socket number, so the connection is looked up through
// DeviceSocket on each use rather than kept; a negative handle means no device is open.
TWsConnection* TWinsockDispatcher::Connection() const {
  if (deviceHandle_ < 0 || !DeviceSocket) return nullptr;
  return DeviceSocket->FindConnection(static_cast<SOCKET>(deviceHandle_));
}

// ---------------------------------------------------------------- device operations

int32_t TWinsockDispatcher::EscapeDevice(int32_t) { return 0; }

// Any other Queue value does nothing, and the result is 0 either way.
int32_t TWinsockDispatcher::FlushDevice(int32_t Queue) {
  if (TWsConnection* connection = Connection()) {
    if (Queue == FlushOutputQueue) connection->FlushSend();
    if (Queue == FlushInputQueue) connection->FlushReceive();
  }
  return 0;
}

// With no connection the counts in Status are left untouched; the result is the device socket's
// last error in both cases.
int32_t TWinsockDispatcher::ReadDeviceStatus(COMSTAT& Status) {
  if (TWsConnection* connection = Connection()) {
    Status.cbInQue = static_cast<uint32_t>(connection->PendingInput());
    Status.cbOutQue = static_cast<uint32_t>(connection->PendingOutput());
  }
  return DeviceSocket->LastSocketError();
}

int32_t TWinsockDispatcher::ClearDeviceEvents(int32_t) { return 0; }

// A socket has no line, so fixed values are reported, and WriteLineSettings ignores whatever is
// written.
int32_t TWinsockDispatcher::ReadLineSettings(DCB& Settings) {
  Settings.BaudRate = 19200;
  Settings.ByteSize = 8;
  Settings.Parity = 0;
  Settings.StopBits = ONE5STOPBITS;
  return 0;
}

// Until the connection is marked connected (an accept the port kept, or a completed connect),
// reads deliver nothing even when bytes wait in the ring.
int32_t TWinsockDispatcher::ReadDevice(void* Buffer, uint32_t Count) {
  TWsConnection* connection = Connection();
  if (!connection || !connection->Connected()) return 0;
  return connection->ReadConnection(static_cast<uint8_t*>(Buffer), static_cast<int32_t>(Count));
}

int32_t TWinsockDispatcher::WriteLineSettings(const DCB&) { return 0; }

// Writes are taken whether or not the connection is connected; the result is what the send ring
// stored, which can be less than Count.
int32_t TWinsockDispatcher::WriteDevice(const void* Buffer, uint32_t Count) {
  TWsConnection* connection = Connection();
  if (!connection) return 0;
  return connection->WriteConnection(static_cast<const uint8_t*>(Buffer),
                                     static_cast<int32_t>(Count));
}

// Events arrive through socket notifications and the service timer, so there is nothing to wait on
// here.
bool TWinsockDispatcher::WaitDeviceEvent(uint32_t&, void*) { return true; }

bool TWinsockDispatcher::SetupDevice(uint32_t, uint32_t) { return SetupConnection(); }

// The device name is ignored. The handle is the new socket number, or the negated last socket
// error when creating the connection raised ESocketException.
int32_t TWinsockDispatcher::OpenDevice(const char*, uint32_t InSize, uint32_t OutSize) {
  if (!DeviceSocket) throw ESocketException(SocketNotInitialized, 9002);
  TConnectionSetLock lock;
  try {
    // Owned by DeviceSocket, which frees it when this dispatcher closes its
    // device (or at the end).
    auto* connection = new TWsConnection(DeviceSocket, InSize, OutSize);
    return static_cast<int32_t>(connection->OwnSocket());
  } catch (const ESocketException&) {
    return -DeviceSocket->LastSocketError();
  }
}

// The sockets are closed, the connection is freed and the look-up cache is cleared, all under the
// lock, so no look-up can return the freed connection for a reused socket number.
int32_t TWinsockDispatcher::CloseDevice() {
  TConnectionSetLock lock;
  TWsConnection* connection = Connection();
  if (!connection) return -1;
  connection->CloseSockets();
  delete connection;
  DeviceSocket->ResetLookupCache();
  // The socket number is free for reuse: this dispatcher no longer answers
  // to it.
  ForgetDispatcherDevice(this);
  // From now on Connection() and DispatchWndProc no longer match this dispatcher.
  deviceHandle_ = -1;
  return 0;
}

// A poll fills the dispatch buffer but checks no triggers.
int32_t TWinsockDispatcher::PollDevice() {
  ServiceConnection(true);
  return 0;
}

// ---------------------------------------------------------------- opening

void TWinsockDispatcher::ConfigureAddress(uint32_t Address, uint16_t Port, bool UseTelnet,
                                          bool IsClient, const std::string& Host) {
  host_ = Host;
  isClient_ = IsClient;
  useTelnet_ = UseTelnet;
  remoteAddr_ = {};
  remoteAddr_.sin_family = wsock32::AF_INET;
  remoteAddr_.sin_port = Port;
  remoteAddr_.sin_addr.s_addr = Address;
  localAddr_ = {};
  localAddr_.sin_family = wsock32::AF_INET;
  // A client binds to port 0, so the system picks its local port; a server binds the configured
  // port and listens on it.
  if (!isClient_) localAddr_.sin_port = Port;
}

bool TWinsockDispatcher::SetupConnection() {
  TWsConnection* connection = Connection();
  if (!connection) return false;
  const SOCKET socket = connection->OwnSocket();
  // WSAEWOULDBLOCK counts as success, because an operation still in progress reports it and its
  // outcome arrives later as a notification.
  auto failed = [](int Result) {
    return Result == wsock32::SOCKET_ERROR &&
           DeviceSocket->LastSocketError() != wsock32::WSAEWOULDBLOCK;
  };
  const int32_t reuse = -1;
  if (failed(DeviceSocket->SetOption(socket, wsock32::SOL_SOCKET, wsock32::SO_REUSEADDR, &reuse,
                                     sizeof reuse)))
    return false;
  if (failed(DeviceSocket->BindTo(socket, localAddr_))) return false;
  if (failed(DeviceSocket->SelectEvents(socket, ConnectionEvents))) return false;
  // When a host name is given, ConnectToHost's result is not checked, so this step cannot make
  // setup fail.
  if (isClient_ && !host_.empty())
    DeviceSocket->ConnectToHost(socket, host_, DeviceSocket->PortToHost(remoteAddr_.sin_port));
  else if (failed(isClient_ ? DeviceSocket->ConnectTo(socket, remoteAddr_)
                           : DeviceSocket->ListenOn(socket, ListenBacklog)))
    return false;
  connection = Connection();
  if (!connection) return false;
  // Until this call the connection has no dispatcher, and NotifyAccept hands any accept to the
  // base class.
  connection->Configure(this, isClient_, useTelnet_);
  return true;
}

// ---------------------------------------------------------------- servicing

void TWinsockDispatcher::BeginDispatching() {
  if (dispatching_) throw vcl::Exception("Dispatcher already started");
  dispatching_ = true;
  timerId_ = win::SetTimer(nullptr, ServiceTimerId, ServiceIntervalMs, DispatchTimerProc);
  if (timerId_ == 0) throw vcl::Exception("Resource not available");
  CreateDispatchWindow();
}

void TWinsockDispatcher::EndDispatching() {
  if (!dispatching_) return;
  win::KillTimer(nullptr, timerId_);
  timerId_ = 0;
  if (dispatchWindow_) win::DestroyWindow(dispatchWindow_);
  dispatchWindow_ = nullptr;
  dispatching_ = false;
}

int32_t TWinsockDispatcher::ServiceConnection(bool SkipDispatch) {
  // servicing_ stops reentry, for example through SendMessage from SignalDispatcher while a pass
  // is already running.
  if (servicing_) return 0;  // skipped, not queued: the next tick picks the data up
  servicing_ = true;
  auto finish = [this] {
    servicing_ = false;
    // Buffers whose release was put off by a close during the pass are released here, on both the
    // normal and the exception path.
    if (ClosePending()) ReleaseDispatchBuffers();
  };
  try {
    if (!ClosePending()) {
      RefreshLineStatus();
      if (lastDeviceStatus_.cbInQue > 0) FillDispatchBuffer();
      // During a port notification, or a poll, data is only buffered; the skipped trigger pass is
      // logged as an error entry when logging is on.
      if (!SkipDispatch && !InNotify()) {
        statusFired_ = false;
        // Triggers are checked until none fires or a close begins, and status hits are reset once
        // after the loop if any fired.
        while (CheckAllTriggers() && !ClosePending()) {
        }
        if (statusFired_) ResetStatusHits();
      } else if (LogActive()) {
        AddLogEntry(letError, 0, 0);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return 0;
}

void CALLBACK TWinsockDispatcher::DispatchTimerProc(win::HWND, win::UINT, win::UINT_PTR Id,
                                                    win::DWORD) {
  // The timer has no window, so the timer id returned by SetTimer is the only way to find the
  // dispatcher.
  TWinsockDispatcher* dispatcher =
      FindWinsockDispatcher([Id](const TWinsockDispatcher& D) { return D.timerId_ == Id; });
  if (dispatcher) dispatcher->ServiceConnection(false);
}

win::LRESULT CALLBACK TWinsockDispatcher::DispatchWndProc(win::HWND Window, win::UINT Msg,
                                                          win::WPARAM WParam, win::LPARAM LParam) {
  if (Msg != WM_SOCKET_EVENT) return win::DefWindowProcA(Window, Msg, WParam, LParam);
  // WParam carries the connection's own socket, as SignalDispatcher sends it, and is matched
  // against open device handles.
  TWinsockDispatcher* dispatcher = FindWinsockDispatcher([WParam](const TWinsockDispatcher& D) {
    return D.deviceHandle_ >= 0 && static_cast<win::WPARAM>(D.deviceHandle_) == WParam;
  });
  return dispatcher ? dispatcher->ServiceConnection(false) : 0;
}
