// The client component: construction, the operations its owner calls, and
// the local file of a retrieve.
#include "ftp/FtpClient.h"

#include <utility>

#include "errors/CommErrors.h"
#include "ftp/FtpLog.h"
#include "platform/win/Files.h"
#include "port/MessagePump.h"

namespace {

// Logout waits this long for the server's goodbye.
constexpr int32_t LogoutWaitTicks = 5;

}  // namespace

TCustomFtpClient::TCustomFtpClient(vcl::TComponent* AOwner) : TCustomWinsockPort(AOwner) {
  SetDeviceLayer(DeviceLayerWinsock);
  SetSocketMode(smClient);
  SetWsPort("ftp");
  SetOpenOnDemand(false);

  window_ = vcl::AllocateHWnd(vcl::TWndMethod(this, &TCustomFtpClient::WndProc));

  dataSocketComponent_ = std::make_unique<TWsSocket>(nullptr);
  dataSocketComponent_->OnAccept = TSocketEvent(this, &TCustomFtpClient::DataAccept);
  dataSocketComponent_->OnConnect = TSocketEvent(this, &TCustomFtpClient::DataConnect);
  dataSocketComponent_->OnDisconnect = TSocketEvent(this, &TCustomFtpClient::DataDisconnect);
  dataSocketComponent_->OnError = TSocketErrorEvent(this, &TCustomFtpClient::DataError);
  dataSocketComponent_->OnRead = TSocketEvent(this, &TCustomFtpClient::DataRead);
  dataBuffer_ = std::make_unique<char[]>(TFtpListingBuffer::BlockSize);

  // Every reply line, with its CR LF; armed once the connection is up.
  replyPacket_ = std::make_unique<TDataPacket>(nullptr);
  replyPacket_->SetComPort(this);
  replyPacket_->SetStartCond(scAnyData);
  replyPacket_->SetEndString("\r\n");
  // A line that never ends is cut at the cap, so that the bytes kept for it
  // stay bounded; the client then gives up the connection.
  replyPacket_->SetEndCond({ecString, ecPacketSize});
  replyPacket_->SetPacketSize(static_cast<int32_t>(TFtpReplyAssembler::MaxReplyBytes));
  replyPacket_->SetTimeOut(0);
  replyPacket_->OnStringPacket =
      TStringPacketNotifyEvent(this, &TCustomFtpClient::ReplyLineReceived);
}

TCustomFtpClient::~TCustomFtpClient() {
  destroying_ = true;
  CloseDataSockets();
  DiscardLocalFile();
  // A part kept for the next attempt outlives the client: a later run may
  // go on from it.
  if (!keepPartialFile_) DiscardPartialFile();
  CloseControlConnection();  // runs SocketDisconnect when the port was open
  KillConnectTimer();
  vcl::DeallocateHWnd(window_);
  window_ = nullptr;
  dataSocketComponent_.reset();
  replyPacket_.reset();
  // The component base tells the linked log that this client is going.
}

void TCustomFtpClient::SetFtpLog(TFtpLog* Value) {
  if (ftpLog_ == Value) return;
  if (ftpLog_) ftpLog_->RemoveFreeNotification(this);
  ftpLog_ = Value;
  if (!ftpLog_) return;
  ftpLog_->SetFtpClient(this);
  ftpLog_->FreeNotification(this);
}

void TCustomFtpClient::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TCustomWinsockPort::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent == ftpLog_) ftpLog_ = nullptr;
}

// ---------------------------------------------------------------- operations

bool TCustomFtpClient::Login() {
  switch (state_) {
    case TFtpState::Closed:
      SetOpen(true);  // connects; the port's exceptions pass to the caller
      if (!Open()) return false;
      // Only a connection being made is timed: once it is up nothing would
      // stop the timer again.
      StartConnectTimer();
      EnterState(TFtpState::LoggingIn);
      connecting_ = true;
      return true;
    case TFtpState::LoggingIn:
      WriteCommand("USER " + userName_);
      return true;
    default:
      return false;
  }
}

bool TCustomFtpClient::Logout() {
  const bool wasOpen = Open();
  if (wasOpen) WriteCommand("QUIT");
  WaitTicks(LogoutWaitTicks, true);  // a 221 arriving meanwhile closes the client
  CloseControlConnection();
  return wasOpen;
}

bool TCustomFtpClient::Abandon() {
  const bool wasOpen = Open();
  if (wasOpen) WriteCommand("QUIT");
  CloseControlConnection();
  return wasOpen;
}

void TCustomFtpClient::CloseControlConnection() {
  if (closingByClient_) {
    SetOpen(false);
    return;
  }
  // Cleared however the close ends: a close that throws must not hide a
  // later connection's close from SocketDisconnect.
  struct ClosingFlag {
    bool& Flag;
    ~ClosingFlag() { Flag = false; }
  } closing{closingByClient_};
  closingByClient_ = true;
  SetOpen(false);
}

bool TCustomFtpClient::ChangeDir(const std::string& Folder) {
  if (state_ != TFtpState::Idle) return false;
  EnterState(TFtpState::FolderCommand);
  WriteCommand(Folder.empty() ? "PWD" : "CWD " + Folder);
  return true;
}

bool TCustomFtpClient::CurrentDir() {
  if (state_ != TFtpState::Idle) return false;
  EnterState(TFtpState::FolderCommand);
  WriteCommand("PWD");
  return true;
}

bool TCustomFtpClient::ListDir(const std::string& Folder, bool Full) {
  if (state_ != TFtpState::Idle) return false;
  EnterState(TFtpState::Listing);
  commands_.Clear();  // nothing left over from an abandoned operation
  std::string command = Full ? "LIST" : "NLST";
  if (!Folder.empty()) command += " " + Folder;
  PushCommand(std::move(command));
  if (passiveMode_) PushCommand(PassiveCommand());
  PushCommand("TYPE A");
  listing_.Clear();
  bytesTransferred_ = 0;
  // A new transfer reports its own socket errors, whatever ended the last.
  abortFlag_ = false;
  return PrepareDataConnection();
}

bool TCustomFtpClient::Retrieve(const std::string& RemoteName, const std::string& LocalName,
                                TFtpRetrieveMode Mode, TFtpFileCheck* Check) {
  if (state_ != TFtpState::Idle || RemoteName.empty() || LocalName.empty()) return false;
  EnterState(TFtpState::Retrieving);
  commands_.Clear();  // nothing left over from an abandoned operation
  PushCommand("RETR " + RemoteName);
  remoteFileName_ = RemoteName;
  localFileName_ = LocalName;
  // What an earlier attempt kept serves only the resumption of its own file.
  const bool resuming = Mode != rmReplace && Mode != rmAppend && LocalName == keptForLocalName_;
  if (!resuming) DiscardPartialFile();
  if (!OpenLocalFile(Mode)) return false;
  fileCheck_ = Check;
  bytesTransferred_ = 0;
  abortFlag_ = false;
  // The size a server announces is that of the whole file, as sent in binary.
  transfer_.CheckSize = fileType_ != ftAscii && (Mode == rmReplace || transfer_.ResumedAt >= 0);
  if (passiveMode_) PushCommand(PassiveCommand());
  PushCommand(fileType_ == ftAscii ? "TYPE A" : "TYPE I");
  return PrepareDataConnection();
}

bool TCustomFtpClient::Abort() {
  if (!Busy()) return false;
  abortFlag_ = true;
  transfer_.Aborted = true;
  WriteCommand("ABOR");
  PostLog(flAborted);
  return true;
}

// ---------------------------------------------------------------- local file

bool TCustomFtpClient::OpenLocalFile(TFtpRetrieveMode Mode) {
  fileStream_ = std::make_unique<win::FileStream>();
  uint32_t rc = 0;
  switch (Mode) {
    case rmReplace:
      // Received under a temporary name and renamed once complete, so that
      // the local name never holds a partial file and an earlier copy
      // survives a failed one.
      rc = OpenPartialFile();
      if (rc == 0) PostLog(flDownloading);
      break;
    case rmAppend:
      if (!win::FileExists(localFileName_)) rc = fileStream_->Open(localFileName_, win::fmCreate);
      else rc = fileStream_->Open(localFileName_, win::fmOpenReadWrite);
      if (rc == 0) rc = fileStream_->Seek(0, win::SeekOrigin::End);
      if (rc == 0) PostLog(flDownloading);
      break;
    default: {
      if (!keptPartialFile_.empty()) {
        rc = ResumePartialFile();
        break;
      }
      if (!win::FileExists(localFileName_)) rc = fileStream_->Open(localFileName_, win::fmCreate);
      else rc = fileStream_->Open(localFileName_, win::fmOpenReadWrite);
      if (rc == 0) rc = ContinueAtRestartPosition(false);
      break;
    }
  }
  if (rc != 0) {
    ReportFileError(rc);
    return false;
  }
  fileStream_->SetWriteBehind(!partialFileName_.empty());
  return true;
}

// A new file next to the local one. A name taken already (a leftover of an
// interrupted run, or anything else) is never reused or followed: the next
// free number is tried.
uint32_t TCustomFtpClient::OpenPartialFile() {
  uint32_t rc = 0;
  for (int attempt = 0; attempt < MaxPartialNames; ++attempt) {
    partialFileName_ = localFileName_ + PartialSuffix;
    if (attempt > 0) partialFileName_ += std::to_string(attempt);
    rc = fileStream_->Open(partialFileName_, win::fmCreateNew);
    if (rc != win::ERROR_ALREADY_EXISTS) break;
  }
  if (rc != 0) partialFileName_.clear();
  return rc;
}

// Goes on with what an earlier attempt kept: SIZE asks for the file's whole
// size, REST for the rest, and the file takes its own name once complete,
// as a replacing retrieve's does. What lies past RestartPosition is not kept.
uint32_t TCustomFtpClient::ResumePartialFile() {
  partialFileName_ = std::move(keptPartialFile_);
  keptPartialFile_.clear();
  keptForLocalName_.clear();
  transfer_.KeptWholeSize = std::exchange(keptWholeSize_, -1);
  // A file check reads the part kept while the rest is written.
  uint32_t rc = fileStream_->Open(partialFileName_, win::fmOpenReadWrite | win::fmShareDenyWrite);
  if (rc == 0) rc = ContinueAtRestartPosition(true);
  if (rc != 0) return rc;
  transfer_.ResumedAt = restartPosition_;
  PushCommand("SIZE " + remoteFileName_);
  return 0;
}

// A restart goes on from RestartPosition (at most the local file's size):
// the file is positioned there and REST asks the server for the rest. A kept
// part also drops what lies past it.
uint32_t TCustomFtpClient::ContinueAtRestartPosition(bool DropBeyond) {
  const int64_t size = fileStream_->Size();
  if (restartPosition_ > size || restartPosition_ < 0) restartPosition_ = size;
  uint32_t rc = DropBeyond ? fileStream_->SetSize(restartPosition_) : 0;
  if (rc == 0) rc = fileStream_->Seek(restartPosition_, win::SeekOrigin::Begin);
  if (rc != 0) return rc;
  PushCommand("REST " + std::to_string(restartPosition_));
  PostLog(flRestarting);
  return 0;
}

// The server cannot resume: the file is received again from its first byte.
void TCustomFtpClient::RestartFromZero() {
  uint32_t rc = fileStream_ ? fileStream_->SetSize(0) : 0;
  if (rc == 0 && fileStream_) rc = fileStream_->Seek(0, win::SeekOrigin::Begin);
  if (rc != 0) {
    ReportFileError(rc);
    return;
  }
  restartPosition_ = 0;
  transfer_.ResumedAt = 0;
}

TFtpFileCheck* TCustomFtpClient::FileCheck() {
  if (fileCheck_ && !transfer_.CheckStarted) {
    transfer_.CheckStarted = true;
    if (transfer_.ResumedAt > 0) fileCheck_->KeptPart(partialFileName_, transfer_.ResumedAt);
  }
  return fileCheck_;
}

std::function<void()> TCustomFtpClient::CheckWake() const {
  return [window = window_] { win::PostMessageA(window, FM_FTP_CHECK, 0, 0); };
}

// A wake left over from an ended transfer finds nothing waiting; one for
// the running transfer's check asks it again, and ends the transfer when
// the check has found its bytes wrong.
void TCustomFtpClient::CheckReady() {
  if (state_ == TFtpState::Retrieving && !abortFlag_ && fileCheck_ && transfer_.CheckStarted &&
      EndedByCheck(*fileCheck_))
    return;
  if (std::exchange(transfer_.CheckWaits, false)) {
    if (std::exchange(transfer_.CloseWaits, false)) DataClosed();
    else ReceiveStep();
  }
  if (std::exchange(transfer_.VerdictWaits, false)) FinishTransferIfDone();
}

int64_t TCustomFtpClient::PartialFileSize(const std::string& LocalName) const {
  if (keptPartialFile_.empty() || LocalName != keptForLocalName_) return 0;
  win::FileStream kept;
  if (kept.Open(keptPartialFile_, win::fmOpenRead) != 0) return 0;
  return kept.Size();
}

void TCustomFtpClient::DiscardPartialFile() {
  if (keptPartialFile_.empty()) return;
  win::DeleteFileA(keptPartialFile_.c_str());
  keptPartialFile_.clear();
  keptForLocalName_.clear();
  keptWholeSize_ = -1;
}

void TCustomFtpClient::AdoptPartialFile(const std::string& PartName, const std::string& LocalName,
                                        int64_t WholeSize) {
  if (keptPartialFile_ != PartName) DiscardPartialFile();
  keptPartialFile_ = PartName;
  keptForLocalName_ = LocalName;
  keptWholeSize_ = WholeSize;
}

// The received file takes its own name, replacing whatever had that name
// (a symbolic link is replaced, not followed). Its data is on the disk
// before the rename, and the rename before the file is reported.
uint32_t TCustomFtpClient::CommitLocalFile() {
  const uint32_t flushed = partialFileName_.empty() && fileStream_ ? fileStream_->Flush() : 0;
  fileStream_.reset();
  fileCheck_ = nullptr;
  if (partialFileName_.empty()) return flushed;
  const std::string partial = std::move(partialFileName_);
  partialFileName_.clear();
  if (win::MoveFileExA(partial.c_str(), localFileName_.c_str(),
                       win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH))
    return 0;
  const uint32_t rc = win::GetLastError();
  win::DeleteFileA(partial.c_str());
  return rc;
}

// A file that was not received whole leaves nothing under a temporary name,
// unless it is kept for the next attempt; appending and resuming keep what
// they wrote, since resuming is their point.
void TCustomFtpClient::DiscardLocalFile() {
  fileStream_.reset();
  fileCheck_ = nullptr;
  if (partialFileName_.empty()) return;
  if (keepPartialFile_) {
    keptPartialFile_ = std::move(partialFileName_);
    keptForLocalName_ = localFileName_;
  } else {
    win::DeleteFileA(partialFileName_.c_str());
  }
  partialFileName_.clear();
}

// A local file that cannot be opened or written ends the retrieve: the
// client returns to idle with nothing left on its stack.
void TCustomFtpClient::ReportFileError(uint32_t Code) {
  const auto code = static_cast<int32_t>(Code);
  commands_.Clear();
  FailTransfer(code, ErrorCodeText(code) + ": " + localFileName_);
}
