// What a run came to, for the result line and for the window: codes kept,
// reasons added, the failed files named up to three.

#include "app/RunOutcome.h"

#include <gtest/gtest.h>

namespace {

// Each reason carries an English text and a Chinese text; the window summary picks the second when
// asked for Chinese, as the checks below show.
const TFailureReason kRefused{"the server refused it", "服务器拒绝提供此档案"};

TEST(RunOutcome, FailuresKeepTheirCodesAndAddTheirReasons) {
  TRunOutcome outcome;
  outcome.RunStarted();
  outcome.Listed(4);
  outcome.Received();
  outcome.Received();
  // A failure with a reason shows it after its code in the result line; odd.bin, given none, shows
  // its code alone, and in the window it reads "(FTP Error: 553)" instead of "reason (code)".
  outcome.Failed("KelvanorData.exe", 550, kRefused);
  outcome.Failed("odd.bin", 553);
  EXPECT_EQ(outcome.Summary(),
            "received 2 of 4 files; failed: KelvanorData.exe (FTP Error: 550, the server refused it), odd.bin (FTP "
            "Error: 553)");
  EXPECT_EQ(outcome.WindowSummary(false),
            "2 of 4 files downloaded; KelvanorData.exe failed: the server refused it (550); odd.bin failed: (FTP "
            "Error: 553)");
  EXPECT_EQ(outcome.WindowSummary(true),
            "已下载 2 个档案 (共 4 个); KelvanorData.exe 失败: 服务器拒绝提供此档案 (550); odd.bin 失败: (FTP Error: 553)");
  EXPECT_EQ(outcome.FailedNames(false), "KelvanorData.exe, odd.bin");
  // The Chinese list joins names with "、" where the English one uses ", ".
  EXPECT_EQ(outcome.FailedNames(true), "KelvanorData.exe、odd.bin");
}

TEST(RunOutcome, AfterThreeNamesTheRestAreCounted) {
  TRunOutcome outcome;
  outcome.RunStarted();
  outcome.Listed(5);
  // Five failures against a limit of three names, so two are left to be counted.
  for (const char* name : {"a", "b", "c", "d", "e"}) outcome.Failed(name, 550, kRefused);
  EXPECT_EQ(outcome.FailedNames(false), "a, b, c and 2 more");
  // The Chinese form says only "等" and gives no count.
  EXPECT_EQ(outcome.FailedNames(true), "a、b、c 等");
  const std::string summary = outcome.WindowSummary(false);
  // The window summary also stops after the third file and ends by counting the two left.
  EXPECT_EQ(summary.substr(summary.find("; c failed")),
            "; c failed: the server refused it (550); and 2 more failed");
}

TEST(RunOutcome, AStopKeepsWhyAndAddsTheReasonOnce) {
  TRunOutcome outcome;
  outcome.RunStarted();
  outcome.Listed(2);
  outcome.Received();
  outcome.Stopped("FTP Error: 10054", TFailureReason{"the connection was lost", "连接中断"});
  // A second stop changes nothing: the result line and the window keep the first cause and its
  // reason.
  outcome.Stopped("Transfer timed out");  // the first reason stays
  EXPECT_EQ(outcome.Summary(), "received 1 of 2 files; stopped: FTP Error: 10054 (the connection was lost)");
  EXPECT_EQ(outcome.WindowSummary(true), "已下载 1 个档案 (共 2 个); 已停止: 连接中断");
  TRunOutcome lost;
  lost.RunStarted();
  lost.Listed(2);
  lost.Stopped("the connection was lost", TFailureReason{"the connection was lost", "连接中断"});
  // When the cause already reads as its reason, the reason is not added again in brackets.
  EXPECT_EQ(lost.Summary(), "received 0 of 2 files; stopped: the connection was lost");
}

// A run that stopped before the file list arrived says so; one whose list
// came empty counts it.
TEST(RunOutcome, AStopBeforeTheFileListSaysNoListArrived) {
  const TFailureReason refused{"the server at h:21 does not accept connections", "服务器 h:21 不接受连接"};
  TRunOutcome outcome;
  outcome.RunStarted();
  // Stopped before Listed, so the result line and the window say that no list arrived, and the
  // exit status is 1.
  outcome.Stopped("FTP Error: 10061", refused);
  EXPECT_EQ(outcome.Summary(),
            "received no file list; stopped: FTP Error: 10061 (the server at h:21 does not accept connections)");
  EXPECT_EQ(outcome.WindowSummary(false),
            "No file list received; stopped: the server at h:21 does not accept connections");
  EXPECT_EQ(outcome.WindowSummary(true), "未收到档案清单; 已停止: 服务器 h:21 不接受连接");
  EXPECT_EQ(outcome.ExitStatus(), 1);

  // The next run starts without the last one's list.
  outcome.RunStarted();
  // A list that came empty is still a list, so the line counts "0 of 0" in its place.
  outcome.Listed(0);
  outcome.Stopped("the server offered no files");
  EXPECT_EQ(outcome.Summary(), "received 0 of 0 files; stopped: the server offered no files");
  outcome.RunStarted();
  outcome.Stopped("FTP Error: 10061", refused);
  // rfind from 0 checks only the prefix: RunStarted has dropped the earlier list, so the window
  // again reports that no list arrived.
  EXPECT_EQ(outcome.WindowSummary(false).rfind("No file list received; ", 0), 0u);
}

}  // namespace
