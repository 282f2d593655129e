// The program started as a child with its real window, and that window found and used.
#include "tests/support/app/ProgramWindow.h"

#include <cstdio>

#include "tests/support/app/ProgramFile.h"

namespace apptest {

namespace {

using namespace std::chrono_literals;

using kvn7test::kProgram;
// Font libraries keep their caches until the process ends.
const std::string kLeakSuppressions = std::string(KVN7_SOURCE_DIR) + "/tests/support/app/window-leaks.supp";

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
  ASSERT_TRUE(found) << "no window appeared; output:\n" << program.Output();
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
