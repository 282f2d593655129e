// The control connection: writing commands, the transfer and connect timers,
// reply lines and their assembly, the reply table by state, the one place
// that changes state, and the hidden window through which every event
// reaches the owner.
#include <algorithm>
#include <utility>

#include "errors/CommErrors.h"
#include "errors/ErrorCodes.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpLog.h"

// ---------------------------------------------------------------- commands

// Every command restarts the transfer timer, so that it measures the time
// since the last command (or, while a file arrives, since the last block).
// While replies of an ended operation are still to come, the command waits
// for them (the timer bounds that wait too).
void TCustomFtpClient::WriteCommand(const std::string& Command) {
  StartTransferTimer();
  // Replies out of turn are counted per command: a long run with a chatty
  // server does not add them up.
  strayReplies_ = 0;
  if (repliesAbandoned_ > 0) {
    heldCommands_.push_back(Command);
    return;
  }
  ++repliesOwed_;
  SendString(Command + "\r\n");
}

void TCustomFtpClient::ReleaseHeldCommands() {
  std::vector<std::string> held;
  held.swap(heldCommands_);
  for (const std::string& command : held) WriteCommand(command);
}

void TCustomFtpClient::PushCommand(std::string Command) { commands_.Push(std::move(Command)); }

void TCustomFtpClient::SendNextCommand() {
  auto command = commands_.Pop();
  if (!command) return;
  // The transfer command goes last; the replies that follow are its own.
  if (commands_.Count() == 0 && (state_ == TFtpState::Listing || state_ == TFtpState::Retrieving))
    transfer_.CommandSent = true;
  transfer_.RestWritten = command->starts_with("REST ");
  transfer_.SizeWritten = command->starts_with("SIZE ");
  WriteCommand(*command);
  if (transfer_.CommandSent && transfer_.DataTls == TTransferProgress::TDataTls::Waits)
    SecureDataConnection();
}

// ---------------------------------------------------------------- timers

// Re-arms the running timer (once per received block), or starts one.
void TCustomFtpClient::StartTransferTimer() {
  TBaseDispatcher* dispatcher = Dispatcher();
  if (transferTimeout_ <= 0 || !dispatcher) {
    StopTransferTimer();
    return;
  }
  if (transferTrigger_ != 0 && dispatcher->ArmTimer(transferTrigger_, transferTimeout_, true) == 0)
    return;
  StopTransferTimer();
  transferTrigger_ = static_cast<uint32_t>(dispatcher->AddTimer());
  dispatcher->ArmTimer(transferTrigger_, transferTimeout_, true);
}

void TCustomFtpClient::StopTransferTimer() {
  if (transferTrigger_ == 0) return;
  if (TBaseDispatcher* dispatcher = Dispatcher()) {
    dispatcher->ArmTimer(transferTrigger_, 0, false);
    dispatcher->RemoveTriggerHandle(transferTrigger_);
  }
  transferTrigger_ = 0;
}

// Runs inside the dispatcher's notification: it only removes the trigger
// and posts; the owner hears of the timeout from the hidden window.
void TCustomFtpClient::TriggerHandler(win::UINT Msg, win::WPARAM WParam, win::LPARAM) {
  if (Msg != WM_TRIGGER_TIMER || transferTrigger_ == 0 || WParam != transferTrigger_) return;
  StopTransferTimer();
  if (state_ != TFtpState::Idle) win::PostMessageA(window_, FM_FTP_TIMEOUT, 0, 0);
}

// The transfer's data connection has ended and its final reply is due: the
// wait for it is bounded whatever TransferTimeout says.
void TCustomFtpClient::StartReplyGrace() {
  if (repliesOwed_ == 0 || replyGraceMs_ <= 0 || !window_) return;
  win::SetTimer(window_, FtpReplyGraceTimerId, static_cast<win::UINT>(replyGraceMs_), nullptr);
}

void TCustomFtpClient::StopReplyGrace() {
  if (window_) win::KillTimer(window_, FtpReplyGraceTimerId);
}

// The server owes a reply it does not send. Waiting longer would hold every
// later command, and taking its late reply for another command's would be
// worse: the connection is given up instead.
void TCustomFtpClient::ReplyGraceExpired() {
  StopReplyGrace();
  if (repliesOwed_ == 0 || state_ == TFtpState::Closed) return;
  // No reply has said otherwise: the data connection's error is the outcome.
  if (Busy() && transfer_.DataError != 0) FailDataTransfer();
  EnterState(TFtpState::Closed);
}

void TCustomFtpClient::TransferTimedOut() {
  StopReplyGrace();
  transfer_.Aborted = false;  // what is left is not read
  // Only the replies of an ended operation were awaited: they are given up,
  // and the commands that waited for them go out now.
  if (!heldCommands_.empty()) {
    repliesOwed_ -= repliesAbandoned_;
    repliesAbandoned_ = 0;
    ReleaseHeldCommands();
    return;
  }
  // A data connection that failed before is the cause, not the wait.
  if (Busy() && transfer_.DataError != 0) {
    FailDataTransfer();
    return;
  }
  abortFlag_ = true;
  EnterState(state_ <= TFtpState::LoggingIn ? TFtpState::Closed : TFtpState::Idle);
  if (OnFtpStatus) OnFtpStatus(this, fsTimeout, nullptr);
}

void TCustomFtpClient::StartConnectTimer() {
  if (connectTimeout_ <= 0) return;
  const int64_t ms = std::min<int64_t>(int64_t{connectTimeout_} * MsPerTick, 0x7FFFFFFF);
  win::SetTimer(window_, FtpConnectTimerId, static_cast<win::UINT>(ms), nullptr);
}

void TCustomFtpClient::KillConnectTimer() {
  if (window_) win::KillTimer(window_, FtpConnectTimerId);
}

// ---------------------------------------------------------------- port notifications

void TCustomFtpClient::SocketConnect() {
  connecting_ = false;
  KillConnectTimer();
  replyPacket_->SetEnabled(true);
  if (TBaseDispatcher* dispatcher = Dispatcher())
    dispatcher->AddMethodHandler(TTriggerMethod(this, &TCustomFtpClient::TriggerHandler));
  EnterState(TFtpState::LoggingIn);
  // The greeting is owed, and waited for no longer than any other reply.
  repliesOwed_ = 1;
  StartTransferTimer();
}

void TCustomFtpClient::SocketDisconnect() {
  // A server that ends the connection before the login is done refused it.
  if (!closingByClient_ && state_ == TFtpState::LoggingIn && !connecting_)
    PostError(wsock32::WSAECONNABORTED, "The server closed the connection during login");
  KillConnectTimer();
  if (TBaseDispatcher* dispatcher = Dispatcher())
    dispatcher->RemoveMethodHandler(TTriggerMethod(this, &TCustomFtpClient::TriggerHandler));
  replyPacket_->SetEnabled(false);
  EnterState(TFtpState::Closed);
}

// A connection that cannot be made (refused, unreachable, timed out) ends
// the attempt: without this the client would wait for a greeting that never
// comes. The owner hears of it as an error with the socket's code, and the
// client is closed, ready for a new Login.
void TCustomFtpClient::SocketError(int32_t ErrCode) {
  TCustomWinsockPort::SocketError(ErrCode);
  if (connecting_) ConnectFailed(ErrCode);
}

// The connect timer expired (code -1) or the connection was not made. A
// name that could not be resolved is named in the text.
void TCustomFtpClient::ConnectFailed(int32_t Code) {
  EnterState(TFtpState::Closed);
  KillConnectTimer();
  if (!OnFtpError) return;
  if (Code == ecWsCannotResolve) {
    const std::string text = ErrorCodeText(Code) + ". (" + ServerAddress() + ")";
    OnFtpError(this, Code, text.c_str());
    return;
  }
  OnFtpError(this, Code, nullptr);
}

// ---------------------------------------------------------------- replies

// The packet's event: only posts the line to the hidden window.
void TCustomFtpClient::ReplyLineReceived(vcl::TObject*, const std::string& Line) {
  win::PostMessageA(window_, FM_FTP_REPLY, static_cast<win::WPARAM>(ReplyCodeOf(Line)),
                    KeepText(Line));
}

void TCustomFtpClient::ReplyLine(int32_t Code, const std::string& Line) {
  if (!Line.ends_with("\r\n")) {
    ServerBroke(Code, "A reply line of " + std::to_string(Line.size()) + " bytes or more without an end");
    return;
  }
  if (reply_.Add(Code, Line)) HandleReply(Code);
  else if (reply_.Overflowed())
    ServerBroke(Code, "A multi-line reply of " + std::to_string(TFtpReplyAssembler::MaxReplyBytes) +
                          " bytes or more");
  if (!destroying_ && OnFtpReply) OnFtpReply(this, Code, Line.c_str());
}

// The server sent what no server means to send: the connection is given up
// with one error.
void TCustomFtpClient::ServerBroke(int32_t Code, const std::string& What) {
  if (state_ == TFtpState::Closed) return;
  PostError(Code, What + " came from the server; connection closed");
  EnterState(TFtpState::Closed);
}

// The reply table: what a complete reply does in each state. Anything not
// listed is an unexpected reply.
void TCustomFtpClient::HandleReply(int32_t Code) {
  if (Code == 221 || Code == 421) {
    UnexpectedReply(Code);
    return;
  }
  if (!TakeOwedReply(Code)) return;
  switch (state_) {
    case TFtpState::LoggingIn:
      if (TlsLoginPending()) {  // AUTH, PBSZ and PROT
        TlsLoginReply(Code);
        return;
      }
      switch (Code) {
        case 202:  // no account needed
          return;
        case 220:  // greeting
          PostStatus(fsConnected, TextAfterCode(reply_.Text()));
          if (!RequestTls()) WriteCommand("USER " + userName_);
          return;
        case 230:  // logged in
          if (ProtectDataConnections()) return;
          EnterState(TFtpState::Idle);
          PostStatus(fsLoggedIn);
          return;
        case 331:  // password wanted
          WriteCommand("PASS " + password_);
          return;
        case 332:  // account wanted
          WriteCommand("ACCT " + account_);
          return;
      }
      break;

    case TFtpState::Listing:
    case TFtpState::Retrieving:
      if (transfer_.CommandSent) {  // the transfer command's own replies
        TransferReply(Code);
        return;
      }
      if (Code < 200) return;  // preliminary replies
      switch (Code) {
        case 200:  // TYPE, PORT or EPRT accepted
        case 350:  // REST accepted
          SendNextCommand();
          return;
        case 227:  // passive address
        case 229:  // extended passive: the port
          ConnectPassive(reply_.Text());
          // A connection that failed at once has ended the transfer already.
          if (!abortFlag_) SendNextCommand();
          return;
      }
      if (transfer_.SizeWritten) {  // the whole size of a file to resume
        WholeSizeReply(Code);
        return;
      }
      // A server that cannot resume sends the whole file.
      if (transfer_.RestWritten && Code >= 500 && transfer_.ResumedAt >= 0) {
        transfer_.RestWritten = false;
        RestartFromZero();
        if (!abortFlag_) SendNextCommand();
        return;
      }
      break;

    case TFtpState::FolderCommand:
      if (Code >= 211 && Code <= 215) {
        PostStatus(fsDataAvailable, TextAfterCode(reply_.Text()));
        return;
      }
      switch (Code) {
        case 225:
        case 226:
          EnterState(TFtpState::Idle);
          return;
        case 250:
          PostStatus(fsComplete);
          return;
        case 257:
          PostStatus(fsCurrentDir, QuotedName(reply_.Text()));
          return;
      }
      break;

    case TFtpState::Closed:
    case TFtpState::Idle:
      switch (Code) {
        case 125:
        case 150:
          return;
        case 226:
          CloseDataConnection();
          return;
      }
      break;
  }
  UnexpectedReply(Code);
}

// Matches a complete reply with the command it answers; the server answers
// in order, one final reply per command. False when the reply is not for the
// reply table: it answers a command of an operation that has ended (whose
// outcome is reported already), or no command at all.
bool TCustomFtpClient::TakeOwedReply(int32_t Code) {
  if (Code < 100 || Code > 599 || repliesOwed_ == 0) {
    StrayReply(Code);
    return false;
  }
  // A 202 while logging in is a notice that something was superfluous; it
  // answers nothing the login waits for.
  const bool final = Code >= 200 && !(Code == 202 && state_ == TFtpState::LoggingIn);
  if (repliesAbandoned_ == 0) {
    if (final) --repliesOwed_;
    return true;
  }
  if (final) {
    --repliesOwed_;
    if (--repliesAbandoned_ == 0) {
      StopReplyGrace();
      ReleaseHeldCommands();
    }
  }
  return false;
}

// A server that keeps talking out of turn is not followed: a few such
// replies are ignored, more end the connection.
void TCustomFtpClient::StrayReply(int32_t Code) {
  if (++strayReplies_ <= MaxStrayReplies) return;
  ServerBroke(Code, std::to_string(strayReplies_) + " replies to no command (the last: " +
                        std::string(TrimmedLine(reply_.Text())) + ")");
}

void TCustomFtpClient::UnexpectedReply(int32_t Code) {
  commands_.Clear();
  if (Code == 221 || Code == 421) {
    // Refused before the login was done: the owner hears why.
    if (Code == 421 && state_ == TFtpState::LoggingIn) PostError(Code, reply_.Text());
    EnterState(TFtpState::Closed);
    return;
  }
  PostError(Code, reply_.Text());
}

// ---------------------------------------------------------------- state

// The one place where the state changes. The new state is stored last, so
// that what entering it does still sees where the client came from.
void TCustomFtpClient::EnterState(TFtpState NewState) {
  switch (NewState) {
    case TFtpState::Closed:
      connecting_ = false;
      StopTransferTimer();
      StopReplyGrace();
      if (window_) win::KillTimer(window_, FtpTlsHandshakeTimerId);
      CloseDataSockets();
      DiscardLocalFile();
      // Closing an open port runs SocketDisconnect, which enters Closed on
      // its own before this call goes on.
      CloseControlConnection();
      commands_.Clear();
      transfer_ = {};
      tlsStep_ = TTlsStep::None;
      repliesOwed_ = repliesAbandoned_ = strayReplies_ = 0;
      heldCommands_.clear();
      // A reply half read (a multi-line one that trickled) is no part of the
      // next connection's first reply.
      reply_ = {};
      if (state_ <= TFtpState::LoggingIn) {
        PostStatus(fsClosed);
      } else {
        PostStatus(fsLoggedOut);
        PostLog(flLoggedOut);
      }
      break;
    case TFtpState::Idle:
      CloseDataConnection();
      // Whatever the ended operation still has to hear is not its outcome.
      transfer_ = {};
      repliesAbandoned_ = repliesOwed_;
      heldCommands_.clear();
      break;
    default:
      break;
  }
  state_ = NewState;
}

// ---------------------------------------------------------------- events

win::LPARAM TCustomFtpClient::KeepText(std::optional<std::string_view> Text) {
  if (!Text) return 0;
  const win::LPARAM key = nextTextKey_++;
  postedTexts_.emplace(key, std::string(*Text));
  return key;
}

std::optional<std::string> TCustomFtpClient::TakeText(win::LPARAM Key) {
  auto node = postedTexts_.extract(Key);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

void TCustomFtpClient::PostStatus(TFtpStatusCode Code, std::optional<std::string_view> Text) {
  // The text is kept before entering idle, which may still read data.
  const win::LPARAM key = destroying_ ? 0 : KeepText(Text);
  if (Code > fsLoggedIn && Code != fsProgress && Code != fsPlainLogin) EnterState(TFtpState::Idle);
  if (destroying_) {
    TakeText(key);
    return;
  }
  if (!win::PostMessageA(window_, FM_FTP_STATUS, Code, key)) TakeText(key);
}

void TCustomFtpClient::PostError(int32_t Code, std::optional<std::string_view> Text) {
  const win::LPARAM key = destroying_ ? 0 : KeepText(Text);
  if (Busy()) EnterState(TFtpState::Idle);
  if (destroying_) {
    TakeText(key);
    return;
  }
  if (!win::PostMessageA(window_, FM_FTP_ERROR, static_cast<win::WPARAM>(Code), key)) TakeText(key);
}

void TCustomFtpClient::PostLog(TFtpLogCode Code) {
  win::PostMessageA(window_, FM_FTP_LOG, Code & 127, 0);
}

void TCustomFtpClient::WndProc(vcl::TMessage& Message) {
  Message.Result = 0;
  switch (Message.Msg) {
    case win::WM_TIMER:
      if (Message.WParam == FtpConnectTimerId) ConnectFailed(-1);
      if (Message.WParam == FtpReplyGraceTimerId) ReplyGraceExpired();
      if (Message.WParam == FtpTlsHandshakeTimerId) TlsHandshakeTimedOut();
      return;
    case FM_FTP_TLS:
      TlsHandshakeReady(static_cast<wsock32::SOCKET>(Message.WParam));
      return;
    case FM_FTP_CHECK:
      CheckReady();
      return;
    case FM_FTP_ERROR: {
      const auto text = TakeText(Message.LParam);
      if (OnFtpError)
        OnFtpError(this, static_cast<int32_t>(Message.WParam), text ? text->c_str() : nullptr);
      return;
    }
    case FM_FTP_LOG: {
      const auto code = static_cast<TFtpLogCode>(Message.WParam);
      if (ftpLog_) ftpLog_->UpdateLog(code);
      else if (OnFtpLog) OnFtpLog(this, code);
      return;
    }
    case FM_FTP_REPLY: {
      const auto line = TakeText(Message.LParam);
      if (line) ReplyLine(static_cast<int32_t>(Message.WParam), *line);
      return;
    }
    case FM_FTP_STATUS: {
      const auto text = TakeText(Message.LParam);
      if (OnFtpStatus)
        OnFtpStatus(this, static_cast<TFtpStatusCode>(Message.WParam),
                    text ? text->c_str() : nullptr);
      return;
    }
    case FM_FTP_TIMEOUT:
      TransferTimedOut();
      return;
  }
}
