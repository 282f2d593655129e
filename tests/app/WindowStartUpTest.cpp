// The window program's start-up: language, remote folder, local folder and the installer found
// there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/multilang/MultiLang.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tests/support/app/AppFixture.h"

namespace {

using apptest::AppTest;

// Starts the updater's form through the fixture's Start with a command line and checks what
// start-up leaves behind: the globals ChineseMode, RemoteFolder, LocalFolder, ProgramFolder and
// FileQueue, the form's captions, status text and file list, and the files in the Ravelstone
// folder. Message boxes are not shown but collected in app.record->dialogs, so tests read their
// text and caption from there. Tests that loop over cases delete each form before starting the
// next, and the Install and Exit tests run the application until it terminates.
const std::string kChineseCaption = "【超级】Kelvanor(下载 / 安装) 系统";
const std::string kEnglishCaption = "Super Kelvanor Download / Installation System";
// Only start-up appends this suffix: after a language switch the caption is the bare one, while
// SavedCaption keeps the suffixed form.
const std::string kSuffix = "  (Updated on 2016/06/13)";

// The folder of the running test binary with its trailing slash, read from /proc/self/exe: for
// "/a/b/test" it gives "/a/b/".
std::string ProgramFolderOfThisTest() {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return self.substr(0, self.rfind('/') + 1);
}

TEST_F(AppTest, CommandLineChoosesLanguageAndRemoteFolder) {
  struct Case {
    std::vector<std::string> args;
    bool chinese;
    std::string remote;
  };
  // In these cases the second argument picks the language: "E" and "c" give English, and no second
  // argument keeps Chinese. The remote folder takes the first argument only when a second follows,
  // so a lone "ABC" still gives //KVN7_program, and a third argument changes nothing.
  const Case cases[] = {
      {{}, true, "//KVN7_program"},
      {{"ABC"}, true, "//KVN7_program"},
      {{"ABC", "C"}, true, "//ABC_program"},
      {{"ABC", "c"}, false, "//ABC_program"},
      {{"ABC", "E"}, false, "//ABC_program"},
      {{"ABC", "C", "extra"}, true, "//ABC_program"},
  };
  for (const Case& c : cases) {
    TGetUpdateFile* form = Start(c.args);
    const std::string context = testing::PrintToString(c.args);
    EXPECT_EQ(ChineseMode, c.chinese) << context;
    EXPECT_EQ(RemoteFolder, c.remote) << context;
    // CurrentLanguage reports 1 for Chinese and 0 for English.
    EXPECT_EQ(CurrentLanguage(), c.chinese ? 1 : 0) << context;
    EXPECT_EQ(form->Caption(), (c.chinese ? kChineseCaption : kEnglishCaption) + kSuffix) << context;
    EXPECT_EQ(form->btnExit->Caption(), c.chinese ? "离开" : "Exit") << context;
    delete form;
  }
}

TEST_F(AppTest, StartUpLeavesTheWindowReady) {
  TGetUpdateFile* form = Start({"X", "E"});
  EXPECT_TRUE(form->Showing());
  EXPECT_EQ(form->SavedCaption, kEnglishCaption + kSuffix);
  EXPECT_EQ(ProgramFolder, ProgramFolderOfThisTest());
  // LocalFolder keeps its Windows spelling, while the folder itself is created at Ravelstone() and
  // made the working directory.
  EXPECT_EQ(LocalFolder, "C:\\Ravelstone\\");
  EXPECT_TRUE(std::filesystem::is_directory(Ravelstone()));
  EXPECT_EQ(std::filesystem::current_path(), Ravelstone());
  // With no installer in the local folder, the status bar shows only the program folder.
  EXPECT_EQ(form->StatusBar1->SimpleText(), ProgramFolder);  // no installer
  ASSERT_TRUE(FileQueue);
  EXPECT_EQ(FileQueue->Count(), 0);
  EXPECT_FALSE(form->ListReady || form->QueueFinished || form->AwaitingList);
  EXPECT_EQ(form->ReceivedCount, 0);
  EXPECT_TRUE(form->FTP_Mode->Checked());
  EXPECT_FALSE(form->Timer1->Enabled() || form->Timer2->Enabled() || form->Timer3->Enabled());
  EXPECT_EQ(form->Font().Name(), "MS Sans Serif");
  EXPECT_EQ(form->Font().Charset(), 1);
  EXPECT_EQ(vcl::ShortDateFormat(), "yyyy/mm/dd");
}

TEST_F(AppTest, LanguageSwitchDropsTheUpdateDateFromTheCaption) {
  TGetUpdateFile* form = Start();
  ASSERT_EQ(form->Caption(), kChineseCaption + kSuffix);
  form->StatusBar1->SetSimpleText("状态");
  form->BitBtn1->Click();
  EXPECT_FALSE(ChineseMode);
  EXPECT_EQ(form->Caption(), kEnglishCaption);
  EXPECT_EQ(form->Label1->Caption(), "Status:");
  EXPECT_EQ(form->StatusBar1->SimpleText(), "状态");  // kept until next set
  EXPECT_EQ(form->Label6->Caption(), "C:\\Ravelstone");
  form->BitBtn1->Click();
  EXPECT_TRUE(ChineseMode);
  EXPECT_EQ(form->Caption(), kChineseCaption);
  EXPECT_EQ(form->SavedCaption, kChineseCaption + kSuffix);
}

TEST_F(AppTest, StaleInstallerGoesAfterThirtyDaysAndIsNamedEitherWay) {
  using namespace std::chrono;
  struct Case {
    const char* what;
    system_clock::time_point modified;
    bool kept;
  };
  // The cut-off is midnight thirty days back: a file modified at that instant is kept, and one a
  // second older is deleted. Either way the status names the installer with its modification date.
  const Case cases[] = {
      {"exactly 30 days before midnight", apptest::MidnightPlusDays(-30), true},
      {"one second older", apptest::MidnightPlusDays(-30) - seconds(1), false},
      {"yesterday", apptest::MidnightPlusDays(-1) + hours(12), true},
  };
  for (const Case& c : cases) {
    const std::string installer = WriteLocal("SetupKVN7.exe", "MZ");
    ASSERT_TRUE(win::SetFileModificationTime(installer, c.modified));
    TGetUpdateFile* form = Start();
    EXPECT_EQ(std::filesystem::exists(installer), c.kept) << c.what;
    EXPECT_EQ(form->StatusBar1->SimpleText(),
              ProgramFolder + "SetupKVN7.exe downloaded on " + apptest::ShortDate(c.modified))
        << c.what;
    delete form;
    std::filesystem::remove(installer);
  }
}

TEST_F(AppTest, FileListShowsOnlyExecutablesOfTheLocalFolder) {
  WriteLocal("Setup.EXE", "x");
  WriteLocal("tool.exe", "x");
  WriteLocal("readme.txt", "x");
  WriteLocal("tool.exe.part", "x");
  // A directory ending in .exe and a file ending in .exe.part must both stay out of the list,
  // while the match on .exe ignores case, as Setup.EXE shows.
  std::filesystem::create_directories(Ravelstone() + "/folder.exe");
  TGetUpdateFile* form = Start();
  EXPECT_EQ(form->FileListBox1->Directory(), "C:\\Ravelstone");
  EXPECT_EQ(form->FileListBox1->Items().Items(), (std::vector<std::string>{"Setup.EXE", "tool.exe"}));
}

TEST_F(AppTest, LocalFolderFallsBackToTheProgramFolder) {
  // A plain file named Ravelstone keeps the folder from being created, so the program falls back
  // to its own folder.
  root.Write("Ravelstone", "a file where the folder should be");
  TGetUpdateFile* form = Start();
  EXPECT_EQ(LocalFolder, ProgramFolderOfThisTest());
  EXPECT_EQ(std::filesystem::current_path().string() + "/", ProgramFolderOfThisTest());
  EXPECT_EQ(form->FileListBox1->Directory(), ProgramFolderOfThisTest());
  EXPECT_TRUE(app.record->dialogs.empty());  // silently
}

TEST_F(AppTest, InstallStartsTheInstallerAndEndsTheProgram) {
  // The installer is a shell script that writes its own path to installer-ran in the local folder;
  // that marker appearing shows it was started.
  WriteLocal("SetupKVN7.exe", "#!/bin/sh\necho \"$0\" > installer-ran\n", /*executable=*/true);
  TGetUpdateFile* form = Start();
  form->btnInstall->Click();
  EXPECT_TRUE(RunUntilTerminated());
  const std::string marker = Ravelstone() + "/installer-ran";
  EXPECT_TRUE(vcltest::PumpUntil([&] { return std::filesystem::exists(marker); }, 10000));
  EXPECT_TRUE(app.record->dialogs.empty());
}

TEST_F(AppTest, InstallWithoutInstallerSaysSoAndEndsTheProgram) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {{{}, "所需档案不存在!"}, {{"X", "E"}, "Required files not found !"}};
  for (const Case& c : cases) {
    // Each case ends the program, so the application is initialized again and the recorded dialogs
    // cleared before the next Start.
    vcl::Application->Initialize();
    app.record->dialogs.clear();
    TGetUpdateFile* form = Start(c.args);
    form->btnInstall->Click();
    ASSERT_EQ(app.record->dialogs.size(), 1u);
    EXPECT_EQ(app.record->dialogs[0].Text, c.message);
    EXPECT_EQ(app.record->dialogs[0].Caption, "KVN7 Setup");
    EXPECT_TRUE(RunUntilTerminated());
    delete form;
  }
}

TEST_F(AppTest, AnInstallerThatCannotStartIsReported) {
  WriteLocal("SetupKVN7.exe", "neither a script nor a program");
  TGetUpdateFile* form = Start({"X", "E"});
  form->btnInstall->Click();
  ASSERT_EQ(app.record->dialogs.size(), 1u);
  // rfind from position 0 checks only that the text starts with this prefix; the error number
  // after it is not compared.
  EXPECT_EQ(app.record->dialogs[0].Text.rfind("Cannot start SetupKVN7.exe (error ", 0), 0u)
      << app.record->dialogs[0].Text;
  EXPECT_TRUE(RunUntilTerminated());
}

TEST_F(AppTest, ExitClearsAndClosesTheWindow) {
  TGetUpdateFile* form = Start();
  form->InfoMemo->Lines().Add("Setup.exe");
  FileQueue->Add("Setup.exe");
  form->btnExit->Click();
  EXPECT_EQ(form->InfoMemo->Lines().Count(), 0);
  EXPECT_EQ(FileQueue->Count(), 0);
  EXPECT_FALSE(form->Showing());
  EXPECT_TRUE(RunUntilTerminated());
  // Exit alone only empties the queue; FileQueue becomes null once the window is destroyed.
  vcl::Application->Finalize();  // destroys the window: FormDestroy frees the queue
  EXPECT_FALSE(FileQueue);
}

}  // namespace
