// TGetUpdateFile: start-up, the language switch, the installer start and the window's events.
#include "app/uGetUpdateFile.h"

#include "platform/vcl/Application.h"
#include "platform/vcl/Busy.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Process.h"
#include "platform/win/Windows.h"
#include "verify/TrustedKey.h"
#include "verify/VerificationTexts.h"

bool ChineseMode = false;
std::string ProductCode;
std::string RemoteFolder;
std::string ProgramFolder;
std::string LocalFolder;
std::unique_ptr<vcl::TStringList> FileQueue;
std::string CurrentFile;

TGetUpdateFile* GetUpdateFile = nullptr;

namespace {

// The folder part of a file name, with its trailing separator.
std::string ExtractFilePath(const std::string& fileName) {
  const size_t end = fileName.find_last_of("\\/:");
  return end == std::string::npos ? "" : fileName.substr(0, end + 1);
}

// Makes `folder` the current directory or raises the input/output error.
void ChDir(const std::string& folder) {
  if (win::SetCurrentDirectoryA(folder.c_str())) return;
  vcl::RaiseInOutError(static_cast<int>(win::GetLastError()));
}

// The window's language, and the dialogs' buttons and captions with it.
void UseLanguage(bool chinese) {
  SetLanguage(chinese ? 1 : 0);
  vcl::TDialogTexts texts;
  if (chinese) {
    texts.Yes = "是";
    texts.No = "否";
    texts.OK = "确定";
    texts.Cancel = "取消";
    texts.Abort = "中止";
    texts.Retry = "重试";
    texts.Ignore = "忽略";
    texts.All = "全部";
    texts.NoToAll = "全否";
    texts.YesToAll = "全是";
    texts.Warning = "警告";
    texts.Error = "错误";
    texts.Information = "信息";
    texts.Confirmation = "确认";
  }
  vcl::SetDialogTexts(texts);
}

}  // namespace

TGetUpdateFile::TGetUpdateFile(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  BeginLoading();
  BuildForm();
  Created();
}

TGetUpdateFile::~TGetUpdateFile() {
  Destroying();
  vcl::EndBusy(FtpClient1);
}

void TGetUpdateFile::FormCreate(vcl::TObject*) {
  // The run's state exists before anything below can fail: a start-up that
  // cannot enter its folder still leaves a window whose buttons work.
  FileQueue = std::make_unique<vcl::TStringList>();
  ListReady = false;
  QueueFinished = false;
  AwaitingList = false;
  ReceivedCount = 0;

  vcl::SetShortDateFormat("yyyy/mm/dd");
  UpdateDate = kUpdateDate;

  if (vcl::ParamCount() < 2) {
    ChineseMode = true;
    ProductCode = "KVN7";
  } else {
    ChineseMode = vcl::ParamStr(2) == "C";
    ProductCode = vcl::ParamStr(1);
  }
  RemoteFolder = "//" + ProductCode + "_program";
  UseLanguage(ChineseMode);

  ProgramFolder = ExtractFilePath(vcl::ParamStr(0));

  if (!win::DirectoryExists(kPreferredFolder)) win::ForceDirectories(kPreferredFolder);
  if (win::DirectoryExists(kPreferredFolder)) {
    LocalFolder = std::string(kPreferredFolder) + "\\";
    ChDir(kPreferredFolder);
    FileListBox1->SetDirectory(kPreferredFolder);
  } else {
    // The preferred folder cannot be made: the program's own folder serves.
    LocalFolder = ProgramFolder;
    ChDir(ProgramFolder);
    FileListBox1->SetDirectory(ProgramFolder);
  }

  // A second copy must not touch the folder the first one fills, nor remove
  // its installer.
  if (!FolderLock.Acquire(LocalFolder)) {
    Outcome.AlreadyRunning();
    vcl::Application->MessageBox(ChineseMode ? "KVN7 Setup 已在运行中!" : "KVN7 Setup is already running.",
                                 vcl::Application->Title(), vcl::MB_OK | vcl::MB_ICONSTOP);
    vcl::Application->Terminate();
    return;
  }

  CheckStaleInstaller();
  RemoveStaleParts();
  FileListBox1->Update();
  FileListBox1->Repaint();

  SavedCaption = DatedCaption();
  SetCaption(SavedCaption);
}

// The window's caption with the update date, as the window starts.
std::string TGetUpdateFile::DatedCaption() const { return Caption() + "  (Updated on " + UpdateDate + ")"; }

// Names the installer in the status bar and removes it when it is older
// than 30 days before today's midnight.
void TGetUpdateFile::CheckStaleInstaller() {
  const auto modified = win::FileModificationTime(kInstallerFile);
  if (!win::FileExists(kInstallerFile) || !modified) {
    ShowSteadyStatus({ProgramFolder, ProgramFolder});
    return;
  }
  // The same in both languages.
  const vcl::TDateTime fileDate = vcl::TimePointToDateTime(*modified);
  const std::string status = ProgramFolder + kInstallerFile + " downloaded on " + vcl::DateToStr(fileDate);
  ShowSteadyStatus({status, status});
  if (vcl::Date() - kStaleInstallerDays > fileDate) win::DeleteFileA(kInstallerFile);
}

void TGetUpdateFile::BitBtn1Click(vcl::TObject*) {
  ChineseMode = !ChineseMode;
  UseLanguage(ChineseMode);
  // The caption the window takes back when a connection closes is the
  // start-up one, in the new language.
  SavedCaption = DatedCaption();
  // The status and the file's place follow the language.
  ShowStatusAgain();
  ShowNote();
  Repaint();
}

// The installer is held open from its check to its start: what starts is the
// file that was checked, by its full name, whatever lies beside it.
void TGetUpdateFile::btnInstallClick(vcl::TObject*) {
  if (installerCheck_) return;  // pressed again while it is checked
  installer_ = std::make_unique<win::OpenedProgram>(kInstallerFile);
  if (!installer_->IsOpen()) {
    Outcome.InstallFailed();
    ShowErrorBox(ChineseMode ? "所需档案不存在!" : "Required files not found !");
    vcl::Application->Terminate();
    return;
  }
  // With a key, only an installer that the last verified list vouches for.
  // It is hashed on the hashing thread while the window goes on; the timer
  // takes the verdict.
  if (const auto key = TrustedKey()) {
    installerCheck_ = std::make_unique<TLocalInstallerCheck>(*key, ProductCode, *installer_);
    ShowSteadyStatus(NamedStatus(kInstallerFile, kCheckingLocalCopy));
    InstallerTimer->SetEnabled(true);
    return;
  }
  StartInstaller();
}

void TGetUpdateFile::InstallerTimerTimer(vcl::TObject*) {
  if (!installerCheck_->Done()) return;
  InstallerTimer->SetEnabled(false);
  const auto why = installerCheck_->Verdict();
  installerCheck_.reset();
  if (why) {
    Outcome.InstallFailed();
    ShowErrorBox(std::string(InLanguage(kInstallerNotVerified)) + "\n" + *why);
    vcl::Application->Terminate();
    return;
  }
  StartInstaller();
}

void TGetUpdateFile::StartInstaller() {
  const win::UINT started = win::StartProgram(*installer_);
  // A start that failed is said, not passed over.
  if (started <= 31) {
    Outcome.InstallFailed();
    ShowErrorBox((ChineseMode ? "无法启动安装程序 " : "Cannot start ") + std::string(kInstallerFile) + " (" +
                     (ChineseMode ? "错误 " : "error ") + std::to_string(started) + ")");
  }
  vcl::Application->Terminate();
}

void TGetUpdateFile::btnExitClick(vcl::TObject*) {
  if (RunActive) {
    Outcome.Stopped("Exit was pressed");
    RunActive = false;
  }
  FtpClient1->Logout();
  InfoMemo->Lines().Clear();
  if (FileQueue) FileQueue->Clear();
  Close();
}

void TGetUpdateFile::FormClose(vcl::TObject*, vcl::TCloseAction&) { vcl::Application->Terminate(); }

void TGetUpdateFile::FormDestroy(vcl::TObject*) { FileQueue.reset(); }
