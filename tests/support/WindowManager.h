// A window manager (openbox) on a private X display, so that a test sees the
// program's windows as a desktop frames them: title bars, the buttons the
// manager offers, focus. Its settings and logs stay in a temporary home;
// it is stopped at the end.
#pragma once

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace kvn7test {

class XvfbDisplay;

class WindowManager {
 public:
  // True when openbox is installed.
  static bool Installed();

  WindowManager() = default;
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Starts the manager on `display` (which must outlive it) and waits until
  // it has announced itself on the root window (_NET_SUPPORTING_WM_CHECK);
  // false (with Error()) when it ends or stays silent past the limit.
  bool Start(const XvfbDisplay& display, std::chrono::milliseconds limit = std::chrono::seconds(15));
  const std::string& Error() const { return error_; }

 private:
  TempFolder home_{"kvn7openbox"};
  ChildProcess manager_;
  std::string error_;
};

}  // namespace kvn7test
