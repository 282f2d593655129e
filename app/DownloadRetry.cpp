// Retrying a file whose transfer broke for a transient reason: after a
// pause that grows with each retry, the file is fetched again from the bytes
// already received, on a new connection when the old one was lost. Only
// once its retries are spent does the user see its error.

#include <string>

#include "app/DownloadRetries.h"
#include "app/uGetUpdateFile.h"
#include "errors/CommErrors.h"
#include "ftp/FtpTransientError.h"
#include "platform/vcl/Dialogs.h"
#include "platform/wsock32/Winsock.h"

namespace {

const char* Text(const char* English, const char* Chinese) { return ChineseMode ? Chinese : English; }

}  // namespace

bool TGetUpdateFile::RetryFile() {
  if (FileRetries >= MaxRetries || FileQueue->Count() == 0) return false;
  ++FileRetries;
  FileInFlight = false;
  const std::string count = std::to_string(FileRetries);
  const std::string of = std::to_string(MaxRetries);
  StatusBar1->SetSimpleText(ChineseMode ? "正在重试 " + CurrentFile + " (第 " + count + " 次, 共 " + of + " 次)"
                                        : "Retrying " + CurrentFile + " (" + count + " of " + of + ")");
  RetryTimer->SetInterval(RetryPauseMs(FileRetries));
  RetryTimer->SetEnabled(true);
  return true;
}

bool TGetUpdateFile::RetryAfterLostConnection() {
  if (MaxRetries == 0 || !RunActive || !ListReady || QueueFinished || FileQueue->Count() == 0) return false;
  // A retry under way logs in anew; a connection up already is that new one.
  if (RetryTimer->Enabled() || FtpClient1->IsConnected()) return true;
  Reconnecting = false;
  return RetryFile();
}

void TGetUpdateFile::RetryTimerTimer(vcl::TObject*) {
  if (!RunActive) {
    RetryTimer->SetEnabled(false);
    return;
  }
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
  } catch (const vcl::Exception& e) {
    Reconnecting = false;
    vcl::ShowMessage(e.Message());
    StopRun(e.Message());
  }
}

bool TGetUpdateFile::ReconnectStep(TFtpStatusCode StatusCode) {
  if (!Reconnecting) return false;
  switch (StatusCode) {
    case fsLoggedIn:
      StatusBar1->SetSimpleText(Text("Login success", "已成功登入"));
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
// failed: the next one waited for this connection).
bool TGetUpdateFile::ReconnectFailed(int32_t ErrorCode, const std::string& ErrorText) {
  if (!Reconnecting) return false;
  const bool fileInProgress = FileRetries > 0;
  if (fileInProgress && IsTransientFtpError(ErrorCode) && RetryFile()) return true;
  Reconnecting = false;
  ShowFtpError(ErrorCode, ErrorText);
  if (fileInProgress) {
    Outcome.Failed(CurrentFile, ErrorCode);
    FtpClient1->DiscardPartialFile();
  }
  StopRun("FTP Error: " + std::to_string(ErrorCode));
  return true;
}

// The server still owes the stalled transfer its reply: the next file starts
// on a new connection.
void TGetUpdateFile::StalledFileFailed() {
  FileInFlight = false;
  const std::string name = FileInProgress();
  const int32_t code = wsock32::WSAETIMEDOUT;
  if (!FileEnded(name, false)) {
    Outcome.Failed(name, code);
    StopUnverified(code, name + " " + ErrorCodeText(code));
    return;
  }
  if (!LeftForNextServer(name, code)) {
    ShowFtpError(code, ErrorCodeText(code));
    Outcome.Failed(name, code);
    FtpClient1->DiscardPartialFile();
  }
  SkipQueueHead();
  FileRetries = 0;
  if (FileQueue->Count() == 0) {
    DownloadNextFile();  // the queue is finished
    return;
  }
  CloseForNextConnection(0);
}

// The file in progress again, from the bytes kept of it. A file check reads
// the part kept before the first new block, so that it still sees the whole
// file.
void TGetUpdateFile::ResumeFile() {
  // A connection lost while a local copy was checked: the file is fetched.
  CancelUpToDateCheck();
  const std::string local = LocalPathOf(CurrentFile);
  fileCheck_ = Verification.CheckFor(CurrentFile);
  const int64_t kept = FtpClient1->PartialFileSize(local);
  FtpClient1->SetRestartPosition(kept);
  FileInFlight = true;
  FtpClient1->Retrieve(CurrentFile, local, kept > 0 ? rmRestart : rmReplace, fileCheck_.get());
}
