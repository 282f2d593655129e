#pragma once
// TCustomWinsockPort: the comm port made able to run over TCP. With the
// Winsock device layer, opening the port resolves a host and a port and
// connects to it (or listens on it); the dispatcher then runs over that
// connection and everything else the port offers works unchanged on top.

#include <cstdint>
#include <string>

#include "platform/vcl/Method.h"
#include "platform/vcl/UtilityWindow.h"
#include "platform/win/Windows.h"
#include "port/ComPort.h"

// Posted by the port to its own event window to close itself once the
// notification that reported the closure has returned.
constexpr win::UINT WM_SOCKET_CLOSE_PORT = 0x0B12;

// Codes the connection's notifications carry to the port's event window
// (as the word parameter of WM_SOCKET_EVENT); any other value is a socket
// error code.
constexpr win::WPARAM wsPeerAccepted = 8;
constexpr win::WPARAM wsConnected = 16;
constexpr win::WPARAM wsClosed = 32;
constexpr win::WPARAM wsPeerClosed = 48;

enum TWsMode : uint8_t {
  smClient = 0,  // connect to ServerAddress
  smServer = 1,  // listen for a peer
};

// Addr is the peer's address in network order; clear Accept to refuse it.
using TWsAcceptEvent = vcl::Method<void(vcl::TObject* Sender, uint32_t Addr, bool& Accept)>;
using TWsSocketErrorEvent = vcl::Method<void(vcl::TObject* Sender, int32_t ErrCode)>;

class TCustomWinsockPort : public TCustomComPort {
public:
  explicit TCustomWinsockPort(vcl::TComponent* Owner);
  ~TCustomWinsockPort() override;

  // Host name, dotted IPv4 address or IPv6 address (without brackets) to
  // connect to; frozen while open (9006).
  const std::string& ServerAddress() const { return serverAddress_; }
  void SetServerAddress(const std::string& Value);
  // Port number (decimal, or hexadecimal after $, x or 0x) or the name of
  // a TCP service; frozen while open (9006).
  const std::string& WsPort() const { return wsPort_; }
  void SetWsPort(const std::string& Value);
  // Read when the port opens.
  TWsMode SocketMode() const { return socketMode_; }
  void SetSocketMode(TWsMode Value) { socketMode_ = Value; }
  bool UseTelnet() const { return useTelnet_; }
  void SetUseTelnet(bool Value) { useTelnet_ = Value; }

  TWsAcceptEvent OnSocketAccept;
  vcl::TNotifyEvent OnSocketConnect;
  vcl::TNotifyEvent OnSocketDisconnect;
  TWsSocketErrorEvent OnSocketError;

protected:
  virtual bool SocketAccept(uint32_t Addr);
  virtual void SocketConnect();
  virtual void SocketDisconnect();
  virtual void SocketError(int32_t ErrCode);

  std::unique_ptr<TBaseDispatcher> CreateDispatcher() override;
  void LayerChanged() override;
  int32_t StartDevice() override;
  void CheckPortNumber() override;
  void ApplyLayerOption(bool Value) override;
  void PortOpened() override;
  void PortClosed() override;

  // The event window's procedure while the port is open: socket
  // notifications here, everything else to the previous procedure.
  void PortWndProc(vcl::TMessage& Msg);

private:
  static win::LRESULT CALLBACK SubclassProc(win::HWND Window, win::UINT Msg, win::WPARAM WParam,
                                            win::LPARAM LParam);
  bool IsWinsock() const { return DeviceLayer() == DeviceLayerWinsock; }
  uint16_t ResolvePort() const;
  // The dotted IPv4 address to connect to, or 0 when the server is named
  // otherwise (a name or an IPv6 address), to be resolved as the
  // connection is made.
  uint32_t DottedAddress() const;

  std::string serverAddress_;
  TWsMode socketMode_ = smClient;
  std::string wsPort_ = "telnet";
  bool useTelnet_ = true;
  win::WNDPROC previousWndProc_ = nullptr;
};
