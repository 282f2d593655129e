// A window manager on a private X display for tests of the real window.
#include "tests/support/WindowManager.h"

#include <signal.h>
#include <unistd.h>

#include "tests/support/XvfbDisplay.h"

namespace kvn7test {

namespace {

using Clock = std::chrono::steady_clock;

// The window that `window`'s _NET_SUPPORTING_WM_CHECK names, as xprop
// prints it ("0x..."), or "" when it names none.
std::string CheckWindow(const XvfbDisplay& display, const std::string& window) {
  const std::vector<std::string> args = window == "root"
                                            ? std::vector<std::string>{"-root", "_NET_SUPPORTING_WM_CHECK"}
                                            : std::vector<std::string>{"-id", window, "_NET_SUPPORTING_WM_CHECK"};
  const std::string line = display.Tool("xprop", args).value_or("");
  const std::string mark = "window id # ";
  const size_t at = line.find(mark);
  return at == std::string::npos ? "" : line.substr(at + mark.size());
}

}  // namespace

bool WindowManager::Installed() {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (::access((std::string(folder) + "openbox").c_str(), X_OK) == 0) return true;
  return false;
}

WindowManager::~WindowManager() {
  if (manager_.Running()) {
    manager_.Signal(SIGTERM);
    if (!manager_.Wait(std::chrono::seconds(5))) manager_.Kill();
  }
}

bool WindowManager::Start(const XvfbDisplay& display, std::chrono::milliseconds limit) {
  // The packaged settings (/etc/xdg/openbox) as every new user has them;
  // nothing of this user's home is read or written.
  ChildProcess::Options options;
  options.env = {{"DISPLAY", display.Name()},
                 {"HOME", home_.Path()},
                 {"XDG_CONFIG_HOME", home_.File("config")},
                 {"XDG_CACHE_HOME", home_.File("cache")},
                 {"XDG_DATA_HOME", home_.File("data")}};
  options.unsetEnv = {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "SESSION_MANAGER"};
  options.mergeStderr = true;
  if (!manager_.Start("openbox", {"--sm-disable"}, options)) {
    error_ = "cannot start openbox: " + manager_.Error();
    return false;
  }
  // Ready once the root window names a check window that names itself.
  const auto deadline = Clock::now() + limit;
  do {
    const std::string check = CheckWindow(display, "root");
    if (!check.empty() && CheckWindow(display, check) == check) return true;
    if (const auto ended = manager_.Wait(std::chrono::milliseconds(100))) {
      error_ = "openbox ended (" + std::to_string(*ended) + "): " + manager_.Output();
      return false;
    }
  } while (Clock::now() < deadline);
  error_ = "openbox did not announce itself: " + manager_.Output();
  return false;
}

}  // namespace kvn7test
