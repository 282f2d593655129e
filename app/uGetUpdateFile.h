#pragma once
// TGetUpdateFile: the program's window. It starts up (language, remote and
// local folder, removal of a stale installer), switches the language,
// downloads the product's files from the download server, starts the
// installer and ends the program.

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FailurePolicy.h"
#include "app/FailureReason.h"
#include "app/KeptParts.h"
#include "app/RunOutcome.h"
#include "app/ServerList.h"
#include "app/ProgressView.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpLog.h"
#include "platform/multilang/MultiLang.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FileCtrl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/win/FolderLock.h"
#include "platform/win/Process.h"
#include "verify/FileNames.h"
#include "verify/VerificationTexts.h"
#include "verify/VerifiedInstall.h"

// Program-wide values, set at start-up.
extern bool ChineseMode;          // true: the Chinese texts are active (language 1)
extern std::string ProductCode;   // the product, the first argument ("KVN7")
extern std::string RemoteFolder;  // the product's folder on the FTP server
extern std::string ProgramFolder; // the program's own folder, with a trailing separator
extern std::string LocalFolder;   // receives the downloads; the current directory
extern std::unique_ptr<vcl::TStringList> FileQueue;  // files still to download
extern std::string CurrentFile;   // remote name of the file started last

// Fixed names of the installation.
inline constexpr const char* kPreferredFolder = "C:\\Ravelstone";
inline constexpr int kStaleInstallerDays = 30;
// The build date shown in the caption; it stands for the program's version.
inline constexpr const char* kUpdateDate = "2016/06/13";

class TGetUpdateFile : public vcl::TForm {
public:
  explicit TGetUpdateFile(vcl::TComponent* Owner);
  ~TGetUpdateFile() override;

  // The window's parts, owned by the window.
  vcl::TImage* ProgramIcon;
  vcl::TLabel* Label3;
  vcl::TBitBtn* BitBtn1;
  vcl::TLabel* Label2;
  vcl::TLabel* Label4;
  vcl::TLabel* Label5;
  vcl::TLabel* Label6;
  vcl::TMemo* InfoMemo;
  vcl::TMemo* Memo1;
  vcl::TFileListBox* FileListBox1;
  vcl::TLabel* Label1;
  vcl::TStatusBar* StatusBar1;
  vcl::TCheckBox* FTP_Mode;
  vcl::TBitBtn* btnFileDownload;
  vcl::TButton* btnInstall;
  vcl::TButton* btnExit;
  vcl::TTimer* Timer1;
  vcl::TTimer* Timer2;
  vcl::TTimer* Timer3;
  vcl::TTimer* RetryTimer;  // the pause before a file is tried again
  vcl::TTimer* UpToDateTimer;  // polls the up-to-date check of a local file
  vcl::TTimer* KeptPartTimer;   // polls the judgement of a part kept by an earlier run
  vcl::TTimer* InstallerTimer;  // polls the check of the installer before it starts
  vcl::TTimer* PauseTimer;     // the run's pauses of a second, with the window live
  vcl::TTimer* WatchTimer;     // tells, once a second, how long the server has been silent
  vcl::TTimer* AttemptTimer;   // bounds an attempt at a server's connect, greeting and login
  TMultiLang* MultiLang1;
  TFtpClient* FtpClient1;
  TFtpLog* FtpLog1;

  std::string UpdateDate;    // the build date shown in the caption
  std::string SavedCaption;  // the caption as completed at start-up
  bool LoggedIn = false;
  bool ListReceived = false;
  bool AwaitingList = false;
  bool ListReady = false;
  bool QueueFinished = false;
  // A Retrieve of the queue's head is under way; its one outcome, received
  // or failed, advances the queue. An error at any other time does not.
  bool FileInFlight = false;
  std::int32_t ReceivedCount = 0;
  // What the runs came to; the program's exit status and last line.
  TRunOutcome Outcome;
  // What the product's checksum list, if any, says of the files fetched.
  TVerifiedInstall Verification;

  void FormCreate(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  void FormDestroy(vcl::TObject* Sender);
  void BitBtn1Click(vcl::TObject* Sender);
  void btnInstallClick(vcl::TObject* Sender);
  void btnExitClick(vcl::TObject* Sender);
  std::string DatedCaption() const;

  // The download run (DownloadController.cpp).
  void btnFileDownloadClick(vcl::TObject* Sender);
  void Timer1Timer(vcl::TObject* Sender);
  void Timer2Timer(vcl::TObject* Sender);
  void Timer3Timer(vcl::TObject* Sender);
  void FtpClient1FtpStatus(vcl::TObject* Sender, TFtpStatusCode StatusCode, const char* InfoText);
  void FtpClient1FtpError(vcl::TObject* Sender, int32_t ErrorCode, const char* ErrorText);
  void RetryTimerTimer(vcl::TObject* Sender);
  void UpToDateTimerTimer(vcl::TObject* Sender);
  void KeptPartTimerTimer(vcl::TObject* Sender);
  void InstallerTimerTimer(vcl::TObject* Sender);
  void PauseTimerTimer(vcl::TObject* Sender);
  void WatchTimerTimer(vcl::TObject* Sender);
  void AttemptTimerTimer(vcl::TObject* Sender);

private:
  void StartRun();
  // After the pause of LoadFileQueue: the queue is ready.
  void QueueLoaded();
  // Runs `Next` after a pause of a second, while the window goes on.
  void PauseThen(void (TGetUpdateFile::*Next)());
  // The run cannot go on by itself (refused, timed out, lost): it ends here,
  // so that the window is ready for a new run.
  void StopRun(const std::string& Why, const std::optional<TFailureReason>& Reason = {});
  // The plain reason for an error at this point of the run, if it has one.
  std::optional<TFailureReason> ReasonFor(int32_t ErrorCode, const std::string& ErrorText, TFailureStep Step) const;
  // "host:port" of the download server in use ("[v6]:port" for an IPv6 address).
  std::string ServerText() const;
  void ConfigureFtpClient();
  void LoadFileQueue();
  void DownloadNextFile();
  bool MayFetch(const std::string& Name);
  // Retrieves the head of the queue.
  void RetrieveHead();
  // The up-to-date check, or the judgement of a kept part, if any, ends
  // without a verdict.
  void CancelUpToDateCheck();
  void FinishRun();
  // Asks whether to install now; true for yes.
  bool AskToInstall();
  void ShowQueuePlace();
  // "file 2 of 4" in the window's language; brief: "2/4".
  std::string QueuePlace(bool Brief) const;
  // The connection is logged in: encrypted or not.
  void ShowSecurity();
  void ShowNote();
  void ClearNote();
  // The file in progress: how far, how fast, how long still.
  void ShowProgress();
  // The bytes of the file in progress that are here.
  int64_t BytesDone() const;
  // The status that changes as time goes on: a pause counted down, the
  // progress of a transfer (with its silence), a silence of the server
  // after a steady status. False when none is under way.
  bool ShowLiveStatus();
  // A status that holds until the next one, kept in both languages.
  void ShowSteadyStatus(const TFailureReason& Status);
  // The status once more, in the window's language (after a switch).
  void ShowStatusAgain();
  // The server was heard from: a silence shown ends.
  void Heard();
  // A box over the window, which the window's status tells meanwhile.
  void ShowBox(const std::string& Text, const std::string& Caption, unsigned Flags);
  // An error box with the program's title and the error icon.
  void ShowErrorBox(const std::string& Message);
  // Shows an error in the error box: caption "FTP Error: " + code.
  void ShowFtpError(int32_t ErrorCode, const std::string& ErrorText);
  // Drops the head of FileQueue, if any.
  void SkipQueueHead();
  std::string FileInProgress() const;
  // The local file a remote name is received into (ReceivedName).
  std::string LocalPathOf(const std::string& RemoteName) const;

  // The run's failure policy (FailurePolicy.h) asked about Failure, with the
  // run's state: AttemptsUsed of the failed step so far.
  TFailureAction Decide(const TFailure& Failure, int AttemptsUsed) const;
  // A failure of the file Name is one of the checksum list's step, or a file's.
  TFailedStep StepOfFile(const std::string& Name) const;
  // The file in progress failed (Stalled: no data came in time): the one
  // action the policy returns follows.
  void FileFailed(int32_t ErrorCode, const std::string& ErrorText, bool Stalled = false);
  // The reason when the attempt at the file in progress ended with
  // ErrorCode because a block did not match the signed index; none else.
  std::optional<TFailureReason> BadBlockReason(int32_t ErrorCode) const;
  // The file in progress failed here, for Reason if it has one: reported,
  // or left for the next server; the run goes on with the next file.
  void FailFile(const std::string& Name, int32_t ErrorCode, const std::string& ErrorText,
                const std::optional<TFailureReason>& Reason);
  // The checksum list has come: when it names the block index, the index
  // is fetched next. False when the run does not go on here (the index is
  // missing and the policy said so).
  bool IndexNext();
  // The control connection ended during the files phase: true when the run
  // goes on (after a new login, or at the next server).
  bool LostDuringFiles();
  // The server is left during the files phase for a failure of Step: the
  // file in progress, with the part kept of it, and the rest of the queue
  // come from the next one; for the checksum list, the run starts again
  // there.
  void LeaveServer(TFailedStep Step, const TFailureReason& Why);
  // The reason a file that stalled failed: "no data for 30 s".
  TFailureReason StallReason() const;

  // Retrying (DownloadRetry.cpp). A file that failed for a transient reason
  // is tried again after a pause, going on from the bytes received; a lost
  // connection is made again first. False when the queue is empty.
  bool RetryFile(const TFailureReason& Why);
  // Why a file (or a connection, at Step) is tried again: the error's
  // reason, else its code.
  TFailureReason RetryReason(int32_t ErrorCode, const std::string& ErrorText,
                             TFailureStep Step = TFailureStep::File) const;
  // The pause under way, before a file's retry or the next attempt at a
  // server, counted down, in both languages; none when neither is under way.
  std::optional<TFailureReason> PauseStatus() const;
  // The pause under way, shown.
  void ShowPause();
  // The pause before the retry: "Connection lost – retrying a.bin (1 of 3) · in 2 s".
  std::string RetryText(bool Chinese) const;
  // The pause before the next attempt at a server.
  std::string ConnectionPauseText(bool Chinese) const;
  // " · in 2 s": the time left of the pause under way.
  std::string RetryCountdown(bool Chinese) const;
  // An error while the connection is made again; true when it was handled.
  bool ReconnectFailed(int32_t ErrorCode, const std::string& ErrorText);
  // A connection that could not even be opened: its error code (0 for
  // none) and the text that names the server meant.
  std::pair<int32_t, std::string> OpenFailure(const std::exception& Error) const;
  void Reconnect();
  // A transfer timed out and its file's retries are spent: the file failed,
  // and the next one is fetched on a new connection.
  void StalledFileFailed();
  void ResumeFile();
  // Logged in again: into the product's folder; there: on with the file.
  bool ReconnectStep(TFtpStatusCode StatusCode);
  // The connection phase (DownloadServerChange.cpp). Logs in to the
  // current server; the login watcher leads on.
  void ConnectToServer();
  // The timeouts of a connection: 30 s each with retries on or several
  // servers, else the transfer timeout of old.
  void ConfigureTimeouts();
  // With retries on or several servers, each attempt at a server's connect,
  // greeting and login is bounded as a whole, by AttemptTimer.
  bool AttemptsBounded() const;
  // A failure before the files phase: true when another attempt, at the same
  // server or the next, follows after a pause (or the failure was counted
  // already); false when the list is spent and the run ends as before.
  bool ConnectionPhaseFailed(int32_t ErrorCode, const std::string& ErrorText = "");
  // The server did not answer the login in time, and no attempt is left:
  // the run ends saying so.
  void ServerSilent();
  // Arms the retry timer for the next connection, shown with its reason,
  // and closes the old one.
  void CloseForNextConnection(unsigned PauseMs, const TFailureReason& Why);
  void NextConnectionAttempt();
  void ShowConnectedServer();
  // "2 (host)": a mirror's place in the list, from 2, and its host.
  std::string ServerPlace() const;
  // A file that failed on this server is left for the next one, if any:
  // true then, and its part is discarded.
  bool LeftForNextServer(const std::string& Name, int32_t ErrorCode);
  // The queue is done and files were left: true when the next server is
  // tried for them.
  bool MoveToNextServer();
  // The files left, in the queue of the server that lists them now; false
  // when none were left.
  bool QueueFilesLeft();
  // The run stops: the files left for a server never reached failed.
  void ReportFilesLeft();
  // A server whose checksum list or signature is refused, missing or
  // damaged is left, and the run starts again on the next one.
  void ChecksumListLeft();
  // An open connection keeps an unattended run going.
  void UpdateConnectionBusy();
  // The retrieve of RemoteName ended; false when the run cannot go on
  // verified.
  bool FileEnded(const std::string& RemoteName, bool Received);
  // The checksum list or its signature is missing or wrong, and no server
  // is left to give it: the run stops.
  void StopUnverified(int32_t ErrorCode, const std::string& Detail);

  // The transfer in progress, and when the server was last heard from
  // outside a transfer; the status a silence is told after.
  TProgressView transfer_;
  TProgressView::Clock::time_point lastHeard_{};
  std::optional<TFailureReason> silentStatus_;
  // Why the file in progress is tried again, and when.
  TFailureReason retryWhy_;
  TProgressView::Clock::time_point retryAt_{};
  // What the note shows: the file's place; the control connection's TLS
  // version ("" in plain), once logged in.
  bool placeShown_ = false;
  std::optional<std::string> tlsVersion_;
  // What the status bar keeps once a run has ended; the steady status shown
  // last.
  TFailureReason finalStatus_, steadyStatus_;

  // What follows each pause under way, in order.
  std::deque<void (TGetUpdateFile::*)()> afterPause_;

  // The check of the file being retrieved, kept until the next retrieve.
  std::unique_ptr<TFtpFileCheck> fileCheck_;
  // "Install Program" with a key: the installer, held open from its check
  // to its start, and its check on the hashing thread.
  std::unique_ptr<win::OpenedProgram> installer_;
  std::unique_ptr<TLocalInstallerCheck> installerCheck_;
  // Starts installer_ and ends the program.
  void StartInstaller();
  // "Download File" kept the installer for the checksum list to judge.
  bool installerJudgedLater_ = false;

  // Held while this copy works in LocalFolder: a second copy started
  // meanwhile does nothing and ends.
  win::TFolderLock FolderLock;

  bool RunActive = false;  // from "Download File" until the run has finished or stopped
  bool StoppingRun = false;   // StopRun is logging out
  bool RunRequested = false;  // "Download File" was pressed meanwhile
  int MaxRetries = 0;         // KVN7_RETRIES, read when a run starts
  int FileRetries = 0;        // retries of the file in progress so far
  bool Reconnecting = false;  // logging in again to go on with the queue
  // The run's servers and the attempts at their connection phase.
  TServerList Servers{{}};
  // Files that failed on an earlier server, with their error there.
  std::vector<std::pair<std::string, int32_t>> filesLeft_;
  // The file in progress when its server was left: the next server goes on
  // from the part kept of it.
  std::string resumeAtNextServer_;

  // Resuming across runs (DownloadResume.cpp).
  TKeptParts KeptParts() const;
  // At start: parts older than the stale installer's 30 days go.
  void RemoveStaleParts();
  // Retrieves CurrentFile with fileCheck_: from the part an earlier run
  // kept when its record still matches, else whole. With a block index, the
  // part is judged first, on the hashing thread (KeptPartTimer), and only
  // its whole blocks that match are kept.
  void RetrieveFromKeptPart();
  // The retrieve itself, from the part kept when there is one.
  void RetrieveKept(const std::optional<TKeptParts::TResumable>& Kept);
  std::optional<TKeptParts::TResumable> keptPart_;  // the part being judged
  // The file's first bytes came: its part is recorded for a later run.
  void RecordPart();
  // RemoteName is here, or will not be fetched: no part of it stays.
  void DropPartOf(const std::string& RemoteName);
  // CurrentFile failed for good: its part and record go.
  void DiscardPart();
  // The file in progress failed with ErrorCode: a file refused whole keeps
  // no part; true when it went on from an earlier run's part and is fetched
  // whole instead.
  bool ResumedPartRefused(int32_t ErrorCode);
  bool partRecorded_ = false;          // the file in progress has its record
  bool resumedFromEarlierRun_ = false;  // it went on from an earlier run's part

  // The design-time settings of the window and its parts.
  void BuildForm();
  void CheckStaleInstaller();
};

extern TGetUpdateFile* GetUpdateFile;

// A status on a file, in both languages: "a.bin Up to date".
TFailureReason NamedStatus(const std::string& Name, const TBilingualText& Text);
