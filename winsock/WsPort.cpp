// TCustomWinsockPort: the connection's settings, the device layer, and opening over TCP.
#include "winsock/WsPort.h"

#include <cctype>
#include <cstdlib>

#include "errors/ErrorCodes.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/StrUtils.h"
#include "winsock/WsDeviceSocket.h"
#include "winsock/WsDispatcher.h"

namespace {

// inet_addr's result for text it cannot read as a dotted IPv4 address; DottedAddress takes it to
// mean the server must be resolved by name.
constexpr uint32_t NotDotted = 0xFFFFFFFF;
constexpr std::size_t MaxHostNameLength = 255;

// A whole number: optional blanks and sign, then decimal digits, or
// hexadecimal digits after "$", "x" or "0x". False for anything else.
bool ParseWholeNumber(const std::string& Text, int64_t& Value) {
  // Walks the text once: leading blanks, one sign, a base prefix, then digits to the end; a
  // trailing blank or any other character fails, so "23 " is not a number and goes on to service
  // lookup.
  size_t i = 0;
  while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  int base = 10;
  if (i < Text.size() && (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing after the sign or prefix, as in "", "-" or "$", is not a number.
  if (i == Text.size()) return false;
  int64_t value = 0;
  for (; i < Text.size(); ++i) {
    const char c = Text[i];
    int digit;
    if (std::isdigit(static_cast<unsigned char>(c)))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    else
      return false;
    // Checked after every digit, the value is at most 0xFFFFFFFF before the next multiply, so the
    // int64_t cannot overflow; "4294967296" fails here.
    value = value * base + digit;
    if (value > 0xFFFFFFFFLL) return false;  // beyond 32 bits: not a number
  }
  // The sign is applied last: "-1" yields -1, which ResolvePort masks to port 65535.
  Value = negative ? -value : value;
  return true;
}

TWsDeviceSocket& RequireDeviceSocket() {
  // Without the device socket the settings cannot be read, and the exception carries the
  // load-error text.
  if (!DeviceSocket) throw ESocketException(SocketNotInitialized, ecWsLoadError);
  return *DeviceSocket;
}

}  // namespace

TCustomWinsockPort::TCustomWinsockPort(vcl::TComponent* Owner) : TCustomComPort(Owner) {}

TCustomWinsockPort::~TCustomWinsockPort() {
  // Closed here, while this class's part of the close still runs.
  if (PortState() == psOpen) {
    try {
      ClosePort();
    } catch (...) {
      // A trace or log that cannot be written must not stop the destruction.
    }
  }
  // A close started inside a notification is finished by the base's
  // destructor, after this class's part is gone: from here on the event
  // window must not reach it.
  if (win::HWND window = EventWindow(); window && previousWndProc_) {
    win::SetWindowLongPtrA(window, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(previousWndProc_));
    // With the user data cleared, a message that still reaches SubclassProc goes to DefWindowProcA
    // instead of this object.
    win::SetWindowLongPtrA(window, win::GWLP_USERDATA, 0);
  }
}

// ---------------------------------------------------------------- settings

void TCustomWinsockPort::SetServerAddress(const std::string& Value) {
  // Compared before trimming: setting the stored value again does nothing even while open, but "
  // host" differs from "host" and, while open, throws.
  if (Value == serverAddress_) return;
  if (PortState() == psOpen) throw ESocketException(ecWsSocketConnected);
  serverAddress_ = vcl::Trim(Value);
}

void TCustomWinsockPort::SetWsPort(const std::string& Value) {
  if (Value == wsPort_) return;
  if (PortState() == psOpen) throw ESocketException(ecWsSocketConnected);
  wsPort_ = vcl::Trim(Value);
}

// ---------------------------------------------------------------- socket events

bool TCustomWinsockPort::SocketAccept(uint32_t Addr) {
  // Without a handler a peer is accepted.
  bool accept = true;
  if (OnSocketAccept) OnSocketAccept(this, Addr, accept);
  return accept;
}

void TCustomWinsockPort::SocketConnect() {
  if (OnSocketConnect) OnSocketConnect(this);
}

void TCustomWinsockPort::SocketDisconnect() {
  if (OnSocketDisconnect) OnSocketDisconnect(this);
}

void TCustomWinsockPort::SocketError(int32_t ErrCode) {
  // A reset does not end a server's port; a client's port closes itself through a posted message
  // once this notification returns. OnSocketError still fires below in both cases.
  if (IsConnectionReset(ErrCode)) {
    if (socketMode_ == smServer)
      SocketDisconnect();
    else
      win::PostMessageA(EventWindow(), WM_SOCKET_CLOSE_PORT, 0, 0);
  }
  if (OnSocketError) OnSocketError(this, ErrCode);
}

// ---------------------------------------------------------------- device layer

std::unique_ptr<TBaseDispatcher> TCustomWinsockPort::CreateDispatcher() {
  if (!IsWinsock()) return TCustomComPort::CreateDispatcher();
  return std::make_unique<TWinsockDispatcher>(this);
}

void TCustomWinsockPort::LayerChanged() {
  if (IsWinsock()) {
    SetTapiMode(TapiWinsock);
    SetLayerOption(false);
  } else {
    SetTapiMode(TapiSerial);
  }
}

void TCustomWinsockPort::CheckPortNumber() {
  // A socket port has no port number to check.
  if (!IsWinsock()) TCustomComPort::CheckPortNumber();
}

void TCustomWinsockPort::ApplyLayerOption(bool Value) {
  TCustomComPort::ApplyLayerOption(Value);
  // The base applies Value first; under Winsock the option is then set back to false, whatever was
  // asked.
  if (IsWinsock()) SetLayerOption(false);
}

uint32_t TCustomWinsockPort::DottedAddress() const {
  if (serverAddress_.empty()) throw ESocketException(wsock32::WSAEDESTADDRREQ);
  // Names travel in 256-byte buffers: a longer one names no host.
  if (serverAddress_.size() > MaxHostNameLength) throw ESocketException(ecWsCannotResolve);
  const uint32_t address = RequireDeviceSocket().ParseAddress(serverAddress_);
  // For "::1" or a host name the result is 0, which tells StartDevice to pass the name on.
  if (address == NotDotted) return 0;
  if (address == 0) throw ESocketException(ecWsCannotResolve);
  return address;
}

uint16_t TCustomWinsockPort::ResolvePort() const {
  int64_t number = 0;
  // Only the low 16 bits of a number count.
  const uint16_t port = ParseWholeNumber(wsPort_, number)
                            ? static_cast<uint16_t>(number & 0xFFFF)
                            : RequireDeviceSocket().ResolveService(wsPort_);
  // Zero from either path is refused: "0", "65536" (masked to 0) or an unknown service; "0x10017"
  // instead masks to 0x17 = 23.
  if (port == 0) throw ESocketException(ecWsInvalidPort);
  return port;
}

int32_t TCustomWinsockPort::StartDevice() {
  if (!IsWinsock()) return TCustomComPort::StartDevice();
  const bool client = socketMode_ == smClient;
  // A server listens on any interface and needs no address; both settings are resolved before the
  // dispatcher is touched, so a bad one throws first.
  const uint32_t address = client ? DottedAddress() : 0;
  const uint16_t port = ResolvePort();
  auto* dispatcher = static_cast<TWinsockDispatcher*>(Dispatcher());
  // The port goes to network order here; the server name is passed on only for a client whose
  // address was not dotted.
  dispatcher->ConfigureAddress(address, RequireDeviceSocket().PortToNet(port), useTelnet_, client,
                               client && address == 0 ? serverAddress_ : std::string());
  const int32_t result = dispatcher->OpenSocketDevice(InputBufferSize(), OutputBufferSize());
  // A negative result carries the error code negated: -N throws with code N.
  if (result < 0) throw ESocketException(-result);
  MarkPortOpen();
  return result;
}

// ---------------------------------------------------------------- event window

void TCustomWinsockPort::PortOpened() {
  if (win::HWND window = EventWindow()) {
    // User data is set before the procedure is swapped, so the first message SubclassProc sees
    // already finds the port; the replaced procedure is kept for forwarding and for the destructor
    // to restore.
    win::SetWindowLongPtrA(window, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(this));
    previousWndProc_ = reinterpret_cast<win::WNDPROC>(win::SetWindowLongPtrA(
        window, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&SubclassProc)));
  }
  TCustomComPort::PortOpened();
}

void TCustomWinsockPort::PortClosed() {
  TCustomComPort::PortClosed();
  SocketDisconnect();
}

win::LRESULT CALLBACK TCustomWinsockPort::SubclassProc(win::HWND Window, win::UINT Msg,
                                                       win::WPARAM WParam, win::LPARAM LParam) {
  auto* port = reinterpret_cast<TCustomWinsockPort*>(win::GetWindowLongPtrA(Window, win::GWLP_USERDATA));
  // Cleared user data means default handling, not the previous procedure.
  if (!port) return win::DefWindowProcA(Window, Msg, WParam, LParam);
  vcl::TMessage message{Msg, WParam, LParam, 0};
  try {
    port->PortWndProc(message);
  } catch (...) {
    // An exception of an event handler goes no further than the display.
    vcl::Application->HandleException(port);
  }
  return message.Result;
}

void TCustomWinsockPort::PortWndProc(vcl::TMessage& Msg) {
  switch (Msg.Msg) {
    case WM_SOCKET_EVENT:
      Msg.Result = 0;
      switch (Msg.WParam) {
        case wsPeerAccepted:
          // The decision goes back as the message result: 1 accepts the peer, 0 refuses it.
          Msg.Result = SocketAccept(static_cast<uint32_t>(Msg.LParam)) ? 1 : 0;
          break;
        case wsConnected:
          SocketConnect();
          break;
        case wsClosed:
          // Closed once the notification that reported it has returned.
          win::PostMessageA(EventWindow(), WM_SOCKET_CLOSE_PORT, 0, 0);
          break;
        case wsPeerClosed:
          SocketDisconnect();
          break;
        default:
          // Any other code is a socket error, e.g. 10054 for a reset connection.
          SocketError(static_cast<int32_t>(Msg.WParam));
      }
      break;
    case WM_SOCKET_CLOSE_PORT:
      Msg.Result = 0;
      // Closing on the posted message keeps the port from being closed inside the notification
      // that reported it.
      SetOpen(false);
      break;
    default:
      Msg.Result = win::CallWindowProcA(previousWndProc_, EventWindow(), Msg.Msg, Msg.WParam, Msg.LParam);
  }
}
