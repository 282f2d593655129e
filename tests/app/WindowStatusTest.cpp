// What the status bar of the real window says at the moments that matter,
// at the form's width, in both languages: the progress of a file with a
// long name (its percentage, speed and time left), a stall, the texts after
// a language switch, a refused connection, the band during a retry's
// pause; and a minimized dialog under a window manager. The bar and the
// boxes are compared pixel for pixel with the same texts drawn by the
// test with the program's own widgets.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/app/ProgramWindow.h"
#include "tests/support/app/StatusBarImage.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
using apptest::DrawStatusBar;
using apptest::StatusBarLook;
using kvn7test::Rect;
using kvn7test::Rgb;
using kvn7test::Screenshot;
using Clock = std::chrono::steady_clock;

const std::string kChineseCaption = "【超级】Kelvanor(下载 / 安装) 系统";
const std::string kEnglishCaption = "Super Kelvanor Download / Installation System";
// A closed connection gives the window back its start-up caption, with the update date.
const std::string kSuffix = "  (Updated on 2016/06/13)";
constexpr int kLanguageX = 505, kLanguageY = 27;  // BitBtn1
constexpr int kDownloadX = 61, kDownloadY = 332;  // btnFileDownload

bool Band(Rgb p) { return p.r >= 150 && p.r <= 170 && p.g >= 190 && p.g <= 210 && p.b >= 230 && p.b <= 250; }

class WindowStatus : public apptest::ProgramWindowTest {
protected:
  // The program's window once `shows` holds for it, shot every 100 ms
  // until `limit`; nothing then.
  std::optional<Screenshot> WaitForShot(const std::function<bool(const Screenshot&)>& shows,
                                        std::chrono::milliseconds limit) {
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(100ms))
      if (auto shot = Shoot(); shot && shows(*shot)) return shot;
    return std::nullopt;
  }

  // The bars that `looks` stand for, drawn by the test.
  std::vector<Screenshot> Draw(const std::vector<StatusBarLook>& looks) {
    std::vector<Screenshot> drawn;
    for (const StatusBarLook& look : looks) {
      auto bar = DrawStatusBar(display.Name(), look);
      EXPECT_TRUE(bar) << "the test cannot draw on the display";
      if (bar) drawn.push_back(std::move(*bar));
    }
    return drawn;
  }

  // The window once its status bar shows one of `looks`.
  std::optional<Screenshot> WaitForStatus(const std::vector<StatusBarLook>& looks, std::chrono::milliseconds limit,
                                          const std::string& shotName) {
    const std::vector<Screenshot> drawn = Draw(looks);
    auto shot = WaitForShot(
        [&](const Screenshot& window) {
          for (const Screenshot& bar : drawn)
            if (apptest::ShowsStatus(window, bar)) return true;
          return false;
        },
        limit);
    if (shot) shot->Keep(shotName);
    else if (const auto last = Shoot()) last->Keep(shotName + "-missing");
    return shot;
  }

  // Without a window manager keys go to the window under the pointer.
  void PressIn(const std::string& target, const std::string& key) {
    ASSERT_TRUE(display.XDoTool({"mousemove", "--window", target, "5", "5"}));
    ASSERT_TRUE(display.XDoTool({"key", key}));
  }
};

// The pixels of `text` in the bar: some of its columns, with the rows of the
// bar, found at some place right of `from` in the window's bar.
bool BarHasText(const Screenshot& window, const Screenshot& drawn, int from) {
  const Rect& bar = apptest::kStatusBarBox;
  const Rect& mine = apptest::kDrawnBarBox;
  // The drawn text's ink: from the text's start to its last inked column.
  const Rgb background = drawn.At(mine.left + 2, 2);
  const auto ink = drawn.Bounds({mine.left + 1, mine.top + 1, mine.width - 2, mine.height - 2},
                                [&](Rgb p) { return !(p == background); });
  if (!ink) return false;
  const Rect columns{ink->left, mine.top, ink->width, mine.height};
  const std::vector<Rgb> wanted = drawn.Crop(columns);
  for (int x = bar.left + from; x + columns.width <= bar.Right(); ++x)
    if (window.Crop({x, bar.top, columns.width, bar.height}) == wanted) return true;
  return false;
}

// A file with a name of 24 characters comes in blocks of 64 KiB every 1.5 s:
// the bar shows the Parts' text with the percentage at its start, then the
// speed and the time left; the amount received gives way; the note is brief.
class LongName : public WindowStatus, public testing::WithParamInterface<bool> {};

TEST_P(LongName, ShowsPercentageSpeedAndTimeLeft) {
  const bool chinese = GetParam();
  const std::string name = "Kelvanor_Data_Part07.cab";
  ASSERT_EQ(name.size(), 24u);
  constexpr int kBlock = 65536, kBlocks = 8, kSize = 1 << 20;
  std::string steps = "150;open";
  for (int i = 0; i < kBlocks; ++i) steps += ";data:" + std::to_string(kBlock) + ";wait:1500";
  ftptest::FtpServerOptions options;
  options.scripted = true;
  options.scripts = {name + "=" + steps + ";wait:60000"};
  ftptest::FtpTestServer server(options);
  server.WriteFile(name, std::string(kSize, 'k'));
  StartProgram(chinese ? std::vector<std::string>{} : std::vector<std::string>{"X", "E"},
               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}, {"KVN7_RETRIES", "0"}});
  const std::string note = chinese ? "1/1 · 未加密" : "1/1 · not encrypted";
  // The head as the bar shows it after each block (its band too).
  std::vector<StatusBarLook> heads;
  for (int i = 2; i <= kBlocks; ++i) {
    const int done = i * kBlock, percent = static_cast<int>(int64_t{done} * 100 / kSize);
    heads.push_back({name + (chinese ? " 下载中..." : " Downloading...") + std::to_string(done) + " (" +
                         std::to_string(percent) + "%)",
                     percent, note, chinese});
  }
  const std::vector<Screenshot> headBars = Draw(heads);
  // Words of the speed and the time left, and of the amount.
  const std::vector<Screenshot> words =
      Draw({{chinese ? "/秒" : "/s", -1, "", chinese}, {chinese ? "剩余" : "s left", -1, "", chinese},
            {chinese ? " / 1.0 MiB" : " of 1.0 MiB", -1, "", chinese}});
  ASSERT_EQ(headBars.size(), heads.size());
  ASSERT_EQ(words.size(), 3u);
  Click(kDownloadX, kDownloadY);
  const auto shot = WaitForShot(
      [&](const Screenshot& window) {
        // The head's columns, from the bar's left to the head's last ink,
        // then the words after it.
        for (size_t i = 0; i < headBars.size(); ++i) {
          const Rect& bar = apptest::kStatusBarBox;
          const Rect& mine = apptest::kDrawnBarBox;
          const Rgb background = headBars[i].At(mine.Right() - 3, 2);
          const auto ink = headBars[i].Bounds({mine.left + 1, mine.top + 1, mine.width / 2 + 60, mine.height - 2},
                                              [&](Rgb p) { return !(p == background) && !Band(p); });
          if (!ink) continue;
          const int width = ink->Right() - mine.left;
          if (window.Crop({bar.left, bar.top, width, bar.height}) !=
              headBars[i].Crop({mine.left, mine.top, width, mine.height}))
            continue;
          return BarHasText(window, words[0], width) && BarHasText(window, words[1], width);
        }
        return false;
      },
      45s);
  ASSERT_TRUE(shot) << "the bar never showed the percentage, the speed and the time left\n" << program.Output();
  shot->Keep(chinese ? "long-name-chinese" : "long-name-english");
  EXPECT_FALSE(BarHasText(*shot, words[2], 0)) << "the amount received stayed while the rest had no room";
  // Resting on the bar, the pointer brings the whole text up: a tooltip
  // wider than the room the bar has for its text.
  ASSERT_TRUE(display.XDoTool({"mousemove", "--window", window, std::to_string(apptest::kStatusBarBox.left + 100),
                                std::to_string(apptest::kStatusBarBox.top + 9)}));
  std::this_thread::sleep_for(2500ms);
  const auto screen = Shoot("root");
  ASSERT_TRUE(screen);
  screen->Keep(chinese ? "long-name-tooltip-chinese" : "long-name-tooltip-english");
  const auto tip = screen->Bounds({0, 0, screen->Width(), screen->Height()},
                                  [](Rgb p) { return p.r > 250 && p.g > 250 && p.b >= 180 && p.b <= 200; });
  ASSERT_TRUE(tip) << "no tooltip\n" << program.Output();
  EXPECT_GT(tip->width, 360) << "the tooltip is no wider than the bar's room for the text";
  program.Kill();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, LongName, testing::Bool(),
                         [](const auto& info) { return info.param ? "Chinese" : "English"; });

// The server sends 60 % of a file and then nothing: at 12 s the bar says so
// whole, in either language.
class Stall : public WindowStatus, public testing::WithParamInterface<bool> {};

TEST_P(Stall, At12SecondsTheNoticeIsWhole) {
  const bool chinese = GetParam();
  ftptest::FtpServerOptions options;
  options.scripted = true;
  options.scripts = {"stall.bin=150;open;data:60000;wait:60000"};
  ftptest::FtpTestServer server(options);
  server.WriteFile("stall.bin", std::string(100000, 's'));
  StartProgram(chinese ? std::vector<std::string>{} : std::vector<std::string>{"X", "E"},
               {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}, {"KVN7_RETRIES", "0"}});
  Click(kDownloadX, kDownloadY);
  const StatusBarLook stalled =
      chinese ? StatusBarLook{"stall.bin 下载中...60000 (60%) · 59 KiB / 98 KiB · 已 12 秒未收到数据", 60,
                              "1/1 · 未加密", true}
              : StatusBarLook{"stall.bin Downloading...60000 (60%) · 59 KiB of 98 KiB · no data for 12 s", 60,
                              "1/1 · not encrypted", false};
  EXPECT_TRUE(WaitForStatus({stalled}, 60s, chinese ? "stall-chinese" : "stall-english"))
      << "the bar never showed: " << stalled.text << "\n" << program.Output();
  program.Kill();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Stall, testing::Bool(),
                         [](const auto& info) { return info.param ? "Chinese" : "English"; });

// A run started in English is switched to Chinese during its pause; the
// server refuses the connection twice. The box says so in Chinese, over a
// status that says the same (not the pause's countdown); once the box is
// answered the status says the run stopped, the title is Chinese, and a
// switch back redraws both in English.
TEST_F(WindowStatus, ARefusedRunSwitchedToChineseSaysSoInChineseAndSwitchesBack) {
  const std::string server = "127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort());
  StartProgram({"X", "E"}, {{"KVN7_SERVER", server}, {"KVN7_RETRIES", "1"}});
  Click(kDownloadX, kDownloadY);
  Click(kLanguageX, kLanguageY);
  const auto box = display.WaitForWindow("^FTP Error: 10061", 30s);
  ASSERT_TRUE(box) << program.Output();
  std::this_thread::sleep_for(300ms);
  const auto boxShot = Shoot(*box);
  const auto drawnText = apptest::DrawBoxText(display.Name(), "连接被拒绝");
  ASSERT_TRUE(boxShot && drawnText);
  boxShot->Keep("refused-chinese-box");
  EXPECT_TRUE(apptest::BoxShowsText(*boxShot, *drawnText)) << "the box does not say 连接被拒绝";
  EXPECT_TRUE(WaitForStatus({{"连接被拒绝", -1, "", true}}, 5s, "refused-chinese-behind-box"))
      << "the status behind the box is stale";
  PressIn(*box, "Return");
  const StatusBarLook stopped{"已停止: 服务器 " + server + " 不接受连接", -1, "", true};
  EXPECT_TRUE(WaitForStatus({stopped}, 10s, "refused-chinese-stopped")) << program.Output();
  EXPECT_EQ(display.WaitForWindowName(window, kChineseCaption + kSuffix, 10s), kChineseCaption + kSuffix)
      << "the title went back to the old language";
  Click(kLanguageX, kLanguageY);
  const StatusBarLook english{"Stopped: the server at " + server + " does not accept connections", -1, "", false};
  EXPECT_TRUE(WaitForStatus({english}, 10s, "refused-switched-back")) << "the stop stayed in Chinese";
  EXPECT_EQ(display.WaitForWindowName(window, kEnglishCaption, 10s), kEnglishCaption);
  program.Kill();
}

// With no retry, the box of a refused connection opens over a status that
// already says what failed, in the window's language; once it is answered,
// the status says the run stopped.
class RefusedBox : public WindowStatus, public testing::WithParamInterface<bool> {};

TEST_P(RefusedBox, OpensOverAStatusThatSaysWhatFailed) {
  const bool chinese = GetParam();
  const std::string server = "127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort());
  StartProgram(chinese ? std::vector<std::string>{} : std::vector<std::string>{"X", "E"},
               {{"KVN7_SERVER", server}, {"KVN7_RETRIES", "0"}});
  Click(kDownloadX, kDownloadY);
  const auto box = display.WaitForWindow("^FTP Error: 10061", 30s);
  ASSERT_TRUE(box) << program.Output();
  const StatusBarLook behind{chinese ? "连接被拒绝" : "The attempt to connect was forcibly refused", -1, "", chinese};
  const std::string shot = chinese ? "refused-box-chinese" : "refused-box-english";
  EXPECT_TRUE(WaitForStatus({behind}, 2s, shot)) << "the status behind the box does not say what failed";
  PressIn(*box, "Return");
  const StatusBarLook stopped =
      chinese ? StatusBarLook{"已停止: 服务器 " + server + " 不接受连接", -1, "", true}
              : StatusBarLook{"Stopped: the server at " + server + " does not accept connections", -1, "", false};
  EXPECT_TRUE(WaitForStatus({stopped}, 10s, shot + "-stopped")) << program.Output();
  program.Kill();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, RefusedBox, testing::Bool(),
                         [](const auto& info) { return info.param ? "Chinese" : "English"; });

// A language switch while the server is silent after a status of the
// connection redraws the status and its silence in the new language: the
// main server, and a mirror (the first server refuses), each switched one
// way.
struct SilenceCase {
  const char* name;
  bool chineseFirst;
  bool mirror;
  const char* before;  // the status the silence is told after, before the switch
  const char* after;
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class SwitchDuringSilence : public WindowStatus, public testing::WithParamInterface<SilenceCase> {
protected:
  // The status with its silence of 5 to 30 s.
  static std::vector<StatusBarLook> Silent(const std::string& status, bool chinese) {
    std::vector<StatusBarLook> looks;
    for (int seconds = 5; seconds <= 30; ++seconds) {
      const std::string n = std::to_string(seconds);
      looks.push_back({status + " · " + (chinese ? "已 " + n + " 秒未收到数据" : "no data for " + n + " s"), -1, "",
                       chinese});
    }
    return looks;
  }
};

TEST_P(SwitchDuringSilence, RedrawsTheStatusAndItsSilence) {
  const SilenceCase& c = GetParam();
  ftptest::FtpServerOptions options;
  options.stall = {"USER"};
  ftptest::FtpTestServer server(options);
  std::string servers = "127.0.0.1:" + server.PortText();
  if (c.mirror) servers = "127.0.0.1:" + std::to_string(kvn7test::FreeLoopbackPort()) + "," + servers;
  StartProgram(c.chineseFirst ? std::vector<std::string>{} : std::vector<std::string>{"X", "E"},
               {{"KVN7_SERVER", servers}, {"KVN7_RETRIES", "0"}});
  Click(kDownloadX, kDownloadY);
  const std::string shot = std::string("silence-") + c.name;
  ASSERT_TRUE(WaitForStatus(Silent(c.before, c.chineseFirst), 40s, shot)) << program.Output();
  Click(kLanguageX, kLanguageY);
  EXPECT_TRUE(WaitForStatus(Silent(c.after, !c.chineseFirst), 10s, shot + "-switched"))
      << "the status did not follow the switch\n" << program.Output();
  program.Kill();
}

const SilenceCase kSilenceCases[] = {
    {"MainServer", false, false, "Connected to Main Server", "已连接主服务器"},
    {"Mirror", true, true, "已连接镜像服务器 2 (127.0.0.1)", "Connected to mirror 2 (127.0.0.1)"},
};

INSTANTIATE_TEST_SUITE_P(Statuses, SwitchDuringSilence, testing::ValuesIn(kSilenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Chinese run in which one file is refused ends on its summary; the
// warning lists the file in Chinese punctuation; a switch to English redraws
// the summary.
TEST_F(WindowStatus, AFailedRunsSummaryFollowsTheLanguage) {
  ftptest::FtpServerOptions options;
  options.replies = {"RETR b.bin=550 b.bin: refused by the test server."};
  ftptest::FtpTestServer server(options);
  server.WriteFile("KVN7_program/a.bin", "a");
  server.WriteFile("KVN7_program/b.bin", "b");
  StartProgram({}, {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}});
  Click(kDownloadX, kDownloadY);
  const auto error = display.WaitForWindow("^FTP Error: 550", 60s);
  ASSERT_TRUE(error) << program.Output();
  PressIn(*error, "Return");
  std::optional<std::string> warning;
  for (auto deadline = Clock::now() + 30s; !warning && Clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    const std::string windows = display.XDoTool({"search", "--name", "."}).value_or("");
    for (size_t at = 0, end; at < windows.size() && !warning; at = end + 1) {
      end = std::min(windows.find('\n', at), windows.size());
      const std::string id = windows.substr(at, end - at);
      if (display.XDoTool({"getwindowname", id}).value_or("") == "警告") warning = id;
    }
  }
  ASSERT_TRUE(warning) << program.Output();
  std::this_thread::sleep_for(300ms);
  const auto warningShot = Shoot(*warning);
  const auto drawnWarning = apptest::DrawBoxText(display.Name(), "有 1 个档案未能下载（b.bin），仍要安装软件吗？");
  ASSERT_TRUE(warningShot && drawnWarning);
  warningShot->Keep("failed-run-warning");
  EXPECT_TRUE(apptest::BoxShowsText(*warningShot, *drawnWarning)) << "the warning is not as expected";
  PressIn(*warning, "Return");  // No
  const StatusBarLook chinese{"已下载 1 个档案 (共 2 个); b.bin 失败: 服务器拒绝提供此档案 (550)", -1, "", true};
  ASSERT_TRUE(WaitForStatus({chinese}, 10s, "failed-run-chinese")) << program.Output();
  Click(kLanguageX, kLanguageY);
  const StatusBarLook english{"1 of 2 files downloaded; b.bin failed: the server refused it (550)", -1, "", false};
  EXPECT_TRUE(WaitForStatus({english}, 10s, "failed-run-english")) << "the summary stayed in Chinese";
  program.Kill();
}

// A transfer breaks at 25 %: during the pause before the retry the bar
// counts down over the band of the bytes kept.
TEST_F(WindowStatus, TheBandShowsTheBytesKeptDuringARetrysCountdown) {
  ftptest::FtpServerOptions options;
  options.scripted = true;
  options.scripts = {"a.bin=150;open;data:50000;close;wait:300;reply:426 Connection closed, transfer aborted.",
                     "a.bin=wait:60000"};
  ftptest::FtpTestServer server(options);
  server.WriteFile("a.bin", std::string(200000, 'a'));
  StartProgram({"X", "E"}, {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}, {"KVN7_RETRIES", "3"}});
  Click(kDownloadX, kDownloadY);
  std::vector<StatusBarLook> counting;
  for (int left = 1; left <= 4; ++left)
    counting.push_back({"The connection was lost – retrying a.bin (1 of 3) · in " + std::to_string(left) + " s", 25,
                        "1/1 · not encrypted", false});
  EXPECT_TRUE(WaitForStatus(counting, 40s, "retry-countdown")) << program.Output();
  program.Kill();
}

// Under openbox, which offers to minimize every dialog, minimizing an error
// box leaves the program on screen: the box and the window are shown again.
TEST_F(WindowStatus, AMinimizedDialogLeavesTheProgramOnScreen) {
  StartWindowManager();
  if (IsSkipped() || HasFatalFailure()) return;
  StartProgram({"X", "E"});
  Click(365, 332);  // btnInstall: no installer, an error box
  const auto box = display.WaitForWindow("^KVN7 Setup$", 20s);
  ASSERT_TRUE(box) << program.Output();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(display.XDoTool({"windowminimize", *box}));
  const auto viewable = [&](const std::string& target) {
    return display.Tool("xwininfo", {"-id", target}).value_or("").find("Map State: IsViewable") != std::string::npos;
  };
  bool shown = false;
  for (auto deadline = Clock::now() + 10s; !shown && Clock::now() < deadline; std::this_thread::sleep_for(200ms))
    shown = viewable(*box) && viewable(window);
  if (const auto screen = Shoot("root")) screen->Keep("minimized-dialog-screen");
  EXPECT_TRUE(shown) << "the box: " << viewable(*box) << ", the window: " << viewable(window);
  program.Kill();
}

}  // namespace
