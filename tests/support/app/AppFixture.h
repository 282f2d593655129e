// The window program in the test process: the stack's process-wide pieces
// are started, drive C: is a private temporary folder, the application has a
// recording front end, the command line is the test's, and the current
// folder is restored at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/uGetUpdateFile.h"
#include "tests/platform/vcl/VclTestSupport.h"
#include "tests/support/TempFolder.h"

namespace apptest {

class AppTest : public testing::Test {
protected:
  AppTest();
  ~AppTest() override;

  // Creates the window as the program entry does, with these arguments.
  TGetUpdateFile* Start(const std::vector<std::string>& args = {});
  // The native path of the preferred local folder, C:\Ravelstone.
  std::string Ravelstone() const { return root.File("Ravelstone"); }
  // Writes a file into C:\Ravelstone, made if missing.
  std::string WriteLocal(const std::string& name, const std::string& content, bool executable = false);
  // Runs the message loop until the application has ended (bounded).
  bool RunUntilTerminated(int limitMs = 5000);

  kvn7test::TempFolder root{"kvn7app"};
  vcltest::RecordingApplication app;

private:
  std::string savedFolder_;
  std::string savedRoot_;
  bool hadRoot_ = false;
};

// The date of a local time point as "yyyy/mm/dd".
std::string ShortDate(std::chrono::system_clock::time_point time);
// Today's local midnight moved by `days` days (calendar days, not 24 hours).
std::chrono::system_clock::time_point MidnightPlusDays(int days);

}  // namespace apptest
