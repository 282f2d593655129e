// The data connection of listings and retrieves: preparing it in passive and
// active mode, receiving listing text and file blocks, recognising the end
// of a transfer, and closing it.
#include <algorithm>
#include <exception>
#include <iterator>

#include "errors/CommErrors.h"
#include "ftp/FtpClient.h"
#include "winsock/WsLibrary.h"

namespace {

// Event masks of the data sockets. A passive connection that cannot be made
// is reported by its connect notification, at once, rather than by the
// transfer timer long after.
constexpr int32_t PassiveEvents =
    wsock32::FD_READ | wsock32::FD_WRITE | wsock32::FD_CONNECT | wsock32::FD_CLOSE;
constexpr int32_t ListenEvents =
    wsock32::FD_READ | wsock32::FD_WRITE | wsock32::FD_ACCEPT | wsock32::FD_CLOSE;

// Error reported when a listing outgrows the listing buffer.
constexpr int32_t ListingTooLong = 8;  // insufficient memory

}  // namespace

wsock32::SOCKET TCustomFtpClient::ControlSocket() {
  TBaseDispatcher* dispatcher = Dispatcher();
  return dispatcher ? static_cast<wsock32::SOCKET>(dispatcher->DeviceHandle())
                    : wsock32::INVALID_SOCKET;
}

bool TCustomFtpClient::ControlAddress(bool Local, wsock32::sockaddr_storage& Address) {
  int length = sizeof Address;
  auto* const name = reinterpret_cast<wsock32::sockaddr*>(&Address);
  const wsock32::SOCKET control = ControlSocket();
  return (Local ? SocketEntryPoints.getsockname(control, name, &length)
                : SocketEntryPoints.getpeername(control, name, &length)) == 0;
}

bool TCustomFtpClient::ControlOnIpv6() {
  wsock32::sockaddr_storage address{};
  return ControlAddress(false, address) && address.ss_family == wsock32::AF_INET6;
}

std::string TCustomFtpClient::PassiveCommand() { return ControlOnIpv6() ? "EPSV" : "PASV"; }

namespace {

// The port of an address of either family, in network order.
uint16_t& PortOf(wsock32::sockaddr_storage& Address) {
  if (Address.ss_family == wsock32::AF_INET6)
    return reinterpret_cast<wsock32::sockaddr_in6&>(Address).sin6_port;
  return reinterpret_cast<wsock32::sockaddr_in&>(Address).sin_port;
}

// The same host: the same family and address, whatever the ports.
bool SameHost(wsock32::sockaddr_storage& A, wsock32::sockaddr_storage& B) {
  if (A.ss_family != B.ss_family) return false;
  if (A.ss_family == wsock32::AF_INET6)
    return std::equal(std::begin(reinterpret_cast<wsock32::sockaddr_in6&>(A).sin6_addr.s6_addr),
                      std::end(reinterpret_cast<wsock32::sockaddr_in6&>(A).sin6_addr.s6_addr),
                      reinterpret_cast<wsock32::sockaddr_in6&>(B).sin6_addr.s6_addr);
  return reinterpret_cast<wsock32::sockaddr_in&>(A).sin_addr.s_addr ==
         reinterpret_cast<wsock32::sockaddr_in&>(B).sin_addr.s_addr;
}

}  // namespace

// ---------------------------------------------------------------- preparing

// A preparation that fails ends the operation: the sockets are released,
// the stacked commands dropped and the failure reported, so the client does
// not stay busy with nothing to wait for. Socket calls that failed on the
// way have reported themselves already.
bool TCustomFtpClient::PrepareDataConnection() {
  try {
    if (passiveMode_ ? PreparePassive() : PrepareActive()) return true;
    commands_.Clear();
    ReportDataError(dataSocketComponent_->LastSocketError());
  } catch (const vcl::Exception& e) {
    CloseDataSockets();
    commands_.Clear();
    int32_t code = -1;
    if (auto* socketError = dynamic_cast<const ESocketException*>(&e)) code = socketError->ErrorCode;
    if (auto* commError = dynamic_cast<const ECommException*>(&e)) code = commError->ErrorCode;
    if (!abortFlag_) FailTransfer(code, e.Message());
  }
  return false;
}

bool TCustomFtpClient::PreparePassive() {
  dataSocket_ = dataSocketComponent_->OpenStream(ControlOnIpv6() ? wsock32::AF_INET6 : wsock32::AF_INET);
  dataSocketComponent_->SelectEvents(dataSocket_, PassiveEvents);
  SendNextCommand();  // TYPE
  return true;
}

bool TCustomFtpClient::PrepareActive() {
  TWsSocket& sockets = *dataSocketComponent_;
  wsock32::sockaddr_storage address{};
  // The server connects to the address the control connection uses here.
  if (!ControlAddress(true, address)) return false;
  if (listenSocket_ == wsock32::INVALID_SOCKET) listenSocket_ = sockets.OpenStream(address.ss_family);
  sockets.SelectEvents(listenSocket_, ListenEvents);  // the accepted socket inherits them
  PortOf(address) = sockets.PortToNet(0);  // any free port
  if (sockets.BindTo(listenSocket_, address) != 0) return false;
  int length = sizeof address;
  if (SocketEntryPoints.getsockname(listenSocket_, reinterpret_cast<wsock32::sockaddr*>(&address),
                                    &length) != 0)
    return false;

  const uint16_t port = sockets.PortToHost(PortOf(address));
  std::string command;
  if (address.ss_family == wsock32::AF_INET6) {
    char text[wsock32::INET6_ADDRSTRLEN] = {};
    SocketEntryPoints.inet_ntop(wsock32::AF_INET6,
                                &reinterpret_cast<wsock32::sockaddr_in6&>(address).sin6_addr, text,
                                sizeof text);
    command = "EPRT |2|" + std::string(text) + "|" + std::to_string(port) + "|";
  } else {
    std::string argument =
        sockets.FormatAddress(reinterpret_cast<wsock32::sockaddr_in&>(address).sin_addr.s_addr) +
        "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
    std::replace(argument.begin(), argument.end(), '.', ',');
    command = "PORT " + argument;
  }
  // Listen before announcing: a server may connect the moment it reads PORT.
  if (sockets.ListenOn(listenSocket_, ListenBacklog) != 0) return false;
  WriteCommand(command);
  return true;
}

// The 227 reply names an address and a port, the 229 reply a port. Only the
// port is taken: the data connection goes to the host the control
// connection is connected to, so that a server cannot send the client to a
// third party. A reply whose port cannot be read (or is 0) ends the
// transfer with the reply's own code: no connection is made.
void TCustomFtpClient::ConnectPassive(std::string_view ReplyText) {
  const int32_t code = ReplyCodeOf(ReplyText);
  const uint16_t port = code == 229 ? ParseExtendedPassiveReply(ReplyText) : ParsePassiveReply(ReplyText).Port;
  if (port == 0) {
    ReportDataError(code, "The server's reply could not be read: " + std::string(TrimmedLine(ReplyText)));
    return;
  }
  wsock32::sockaddr_storage address{};
  if (!ControlAddress(false, address)) {
    ReportDataError(dataSocketComponent_->LastSocketError());
    return;
  }
  PortOf(address) = dataSocketComponent_->PortToNet(port);
  dataSocketComponent_->ConnectTo(dataSocket_, address);
}

// ---------------------------------------------------------------- receiving

int TCustomFtpClient::ReceiveStep() {
  if (DataUnsecured()) return 0;
  if (state_ == TFtpState::Retrieving) return ReceiveFileBlock();
  if (state_ == TFtpState::Listing) return ReceiveListingBlock();
  return 0;
}

// One block straight from the socket into the file. A file check lends the
// buffer, so that it sees the block where it was received; while it cannot
// take one, the block stays in the socket until the check wakes the client.
// A check that has found the bytes so far wrong ends the transfer first.
// After Abort what still comes is read and dropped: nothing more reaches the
// file, and the server's close is seen once the connection has been drained.
int TCustomFtpClient::ReceiveFileBlock() {
  if (!fileStream_ || (abortFlag_ && !transfer_.Aborted)) return 0;
  StartTransferTimer();
  TFtpFileCheck* const check = FileCheck();
  if (check && !abortFlag_ && EndedByCheck(*check)) return 0;
  if (check && !check->Ready(false, CheckWake())) {
    transfer_.CheckWaits = true;
    return 0;
  }
  char* const block = check ? check->NextBlock() : dataBuffer_.get();
  const int received = dataSocketComponent_->Receive(dataSocket_, block, TFtpListingBuffer::BlockSize, 0);
  if (received <= 0 || abortFlag_) return received;
  bytesTransferred_ += received;
  if (const uint32_t rc = fileStream_->Write(block, static_cast<std::size_t>(received))) {
    ReportFileError(rc);
    return 0;
  }
  if (check) check->BlockWritten(static_cast<std::size_t>(received));
  PostStatus(fsProgress);
  return received;
}

int TCustomFtpClient::ReceiveListingBlock() {
  const std::span<char> space = listing_.Space();
  if (space.empty()) return 0;
  const int received =
      dataSocketComponent_->Receive(dataSocket_, space.data(), static_cast<int>(space.size()), 0);
  if (received <= 0) return received;
  listing_.Commit(static_cast<std::size_t>(received));
  bytesTransferred_ += received;
  if (listing_.Overflowed()) {
    FailTransfer(ListingTooLong, "Listing longer than " + std::to_string(listing_.Limit()) +
                                     " bytes; nothing delivered");
    return 0;
  }
  return received;
}

// ---------------------------------------------------------------- socket events

// Only the server may connect: a connection from any other address, or a
// second one, is closed and the port goes on listening.
void TCustomFtpClient::DataAccept(vcl::TObject*, wsock32::SOCKET Socket) {
  if (Socket != listenSocket_) return;
  wsock32::sockaddr_storage peer{};
  const wsock32::SOCKET accepted = dataSocketComponent_->AcceptOn(listenSocket_, peer);
  if (accepted == wsock32::INVALID_SOCKET) return;
  wsock32::sockaddr_storage server{};
  const bool fromServer = ControlAddress(false, server) && SameHost(server, peer);
  if (!fromServer || dataSocket_ != wsock32::INVALID_SOCKET) {
    dataSocketComponent_->SelectEvents(accepted, 0);
    dataSocketComponent_->CloseSock(accepted);
    return;
  }
  dataSocket_ = accepted;
  DataConnectionUp();
}

// The passive data connection is up.
void TCustomFtpClient::DataConnect(vcl::TObject*, wsock32::SOCKET Socket) {
  if (Socket != dataSocket_ || dataSocket_ == wsock32::INVALID_SOCKET) return;
  DataConnectionUp();
}

// A server takes the data connection's TLS handshake only once the transfer
// command has come: while a REST is still answered, the handshake waits.
void TCustomFtpClient::DataConnectionUp() {
  if (tlsStep_ != TTlsStep::Protected) return;
  if (transfer_.CommandSent) SecureDataConnection();
  else transfer_.DataTls = TTransferProgress::TDataTls::Waits;
}

void TCustomFtpClient::DataRead(vcl::TObject*, wsock32::SOCKET Socket) {
  if (Socket != dataSocket_ || dataSocket_ == wsock32::INVALID_SOCKET) return;
  // Bytes before the handshake (somebody answered the data connection in
  // plain) end the transfer, and nothing of them is kept.
  if (DataUnsecured()) {
    DataHandshakeFailed("The server sent data before the connection was secured");
    return;
  }
  ReceiveStep();
}

// The server has sent everything it is going to send. Under PROT P, a
// connection that ends before it carries TLS has sent nothing.
void TCustomFtpClient::DataDisconnect(vcl::TObject*, wsock32::SOCKET Socket) {
  if (Socket != dataSocket_ || dataSocket_ == wsock32::INVALID_SOCKET) return;
  if (DataUnsecured()) {
    DataHandshakeFailed("The data connection ended before it was secured");
    return;
  }
  DataClosed();
}

// A notification still queued for the socket of an earlier transfer says
// nothing about this one: only the current sockets' errors count.
void TCustomFtpClient::DataError(vcl::TObject*, wsock32::SOCKET Socket, int ErrCode) {
  if (Socket != dataSocket_ && Socket != listenSocket_) return;
  ReportDataError(ErrCode);
}

// One error per transfer: failures of the closing steps that follow find
// the abort flag set and are neither reported again nor re-enter them. While
// the final reply to the transfer command is due, the error waits for it
// (within the grace): a server that refuses the file often drops the data
// connection as it says why, and its reason is the one to report.
void TCustomFtpClient::ReportDataError(int32_t Code, std::string Text) {
  if (abortFlag_) return;
  const bool transferring = state_ == TFtpState::Listing || state_ == TFtpState::Retrieving;
  if (!transferring || !transfer_.CommandSent) {
    FailTransfer(Code, TextIfAny(Text));
    return;
  }
  abortFlag_ = true;
  transfer_.DataError = Code;
  transfer_.DataErrorText = std::move(Text);
  CloseDataSockets();
  DiscardLocalFile();
  StartReplyGrace();
}

// ---------------------------------------------------------------- closing

// Runs the receive step until the socket has nothing more to give.
void TCustomFtpClient::ReadPendingData() {
  while (dataSocket_ != wsock32::INVALID_SOCKET && ReceiveStep() > 0) {
  }
}

// Reads what is still pending, then closes. A file that has not been
// received whole by now is not kept.
void TCustomFtpClient::CloseDataConnection() {
  if (dataSocket_ != wsock32::INVALID_SOCKET) {
    TWsSocket& sockets = *dataSocketComponent_;
    sockets.SelectEvents(dataSocket_, 0);
    sockets.ShutdownSock(dataSocket_, wsock32::SD_SEND);
    ReadPendingData();
    if (dataSocket_ != wsock32::INVALID_SOCKET) sockets.ShutdownSock(dataSocket_, wsock32::SD_BOTH);
  }
  CloseDataSockets();
  DiscardLocalFile();
}

void TCustomFtpClient::CloseDataSockets() {
  for (wsock32::SOCKET* socket : {&dataSocket_, &listenSocket_}) {
    if (*socket == wsock32::INVALID_SOCKET) continue;
    const wsock32::SOCKET closing = *socket;
    *socket = wsock32::INVALID_SOCKET;
    dataSocketComponent_->SelectEvents(closing, 0);
    dataSocketComponent_->CloseSock(closing);
  }
}
