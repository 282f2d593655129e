// A private X display for tests of the real window.
#include "tests/support/XvfbDisplay.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include <thread>

namespace kvn7test {

namespace {

using Clock = std::chrono::steady_clock;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool XvfbDisplay::Installed() { return ChildProcess::Installed("Xvfb"); }

XvfbDisplay::~XvfbDisplay() {
  server_.Stop(std::chrono::seconds(5));
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

bool XvfbDisplay::Start(std::chrono::milliseconds limit) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string lockPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvn7-xvfb.lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX) != 0) {
    error_ = "cannot lock " + lockPath;
    return false;
  }
  // -displayfd 1: Xvfb picks a free display and writes its number to stdout.
  // -noreset: the tests' tools come and go as clients; a server that reset
  // whenever its last client left would refuse or close a connection made
  // meanwhile (the program's, which then ends before it shows a window).
  if (!server_.Start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"})) {
    error_ = "cannot start Xvfb: " + server_.Error();
    return false;
  }
  if (!server_.WaitForOutput("\n", limit)) {
    error_ = "Xvfb did not report its display";
    return false;
  }
  name_ = ":" + Trim(server_.Output());
  return true;
}

std::optional<std::string> XvfbDisplay::XDoTool(const std::vector<std::string>& args,
                                                std::chrono::milliseconds limit) const {
  return Tool("xdotool", args, limit);
}

std::optional<std::string> XvfbDisplay::Tool(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit) const {
  ChildProcess tool;
  ChildProcess::Options options;
  options.env["DISPLAY"] = name_;
  if (!tool.Start(program, args, options)) return std::nullopt;
  const auto status = tool.Wait(limit);
  if (!status || *status != 0) return std::nullopt;
  return Trim(tool.Output());
}

std::optional<std::string> XvfbDisplay::WaitForWindow(const std::string& namePattern,
                                                      std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  do {
    if (auto found = XDoTool({"search", "--name", namePattern}); found && !found->empty())
      return found->substr(0, found->find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return std::nullopt;
}

std::string XvfbDisplay::WaitForWindowName(const std::string& window, const std::string& name,
                                           std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  std::string seen;
  do {
    seen = XDoTool({"getwindowname", window}).value_or("");
    if (seen == name) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return seen;
}

}  // namespace kvn7test
