// The servers of a run: logging in to the server list's current server;
// after a failure before the files phase, the pause and another attempt at
// the same server or the next one, until the list is spent; and the files
// whose attempts were spent on one server, fetched from the next.

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "app/DownloadRetries.h"
#include "app/uGetUpdateFile.h"
#include "ftp/FtpTransientError.h"
#include "platform/vcl/Exceptions.h"
#include "platform/wsock32/Winsock.h"
#include "verify/TrustedKey.h"
#include "winsock/WsSocket.h"

namespace {

// Ticks of 55 ms: 30 s for each wait of a connection and for a data
// connection that brings no byte, when retries are on or another server
// waits.
constexpr int32_t kAttemptTimeout = 546;
constexpr int32_t kTransferTimeout = 3000;  // 165 s, with one server and retries off

std::string WithFullStop(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

// The connect of an attempt at a server is bounded with its greeting and
// login by AttemptTimer; the connect of a reconnect by the client's own timer.
void TGetUpdateFile::ConfigureTimeouts() {
  FtpClient1->SetConnectTimeout(MaxRetries > 0 && Reconnecting ? kAttemptTimeout : 0);
  FtpClient1->SetTransferTimeout(AttemptsBounded() ? kAttemptTimeout : kTransferTimeout);
}

bool TGetUpdateFile::AttemptsBounded() const { return MaxRetries > 0 || Servers.Count() > 1; }

// The attempt's time is up before the login: the same as a server that did
// not answer a wait in time.
void TGetUpdateFile::AttemptTimerTimer(vcl::TObject*) {
  AttemptTimer->SetEnabled(false);
  if (!RunActive || LoggedIn || Servers.State() != TServerList::TState::Connecting) return;
  if (!ConnectionPhaseFailed(wsock32::WSAETIMEDOUT)) ServerSilent();
}

// Login is never issued while the client is connecting or connected: a run
// started again then only waits for the login watcher.
void TGetUpdateFile::ConnectToServer() {
  if (!RunActive) return;  // Exit was pressed during the pause before it
  ConfigureFtpClient();
  if (Servers.ChangedServer()) FtpLog1->UpdateLog(flServerChanged);
  // The attempt's whole time starts now.
  AttemptTimer->SetEnabled(false);
  AttemptTimer->SetEnabled(AttemptsBounded());
  try {
    if (FtpClient1->IsConnected() || FtpClient1->Login()) Timer3->SetEnabled(true);
  } catch (const std::exception& e) {
    // The next server, else the run ends, and the box says which server was
    // meant.
    const auto [code, why] = OpenFailure(e);
    if (ConnectionPhaseFailed(code, why)) return;
    StopRun(why, code ? ReasonFor(code, why, TFailureStep::Connection) : std::nullopt);
    throw vcl::Exception(why);
  }
  UpdateConnectionBusy();
}

// A connection that cannot even be opened (a name too long for a host, no
// socket to be had): the socket error, if any, and a text that names the
// server meant.
std::pair<int32_t, std::string> TGetUpdateFile::OpenFailure(const std::exception& Error) const {
  const auto* socketError = dynamic_cast<const ESocketException*>(&Error);
  return {socketError ? socketError->ErrorCode : 0,
          WithFullStop(Error.what()) + " (" + FtpClient1->ServerAddress() + ")"};
}

bool TGetUpdateFile::ConnectionPhaseFailed(int32_t ErrorCode, const std::string& ErrorText) {
  using TState = TServerList::TState;
  if (!RunActive) return false;
  // The rest of a failure already counted: the old connection's last events.
  if (Servers.State() == TState::Pausing) return true;
  if (Servers.State() != TState::Connecting) return false;
  // Taken before the list moves on: the reason names the server that failed.
  const TFailureReason why =
      RetryReason(ErrorCode, ErrorText, LoggedIn ? TFailureStep::Folder : TFailureStep::Connection);
  const TFailure failure{LoggedIn ? TFailedStep::Folder : TFailedStep::Connection,
                         IsTransientFtpError(ErrorCode) ? TFailureKind::Passing : TFailureKind::ForGood};
  const TFailureAction action = Decide(failure, Servers.RetriesUsed());
  if (action == TFailureAction::RetryStep)
    Servers.Retry();
  else
    Servers.Leave();  // the next server, or none left: the run ends as before
  if (action == TFailureAction::StopRun) return false;
  AttemptTimer->SetEnabled(false);
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);
  AwaitingList = false;
  CloseForNextConnection(Servers.PauseMs(), why);
  return true;
}

// The old connection's last events may come after its logout: the retry
// timer runs meanwhile, at least the first retry's pause, so that none of
// them is taken for a failure of the next connection.
void TGetUpdateFile::CloseForNextConnection(unsigned PauseMs, const TFailureReason& Why) {
  const unsigned pause = std::max(PauseMs, RetryPauseMs(1));
  retryWhy_ = Why;
  retryAt_ = TProgressView::Clock::now() + std::chrono::milliseconds(pause);
  RetryTimer->SetInterval(pause);
  RetryTimer->SetEnabled(true);
  // A server left is not waited on; the same server's next attempt waits
  // for none of the old connection's replies either.
  if (FtpClient1->IsConnected()) FtpClient1->Abandon();
  if (Servers.State() == TServerList::TState::Pausing) ShowPause();
  UpdateConnectionBusy();
}

// "The server at 127.0.0.1:2199 does not accept connections – trying again
// (1 of 3) · in 2 s", or "... – trying mirror 2 (host) · in 1 s".
std::string TGetUpdateFile::ConnectionPauseText(bool Chinese) const {
  std::string next;
  if (Servers.RetriesUsed() > 0) {
    const std::string count = std::to_string(Servers.RetriesUsed()), of = std::to_string(MaxRetries);
    next = Chinese ? "重新连接 (第 " + count + " 次, 共 " + of + " 次)" : "trying again (" + count + " of " + of + ")";
  } else {
    next = (Chinese ? "连接镜像服务器 " : "trying mirror ") + ServerPlace();
  }
  return Capitalized(retryWhy_.In(Chinese)) + " – " + next + RetryCountdown(Chinese);
}

std::string TGetUpdateFile::ServerPlace() const {
  return std::to_string(Servers.Index() + 1) + " (" + Servers.Current().Host + ")";
}

void TGetUpdateFile::NextConnectionAttempt() {
  RetryTimer->SetEnabled(false);
  Servers.PauseOver();
  ConnectToServer();
}

bool TGetUpdateFile::LeftForNextServer(const std::string& Name, int32_t ErrorCode) {
  if (!Servers.OthersLeft()) return false;
  filesLeft_.emplace_back(Name, ErrorCode);
  FtpClient1->DiscardPartialFile();
  return true;
}

bool TGetUpdateFile::MoveToNextServer() {
  if (filesLeft_.empty() || !RunActive || Servers.State() != TServerList::TState::Files) return false;
  const std::string count = std::to_string(filesLeft_.size());
  LeaveServer(TFailedStep::File, {count + (filesLeft_.size() == 1 ? " file" : " files") + " failed here",
               count + " 个档案在此服务器下载失败"});
  return true;
}

// Through the pause state, so that the old connection's end is not taken
// for a failure of the next server. The part kept of the file in progress
// stays for the next server to go on from.
void TGetUpdateFile::LeaveServer(TFailedStep Step, const TFailureReason& Why) {
  Reconnecting = false;
  if (Step == TFailedStep::ChecksumList) {
    ChecksumListLeft();
    return;
  }
  FileInFlight = false;
  CancelUpToDateCheck();
  resumeAtNextServer_ = FileQueue->Count() > 0 ? FileQueue->Strings(0) : "";
  for (const std::string& name : FileQueue->Items()) filesLeft_.emplace_back(name, wsock32::WSAECONNRESET);
  FileQueue->Clear();
  FileRetries = 0;
  Servers.Leave();
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  AwaitingList = false;
  ListReady = false;
  CloseForNextConnection(Servers.PauseMs(), Why);
}

bool TGetUpdateFile::QueueFilesLeft() {
  if (filesLeft_.empty()) return false;
  FileQueue->Clear();
  for (const auto& [name, code] : filesLeft_) FileQueue->Add(name);
  filesLeft_.clear();
  return true;
}

void TGetUpdateFile::ReportFilesLeft() {
  for (const auto& [name, code] : filesLeft_) Outcome.Failed(name, code, ReasonFor(code, "", TFailureStep::File));
  filesLeft_.clear();
}

// The signature decides, not the server's place in the list. The list and
// its signature come first, so nothing else was received from this server:
// the run's outcome and verification start anew.
void TGetUpdateFile::ChecksumListLeft() {
  Servers.Leave();
  Outcome.RunStarted();
  Verification.RunStarted(TrustedKey(), ProductCode);
  FtpClient1->DiscardPartialFile();
  FileQueue->Clear();
  FileInFlight = false;
  CancelUpToDateCheck();
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);
  AwaitingList = false;
  ListReady = false;
  filesLeft_.clear();
  resumeAtNextServer_.clear();
  CloseForNextConnection(Servers.PauseMs(), {"the checksum list failed here", "此服务器的校验清单未通过"});
}
