// A private X display for tests of the real window: Xvfb started on a
// display number it picks itself, stopped at the end. Servers that pick a
// number at the same moment can take each other's socket away, so the
// displays of this fixture are held one at a time (a lock file shared by
// all test programs).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace kvn7test {

class XvfbDisplay {
 public:
  // True when the Xvfb program is installed.
  static bool Installed();

  XvfbDisplay() = default;
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts Xvfb with one 1024 x 768 screen; false (with Error()) when it
  // does not come up within the limit.
  bool Start(std::chrono::milliseconds limit = std::chrono::seconds(15));
  // The display name for DISPLAY (":N").
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }

  // Runs xdotool on this display with `args`; its trimmed output, or
  // nothing when it failed or took longer than `limit`.
  std::optional<std::string> XDoTool(const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Runs an X client `program` (xprop, ...) on this display, the same way.
  std::optional<std::string> Tool(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Polls `xdotool search --name pattern` until a window appears; its id.
  std::optional<std::string> WaitForWindow(const std::string& namePattern,
                                           std::chrono::milliseconds limit) const;
  // Polls the window's name until it equals `name`; the last name seen.
  std::string WaitForWindowName(const std::string& window, const std::string& name,
                                std::chrono::milliseconds limit) const;

 private:
  int lockFd_ = -1;
  ChildProcess server_;
  std::string name_;
  std::string error_;
};

}  // namespace kvn7test
