// The program as a user starts it with the real window: a child process on
// a private X display, drive C: in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WindowManager.h"
#include "tests/support/XvfbDisplay.h"

namespace apptest {

class ProgramWindowTest : public testing::Test {
protected:
  // Skips without Xvfb; starts the display.
  void SetUp() override;
  // Skips without openbox; runs it on the display until the test ends (the
  // program's windows are then framed, as on a desktop).
  void StartWindowManager();

  // Starts the program with `args` and `env` (added to the fixture's) and
  // waits for its main window.
  void StartProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  // Clicks at x, y of the main window, or of `target`.
  void Click(int x, int y) { ClickIn(window, x, y); }
  void ClickIn(const std::string& target, int x, int y);
  // The width and height of a window.
  std::optional<std::pair<int, int>> SizeOf(const std::string& target) const;
  // The pixels of a window (the main one by default).
  std::optional<kvn7test::Screenshot> Shoot(const std::string& target = "") const;

  kvn7test::TempFolder root{"kvn7window"};
  kvn7test::XvfbDisplay display;
  kvn7test::WindowManager windowManager;
  kvn7test::ChildProcess program;
  std::string window;
};

}  // namespace apptest
