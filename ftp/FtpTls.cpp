// TLS on the control and data connections (explicit FTPS): AUTH TLS after
// the greeting, PBSZ 0 and PROT P after the login, and the handshake of
// every data connection. The socket library carries the TLS once a
// handshake is made, so that the telnet handling, the reply packets and the
// data path above it stay as they are.
#include "ftp/FtpClient.h"

namespace {

// The handshake waits at most this long.
constexpr int TlsHandshakeMs = 30000;

}  // namespace

wsock32::TlsClientSettings TCustomFtpClient::TlsSettings() const {
  return {ServerAddress(), tlsCaFile_, TlsHandshakeMs};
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
  return tlsStep_ == TTlsStep::AuthSent || tlsStep_ == TTlsStep::PbszSent ||
         tlsStep_ == TTlsStep::ProtSent;
}

// Bytes that came after the 234 came in plain: taken once the handshake is
// made, they would pass for replies over TLS (a 230 slipped in before the
// login, say). A server that sends them is not followed. Bytes still on the
// way make the handshake fail instead.
bool TCustomFtpClient::PlainTextAfterTlsAgreed() {
  win::MSG waiting;
  return RequireDispatcher()->InputCount() > 0 ||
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
        const std::string failed = wsock32::StartTlsClient(ControlSocket(), TlsSettings());
        if (!failed.empty()) {
          TlsLoginFailed(wsock32::WSAECONNABORTED, "No secure connection to " + ServerAddress() +
                                                       ": " + failed);
          return;
        }
        tlsStep_ = TTlsStep::Secured;
      } else if (tlsMode_ == tmRequire) {
        TlsLoginFailed(Code, "The server refused TLS (" + reply +
                                 "); TLS is required, so the login was not made in plain");
        return;
      } else {
        // Some servers refuse with 500, 502, 504 or 534; some answer 530
        // to everything before the login.
        tlsStep_ = TTlsStep::None;
        PostStatus(fsPlainLogin, reply);
        PostLog(flPlainLogin);
      }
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

// A new data connection is up: it makes its handshake, resuming the control
// connection's session (servers refuse data connections that do not). A
// failure ends the transfer.
void TCustomFtpClient::SecureDataConnection() {
  if (tlsStep_ != TTlsStep::Protected) return;
  const std::string failed = wsock32::StartTlsClient(dataSocket_, TlsSettings(), ControlSocket());
  if (failed.empty() || abortFlag_) return;
  FailTransfer(wsock32::WSAECONNABORTED, "No secure data connection: " + failed);
}
