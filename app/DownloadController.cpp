// The download run behind "Download File": log in to the download server,
// change into the product's folder, take its name list, fetch every listed
// file into the local folder and ask whether to install. Everything runs on
// the window's thread, driven by the button, the FTP client's events and
// three polling timers. Its two pauses of a second are waits on a timer, so
// that the window stays live meanwhile.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "app/DownloadNames.h"
#include "app/DownloadRetries.h"
#include "app/DownloadServer.h"
#include "app/ErrorTexts.h"
#include "app/ProgressView.h"
#include "app/uGetUpdateFile.h"
#include "errors/CommErrors.h"
#include "ftp/FtpTransientError.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Busy.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"
#include "verify/BlockIndex.h"
#include "verify/TrustedKey.h"
#include "verify/VerificationTexts.h"
#include "winsock/WsSocket.h"

namespace {

constexpr const char* kUserName = "tarnel";
constexpr const char* kPassword = "qa57re19";
// The FTP reply code for "file name not allowed", shown for a name from the
// server's list that could leave the local folder.
constexpr int32_t kUnsafeNameError = 553;
// The FTP reply code for "file unavailable", shown when the product folder
// lacks its checksum list or signature.
constexpr int32_t kMissingFileError = 550;

const char* Text(const char* English, const char* Chinese) { return ChineseMode ? Chinese : English; }

// The result line's reason when the product's folder lists no file.
constexpr const char* kNothingOffered = "the server offered no files";

}  // namespace

void TGetUpdateFile::btnFileDownloadClick(vcl::TObject*) {
  // The installer being checked for its start is not written meanwhile.
  if (installerCheck_) return;
  ShowSteadyStatus({"Please wait.....", "请稍候....."});
  Memo1->Lines().Clear();
  // With a checksum list that may be in force, an installer already here may
  // be up to date: it is judged once the list is known.
  installerJudgedLater_ = win::FileExists(kChecksumListName) || TrustedKey().has_value();
  if (!installerJudgedLater_ && win::FileExists(kInstallerFile)) win::DeleteFileA(kInstallerFile);
  // Pressed while a stopped run logs out (its wait handles messages): the
  // new run starts once that connection is closed.
  if (StoppingRun) {
    RunRequested = true;
    return;
  }
  StartRun();
}

void TGetUpdateFile::StartRun() {
  // Pressed again while another attempt waits for its pause: it follows.
  if (RunActive && Servers.State() == TServerList::TState::Pausing) return;
  MaxRetries = DownloadRetries();
  if (!RunActive) {  // pressed again: still the same run
    ClearNote();
    Outcome.RunStarted();
    Verification.RunStarted(TrustedKey(), ProductCode);
    Servers = TServerList(DownloadServers());
    Servers.Start();
    filesLeft_.clear();
    resumeAtNextServer_.clear();
  }
  RunActive = true;
  FileRetries = 0;
  Reconnecting = false;
  RetryTimer->SetEnabled(false);
  finalStatus_ = {};
  Heard();
  WatchTimer->SetEnabled(true);
  PauseThen(&TGetUpdateFile::ConnectToServer);
}

void TGetUpdateFile::ConfigureFtpClient() {
  const TDownloadServer& server = Servers.Current();
  FtpClient1->SetUserName(kUserName);
  FtpClient1->SetPassword(kPassword);
  FtpClient1->SetServerAddress(server.Host);
  FtpClient1->SetWsPort(server.Port);
  FtpClient1->SetPassiveMode(FTP_Mode->Checked());
  FtpClient1->SetTlsMode(DownloadTlsMode());
  FtpClient1->SetTlsCaFile(DownloadTlsCaFile());
  ConfigureTimeouts();
  FtpClient1->SetRestartPosition(0);
  FtpClient1->SetFileType(ftBinary);
  // A part is kept for a retry, or for the next server to go on from.
  FtpClient1->SetKeepPartialFile(MaxRetries > 0 || Servers.Count() > 1);
  LoggedIn = false;
  ListReceived = false;
}

// Login watcher: once logged in and the login folder's list has come,
// change into the product's folder; its list will fill the queue.
void TGetUpdateFile::Timer3Timer(vcl::TObject*) {
  if (!FtpClient1->IsConnected() || !LoggedIn || !ListReceived) return;
  Timer3->SetEnabled(false);
  FileQueue->Clear();
  ListReady = false;
  QueueFinished = false;
  AwaitingList = true;
  Timer1->SetEnabled(true);
  FtpClient1->ChangeDir(RemoteFolder);
  Timer2->SetEnabled(true);
}

// Queue watcher: starts downloading once the queue is loaded.
void TGetUpdateFile::Timer2Timer(vcl::TObject*) {
  if (!ListReady) return;
  Timer2->SetEnabled(false);
  DownloadNextFile();
}

// Finish watcher: once every queued file has been handled, log out and ask.
void TGetUpdateFile::Timer1Timer(vcl::TObject*) {
  if (!QueueFinished) return;
  Timer1->SetEnabled(false);
  AwaitingList = false;
  ListReady = false;
  RunActive = false;  // the logout that follows is the run's own
  FtpClient1->Logout();
  FinishRun();
}

void TGetUpdateFile::FtpClient1FtpStatus(vcl::TObject*, TFtpStatusCode StatusCode, const char* InfoText) {
  Heard();
  if (ReconnectStep(StatusCode)) {
    UpdateConnectionBusy();
    return;
  }
  switch (StatusCode) {
    case fsClosed:
      SetCaption(SavedCaption);
      break;
    case fsConnected:
      ShowConnectedServer();
      break;
    case fsLoggedOut:
      if (LostDuringFiles() || (!ListReady && ConnectionPhaseFailed(wsock32::WSAECONNABORTED))) break;
      FileQueue->Clear();
      FileInFlight = false;
      if (RunActive) StopRun("the connection was lost", ReasonFor(wsock32::WSAECONNRESET, "", TFailureStep::File));
      ShowSteadyStatus(finalStatus_.English.empty() ? TFailureReason{"Logged out", "已注销系统"} : finalStatus_);
      break;
    case fsPlainLogin:
      break;  // the status bar's note says it once logged in
    case fsLoggedIn:
      AttemptTimer->SetEnabled(false);
      ShowSecurity();
      ShowSteadyStatus({"Login success", "已成功登入"});
      FtpClient1->CurrentDir();
      LoggedIn = true;
      break;
    case fsComplete:
      InfoMemo->Lines().Add("operation complete");
      FtpClient1->CurrentDir();
      break;
    case fsCurrentDir:
      FtpClient1->ListDir("", false);
      break;
    case fsDataAvailable:
      if (AwaitingList) {
        InfoMemo->Lines().SetText(InfoText ? InfoText : "");
        LoadFileQueue();
      }
      ListReceived = true;
      break;
    case fsProgress:
      RecordPart();
      transfer_.Arrived(BytesDone(), TProgressView::Clock::now());
      ShowProgress();
      break;
    case fsTransferDone:
      FileInFlight = false;
      if (!FileEnded(FileInProgress(), true)) {
        // With a key, the pair did not pass; without one, it could not be kept.
        const TFailedStep step = Verification.HasKey() ? TFailedStep::ChecksumList : TFailedStep::LocalFolder;
        if (Decide({step, TFailureKind::ForGood}, 0) == TFailureAction::NextServer) {
          ChecksumListLeft();
          break;
        }
        Outcome.Failed(FileInProgress(), ecDeviceWrite);
        StopUnverified(ecDeviceWrite, FileInProgress() + " could not be kept");
        break;
      }
      ShowSteadyStatus({FileInProgress() + " Download completed", FileInProgress() + " 下载完成"});
      Memo1->Lines().Add(FileInProgress());
      ++ReceivedCount;
      Outcome.Received();
      Outcome.CameFrom(FileInProgress(), ServerText());
      if (FileInProgress() == kChecksumListName && !IndexNext()) break;
      if (FileQueue->Count() > 0) {
        FileQueue->Delete(0);
        DownloadNextFile();
      }
      break;
    case fsTimeout:
      if (FileInFlight) {
        FileFailed(wsock32::WSAETIMEDOUT, "", true);
        break;
      }
      if (ReconnectFailed(wsock32::WSAETIMEDOUT, "")) break;
      if (!ListReady && ConnectionPhaseFailed(wsock32::WSAETIMEDOUT)) break;
      if (!LoggedIn) {
        ServerSilent();
        break;
      }
      ShowErrorBox("Transfer timed out");
      StopRun("Transfer timed out");
      break;
  }
  UpdateConnectionBusy();
}

// A file's error costs what the failure policy says (FileFailed). Before
// the queue is loaded an error is the connection phase's; once that has no
// attempt left, it ends the listing (the queue is empty, so the run
// finishes); while the queue is loaded but no file is under way, it is shown
// and changes nothing, so that the queue advances exactly once per file.
void TGetUpdateFile::FtpClient1FtpError(vcl::TObject*, int32_t ErrorCode, const char* ErrorText) {
  Heard();
  // An error without a text (a socket error) shows the error table's text.
  const std::string text = ErrorText && *ErrorText ? std::string(ErrorText) : ErrorCodeText(ErrorCode);
  if (FileInFlight && ResumedPartRefused(ErrorCode)) return;
  if (FileInFlight) {
    FileFailed(ErrorCode, text);
    UpdateConnectionBusy();
    return;
  }
  if (ReconnectFailed(ErrorCode, text)) return;
  if (!ListReady && ConnectionPhaseFailed(ErrorCode, text)) return;
  ShowFtpError(ErrorCode, text);
  const std::string caption = "FTP Error: " + std::to_string(ErrorCode);
  // Before the login completed: the connection; after it: the product's
  // folder, until the queue is loaded.
  const TFailureStep step = LoggedIn && !Timer3->Enabled() ? TFailureStep::Folder : TFailureStep::Connection;
  const auto reason = ReasonFor(ErrorCode, text, step);
  if (!ListReady) Outcome.Stopped(caption, reason);
  // Refused before the login completed: the login watcher would wait forever.
  if (Timer3->Enabled()) {
    StopRun(caption, reason);
    return;
  }
  if (!ListReady) {
    SkipQueueHead();
    DownloadNextFile();
  }
  UpdateConnectionBusy();
}

TFailureAction TGetUpdateFile::Decide(const TFailure& Failure, int AttemptsUsed) const {
  return DecideFailure(Failure, {AttemptsUsed, MaxRetries, Servers.OthersLeft(), Verification.HasKey()});
}

TFailedStep TGetUpdateFile::StepOfFile(const std::string& Name) const {
  const bool listFile = Name == kChecksumListName || (Verification.HasKey() && Name == kChecksumSignatureName) ||
                        (Name == kBlockIndexName && Verification.IndexListed());
  return listFile ? TFailedStep::ChecksumList : TFailedStep::File;
}

std::optional<TFailureReason> TGetUpdateFile::BadBlockReason(int32_t ErrorCode) const {
  const TFileBlocks* blocks = Verification.Blocks(CurrentFile);
  if (ErrorCode != ecDataError || !fileCheck_ || !blocks) return std::nullopt;
  const auto refused = fileCheck_->EarlyRefusal();
  if (!refused) return std::nullopt;
  const auto block = static_cast<std::size_t>(refused->GoodLength / blocks->BlockSize);
  return TFailureReason{BadBlockText(block, CurrentFile, false), BadBlockText(block, CurrentFile, true)};
}

// A block that did not match is a passing failure: its server sent wrong
// bytes, and the next attempt goes on from the last good block.
void TGetUpdateFile::FileFailed(int32_t ErrorCode, const std::string& ErrorText, bool Stalled) {
  const std::string name = FileInProgress();
  const auto badBlock = Stalled ? std::nullopt : BadBlockReason(ErrorCode);
  const TFailureKind kind =
      Stalled || badBlock || IsTransientFtpError(ErrorCode) ? TFailureKind::Passing : TFailureKind::ForGood;
  const TFailure failure{StepOfFile(name), kind, !Stalled && !FtpClient1->IsConnected()};
  const TFailureReason why = Stalled ? StallReason() : badBlock ? *badBlock : RetryReason(ErrorCode, ErrorText);
  const TFailureAction action = Decide(failure, FileRetries);
  if (action == TFailureAction::RetryStep || action == TFailureAction::ReconnectAndResume) {
    if (!RetryFile(why)) return;
    // The server still owes the stalled transfer its reply: the next attempt
    // starts on a new connection.
    if (Stalled) FtpClient1->Logout();
    return;
  }
  FileInFlight = false;
  FileEnded(name, false);
  switch (action) {
    case TFailureAction::NextServer:
      LeaveServer(failure.Step, why);
      return;
    case TFailureAction::StopRun:
      if (failure.Step == TFailedStep::ChecksumList) {
        Outcome.Failed(name, ErrorCode, why);
        StopUnverified(ErrorCode, ErrorText.empty() ? why.In(ChineseMode) : ErrorText);
        return;
      }
      // The connection is gone with the file, and no server is left.
      StopRun("the connection was lost", ReasonFor(wsock32::WSAECONNRESET, "", TFailureStep::File));
      return;
    default:
      break;
  }
  if (Stalled) {
    StalledFileFailed();
    return;
  }
  if (badBlock) {
    FailFile(name, ErrorCode, Capitalized(badBlock->In(ChineseMode)), badBlock);
    return;
  }
  FailFile(name, ErrorCode, ErrorText, ReasonFor(ErrorCode, ErrorText, TFailureStep::File));
}

void TGetUpdateFile::FailFile(const std::string& Name, int32_t ErrorCode, const std::string& ErrorText,
                              const std::optional<TFailureReason>& Reason) {
  if (!LeftForNextServer(Name, ErrorCode)) {
    ShowFtpError(ErrorCode, ErrorText);
    Outcome.Failed(Name, ErrorCode, Reason);
    DiscardPart();
  }
  SkipQueueHead();
  DownloadNextFile();
}

// The first server is the main one; the others are mirrors, counted from 2.
void TGetUpdateFile::ShowConnectedServer() {
  if (Servers.Index() == 0) {
    ShowSteadyStatus({"Connected to Main Server", "已连接主服务器"});
    return;
  }
  ShowSteadyStatus({"Connected to mirror " + ServerPlace(), "已连接镜像服务器 " + ServerPlace()});
}

void TGetUpdateFile::ShowErrorBox(const std::string& Message) {
  ShowBox(Message, vcl::Application->Title(), vcl::MB_OK | vcl::MB_ICONSTOP);
}

void TGetUpdateFile::ShowFtpError(int32_t ErrorCode, const std::string& ErrorText) {
  ShowBox(ErrorTextIn(ErrorCode, ErrorText, ChineseMode), "FTP Error: " + std::to_string(ErrorCode),
          vcl::MB_OK | vcl::MB_ICONWARNING);
}

// While the box is open, the window's status says what it says, on one
// line: what failed, never a countdown that has ended nor a silence counted
// on behind it. The status set once the box is answered (the stop, the next
// file) replaces it.
void TGetUpdateFile::ShowBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  std::string line = Text;
  for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos;) line.replace(at, 1, " – ");
  StatusBar1->SetNotice(line);
  const bool watching = WatchTimer->Enabled();
  WatchTimer->SetEnabled(false);
  vcl::Application->MessageBox(Text, Caption, Flags);
  WatchTimer->SetEnabled(watching && RunActive);
}

void TGetUpdateFile::SkipQueueHead() {
  if (FileQueue->Count() > 0) FileQueue->Delete(0);
}

// Fills the queue from the list shown in InfoMemo: every line trimmed, empty
// ones left out; inner blanks, case and duplicates stay.
void TGetUpdateFile::LoadFileQueue() {
  const TFailureReason loaded{"Login", "登入"};
  // A later server gives only the files that failed on the one before.
  if (QueueFilesLeft()) {
    ShowSteadyStatus(loaded);
    AwaitingList = false;
    ListReady = true;
    Servers.FilesReached();
    return;
  }
  FileQueue->Clear();
  for (const std::string& line : InfoMemo->Lines().Items()) {
    const std::string name = TrimBlanks(line);
    // "." and ".." name folders, never files; some servers list them always.
    if (!name.empty() && name != "." && name != "..") FileQueue->Add(name);
  }
  Outcome.Listed(FileQueue->Count());
  if (FileQueue->Count() == 0) Outcome.Stopped(kNothingOffered, TFailureReason{kNothingOffered, "服务器没有提供档案"});
  std::string unverified;
  const bool planned = Verification.Plan(*FileQueue, unverified);
  Outcome.SetVerification(Verification.Summary());
  // An installer kept at "Download File" goes unless the list will judge it;
  // a run that cannot be verified leaves every file as it was.
  if (planned && installerJudgedLater_ &&
      !(Verification.ListComing() && FileQueue->IndexOf(kInstallerRemoteName) >= 0))
    win::DeleteFileA(kInstallerFile);
  if (!planned) {
    if (Decide({TFailedStep::ChecksumList, TFailureKind::ForGood}, 0) == TFailureAction::NextServer)
      ChecksumListLeft();
    else
      StopUnverified(kMissingFileError, unverified);
    return;
  }
  ShowSteadyStatus(loaded);
  PauseThen(&TGetUpdateFile::QueueLoaded);
}

bool TGetUpdateFile::IndexNext() {
  if (!Verification.IndexListed()) return true;
  if (FileQueue->IndexOf(kBlockIndexName) >= 0) {
    while (FileQueue->IndexOf(kBlockIndexName) >= 0) FileQueue->Delete(FileQueue->IndexOf(kBlockIndexName));
    FileQueue->Insert(1, kBlockIndexName);
    return true;
  }
  // Listed but not offered: the index is missing, a failure of the
  // checksum list's step. Without a key the files are still checked whole.
  const std::string missing = std::string("the product folder has no ") + kBlockIndexName;
  switch (Decide({TFailedStep::ChecksumList, TFailureKind::ForGood}, 0)) {
    case TFailureAction::NextServer:
      ChecksumListLeft();
      return false;
    case TFailureAction::StopRun:
      Outcome.Failed(kBlockIndexName, kMissingFileError, ReasonFor(kMissingFileError, "", TFailureStep::File));
      StopUnverified(kMissingFileError, missing);
      return false;
    default:
      return true;
  }
}

void TGetUpdateFile::QueueLoaded() {
  AwaitingList = false;
  ListReady = true;
  Servers.FilesReached();
}

// A pause asked for during another one follows it, as a blocking pause
// would have: the steps keep their order.
void TGetUpdateFile::PauseThen(void (TGetUpdateFile::*Next)()) {
  afterPause_.push_back(Next);
  PauseTimer->SetEnabled(true);
}

void TGetUpdateFile::PauseTimerTimer(vcl::TObject*) {
  if (afterPause_.empty()) {
    PauseTimer->SetEnabled(false);
    return;
  }
  const auto next = afterPause_.front();
  afterPause_.pop_front();
  if (afterPause_.empty()) PauseTimer->SetEnabled(false);
  (this->*next)();
}

void TGetUpdateFile::DownloadNextFile() {
  // A name that could leave the local folder is never written: it is
  // reported like a failed file and the run goes on with the next one.
  while (FileQueue->Count() > 0 && !MayFetch(FileQueue->Strings(0))) SkipQueueHead();
  if (FileQueue->Count() == 0) {
    if (MoveToNextServer()) return;
    QueueFinished = true;
    return;
  }
  CurrentFile = FileQueue->Strings(0);
  FileRetries = 0;
  // The file its last server was left in: on from the part kept of it.
  if (CurrentFile == resumeAtNextServer_) {
    resumeAtNextServer_.clear();
    ShowSteadyStatus({CurrentFile, CurrentFile});
    ShowQueuePlace();
    ResumeFile();
    return;
  }
  // A local copy is hashed on the hashing thread while the window goes on;
  // the timer takes its verdict.
  if (Verification.StartUpToDateCheck(CurrentFile, LocalPathOf(CurrentFile))) {
    ShowSteadyStatus(NamedStatus(CurrentFile, kCheckingLocalCopy));
    UpToDateTimer->SetEnabled(true);
    return;
  }
  RetrieveHead();
}

// A file already here as the list has it is received without fetching.
void TGetUpdateFile::UpToDateTimerTimer(vcl::TObject*) {
  const auto upToDate = Verification.UpToDateResult();
  if (!upToDate) return;
  UpToDateTimer->SetEnabled(false);
  if (!*upToDate) {
    RetrieveHead();
    return;
  }
  ShowSteadyStatus(NamedStatus(CurrentFile, kUpToDate));
  Memo1->Lines().Add(CurrentFile);
  ++ReceivedCount;
  Outcome.Received();
  FileEnded(CurrentFile, true);
  SkipQueueHead();
  DownloadNextFile();
}

void TGetUpdateFile::CancelUpToDateCheck() {
  UpToDateTimer->SetEnabled(false);
  KeptPartTimer->SetEnabled(false);
  Verification.CancelUpToDateCheck();
}

void TGetUpdateFile::RetrieveHead() {
  ShowSteadyStatus({CurrentFile, CurrentFile});
  // An installer that is not up to date goes first, so that a failed fetch
  // leaves none.
  if (CurrentFile == kInstallerRemoteName && installerJudgedLater_) win::DeleteFileA(kInstallerFile);
  ShowQueuePlace();
  FileInFlight = true;
  fileCheck_ = Verification.CheckFor(CurrentFile);
  RetrieveFromKeptPart();
}

// False for a name that is not fetched. A name that could leave the local
// folder is never written, and a file the checksum list does not name could
// never be kept: both are reported like a failed file.
bool TGetUpdateFile::MayFetch(const std::string& Name) {
  if (!IsPlainFileName(Name)) {
    Outcome.Failed(Name, kUnsafeNameError, ReasonFor(kUnsafeNameError, "", TFailureStep::File));
    ShowFtpError(kUnsafeNameError, Text("Unsafe file name, not written: ", "不安全的档案名称, 未写入: ") + QuotedName(Name));
    return false;
  }
  if (Verification.Unlisted(Name)) {
    DropPartOf(Name);
    Outcome.Failed(Name, ecDataError);
    ShowFtpError(ecDataError, Name + " " + InLanguage(kNoChecksumMatch));
    return false;
  }
  return true;
}

// LocalFolder ends with a backslash.
std::string TGetUpdateFile::LocalPathOf(const std::string& RemoteName) const {
  return LocalFolder + Verification.ReceivedName(RemoteName);
}

void TGetUpdateFile::FinishRun() {
  RunActive = false;
  ReportFilesLeft();
  WatchTimer->SetEnabled(false);
  // A run started again while this one went on has nothing left to watch.
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);
  FtpClient1->Logout();
  StatusBar1->SetProgress(-1);
  ClearNote();
  UpdateConnectionBusy();
  // A run that did not get every file ends on what it came to, not on
  // "Logged out".
  if (!Outcome.Complete()) {
    finalStatus_ = {Outcome.WindowSummary(false), Outcome.WindowSummary(true)};
    ShowSteadyStatus(finalStatus_);
  }
  if (Outcome.StopReason() == kNothingOffered)
    vcl::MessageDlg(Text("The server offered no files to download.", "服务器没有提供可下载的档案。"), vcl::mtWarning,
                    {vcl::mbOK}, 0);
  if (ReceivedCount == 0) return;
  FileListBox1->Update();
  FileListBox1->Repaint();
  // With a key, only an installer verified in this run is offered.
  if (Verification.HasKey() && !Verification.InstallerVerified()) return;
  if (AskToInstall()) btnInstallClick(this);
}

// Every file arrived: the completion question. Some failed: a warning that
// says so, and No unless the user chooses otherwise.
bool TGetUpdateFile::AskToInstall() {
  const int failed = Outcome.FailedCount();
  if (failed == 0) {
    const std::string question = Text("Required files had been completely downloaded, install program now?",
                                      "所需档案已下载完成, 现在开始安装软件?");
    return vcl::MessageDlg(question, vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo, vcl::mbCancel}, 0) == vcl::mrYes;
  }
  const std::string count = std::to_string(failed), names = Outcome.FailedNames(ChineseMode);
  const std::string warning = ChineseMode ? "有 " + count + " 个档案未能下载（" + names + "），仍要安装软件吗？"
                                          : count + (failed == 1 ? " file" : " files") + " could not be downloaded (" +
                                                names + "). Install the program anyway?";
  return vcl::MessageDlg(warning, vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, 0, vcl::mbNo) == vcl::mrYes;
}

// The window shows where the file in progress stands in the queue.
void TGetUpdateFile::ShowQueuePlace() {
  StatusBar1->SetProgress(-1);
  placeShown_ = true;
  ShowNote();
}

void TGetUpdateFile::ShowSecurity() {
  tlsVersion_ = FtpClient1->ControlTlsVersion();
  ShowNote();
}

// The note at the status bar's right end: the file's place while files
// arrive, and whether the connection is encrypted, from the login on. The
// window shows it brief ("3/5 · TLS 1.3"), beside a long status.
void TGetUpdateFile::ShowNote() {
  std::string security, briefSecurity;
  if (tlsVersion_) {
    std::string version = *tlsVersion_;
    if (version.rfind("TLSv", 0) == 0) version = "TLS " + version.substr(4);
    security = tlsVersion_->empty() ? Text("not encrypted", "未加密")
                                    : Text("encrypted", "已加密") + std::string(" (") + version + ")";
    briefSecurity = tlsVersion_->empty() ? security : version;
  }
  const auto joined = [](const std::string& a, const std::string& b) {
    return a + (a.empty() || b.empty() ? "" : " · ") + b;
  };
  StatusBar1->SetProgressNote(joined(placeShown_ ? QueuePlace(false) : "", security),
                              joined(placeShown_ ? QueuePlace(true) : "", briefSecurity));
}

void TGetUpdateFile::ClearNote() {
  placeShown_ = false;
  tlsVersion_.reset();
  StatusBar1->SetProgressNote("");
}

std::string TGetUpdateFile::QueuePlace(bool Brief) const {
  const int total = Outcome.Listed(), place = total - FileQueue->Count() + 1;
  if (Brief) return std::to_string(place) + "/" + std::to_string(total);
  return ChineseMode ? "第 " + std::to_string(place) + " 个, 共 " + std::to_string(total) + " 个档案"
                     : "file " + std::to_string(place) + " of " + std::to_string(total);
}

// A resumed file counts the bytes it had already (RestartPosition is 0 for
// every other retrieve).
int64_t TGetUpdateFile::BytesDone() const {
  return FtpClient1->RestartPosition() + FtpClient1->BytesTransferred();
}

void TGetUpdateFile::ShowProgress() {
  const int64_t done = BytesDone(), size = FtpClient1->FileSize();
  const int percent = PercentDone(done, size);
  StatusBar1->SetSimpleText(FileInProgress() + " " + Text("Downloading...", "下载中...") +
                            transfer_.Text(done, size, percent, TProgressView::Clock::now(), ChineseMode));
  if (percent >= 0) StatusBar1->SetProgress(percent);
}

void TGetUpdateFile::Heard() {
  lastHeard_ = TProgressView::Clock::now();
  silentStatus_.reset();
}

// While the run waits on the server, a silence of some seconds is told and
// counted up: in the progress of a transfer that has begun, otherwise after
// the status it fell silent at.
void TGetUpdateFile::WatchTimerTimer(vcl::TObject*) {
  if (!RunActive) {
    WatchTimer->SetEnabled(false);
    return;
  }
  const TFtpState state = FtpClient1->State();
  if (state == TFtpState::Idle || state == TFtpState::Closed) Heard();  // the wait, if any, is the run's own
  if (ShowLiveStatus()) return;  // the speed falls as the silence grows
  if (TProgressView::Clock::now() - lastHeard_ < TProgressView::kStall) return;
  // The silence is told after the status it fell at.
  const std::string& shown = StatusBar1->SimpleText();
  silentStatus_ = shown == steadyStatus_.In(ChineseMode) ? steadyStatus_ : TFailureReason{shown, shown};
  ShowLiveStatus();
}

bool TGetUpdateFile::ShowLiveStatus() {
  if (!RunActive) return false;
  if (RetryTimer->Enabled() && !Reconnecting) {
    ShowPause();
    return true;
  }
  if (FtpClient1->State() == TFtpState::Retrieving && FileInFlight && transfer_.Begun()) {
    ShowProgress();
    return true;
  }
  if (!silentStatus_) return false;
  const auto silence = std::chrono::duration_cast<std::chrono::seconds>(TProgressView::Clock::now() - lastHeard_);
  StatusBar1->SetSimpleText(silentStatus_->In(ChineseMode) + " · " + SilenceText(silence.count(), ChineseMode));
  return true;
}

// A new status: a silence told after the one before is over.
void TGetUpdateFile::ShowSteadyStatus(const TFailureReason& Status) {
  steadyStatus_ = Status;
  silentStatus_.reset();
  StatusBar1->SetSimpleText(Status.In(ChineseMode));
}

TFailureReason NamedStatus(const std::string& Name, const TBilingualText& Text) {
  return {Name + " " + Text.English, Name + " " + Text.Chinese};
}

void TGetUpdateFile::ShowStatusAgain() {
  if (ShowLiveStatus()) return;
  // A status that came in both languages and is still shown.
  if (StatusBar1->SimpleText() == steadyStatus_.In(!ChineseMode))
    StatusBar1->SetSimpleText(steadyStatus_.In(ChineseMode));
}

// A server that never answered the login transferred nothing: the box says
// so under its own text.
void TGetUpdateFile::ServerSilent() {
  const TFailureReason silent = NoAnswer(ServerText());
  ShowErrorBox("Transfer timed out\n" + Capitalized(silent.In(ChineseMode)) + Text(".", "。"));
  StopRun("Transfer timed out", silent);
}

void TGetUpdateFile::StopRun(const std::string& Why, const std::optional<TFailureReason>& Reason) {
  Outcome.Stopped(Why, Reason);
  ReportFilesLeft();
  // Kept when the connection then closes.
  finalStatus_ = {"Stopped: " + (Reason ? Reason->English : Why), "已停止: " + (Reason ? Reason->Chinese : Why)};
  ShowSteadyStatus(finalStatus_);
  StatusBar1->SetProgress(-1);
  ClearNote();
  RunActive = false;
  FileInFlight = false;
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);
  AwaitingList = false;
  ListReady = false;
  RetryTimer->SetEnabled(false);
  AttemptTimer->SetEnabled(false);
  PauseTimer->SetEnabled(false);
  afterPause_.clear();
  WatchTimer->SetEnabled(false);
  Reconnecting = false;
  CancelUpToDateCheck();
  {
    // Cleared on every path: "Download File" pressed later must not wait for
    // a stop that an exception has ended.
    struct StoppingFlag {
      bool& Flag;
      ~StoppingFlag() { Flag = false; }
    } stopping{StoppingRun};
    StoppingRun = true;
    FtpClient1->Logout();
  }
  // A part kept stays for the next run, which judges it by its record.
  UpdateConnectionBusy();
  if (RunRequested) {
    RunRequested = false;
    StartRun();
  }
}

std::optional<TFailureReason> TGetUpdateFile::ReasonFor(int32_t ErrorCode, const std::string& ErrorText,
                                                        TFailureStep Step) const {
  return FailureReason(ErrorCode, ErrorText, Step, ServerText());
}

std::string TGetUpdateFile::ServerText() const { return ::ServerText(Servers.Current()); }

// The file whose transfer is reported: the head of the queue, or the file
// started last once the queue has been cleared meanwhile.
std::string TGetUpdateFile::FileInProgress() const {
  return FileQueue->Count() > 0 ? FileQueue->Strings(0) : CurrentFile;
}

void TGetUpdateFile::UpdateConnectionBusy() {
  if (FtpClient1->IsConnected())
    vcl::BeginBusy(FtpClient1);
  else
    vcl::EndBusy(FtpClient1);
}

bool TGetUpdateFile::FileEnded(const std::string& RemoteName, bool Received) {
  if (Received) DropPartOf(RemoteName);
  const bool goesOn = Verification.FileEnded(RemoteName, Received);
  Outcome.SetVerification(Verification.Summary());
  return goesOn;
}

void TGetUpdateFile::StopUnverified(int32_t ErrorCode, const std::string& Detail) {
  ShowFtpError(ErrorCode, std::string(InLanguage(kFilesNotVerified)) + ": " + Detail);
  StopRun("the product's files could not be verified");
}
