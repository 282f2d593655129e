// What the real window shows, measured in its pixels on a private X display:
// captions inside their boxes in both languages, message boxes wide enough
// for their captions and with their icons, the status drawn before a pause,
// and the names a task bar shows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/app/ProgramWindow.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
using WindowLook = apptest::ProgramWindowTest;
using kvn7test::Rect;
using kvn7test::Rgb;
using kvn7test::Screenshot;
using Clock = std::chrono::steady_clock;

const std::string kChineseCaption = "【超级】Kelvanor(下载 / 安装) 系统";
const std::string kEnglishCaption = "Super Kelvanor Download / Installation System";
const std::string kSuffix = "  (Updated on 2016/06/13)";

// The window's controls at their places (client area 544 x 361).
struct Control {
  const char* name;
  Rect box;
  bool hasText;  // draws text or a picture inside its box
};
const Control kControls[] = {
    {"ProgramIcon", {16, 12, 33, 33}, true},     {"Label3", {72, 18, 273, 16}, true},
    {"BitBtn1", {480, 16, 50, 22}, true},        {"Label2", {16, 56, 285, 13}, true},
    {"Label4", {16, 80, 73, 13}, true},          {"Label5", {176, 80, 121, 13}, true},
    {"Label6", {336, 80, 71, 13}, true},         {"InfoMemo", {16, 104, 140, 137}, false},
    {"Memo1", {176, 104, 140, 137}, false},      {"FileListBox1", {336, 104, 193, 137}, false},
    {"Label1", {16, 260, 73, 13}, true},         {"StatusBar1", {96, 256, 433, 19}, true},
    {"FTP_Mode", {16, 290, 113, 17}, true},      {"btnFileDownload", {16, 320, 90, 25}, true},
    {"btnInstall", {320, 320, 90, 25}, true},    {"btnExit", {436, 320, 90, 25}, true},
};
constexpr int kHalo = 4;  // the ring around a box that must stay empty
constexpr Rect kStatusBar{96, 256, 433, 19};

// Nothing of a control may show in the ring around its box, except where
// another control is: what shows there has run past the box.
void ExpectEverythingInsideItsBox(const Screenshot& shot, const std::string& language) {
  const Rgb background = shot.At(2, 2);
  for (const Control& control : kControls) {
    const Rect ring{control.box.left - kHalo, control.box.top - kHalo, control.box.width + 2 * kHalo,
                    control.box.height + 2 * kHalo};
    auto outside = [&](int x, int y) {
      if (control.box.Contains(x, y)) return false;
      for (const Control& other : kControls)
        if (other.box.Contains(x, y)) return false;
      return true;
    };
    int strays = 0;
    std::string where;
    for (int y = std::max(ring.top, 0); y < std::min(ring.Bottom(), shot.Height()); ++y)
      for (int x = std::max(ring.left, 0); x < std::min(ring.Right(), shot.Width()); ++x)
        if (outside(x, y) && !(shot.At(x, y) == background) && ++strays <= 5)
          where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    EXPECT_EQ(strays, 0) << control.name << " (" << language << ") runs past its box at" << where;
    if (control.hasText) {
      const Rect inner{control.box.left + 2, control.box.top + 2, control.box.width - 4, control.box.height - 4};
      EXPECT_GT(shot.Count(inner, [&](Rgb p) { return !(p == background); }), 10)
          << control.name << " (" << language << ") shows nothing";
    }
  }
}

bool Dark(Rgb p) { return p.r < 100 && p.g < 100 && p.b < 100; }
bool White(Rgb p) { return p.r > 230 && p.g > 230 && p.b > 230; }
bool WarningYellow(Rgb p) { return p.r > 200 && p.g > 150 && p.g < 220 && p.b < 60; }
bool Band(Rgb p) { return p.r >= 150 && p.r <= 170 && p.g >= 190 && p.g <= 210 && p.b >= 230 && p.b <= 250; }
bool QuestionBlue(Rgb p) { return p.r < 60 && p.g > 60 && p.g < 120 && p.b > 170; }
bool ErrorRed(Rgb p) { return p.r > 170 && p.g < 60 && p.b < 60; }

// A message box draws its caption in its own title strip when no window
// manager does (as here): the caption's ink must end well before the box's
// right edge, or the caption was cut. The icon sits at the top left.
void ExpectCaptionWholeAndIcon(const Screenshot& shot, bool (*iconColour)(Rgb), const std::string& what) {
  const Rect strip{1, 1, shot.Width() - 2, 20};
  const auto caption = shot.Bounds(strip, White);
  ASSERT_TRUE(caption) << what << ": no caption in the title strip";
  EXPECT_LE(caption->Right(), shot.Width() - 8) << what << ": the caption reaches the edge";
  EXPECT_GE(caption->left, 2) << what;
  const Rect iconArea{0, 22, 64, 64};
  EXPECT_GT(shot.Count(iconArea, iconColour), 150) << what << ": no icon";
}

// A window whose name is `name`, by its UTF-8 name: the search's patterns
// see only the Latin-1 form of the name.
std::optional<std::string> WaitForWindowNamed(const kvn7test::XvfbDisplay& display, const std::string& name,
                                              std::chrono::milliseconds limit) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    const std::string windows = display.XDoTool({"search", "--name", "."}).value_or("");
    for (size_t at = 0, end; at < windows.size(); at = end + 1) {
      end = std::min(windows.find('\n', at), windows.size());
      const std::string id = windows.substr(at, end - at);
      if (display.XDoTool({"getwindowname", id}).value_or("") == name) return id;
    }
  }
  return std::nullopt;
}

TEST_F(WindowLook, EveryCaptionStaysInsideItsBoxInBothLanguages) {
  StartProgram({});
  ASSERT_EQ(display.WaitForWindowName(window, kChineseCaption + kSuffix, 10s), kChineseCaption + kSuffix);
  std::this_thread::sleep_for(300ms);  // the first drawing
  const auto chinese = Shoot();
  ASSERT_TRUE(chinese);
  chinese->Keep("window-chinese");
  ExpectEverythingInsideItsBox(*chinese, "Chinese");

  Click(505, 27);  // BitBtn1
  ASSERT_EQ(display.WaitForWindowName(window, kEnglishCaption, 10s), kEnglishCaption);
  std::optional<Screenshot> english;
  const Rect label1{16, 260, 73, 13};
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    english = Shoot();
    if (english && english->Crop(label1) != chinese->Crop(label1)) break;
  }
  ASSERT_TRUE(english);
  english->Keep("window-english");
  ExpectEverythingInsideItsBox(*english, "English");
  Click(481, 332);  // btnExit
  EXPECT_EQ(program.Wait(20s), 0) << program.Output();
}

// A refused connection: "Please wait....." is on screen during the second's
// pause before the login, and the error box that follows shows its caption
// whole, its warning icon and the error table's text.
TEST_F(WindowLook, PleaseWaitShowsDuringThePauseAndTheErrorBoxFollows) {
  const int closedPort = kvn7test::FreeLoopbackPort();
  StartProgram({"X", "E"}, {{"KVN7_SERVER", "127.0.0.1:" + std::to_string(closedPort)}});
  std::this_thread::sleep_for(300ms);
  const auto before = Shoot();
  ASSERT_TRUE(before);

  Click(61, 332);  // btnFileDownload
  const auto clicked = Clock::now();
  // The first shot whose status bar changed, and whether the error box was
  // there already.
  Clock::time_point changed{};
  std::optional<std::string> box;
  while (Clock::now() - clicked < 20s && !box) {
    const auto shot = Shoot();
    ASSERT_TRUE(shot);
    if (changed == Clock::time_point{} && shot->Crop(kStatusBar) != before->Crop(kStatusBar)) {
      changed = Clock::now();
      shot->Keep("please-wait");
    }
    if (auto found = display.XDoTool({"search", "--name", "^FTP Error"}); found && !found->empty())
      box = found->substr(0, found->find('\n'));
  }
  ASSERT_TRUE(box) << program.Output();
  const auto boxSeen = Clock::now();
  ASSERT_NE(changed, Clock::time_point{}) << "the status bar never changed";
  // The pause lies between the status drawn and the error box.
  EXPECT_GE(boxSeen - changed, 600ms) << "the status was drawn only after the pause";

  EXPECT_EQ(display.XDoTool({"getwindowname", *box}).value_or(""), "FTP Error: 10061");
  std::this_thread::sleep_for(300ms);
  const auto shot = Shoot(*box);
  ASSERT_TRUE(shot);
  shot->Keep("error-box");
  if (const auto screen = Shoot("root")) screen->Keep("error-box-screen");
  ExpectCaptionWholeAndIcon(*shot, WarningYellow, "error box");
  // The table's text stands beside the icon: dark ink right of it.
  const auto text = shot->Bounds(Rect{60, 30, shot->Width() - 62, 30}, Dark);
  ASSERT_TRUE(text) << "no text";
  EXPECT_GT(text->width, 150) << "the text is short: not the table's text";
  EXPECT_LE(text->Right(), shot->Width() - 8);
  program.Kill();
}

TEST_F(WindowLook, WindowsCarryTheProgramsClassIconNameAndIcon) {
  StartProgram({"X", "E"});
  const std::string props =
      display.Tool("xprop", {"-id", window, "WM_CLASS", "WM_ICON_NAME", "_NET_WM_ICON_NAME", "_NET_WM_ICON"})
          .value_or("");
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"KVN7 Setup\", \"KVN7 Setup\""), std::string::npos) << props;
  EXPECT_NE(props.find("WM_ICON_NAME(STRING) = \"KVN7 Setup\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_ICON_NAME(UTF8_STRING) = \"KVN7 Setup\""), std::string::npos) << props;
  EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos) << props;
  program.Kill();
}

// An error box of the program (here: Install with no installer there) has
// the error icon, the hints of a dialog of fixed size, and belongs to the
// program's window.
TEST_F(WindowLook, AnErrorBoxHasItsIconAndIsAFixedDialogOfTheWindow) {
  StartProgram({"X", "E"});
  Click(365, 332);  // btnInstall
  const auto box = display.WaitForWindow("^KVN7 Setup$", 20s);
  ASSERT_TRUE(box) << program.Output();
  std::this_thread::sleep_for(300ms);
  const auto shot = Shoot(*box);
  ASSERT_TRUE(shot);
  shot->Keep("install-error-box");
  ExpectCaptionWholeAndIcon(*shot, ErrorRed, "error box");
  const std::string props =
      display.Tool("xprop", {"-id", *box, "WM_NORMAL_HINTS", "WM_TRANSIENT_FOR", "_MOTIF_WM_HINTS"}).value_or("");
  const std::string size = std::to_string(shot->Width()) + " by " + std::to_string(shot->Height());
  EXPECT_NE(props.find("program specified minimum size: " + size), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: " + size), std::string::npos) << props;
  EXPECT_NE(props.find("WM_TRANSIENT_FOR(WINDOW): window id # 0x"), std::string::npos) << props;
  // Moving and closing only: no minimize, no maximize.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0"), std::string::npos) << props;
  program.Kill();
}

// Under a window manager (openbox with the settings it is packaged with)
// the manager frames the dialogs: its title bar shows their captions, and it
// offers the actions their hints allow.
class FramedWindowLook : public apptest::ProgramWindowTest {
protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    if (!IsSkipped() && !HasFatalFailure()) StartWindowManager();
  }

  // The screen's rectangle of the title bar that the manager's frame puts
  // above `target`; nothing until the manager has framed it.
  std::optional<Rect> TitleBar(const std::string& target) const {
    int left = 0, right = 0, top = 0, bottom = 0;
    for (auto deadline = Clock::now() + 5s;; std::this_thread::sleep_for(100ms)) {
      const std::string extents = display.Tool("xprop", {"-id", target, "_NET_FRAME_EXTENTS"}).value_or("");
      const size_t at = extents.find(" = ");
      if (at != std::string::npos &&
          std::sscanf(extents.c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom) == 4)
        break;
      if (Clock::now() > deadline) return std::nullopt;
    }
    // Where the window is on the screen (xwininfo counts the frame in).
    const std::string info = display.Tool("xwininfo", {"-id", target}).value_or("");
    auto number = [&](const std::string& label) {
      const size_t at = info.find(label);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
    };
    const int x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:"), width = number("Width:");
    if (x < 0 || y < 0 || width <= 0) return std::nullopt;
    return Rect{x - left, y - top, width + left + right, top};
  }

  // The ink of `title` in `target`'s title bar: the bar's pixels that
  // change when the window is named `title` and then " " (its name is put
  // back after). Nothing when the bar does not show them.
  std::optional<Rect> TitleInk(const std::string& target, const std::string& title,
                               const std::string& shotName) const {
    const auto bar = TitleBar(target);
    const auto name = display.XDoTool({"getwindowname", target});
    if (!bar || !name) return std::nullopt;
    // The screen once the bar has changed from `previous` and drawn.
    auto changed = [&](const std::optional<Screenshot>& previous) -> std::optional<Screenshot> {
      for (auto deadline = Clock::now() + 5s; previous && Clock::now() < deadline; std::this_thread::sleep_for(100ms))
        if (const auto shot = Shoot("root"); shot && shot->Crop(*bar) != previous->Crop(*bar)) {
          std::this_thread::sleep_for(200ms);
          return Shoot("root");
        }
      return std::nullopt;
    };
    std::optional<Screenshot> titled = Shoot("root");
    if (title != *name && display.XDoTool({"set_window", "--name", title, target})) titled = changed(titled);
    const auto blank =
        titled && display.XDoTool({"set_window", "--name", " ", target}) ? changed(titled) : std::nullopt;
    const bool restored = display.XDoTool({"set_window", "--name", *name, target}).has_value();
    if (!titled || !blank || !restored) return std::nullopt;
    titled->Keep(shotName);
    auto far = [](std::uint8_t a, std::uint8_t b) { return a > b ? a - b : b - a; };
    std::optional<Rect> ink;
    for (int y = bar->top; y < bar->Bottom(); ++y)
      for (int x = bar->left; x < bar->Right(); ++x) {
        const Rgb a = titled->At(x, y), b = blank->At(x, y);
        if (far(a.r, b.r) + far(a.g, b.g) + far(a.b, b.b) < 48) continue;
        const int left = ink ? std::min(ink->left, x) : x, top = ink ? std::min(ink->top, y) : y;
        const int right = ink ? std::max(ink->Right(), x + 1) : x + 1;
        const int bottom = ink ? std::max(ink->Bottom(), y + 1) : y + 1;
        ink = Rect{left, top, right - left, bottom - top};
      }
    return ink;
  }

  // The manager gives `target` the focus (its bar takes the focused look).
  void ExpectActive(const std::string& target, const std::string& what) const {
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(100ms))
      if (display.XDoTool({"getactivewindow"}).value_or("") == target) return;
    ADD_FAILURE() << what << " never had the focus";
  }
};

// The narrow error box of Install (no installer there) under the manager:
// it moves and closes but neither grows nor maximizes, its caption is whole
// in the title bar (as wide as the same caption in the wide main window's
// bar: the manager shortens a caption that does not fit), and it has its
// icon.
TEST_F(FramedWindowLook, AnErrorBoxIsAFixedDialogWithItsWholeTitleAndIcon) {
  StartProgram({"X", "E"});
  // The caption's ink where it has room: in the main window's bar, both
  // bars in the look of the focused window.
  ExpectActive(window, "the main window");
  const auto name = display.XDoTool({"getwindowname", window});
  ASSERT_TRUE(name);
  const auto whole = TitleInk(window, "KVN7 Setup", "framed-main-window-screen");
  ASSERT_TRUE(whole) << "the main window's title bar shows no caption";
  ASSERT_EQ(display.XDoTool({"getwindowname", window}), name) << "the main window kept the caption";

  Click(365, 332);  // btnInstall
  const auto box = display.WaitForWindow("^KVN7 Setup$", 20s);
  ASSERT_TRUE(box) << program.Output();
  ExpectActive(*box, "the error box");
  const auto shown = TitleInk(*box, "KVN7 Setup", "framed-error-box-screen");
  ASSERT_TRUE(shown) << "the error box's title bar shows no caption";
  EXPECT_EQ(shown->width, whole->width) << "the caption is cut: " << shown->width << " of " << whole->width
                                        << " pixels shown";
  EXPECT_EQ(shown->height, whole->height);

  // What the manager lets the user do with the box. Minimizing is left out:
  // openbox offers it on every dialog whatever its hints ask (the motif
  // functions, the dialog's type, its modal state).
  const std::string allowed = display.Tool("xprop", {"-id", *box, "_NET_WM_ALLOWED_ACTIONS"}).value_or("");
  const struct {
    const char* action;
    bool offered;
  } kActions[] = {{"MOVE", true},
                  {"CLOSE", true},
                  {"MAXIMIZE_HORZ", false},
                  {"MAXIMIZE_VERT", false},
                  {"RESIZE", false}};
  for (const auto& [action, offered] : kActions) {
    const std::string atom = std::string("_NET_WM_ACTION_") + action;
    const bool listed = (allowed + ",").find(" " + atom + ",") != std::string::npos;
    EXPECT_EQ(listed, offered) << atom << " in " << allowed;
  }

  const auto shot = Shoot(*box);
  ASSERT_TRUE(shot);
  shot->Keep("framed-error-box");
  EXPECT_GT(shot->Count(Rect{0, 0, 64, 64}, ErrorRed), 150) << "no icon";
  // The manager's bar shows the caption: no title strip of the dialog's own.
  EXPECT_EQ(shot->Count(Rect{0, 0, shot->Width(), 22}, [](Rgb p) { return p == Rgb{0, 0, 128}; }), 0);
  program.Kill();
}

// In Chinese the completion question has a Chinese title and buttons and
// its question icon; No leaves the window open.
TEST_F(WindowLook, ChineseCompletionQuestion) {
  ftptest::FtpTestServer server;
  server.WriteFile("KVN7_program/Kelvanor.dat", std::string(5000, 'k'));
  StartProgram({}, {{"KVN7_SERVER", "127.0.0.1:" + std::to_string(server.Port())}});
  Click(61, 332);  // btnFileDownload
  const auto question = WaitForWindowNamed(display, "确认", 60s);
  if (!question)
    if (const auto missing = Shoot()) missing->Keep("question-missing");
  ASSERT_TRUE(question) << program.Output();
  std::this_thread::sleep_for(300ms);
  const auto shot = Shoot(*question);
  ASSERT_TRUE(shot);
  shot->Keep("question-chinese");
  if (const auto screen = Shoot("root")) screen->Keep("question-chinese-screen");
  ExpectCaptionWholeAndIcon(*shot, QuestionBlue, "question");
  // 是, 否, 取消 (80 x 25, 8 apart) centred 16 above the bottom: each shows
  // its caption in its middle (inside the focus frame, left of the default
  // button's mark).
  const int first = (shot->Width() - (3 * 80 + 2 * 8)) / 2;
  const int top = shot->Height() - 16 - 25;
  for (int i = 0; i < 3; ++i)
    EXPECT_GT(shot->Count(Rect{first + i * 88 + 8, top + 6, 48, 13}, Dark), 15) << "button " << i << " has no caption";
  ClickIn(*question, first + 88 + 40, shot->Height() - 16 - 12);  // 否
  EXPECT_EQ(display.WaitForWindowName(*question, "", 10s), "") << "the question stayed open";
  // A program that No ended would never come to a later click.
  Click(505, 27);  // BitBtn1
  EXPECT_EQ(display.WaitForWindowName(window, kEnglishCaption, 10s), kEnglishCaption) << "No ended the program";
  Click(481, 332);  // btnExit
  EXPECT_EQ(program.Wait(20s), 0) << program.Output();
}

// Mid-transfer (600 of 1000 bytes) the status bar fills a band behind its
// text as far as the file has come, 60 % of its width, and names the file's
// place in the queue at its right end.
TEST_F(WindowLook, ProgressBandMidTransfer) {
  ftptest::FtpServerOptions options;
  options.scripted = true;
  options.scripts = {"a.bin=150;wait:300;open;data:600;wait:8000;data;close;wait:50;reply:226 Transfer complete"};
  ftptest::FtpTestServer server(options);
  server.WriteFile("a.bin", std::string(1000, 'a'));
  server.WriteFile("b.bin", "b");
  server.WriteFile("c.bin", "c");
  StartProgram({"X", "E"}, {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}});
  Click(61, 332);  // btnFileDownload

  const Rect inside{kStatusBar.left + 1, kStatusBar.top + 1, kStatusBar.width - 2, kStatusBar.height - 2};
  std::optional<kvn7test::Screenshot> shot;
  for (auto deadline = Clock::now() + 40s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    shot = Shoot();
    if (shot && shot->Count(inside, Band) > 100) break;
  }
  ASSERT_TRUE(shot && shot->Count(inside, Band) > 100) << "no band appeared\n" << program.Output();
  std::this_thread::sleep_for(300ms);  // the text drawn with it has settled
  shot = Shoot();
  ASSERT_TRUE(shot);
  shot->Keep("progress-band");
  const auto band = shot->Bounds(inside, Band);
  ASSERT_TRUE(band);
  EXPECT_EQ(band->left, inside.left);
  EXPECT_NEAR(band->width, inside.width * 60 / 100, 2);
  EXPECT_EQ(band->height, inside.height);
  // The text over the band, the note beyond it.
  EXPECT_GT(shot->Count(Rect{inside.left, inside.top, band->width, inside.height}, Dark), 30) << "no text on the band";
  EXPECT_GT(shot->Count(Rect{inside.Right() - 70, inside.top, 70, inside.height}, Dark), 20) << "no place in the queue";
  program.Kill();
}

// When a file failed the question is a warning that counts the failures and
// whose default is No: Enter answers No, and the window stays open. In both
// languages, with the buttons in the language of the window.
class WindowWarning : public apptest::ProgramWindowTest {
protected:
  void ExpectWarningAnsweredNoByEnter(const std::vector<std::string>& args, const std::string& caption,
                                      const std::string& shotName) {
    ftptest::FtpServerOptions options;
    options.replies = {"RETR b.bin=550 b.bin: refused by the test server."};
    ftptest::FtpTestServer server(options);
    const std::string product = args.empty() ? "KVN7_program/" : args[0] + "_program/";
    server.WriteFile(product + "a.bin", "a");
    server.WriteFile(product + "b.bin", "b");
    StartProgram(args, {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}});
    Click(61, 332);  // btnFileDownload
    const auto error = display.WaitForWindow("^FTP Error: 550", 60s);
    ASSERT_TRUE(error) << program.Output();
    PressIn(*error, "Return");  // OK
    const auto warning = WaitForWindowNamed(display, caption, 60s);
    ASSERT_TRUE(warning) << program.Output();
    std::this_thread::sleep_for(300ms);
    const auto shot = Shoot(*warning);
    ASSERT_TRUE(shot);
    shot->Keep(shotName);
    if (const auto screen = Shoot("root")) screen->Keep(shotName + "-screen");
    ExpectCaptionWholeAndIcon(*shot, WarningYellow, caption);
    // Two buttons (80 x 25, 8 apart) centred 16 above the bottom, each with
    // its caption in its middle.
    const int first = (shot->Width() - (2 * 80 + 8)) / 2;
    const int top = shot->Height() - 16 - 25;
    for (int i = 0; i < 2; ++i)
      EXPECT_GT(shot->Count(Rect{first + i * 88 + 8, top + 6, 64, 13}, Dark), 15) << "button " << i;
    PressIn(*warning, "Return");
    EXPECT_EQ(display.WaitForWindowName(*warning, "", 10s), "") << "the warning stayed open";
    // The status bar keeps the run's summary, far longer than "Logged out".
    std::this_thread::sleep_for(500ms);
    const auto ended = Shoot();
    ASSERT_TRUE(ended);
    ended->Keep(shotName + "-summary");
    const Rect inside{kStatusBar.left + 1, kStatusBar.top + 1, kStatusBar.width - 2, kStatusBar.height - 2};
    const auto ink = ended->Bounds(inside, Dark);
    ASSERT_TRUE(ink) << "an empty status bar";
    EXPECT_GT(ink->Right(), inside.left + 250) << "the status bar does not hold the summary";
    // Yes would have ended the program, or shown that no installer is
    // there, before a later click on the language button.
    Click(505, 27);  // BitBtn1
    const std::string switched = args.empty() ? kEnglishCaption : kChineseCaption;
    EXPECT_EQ(display.WaitForWindowName(window, switched, 10s), switched) << "Enter answered Yes";
    program.Kill();
  }

  // Without a window manager keys go to the window under the pointer.
  void PressIn(const std::string& target, const std::string& key) {
    ASSERT_TRUE(display.XDoTool({"mousemove", "--window", target, "5", "5"}));
    ASSERT_TRUE(display.XDoTool({"key", key}));
  }
};

TEST_F(WindowWarning, English) {
  ExpectWarningAnsweredNoByEnter({"X", "E"}, "Warning", "warning-english");
}

TEST_F(WindowWarning, Chinese) { ExpectWarningAnsweredNoByEnter({}, "警告", "warning-chinese"); }

}  // namespace
