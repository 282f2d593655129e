// The real window stays live while the run waits: during the pause before
// the login a language click shows at once, and a transfer that stops
// sending is told in the status bar, counting up.

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/LoopbackListener.h"
#include "tests/support/app/ProgramWindow.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
using WindowLive = apptest::ProgramWindowTest;
using kvn7test::Rect;

constexpr Rect kLabel2{16, 56, 285, 13};
constexpr Rect kStatusBar{96, 256, 433, 19};

// "Download File", then at once the language button: the window switches
// while the run still waits out its pause, before it connects (a blocking
// pause would handle the click only after the connection was opened).
TEST_F(WindowLive, ALanguageClickDuringThePauseBeforeTheLoginShowsBeforeTheConnection) {
  kvn7test::LoopbackListener server;
  ASSERT_NE(server.Port(), 0);
  StartProgram({"X", "E"}, {{"KVN7_SERVER", "127.0.0.1:" + std::to_string(server.Port())}});
  std::this_thread::sleep_for(300ms);  // the first drawing
  const auto before = Shoot();
  ASSERT_TRUE(before);
  Click(61, 332);  // btnFileDownload
  Click(505, 27);  // BitBtn1, the language
  bool switched = false;
  for (int i = 0; i < 40 && !switched; ++i) {
    if (server.Connected(0ms)) break;
    const auto now = Shoot();
    switched = now && now->Crop(kLabel2) != before->Crop(kLabel2);
    if (!switched) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(switched) << "the language switched only after the connection was made\n" << program.Output();
  EXPECT_FALSE(server.Connected(0ms)) << "the pause was cut short";
  // The pause still leads to the login.
  EXPECT_TRUE(server.Connected(10s)) << program.Output();
  program.Kill();
}

// The server sends part of a file and then nothing: after some seconds the
// status bar tells it and counts up, so that it changes every second.
TEST_F(WindowLive, AStalledTransferIsToldInTheStatusBarAndCountedUp) {
  ftptest::FtpServerOptions options;
  options.scripted = true;
  options.scripts = {"a.bin=150;open;data:300000;wait:60000"};
  ftptest::FtpTestServer server(options);
  server.WriteFile("a.bin", std::string(1 << 20, 'a'));
  StartProgram({"X", "E"}, {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}, {"KVN7_RETRIES", "0"}});
  Click(61, 332);  // btnFileDownload
  // The transfer begins within some 12 s (the pauses, the login watcher's
  // 5 s, the queue watcher's 3 s); its last byte comes at once, and the
  // server then holds the file for a minute.
  std::this_thread::sleep_for(25s);
  const auto a = Shoot();
  std::this_thread::sleep_for(1500ms);
  const auto b = Shoot();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Crop(kStatusBar), b->Crop(kStatusBar)) << "the status bar rests during the stall\n" << program.Output();
  b->Keep("stalled-transfer");
  program.Kill();
}

bool Band(kvn7test::Rgb p) {
  return p.r >= 150 && p.r <= 170 && p.g >= 190 && p.g <= 210 && p.b >= 230 && p.b <= 250;
}

// In Chinese, the note at the status bar's right end ("第 1 个, 共 1 个档案")
// is drawn alike whether the status beside it holds Chinese or only a long
// Latin name, which gives way to it; after a language switch it is English.
TEST_F(WindowLive, TheNoteKeepsItsFontBesideALongNameAndFollowsTheLanguage) {
  const std::string name = "Kelvanor-installation-data-with-a-rather-long-name-for-the-status-bar.dat";
  ftptest::FtpServerOptions options;
  options.scripted = true;
  // The status is the bare name for 3 s, then the progress at 60 %.
  options.scripts = {name + "=wait:3000;150;open;data:600;wait:60000"};
  ftptest::FtpTestServer server(options);
  server.WriteFile(name, std::string(1000, 'a'));
  StartProgram({}, {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}});
  Click(61, 332);  // btnFileDownload
  const Rect inside{kStatusBar.left + 1, kStatusBar.top + 1, kStatusBar.width - 2, kStatusBar.height - 2};
  // Well inside the note, whatever its width.
  const Rect note{inside.Right() - 60, inside.top, 60, inside.height};
  const auto ink = [](kvn7test::Rgb p) { return p.r < 100 && p.g < 100 && p.b < 100; };
  std::optional<kvn7test::Screenshot> named, progressing;
  for (auto deadline = std::chrono::steady_clock::now() + 40s;
       std::chrono::steady_clock::now() < deadline && !progressing; std::this_thread::sleep_for(100ms)) {
    auto shot = Shoot();
    // The note is there, and a long text beside it (not "登入" alone).
    if (!shot || shot->Count(note, ink) < 10 || shot->Count(Rect{inside.left + 150, inside.top, 100, inside.height}, ink) < 10)
      continue;
    if (shot->Count(inside, Band) > 100) progressing = std::move(shot);
    else if (!named) named = std::move(shot);
  }
  ASSERT_TRUE(named && progressing) << program.Output();
  named->Keep("note-beside-a-name");
  progressing->Keep("note-beside-progress");
  EXPECT_EQ(named->Crop(note), progressing->Crop(note)) << "the note is drawn in another font";
  Click(505, 27);  // BitBtn1, the language
  std::this_thread::sleep_for(1s);
  const auto english = Shoot();
  ASSERT_TRUE(english);
  english->Keep("note-in-english");
  EXPECT_NE(english->Crop(note), progressing->Crop(note)) << "the note stayed in Chinese";
  // The note tells the connection's security beside the place: "file 1 of 1
  // · not encrypted" is about twice as wide as the place alone (some 45 pixels). It
  // is the ink at the right end up to the first gap wider than a blank.
  int left = inside.Right() - 1, blank = 0;
  for (int x = inside.Right() - 1; x > inside.left && blank < 7; --x) {
    const bool inked = english->Count(Rect{x, inside.top, 1, inside.height}, ink) > 0;
    blank = inked ? 0 : blank + 1;
    if (inked) left = x;
  }
  EXPECT_GT(inside.Right() - left, 80) << "the note does not say whether the connection is encrypted";
  program.Kill();
}

}  // namespace
