// TLS on the control and data connections (explicit FTPS): AUTH TLS after
// the greeting, PBSZ 0 and PROT P after the login, and the handshake of
// every data connection. The socket library carries the TLS once a
// handshake is made, so that the telnet handling, the reply packets and the
// data path above it stay as they are. Handshakes go on as the socket lets
// them, on the hidden window's messages; a timer bounds each.
#include "ftp/FtpClient.h"

namespace {

// The handshake waits at most this long.
constexpr int TlsHandshakeMs = 30000;

}  // namespace

wsock32::TlsClientSettings TCustomFtpClient::TlsSettings() const {
  return {ServerAddress(), tlsCaFile_};
}

// After the greeting: asks for TLS, unless it is off. False when it is.
bool TCustomFtpClient::RequestTls() {
  if (tlsMode_ == tmOff) return false;
  tlsStep_ = TTlsStep::AuthSent;
  WriteCommand("AUTH TLS");
  return true;
}

// After the login over TLS: every data connection is to carry TLS too.
// False when the control connection is plain.
bool TCustomFtpClient::ProtectDataConnections() {
  if (tlsStep_ != TTlsStep::Secured) return false;
  tlsStep_ = TTlsStep::PbszSent;
  WriteCommand("PBSZ 0");
  return true;
}

bool TCustomFtpClient::TlsLoginPending() const {
  return tlsStep_ == TTlsStep::AuthSent || tlsStep_ == TTlsStep::Handshake ||
         tlsStep_ == TTlsStep::PbszSent || tlsStep_ == TTlsStep::ProtSent;
}

// Bytes that came after the 234 came in plain: taken once the handshake is
// made, they would pass for replies over TLS (a 230 slipped in before the
// login, say), whole lines or the start of one. A server that sends them is
// not followed. Bytes still in the socket make the handshake refuse to start.
bool TCustomFtpClient::PlainTextAfterTlsAgreed() {
  win::MSG waiting;
  return RequireDispatcher()->InputCount() > 0 || replyPacket_->HeldBytes() > 0 ||
         win::PeekMessageA(&waiting, window_, FM_FTP_REPLY, FM_FTP_REPLY, win::PM_NOREMOVE);
}

// The replies to AUTH, PBSZ and PROT while logging in.
void TCustomFtpClient::TlsLoginReply(int32_t Code) {
  const std::string reply(TrimmedLine(reply_.Text()));
  switch (tlsStep_) {
    case TTlsStep::AuthSent:
      if (Code == 234) {
        if (PlainTextAfterTlsAgreed()) {
          TlsLoginFailed(wsock32::WSAECONNABORTED, "The server " + ServerAddress() +
                                                       " sent more in plain after agreeing to TLS");
          return;
        }
        tlsStep_ = TTlsStep::Handshake;
        win::SetTimer(window_, FtpTlsHandshakeTimerId, TlsHandshakeMs, nullptr);
        ControlHandshakeStep(
            wsock32::StartTlsClient(ControlSocket(), TlsSettings(), window_, FM_FTP_TLS));
        return;
      }
      if (tlsMode_ == tmRequire) {
        TlsLoginFailed(Code, "The server refused TLS (" + reply +
                                 "); TLS is required, so the login was not made in plain");
        return;
      }
      // Some servers refuse with 500, 502, 504 or 534; some answer 530
      // to everything before the login.
      tlsStep_ = TTlsStep::None;
      PostStatus(fsPlainLogin, reply);
      PostLog(flPlainLogin);
      WriteCommand("USER " + userName_);
      return;
    case TTlsStep::PbszSent:
      if (Code != 200) break;
      tlsStep_ = TTlsStep::ProtSent;
      WriteCommand("PROT P");
      return;
    case TTlsStep::ProtSent:
      if (Code != 200) break;
      tlsStep_ = TTlsStep::Protected;
      EnterState(TFtpState::Idle);
      PostStatus(fsLoggedIn);
      return;
    default:
      return;
  }
  // Data connections would go in plain, which the server then refuses or,
  // worse, serves.
  TlsLoginFailed(Code, "The server refused to protect the data connections (" + reply + ")");
}

// The login cannot go on: one error, and the connection is closed.
void TCustomFtpClient::TlsLoginFailed(int32_t Code, const std::string& Why) {
  PostError(Code, Why);
  EnterState(TFtpState::Closed);
}

// Where the control connection's handshake stands: once made, the login
// goes on over TLS.
void TCustomFtpClient::ControlHandshakeStep(const wsock32::TlsStep& Step) {
  if (Step.Progress == wsock32::TlsProgress::Waiting) return;
  win::KillTimer(window_, FtpTlsHandshakeTimerId);
  if (Step.Progress == wsock32::TlsProgress::Failed) {
    TlsLoginFailed(wsock32::WSAECONNABORTED,
                   kNoSecureConnection + ServerAddress() + ": " + Step.Failure);
    return;
  }
  tlsStep_ = TTlsStep::Secured;
  WriteCommand("USER " + userName_);
}

std::string TCustomFtpClient::ControlTlsVersion() {
  return tlsStep_ >= TTlsStep::Secured ? wsock32::TlsVersion(ControlSocket()) : std::string();
}

// While PROT P is in force, a data connection counts only once it carries
// TLS: nothing before is data.
bool TCustomFtpClient::DataUnsecured() const {
  return tlsStep_ == TTlsStep::Protected && transfer_.DataTls != TTransferProgress::TDataTls::Secured;
}

// A new data connection is up: it makes its handshake, resuming the control
// connection's session (servers refuse data connections that do not).
void TCustomFtpClient::SecureDataConnection() {
  if (tlsStep_ != TTlsStep::Protected) return;
  transfer_.DataTls = TTransferProgress::TDataTls::Handshake;
  win::SetTimer(window_, FtpTlsHandshakeTimerId, TlsHandshakeMs, nullptr);
  DataHandshakeStep(
      wsock32::StartTlsClient(dataSocket_, TlsSettings(), window_, FM_FTP_TLS, ControlSocket()));
}

void TCustomFtpClient::DataHandshakeStep(const wsock32::TlsStep& Step) {
  if (Step.Progress == wsock32::TlsProgress::Waiting) return;
  win::KillTimer(window_, FtpTlsHandshakeTimerId);
  if (Step.Progress == wsock32::TlsProgress::Failed) {
    DataHandshakeFailed("No secure data connection: " + Step.Failure);
    return;
  }
  transfer_.DataTls = TTransferProgress::TDataTls::Secured;
}

// A data connection that cannot be secured ends the transfer; once the
// transfer command has gone out, its final reply may still say why (a
// server that refuses the file may never answer the handshake).
void TCustomFtpClient::DataHandshakeFailed(const std::string& Why) {
  ReportDataError(wsock32::WSAECONNABORTED, Why);
}

// The socket library says a handshake can go on: the control connection's
// or the current data connection's; anything else is from a socket gone.
void TCustomFtpClient::TlsHandshakeReady(wsock32::SOCKET Socket) {
  if (tlsStep_ == TTlsStep::Handshake && Socket == ControlSocket()) {
    ControlHandshakeStep(wsock32::ContinueTlsClient(Socket));
  } else if (transfer_.DataTls == TTransferProgress::TDataTls::Handshake && Socket == dataSocket_ &&
             dataSocket_ != wsock32::INVALID_SOCKET) {
    DataHandshakeStep(wsock32::ContinueTlsClient(Socket));
  }
}

void TCustomFtpClient::TlsHandshakeTimedOut() {
  win::KillTimer(window_, FtpTlsHandshakeTimerId);
  const wsock32::TlsStep timedOut{wsock32::TlsProgress::Failed, "the TLS handshake timed out"};
  if (tlsStep_ == TTlsStep::Handshake) ControlHandshakeStep(timedOut);
  else if (transfer_.DataTls == TTransferProgress::TDataTls::Handshake) DataHandshakeStep(timedOut);
}
