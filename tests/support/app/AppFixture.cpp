// The window program inside the test process, with its stack started.
#include "tests/support/app/AppFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "ftp/CommStack.h"
#include "platform/vcl/SysUtils.h"

namespace apptest {

AppTest::AppTest() {
  // The working folder and any earlier KVN7_ROOT are saved so that the destructor can restore
  // them.
  savedFolder_ = std::filesystem::current_path().string();
  if (const char* value = std::getenv("KVN7_ROOT")) {
    hadRoot_ = true;
    savedRoot_ = value;
  }
  // `root` is a member and already exists here; KVN7_ROOT points at it before StartCommStack runs.
  setenv("KVN7_ROOT", root.Path().c_str(), 1);
  StartCommStack();
}

AppTest::~AppTest() {
  // Teardown runs in the reverse order of setup: the application first, then the stack, then the
  // process-wide settings.
  vcl::Application->Finalize();
  StopCommStack();
  std::filesystem::current_path(savedFolder_);
  if (hadRoot_) setenv("KVN7_ROOT", savedRoot_.c_str(), 1); else unsetenv("KVN7_ROOT");
}

TGetUpdateFile* AppTest::Start(const std::vector<std::string>& args) {
  // argv[0] is always "kvn7setup"; the other pointers point into `args` and stay valid only for
  // this call.
  std::vector<const char*> argv{"kvn7setup"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  vcl::SetCommandLine(static_cast<int>(argv.size()), argv.data());
  vcl::Application->SetTitle("KVN7 Setup");
  vcl::Application->CreateForm(GetUpdateFile);
  return GetUpdateFile;
}

std::string AppTest::WriteLocal(const std::string& name, const std::string& content, bool executable) {
  std::filesystem::create_directories(Ravelstone());
  return root.Write("Ravelstone/" + name, content, executable);
}

bool AppTest::RunUntilTerminated(int limitMs) {
  return vcltest::PumpUntil([] { return vcl::Application->Terminated(); }, limitMs);
}

std::string ShortDate(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  // "yyyy/mm/dd" takes 10 characters plus the terminating nul, which fits in 16.
  std::strftime(text, sizeof text, "%Y/%m/%d", &local);
  return text;
}

std::chrono::system_clock::time_point MidnightPlusDays(int days) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // mktime normalises an out-of-range day: the 31st plus 1 becomes the 1st of the next month.
  local.tm_mday += days;
  // -1 lets mktime work out daylight saving for the target date, so the result stays at local
  // midnight across a clock change.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace apptest
