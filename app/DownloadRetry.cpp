// Retrying a file whose transfer broke for a transient reason: after a
// pause that grows with each retry, the file is fetched again from the bytes
// already received, on a new connection when the old one was lost. Only
// once its retries are spent does the user see its error.

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "app/DownloadRetries.h"
#include "app/uGetUpdateFile.h"
#include "errors/CommErrors.h"
#include "ftp/FtpTransientError.h"
#include "platform/vcl/Dialogs.h"
#include "platform/wsock32/Winsock.h"
#include "port/TickClock.h"

TFailureReason TGetUpdateFile::RetryReason(int32_t ErrorCode, const std::string& ErrorText,
                                           TFailureStep Step) const {
  if (const auto reason = ReasonFor(ErrorCode, ErrorText, Step)) return *reason;
  // An error of the program's own (no code) is told by its text.
  if (ErrorCode == 0 && !ErrorText.empty()) return {ErrorText, ErrorText};
  const std::string code = std::to_string(ErrorCode);
  return {"error " + code, "错误 " + code};
}

bool TGetUpdateFile::RetryFile(const TFailureReason& Why) {
  if (FileQueue->Count() == 0) return false;
  ++FileRetries;
  FileInFlight = false;
  const unsigned pause = RetryPauseMs(FileRetries);
  retryWhy_ = Why;
  retryAt_ = TProgressView::Clock::now() + std::chrono::milliseconds(pause);
  ShowPause();
  RetryTimer->SetInterval(pause);
  RetryTimer->SetEnabled(true);
  return true;
}

std::optional<TFailureReason> TGetUpdateFile::PauseStatus() const {
  if (Servers.State() == TServerList::TState::Pausing)
    return TFailureReason{ConnectionPauseText(false), ConnectionPauseText(true)};
  if (FileRetries > 0) return TFailureReason{RetryText(false), RetryText(true)};
  return std::nullopt;
}

// During a file's retry, the band shows what is kept of the file, from which
// the retry goes on, once the failed transfer has kept it; until then the
// bytes it had received.
void TGetUpdateFile::ShowPause() {
  const auto pause = PauseStatus();
  if (!pause) return;
  if (Servers.State() != TServerList::TState::Pausing) {
    const int64_t size = FtpClient1->FileSize();
    const int64_t kept = FtpClient1->PartialFileSize(LocalPathOf(CurrentFile));
    if (kept > 0 && size > 0) StatusBar1->SetProgress(PercentDone(kept, size));
  }
  StatusBar1->SetSimpleText(pause->In(ChineseMode));
}

// "Connection lost – retrying a.bin (1 of 3) · in 2 s".
std::string TGetUpdateFile::RetryText(bool Chinese) const {
  const std::string count = std::to_string(FileRetries), of = std::to_string(MaxRetries);
  const std::string why = Capitalized(retryWhy_.In(Chinese));
  return (Chinese ? why + " – 正在重试 " + CurrentFile + " (第 " + count + " 次, 共 " + of + " 次)"
                  : why + " – retrying " + CurrentFile + " (" + count + " of " + of + ")") +
         RetryCountdown(Chinese);
}

std::string TGetUpdateFile::RetryCountdown(bool Chinese) const {
  const auto left = std::chrono::ceil<std::chrono::seconds>(retryAt_ - TProgressView::Clock::now()).count();
  if (left <= 0) return "";  // the pause is over: what follows is under way
  const std::string in = std::to_string(left);
  return Chinese ? " · " + in + " 秒后" : " · in " + in + " s";
}

bool TGetUpdateFile::LostDuringFiles() {
  if (!RunActive || !ListReady || QueueFinished || FileQueue->Count() == 0) return false;
  // A retry under way logs in anew; a connection up already is that new one.
  if (RetryTimer->Enabled() || FtpClient1->IsConnected()) return true;
  Reconnecting = false;
  const TFailureReason lost = *ReasonFor(wsock32::WSAECONNRESET, "", TFailureStep::File);
  switch (Decide({StepOfFile(FileInProgress()), TFailureKind::Passing, true}, FileRetries)) {
    case TFailureAction::ReconnectAndResume:
    case TFailureAction::RetryStep:
      return RetryFile(lost);
    case TFailureAction::NextServer:
      LeaveServer(StepOfFile(FileInProgress()), lost);
      return true;
    default:
      return false;
  }
}

void TGetUpdateFile::RetryTimerTimer(vcl::TObject*) {
  if (!RunActive) {
    RetryTimer->SetEnabled(false);
    return;
  }
  // The pause is over: its countdown goes from the status, which says what
  // is tried now, until what comes of it; it holds, in either language.
  retryAt_ = std::min(retryAt_, TProgressView::Clock::now());
  if (const auto pause = PauseStatus(); pause && !Reconnecting) ShowSteadyStatus(*pause);
  if (Servers.State() == TServerList::TState::Pausing) {
    NextConnectionAttempt();
    return;
  }
  if (Reconnecting || FtpClient1->State() != TFtpState::Idle) {
    Reconnect();
    return;
  }
  RetryTimer->SetEnabled(false);
  ResumeFile();
}

// Logs in anew; the login's statuses lead on through ReconnectStep. The old
// connection is closed while the retry timer still runs, so that its end is
// not taken for a new loss.
void TGetUpdateFile::Reconnect() {
  if (FtpClient1->IsConnected()) FtpClient1->Logout();
  RetryTimer->SetEnabled(false);
  Reconnecting = true;
  ConfigureFtpClient();
  try {
    FtpClient1->Login();
  } catch (const std::exception& e) {
    // A failed reconnect like any other: the policy decides.
    const auto [code, why] = OpenFailure(e);
    ReconnectFailed(code, why);
  }
}

bool TGetUpdateFile::ReconnectStep(TFtpStatusCode StatusCode) {
  if (!Reconnecting) return false;
  switch (StatusCode) {
    case fsLoggedIn:
      ShowSecurity();
      ShowSteadyStatus({"Login success", "已成功登入"});
      LoggedIn = true;
      FtpClient1->ChangeDir(RemoteFolder);
      return true;
    case fsComplete:
    case fsCurrentDir:
      Reconnecting = false;
      // No retry counted: no file was in progress when the connection ended.
      if (FileRetries == 0)
        DownloadNextFile();
      else
        ResumeFile();
      return true;
    default:
      return false;
  }
}

// A failed login or folder change while the connection is made again counts
// as an attempt at the file in progress, if any (none after a stalled file
// failed: the next one waited for this connection, and has no attempt to
// spend on it).
bool TGetUpdateFile::ReconnectFailed(int32_t ErrorCode, const std::string& ErrorText) {
  if (!Reconnecting) return false;
  const bool fileInProgress = FileRetries > 0;
  const TFailureKind kind = IsTransientFtpError(ErrorCode) ? TFailureKind::Passing : TFailureKind::ForGood;
  switch (Decide({StepOfFile(CurrentFile), kind, true}, fileInProgress ? FileRetries : MaxRetries)) {
    case TFailureAction::ReconnectAndResume:
    case TFailureAction::RetryStep:
      if (RetryFile(RetryReason(ErrorCode, ErrorText))) return true;
      break;
    case TFailureAction::NextServer:
      LeaveServer(StepOfFile(CurrentFile), RetryReason(ErrorCode, ErrorText, TFailureStep::Connection));
      return true;
    default:
      break;
  }
  Reconnecting = false;
  if (ErrorCode)
    ShowFtpError(ErrorCode, ErrorText);
  else
    ShowErrorBox(ErrorText);
  const auto reason = ReasonFor(ErrorCode, ErrorText, TFailureStep::Connection);
  if (fileInProgress) {
    Outcome.Failed(CurrentFile, ErrorCode, reason);
    DiscardPart();
  }
  StopRun(ErrorCode ? "FTP Error: " + std::to_string(ErrorCode) : ErrorText, reason);
  return true;
}

// The server still owes the stalled transfer its reply: the next file starts
// on a new connection.
void TGetUpdateFile::StalledFileFailed() {
  const std::string name = FileInProgress();
  const int32_t code = wsock32::WSAETIMEDOUT;
  const TFailureReason why = StallReason();
  if (!LeftForNextServer(name, code)) {
    ShowFtpError(code, ErrorCodeText(code));
    Outcome.Failed(name, code, why);
    DiscardPart();
  }
  SkipQueueHead();
  FileRetries = 0;
  if (FileQueue->Count() == 0) {
    DownloadNextFile();  // the queue is finished
    return;
  }
  CloseForNextConnection(0, why);
}

TFailureReason TGetUpdateFile::StallReason() const {
  return NoDataFor(static_cast<int>(FtpClient1->TransferTimeout() * MsPerTick / 1000));
}

// The file in progress again, from the bytes kept of it. A file check reads
// the part kept before the first new block, so that it still sees the whole
// file (and judges its blocks again).
void TGetUpdateFile::ResumeFile() {
  // A connection lost while a local copy was checked: the file is fetched.
  CancelUpToDateCheck();
  const std::string local = LocalPathOf(CurrentFile);
  int64_t kept = FtpClient1->PartialFileSize(local);
  // After a block that did not match, the part is cut back to the last good
  // block before the rest is asked for.
  if (const auto refused = fileCheck_ ? fileCheck_->EarlyRefusal() : std::nullopt)
    kept = std::min(kept, refused->GoodLength);
  fileCheck_ = Verification.CheckFor(CurrentFile);
  FtpClient1->SetRestartPosition(kept);
  FileInFlight = true;
  transfer_.Start(kept, TProgressView::Clock::now());
  FtpClient1->Retrieve(CurrentFile, local, kept > 0 ? rmRestart : rmReplace, fileCheck_.get());
}
