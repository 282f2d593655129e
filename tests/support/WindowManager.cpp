// A window manager on a private X display for tests of the real window.
#include "tests/support/WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <thread>

#include "tests/support/XvfbDisplay.h"

namespace kvn7test {

namespace {

using Clock = std::chrono::steady_clock;

// The window that `window`'s _NET_SUPPORTING_WM_CHECK names; None when it
// names none (or `window` is gone).
Window CheckWindow(Display* connection, Window window) {
  const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int status = XGetWindowProperty(connection, window, check, 0, 1, False, XA_WINDOW, &type, &format,
                                        &count, &after, &data);
  XSync(connection, False);
  XSetErrorHandler(previous);
  Window named = None;
  if (status == Success && data && type == XA_WINDOW && format == 32 && count == 1)
    named = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return named;
}

}  // namespace

bool WindowManager::Installed() { return ChildProcess::Installed("openbox"); }

WindowManager::~WindowManager() { manager_.Stop(std::chrono::seconds(5)); }

bool WindowManager::Start(const XvfbDisplay& display, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // A connection of ours, held until openbox has announced itself, keeps the
  // display from resetting (as an X server does when its last client
  // leaves), which would drop openbox's connection while it is being made.
  std::unique_ptr<Display, int (*)(Display*)> connection(nullptr, XCloseDisplay);
  for (connection.reset(XOpenDisplay(display.Name().c_str())); !connection;
       connection.reset(XOpenDisplay(display.Name().c_str()))) {
    if (Clock::now() >= deadline) {
      error_ = "cannot open the display " + display.Name();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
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
  do {
    const Window check = CheckWindow(connection.get(), DefaultRootWindow(connection.get()));
    if (check != None && CheckWindow(connection.get(), check) == check) return true;
    if (const auto ended = manager_.Wait(std::chrono::milliseconds(100))) {
      error_ = "openbox ended (" + std::to_string(*ended) + "): " + manager_.Output();
      return false;
    }
  } while (Clock::now() < deadline);
  error_ = "openbox did not announce itself: " + manager_.Output();
  return false;
}

}  // namespace kvn7test
