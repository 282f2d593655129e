#pragma once
// TWinsockDispatcher: the dispatcher's device operations over one TCP
// connection, so that a port runs over a socket exactly as over a serial
// line. It runs no threads: a 50 ms timer and the data-arrival notifications
// service it on the thread that opened it.

#include <cstdint>
#include <string>

#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"
#include "port/Dispatcher.h"

class TWsConnection;

// Registers the "WsDispatchWindow" class and creates DeviceSocket (which
// needs the socket library bound); StopWinsockDevice undoes both.
void StartWinsockDevice();
void StopWinsockDevice();

class TWinsockDispatcher : public TBaseDispatcher {
public:
  explicit TWinsockDispatcher(TCustomComPort* Owner);
  ~TWinsockDispatcher() override;

  int32_t EscapeDevice(int32_t Function) override;
  int32_t FlushDevice(int32_t Queue) override;
  int32_t ReadDeviceStatus(COMSTAT& Status) override;
  int32_t ClearDeviceEvents(int32_t Mask) override;
  int32_t ReadLineSettings(DCB& Settings) override;
  int32_t ReadDevice(void* Buffer, uint32_t Count) override;
  int32_t WriteLineSettings(const DCB& Settings) override;
  int32_t WriteDevice(const void* Buffer, uint32_t Count) override;
  bool WaitDeviceEvent(uint32_t& EventMask, void* Overlapped) override;
  bool SetupDevice(uint32_t InSize, uint32_t OutSize) override;
  void BeginDispatching() override;
  void EndDispatching() override;
  int32_t OpenDevice(const char* Name, uint32_t InSize, uint32_t OutSize) override;
  int32_t CloseDevice() override;
  int32_t PollDevice() override;

  // Where to connect (client) or listen (server); Address and Port in
  // network order. Called before opening; the connection takes IsClient
  // and UseTelnet when it is set up. A client given a Host (a name, or an
  // address that is not dotted IPv4) connects to Host's addresses instead
  // of Address (TWsSocket::ConnectToHost).
  void ConfigureAddress(uint32_t Address, uint16_t Port, bool UseTelnet, bool IsClient,
                        const std::string& Host = "");
  // One service pass: pull received data, push pending output, and (unless
  // SkipDispatch, or inside a port notification) check the triggers.
  int32_t ServiceConnection(bool SkipDispatch);

  // The connection of this dispatcher's device, or none.
  TWsConnection* Connection() const;

  // The address a client connects to (its port only when it connects to a
  // host by name), or a server's accepted peer; zero once the peer has gone.
  const wsock32::sockaddr_in& RemoteAddr() const { return remoteAddr_; }
  // A server's connection accepted a peer that connected from Address.
  void PeerAccepted(const wsock32::sockaddr_in& Address) { remoteAddr_ = Address; }
  // The peer went, or was refused: its address is forgotten.
  void ForgetPeer() { remoteAddr_ = {}; }

private:
  bool SetupConnection();
  static void CALLBACK DispatchTimerProc(win::HWND Window, win::UINT Msg, win::UINT_PTR Id,
                                         win::DWORD Time);
  static win::LRESULT CALLBACK DispatchWndProc(win::HWND Window, win::UINT Msg,
                                               win::WPARAM WParam, win::LPARAM LParam);
  friend void StartWinsockDevice();

  // Set while ServiceConnection runs: a pass started inside it is skipped.
  bool servicing_ = false;
  wsock32::sockaddr_in remoteAddr_{};
  // The local address to bind: any interface, and a server's port.
  wsock32::sockaddr_in localAddr_{};
  // The configuration the next connection is set up with.
  std::string host_;
  bool isClient_ = false;
  bool useTelnet_ = false;
};
