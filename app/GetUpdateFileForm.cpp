// The design-time settings of the window, one part per line as in the
// window's layout table; positions are pixels of the client area.

#include "app/ProgramPictures.h"
#include "app/uGetUpdateFile.h"

namespace {

// Makes a part of `form`, named and placed.
template <class T>
T* Place(vcl::TForm* form, const char* name, int left, int top, int width, int height) {
  // The form is passed to the constructor and also made the parent, which is what shows the part
  // inside the window.
  T* control = new T(form);
  control->SetName(name);
  control->SetParent(form);
  control->SetBounds(left, top, width, height);
  return control;
}

// The smaller fonts some parts use: "MS Sans Serif" with the Western set.
void UseFont(vcl::TControl* control, int pixels, vcl::TColor color = vcl::clWindowText,
             int charset = vcl::ANSI_CHARSET) {
  vcl::TFont& font = control->Font();
  font.SetName("MS Sans Serif");
  // A negative height asks for a character height in pixels, the Windows font convention:
  // UseFont(Label2, 12) sets a height of -12.
  font.SetHeight(-pixels);
  font.SetColor(color);
  font.SetCharset(charset);
}

vcl::TTimer* MakeTimer(vcl::TForm* form, const char* name, unsigned interval) {
  auto* timer = new vcl::TTimer(form);
  timer->SetName(name);
  // Every timer starts disabled and fires only once enabled, with its interval in milliseconds:
  // Timer1's 2000 is two seconds.
  timer->SetEnabled(false);
  timer->SetInterval(interval);
  return timer;
}

}  // namespace

// Builds the window in code: the form's own settings first, then each part in its place, then the
// timers, the FTP client with its log, the translation table, and last the form's events.
void TGetUpdateFile::BuildForm() {
  SetName("GetUpdateFile");
  SetCaption("Super Kelvanor Download / Installation System");
  // The parts reach across this 544 by 361 area: BitBtn1 ends at 480 + 50 = 530 and FileListBox1
  // at 336 + 193 = 529.
  SetClientSize(544, 361);
  SetBorderStyle(vcl::bsDialog);
  SetPosition(vcl::poScreenCenter);
  Font().SetName("MS Sans Serif");
  Font().SetSize(8);
  Font().SetCharset(vcl::DEFAULT_CHARSET);
  SetVisible(true);

  ProgramIcon = Place<vcl::TImage>(this, "ProgramIcon", 16, 12, 33, 33);
  ProgramIcon->SetPicture(ProgramIconPicture());

  Label3 = Place<vcl::TLabel>(this, "Label3", 72, 18, 273, 16);
  Label3->SetCaption("Program (Download / Installation) System");
  // Unlike the other labels, Label3 keeps the default character set, in blue at 15 pixels.
  UseFont(Label3, 15, vcl::clBlue, vcl::DEFAULT_CHARSET);

  BitBtn1 = Place<vcl::TBitBtn>(this, "BitBtn1", 480, 16, 50, 22);
  BitBtn1->SetGlyph(LanguageButtonGlyph());
  BitBtn1->SetTabOrder(7);
  // The word the console front end reads as a click on this button; the usage text lists language,
  // download, install, passive and exit.
  BitBtn1->SetConsoleWord("language");
  BitBtn1->OnClick = vcl::TNotifyEvent(this, &TGetUpdateFile::BitBtn1Click);

  Label2 = Place<vcl::TLabel>(this, "Label2", 16, 56, 285, 13);
  Label2->SetCaption("Download required files for program setup (about 15 minutes)");
  UseFont(Label2, 12);

  Label4 = Place<vcl::TLabel>(this, "Label4", 16, 80, 73, 13);
  Label4->SetCaption("Files List");
  UseFont(Label4, 12);

  Label5 = Place<vcl::TLabel>(this, "Label5", 176, 80, 121, 13);
  Label5->SetCaption("Received Files");
  UseFont(Label5, 12);

  Label6 = Place<vcl::TLabel>(this, "Label6", 336, 80, 71, 13);
  // Label6 has no entry in the word table below, so this folder text is the same in both
  // languages.
  Label6->SetCaption("C:\\Ravelstone");
  UseFont(Label6, 12, vcl::clBlue);

  InfoMemo = Place<vcl::TMemo>(this, "InfoMemo", 16, 104, 140, 137);
  InfoMemo->SetWordWrap(false);
  // Tab orders run InfoMemo 0, btnExit 1, Memo1 2, btnInstall 3, FileListBox1 4, btnFileDownload
  // 5, FTP_Mode 6, BitBtn1 7, so Tab does not follow the layout.
  InfoMemo->SetTabOrder(0);

  Memo1 = Place<vcl::TMemo>(this, "Memo1", 176, 104, 140, 137);
  Memo1->SetTabOrder(2);

  FileListBox1 = Place<vcl::TFileListBox>(this, "FileListBox1", 336, 104, 193, 137);
  // Only names ending in .exe are listed.
  FileListBox1->SetMask("*.exe");
  FileListBox1->SetTabOrder(4);

  Label1 = Place<vcl::TLabel>(this, "Label1", 16, 260, 73, 13);
  Label1->SetCaption("Status:");
  UseFont(Label1, 12);

  StatusBar1 = Place<vcl::TStatusBar>(this, "StatusBar1", 96, 256, 433, 19);
  // A simple panel shows one text across the whole bar.
  StatusBar1->SetSimplePanel(true);

  FTP_Mode = Place<vcl::TCheckBox>(this, "FTP_Mode", 16, 290, 113, 17);
  FTP_Mode->SetCaption("Use Passive Mode");
  FTP_Mode->SetChecked(true);
  UseFont(FTP_Mode, 12);
  FTP_Mode->SetTabOrder(6);
  FTP_Mode->SetConsoleWord("passive");

  btnFileDownload = Place<vcl::TBitBtn>(this, "btnFileDownload", 16, 320, 90, 25);
  btnFileDownload->SetCaption("Download File");
  UseFont(btnFileDownload, 11, vcl::clBlue);
  btnFileDownload->SetTabOrder(5);
  btnFileDownload->SetConsoleWord("download");
  btnFileDownload->OnClick = vcl::TNotifyEvent(this, &TGetUpdateFile::btnFileDownloadClick);
  // The first Enter downloads.
  SetActiveControl(btnFileDownload);

  btnInstall = Place<vcl::TButton>(this, "btnInstall", 320, 320, 90, 25);
  btnInstall->SetCaption("Install Program");
  UseFont(btnInstall, 12);
  btnInstall->SetTabOrder(3);
  btnInstall->SetConsoleWord("install");
  btnInstall->OnClick = vcl::TNotifyEvent(this, &TGetUpdateFile::btnInstallClick);

  btnExit = Place<vcl::TButton>(this, "btnExit", 436, 320, 90, 25);
  btnExit->SetCaption("Exit");
  UseFont(btnExit, 12);
  btnExit->SetTabOrder(1);
  btnExit->SetConsoleWord("exit");
  btnExit->OnClick = vcl::TNotifyEvent(this, &TGetUpdateFile::btnExitClick);

  Timer1 = MakeTimer(this, "Timer1", 2000);
  Timer2 = MakeTimer(this, "Timer2", 3000);
  Timer3 = MakeTimer(this, "Timer3", 5000);
  Timer1->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::Timer1Timer);
  Timer2->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::Timer2Timer);
  Timer3->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::Timer3Timer);
  RetryTimer = MakeTimer(this, "RetryTimer", 1000);
  RetryTimer->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::RetryTimerTimer);
  // The three 20 ms timers fire almost at once after being enabled; the others wait one to five
  // seconds, and AttemptTimer thirty.
  UpToDateTimer = MakeTimer(this, "UpToDateTimer", 20);
  UpToDateTimer->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::UpToDateTimerTimer);
  KeptPartTimer = MakeTimer(this, "KeptPartTimer", 20);
  KeptPartTimer->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::KeptPartTimerTimer);
  InstallerTimer = MakeTimer(this, "InstallerTimer", 20);
  InstallerTimer->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::InstallerTimerTimer);
  PauseTimer = MakeTimer(this, "PauseTimer", 1000);
  PauseTimer->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::PauseTimerTimer);
  WatchTimer = MakeTimer(this, "WatchTimer", 1000);
  WatchTimer->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::WatchTimerTimer);
  AttemptTimer = MakeTimer(this, "AttemptTimer", 30000);
  AttemptTimer->OnTimer = vcl::TNotifyEvent(this, &TGetUpdateFile::AttemptTimerTimer);

  FtpClient1 = new TFtpClient(this);
  FtpClient1->SetName("FtpClient1");
  FtpClient1->SetConnectTimeout(0);
  FtpClient1->SetFileType(ftBinary);
  FtpClient1->SetPassiveMode(false);
  FtpClient1->SetTransferTimeout(5000);
  // The port is named by its service, not given as a number.
  FtpClient1->SetWsPort("ftp");
  // The log and trace names carry no folder, so they are opened relative to the current folder.
  FtpClient1->SetLogName("COMM.LOG");
  FtpClient1->SetTraceName("COMM.TRC");
  FtpClient1->OnFtpStatus = TFtpStatusEvent(this, &TGetUpdateFile::FtpClient1FtpStatus);
  FtpClient1->OnFtpError = TFtpErrorEvent(this, &TGetUpdateFile::FtpClient1FtpError);

  FtpLog1 = new TFtpLog(this);
  FtpLog1->SetName("FtpLog1");
  // The log starts disabled before it is handed to the client.
  FtpLog1->SetEnabled(false);
  FtpLog1->SetFtpHistoryName("COMMFTP.HIS");
  FtpClient1->SetFtpLog(FtpLog1);

  MultiLang1 = new TMultiLang(this);
  MultiLang1->SetName("MultiLang1");
  MultiLang1->SetLanguages(2);
  // Each entry is a part's name (or %Form% for the caption) followed by its text in each of the
  // two languages; the English texts match the captions set above.
  MultiLang1->WordTable().Assign({
      "%Form%", "Super Kelvanor Download / Installation System", "【超级】Kelvanor(下载 / 安装) 系统",
      "btnExit", "Exit", "离开",
      "Label1", "Status:", "工作状态:",
      "Label2", "Download required files for program setup (about 15 minutes)", "下载软件安装所需档案 (约需时15分钟)",
      "Label3", "Program (Download / Installation) System", "软件 (下载 / 安装) 系统",
      "Label4", "Files List", "档案列表",
      "Label5", "Received Files", "成功下载之档案",
      "btnInstall", "Install Program", "安装软件",
      "btnFileDownload", "Download File", "下载档案",
      "FTP_Mode", "Use Passive Mode", "使用被动模式",
  });
  // One font entry for each of the two languages, both the same.
  MultiLang1->CharSets().Assign({"MS Sans Serif,1", "MS Sans Serif,1"});

  // The form's events are set last, once every part and handler above exists.
  OnCreate = vcl::TNotifyEvent(this, &TGetUpdateFile::FormCreate);
  OnClose = vcl::TCloseEvent(this, &TGetUpdateFile::FormClose);
  OnDestroy = vcl::TNotifyEvent(this, &TGetUpdateFile::FormDestroy);
}
