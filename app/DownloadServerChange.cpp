// The servers of a run: logging in to the server list's current server;
// after a failure before the files phase, the pause and another attempt at
// the same server or the next one, until the list is spent; and the files
// whose attempts were spent on one server, fetched from the next.

#include <algorithm>
#include <exception>
#include <string>

#include "app/DownloadRetries.h"
#include "app/uGetUpdateFile.h"
#include "ftp/FtpTransientError.h"
#include "platform/vcl/Exceptions.h"
#include "verify/TrustedKey.h"
#include "winsock/WsSocket.h"

namespace {

// The FTP client's error when the connect timer expires.
constexpr int32_t kConnectTimedOut = -1;
// Ticks of 55 ms: 30 s for each wait of the connection phase and for a
// data connection that brings no byte, when retries are on.
constexpr int32_t kAttemptTimeout = 546;
constexpr int32_t kTransferTimeout = 3000;  // 165 s, with retries off

std::string WithFullStop(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

void TGetUpdateFile::ConfigureTimeouts() {
  FtpClient1->SetConnectTimeout(MaxRetries > 0 ? kAttemptTimeout : 0);
  FtpClient1->SetTransferTimeout(MaxRetries > 0 ? kAttemptTimeout : kTransferTimeout);
}

// Login is never issued while the client is connecting or connected: a run
// started again then only waits for the login watcher.
void TGetUpdateFile::ConnectToServer() {
  if (!RunActive) return;  // Exit was pressed during the pause before it
  ConfigureFtpClient();
  if (Servers.ChangedServer()) FtpLog1->UpdateLog(flServerChanged);
  try {
    if (FtpClient1->IsConnected() || FtpClient1->Login()) Timer3->SetEnabled(true);
  } catch (const std::exception& e) {
    // The connection cannot even be opened (a host that cannot be resolved):
    // the next server, else the run ends, and the box says which server was
    // meant.
    const std::string why = WithFullStop(e.what()) + " (" + FtpClient1->ServerAddress() + ")";
    if (ConnectionPhaseFailed(0)) return;
    const auto* socketError = dynamic_cast<const ESocketException*>(&e);
    StopRun(why, socketError ? ReasonFor(socketError->ErrorCode, why, TFailureStep::Connection) : std::nullopt);
    throw vcl::Exception(why);
  }
  UpdateConnectionBusy();
}

bool TGetUpdateFile::ConnectionPhaseFailed(int32_t ErrorCode) {
  using TState = TServerList::TState;
  if (!RunActive) return false;
  // The rest of a failure already counted: the old connection's last events.
  if (Servers.State() == TState::Pausing) return true;
  if (Servers.State() != TState::Connecting) return false;
  Servers.ConnectionFailed(ErrorCode == kConnectTimedOut || IsTransientFtpError(ErrorCode));
  if (Servers.State() != TState::Pausing) return false;
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);
  AwaitingList = false;
  CloseForNextConnection(Servers.PauseMs());
  return true;
}

// The old connection's last events may come after its logout: the retry
// timer runs meanwhile, at least the first retry's pause, so that none of
// them is taken for a failure of the next connection.
void TGetUpdateFile::CloseForNextConnection(unsigned PauseMs) {
  RetryTimer->SetInterval(std::max(PauseMs, RetryPauseMs(1)));
  RetryTimer->SetEnabled(true);
  if (FtpClient1->IsConnected()) FtpClient1->Logout();
  UpdateConnectionBusy();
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

// Through the pause state, so that the old connection's end is not taken
// for a failure of the next server.
bool TGetUpdateFile::MoveToNextServer() {
  if (filesLeft_.empty() || !RunActive || Servers.State() != TServerList::TState::Files) return false;
  Servers.Leave();
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  AwaitingList = false;
  ListReady = false;
  CloseForNextConnection(Servers.PauseMs());
  return true;
}

bool TGetUpdateFile::QueueFilesLeft() {
  if (filesLeft_.empty()) return false;
  FileQueue->Clear();
  for (const auto& [name, code] : filesLeft_) FileQueue->Add(name);
  filesLeft_.clear();
  return true;
}

void TGetUpdateFile::ReportFilesLeft() {
  for (const auto& [name, code] : filesLeft_) Outcome.Failed(name, code);
  filesLeft_.clear();
}

// The signature decides, not the server's place in the list. The list and
// its signature come first, so nothing else was received from this server:
// the run's outcome and verification start anew.
bool TGetUpdateFile::UnverifiedServerLeft() {
  using TState = TServerList::TState;
  if (!RunActive || !Verification.HasKey() || !Servers.OthersLeft()) return false;
  if (Servers.State() == TState::Connecting) Servers.ConnectionFailed(false);
  Servers.Leave();
  if (Servers.State() != TState::Pausing) return false;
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
  CloseForNextConnection(Servers.PauseMs());
  return true;
}
