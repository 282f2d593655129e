// The keyboard in the real window, on a private X display: Tab takes the
// focus through the controls in the form's tab order, every control that
// takes it shows that it has it, and Enter presses the focused button.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackListener.h"
#include "tests/support/app/ProgramWindow.h"

namespace {

using namespace std::chrono_literals;
using WindowKeyboard = apptest::ProgramWindowTest;
using kvn7test::Rect;
using kvn7test::Screenshot;

struct Focusable {
  const char* name;
  Rect box;
};
// The form's tab order.
const Focusable kTabOrder[] = {
    {"InfoMemo", {16, 104, 140, 137}},      {"btnExit", {436, 320, 90, 25}},
    {"Memo1", {176, 104, 140, 137}},        {"btnInstall", {320, 320, 90, 25}},
    {"FileListBox1", {336, 104, 193, 137}}, {"btnFileDownload", {16, 320, 90, 25}},
    {"FTP_Mode", {16, 290, 113, 17}},       {"BitBtn1", {480, 16, 50, 22}},
};
constexpr int kCount = sizeof kTabOrder / sizeof kTabOrder[0];

// The controls whose pixels differ between two shots.
std::set<std::string> Changed(const Screenshot& before, const Screenshot& after) {
  std::set<std::string> changed;
  for (const Focusable& control : kTabOrder)
    if (before.Crop(control.box) != after.Crop(control.box)) changed.insert(control.name);
  return changed;
}

TEST_F(WindowKeyboard, TabFollowsTheTabOrderWithAVisibleFocusAndEnterPressesTheFocusedButton) {
  StartProgram({"X", "E"});
  // Without a window manager the keys go to the window under the pointer;
  // it rests where no control is.
  ASSERT_TRUE(display.XDoTool({"mousemove", "--window", window, "300", "300"}));
  std::this_thread::sleep_for(300ms);
  auto Press = [&](const char* key) {
    ASSERT_TRUE(display.XDoTool({"key", key}));
    std::this_thread::sleep_for(250ms);  // drawn within 40 ms; the server has shown it
  };

  auto before = Shoot();
  ASSERT_TRUE(before);
  Press("Tab");
  // From the first step on, each Tab moves the ring from one control to the
  // next in the tab order, round the end back to the first.
  int at = -1;
  for (int step = 0; step < kCount + 1; ++step) {
    before = Shoot();
    Press("Tab");
    const auto after = Shoot();
    ASSERT_TRUE(before && after);
    const std::set<std::string> changed = Changed(*before, *after);
    if (at < 0)
      for (int i = 0; i < kCount; ++i)
        if (changed == std::set<std::string>{kTabOrder[i].name, kTabOrder[(i + 1) % kCount].name}) at = i;
    ASSERT_GE(at, 0) << "Tab changed no pair of neighbours in the tab order; changed: " << changed.size();
    const std::set<std::string> expected{kTabOrder[at].name, kTabOrder[(at + 1) % kCount].name};
    EXPECT_EQ(changed, expected) << "step " << step;
    if (step == 1) after->Keep("focus-ring");
    at = (at + 1) % kCount;
  }
  // Round to "Exit", then Enter: the program ends as Exit ends it.
  while (std::string(kTabOrder[at].name) != "btnExit") {
    Press("Tab");
    at = (at + 1) % kCount;
  }
  Press("Return");
  EXPECT_EQ(program.Wait(20s), 0) << "Enter did not press the focused Exit button\n" << program.Output();
}

// "Download File" has the focus when the window appears: the first Enter
// starts the run, which connects to the server.
TEST_F(WindowKeyboard, TheFirstEnterPressesDownloadFile) {
  kvn7test::LoopbackListener server;
  ASSERT_NE(server.Port(), 0);
  StartProgram({"X", "E"}, {{"KVN7_SERVER", "127.0.0.1:" + std::to_string(server.Port())}});
  ASSERT_TRUE(display.XDoTool({"mousemove", "--window", window, "300", "300"}));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(display.XDoTool({"key", "Return"}));
  EXPECT_TRUE(server.Connected(10s)) << "Enter did not start a download\n" << program.Output();
  program.Kill();
}

}  // namespace
