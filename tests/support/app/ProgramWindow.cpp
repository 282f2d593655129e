// The program started as a child with its real window, and that window found and used.
#include "tests/support/app/ProgramWindow.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/app/ProgramFile.h"

namespace apptest {

namespace {

using namespace std::chrono_literals;

using kvn7test::kProgram;
// Font libraries keep their caches until the process ends.
const std::string kLeakSuppressions = std::string(KVN7_SOURCE_DIR) + "/tests/support/app/window-leaks.supp";

// What a program that shows no window is doing: its state and the processor
// time it used (a hang or a slow start), the windows the display has, and
// the stacks of its threads.
std::string WhatItDoes(kvn7test::ChildProcess& program, const kvn7test::XvfbDisplay& display) {
  std::ostringstream report;
  report << "the display's windows:\n" << display.Tool("xwininfo", {"-root", "-tree"}).value_or("(none read)") << "\n";
  if (const auto status = program.Wait(0ms)) {
    report << "the program ended with status " << *status;
    if (*status > 128) report << " (signal " << *status - 128 << ")";
    return report.str() + "\n";
  }
  const std::string pid = std::to_string(program.Pid());
  std::ifstream statFile("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // After the name in brackets: state, then utime and stime (fields 14, 15) in ticks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> field;
  for (std::string each; fields >> each;) field.push_back(each);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  if (field.size() > 12)
    report << "state " << field[0] << ", processor time " << std::stod(field[11]) / tick << " s user, "
           << std::stod(field[12]) / tick << " s system\n";
  kvn7test::ChildProcess gdb;
  kvn7test::ChildProcess::Options options;
  options.mergeStderr = true;
  if (gdb.Start("gdb", {"-batch", "-nx", "-p", pid, "-ex", "thread apply all bt"}, options)) {
    gdb.Wait(60s);
    report << "its threads:\n" << gdb.Output();
  }
  return report.str();
}

}  // namespace

void ProgramWindowTest::SetUp() {
  if (!kvn7test::XvfbDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(display.Start()) << display.Error();
}

void ProgramWindowTest::StartWindowManager() {
  if (!kvn7test::WindowManager::Installed()) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(windowManager.Start(display)) << windowManager.Error();
}

void ProgramWindowTest::StartProgram(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env) {
  kvn7test::ChildProcess::Options options;
  options.env = {{"KVN7_ROOT", root.Path()},
                 {"KVN7_FRONTEND", "window"},
                 {"DISPLAY", display.Name()},
                 {"LSAN_OPTIONS", "suppressions=" + kLeakSuppressions}};
  for (const auto& [name, value] : env) options.env[name] = value;
  options.mergeStderr = true;
  ASSERT_TRUE(program.Start(kProgram, args, options)) << program.Error();
  const auto found = display.WaitForWindow("Kelvanor", 20s);
  if (!found) {
    // Read first: it takes in the output the program wrote meanwhile.
    const std::string doing = WhatItDoes(program, display);
    FAIL() << "no window appeared; output:\n" << program.Output() << "\n" << doing;
  }
  window = *found;
}

void ProgramWindowTest::ClickIn(const std::string& target, int x, int y) {
  ASSERT_TRUE(display.XDoTool({"mousemove", "--window", target, std::to_string(x), std::to_string(y), "click", "1"}));
}

std::optional<std::pair<int, int>> ProgramWindowTest::SizeOf(const std::string& target) const {
  const std::string geometry = display.XDoTool({"getwindowgeometry", target}).value_or("");
  const size_t at = geometry.find("Geometry: ");
  int width = 0, height = 0;
  if (at == std::string::npos || std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2)
    return std::nullopt;
  return std::make_pair(width, height);
}

std::optional<kvn7test::Screenshot> ProgramWindowTest::Shoot(const std::string& target) const {
  return kvn7test::Screenshot::OfWindow(display.Name(), target.empty() ? window : target);
}

}  // namespace apptest
