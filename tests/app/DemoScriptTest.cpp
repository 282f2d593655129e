// scripts/demo-run, the demo's main job, on a machine without a display.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/app/ProgramFile.h"

namespace {

using namespace std::chrono_literals;

TEST(Demo, WithoutADisplayDownloadsTheDemoFilesAndRunsTheInstaller) {
  kvn7test::ChildProcess demo;
  kvn7test::ChildProcess::Options options;
  // Unsetting DISPLAY, KVN7_FRONTEND, KVN7_SERVER and KVN7_ROOT leaves the script to choose these
  // itself, and the output check below expects it to pick the console front end.
  options.unsetEnv = {"DISPLAY", "KVN7_FRONTEND", "KVN7_SERVER", "KVN7_ROOT"};
  options.env = {{"KVN7_ANSWER", "yes"}};
  options.input = "";
  options.mergeStderr = true;
  // kProgram is passed to the script as its only argument.
  ASSERT_TRUE(demo.Start(std::string(KVN7_SOURCE_DIR) + "/scripts/demo-run",
                         {kvn7test::kProgram}, options))
      << demo.Error();
  ASSERT_EQ(demo.Wait(90s), 0) << demo.Output();
  const std::string& out = demo.Output();
  // Each piece is searched for anywhere in the merged output, not in order; the last piece lists
  // Setup.exe under its local name SetupKVN7.exe.
  for (const std::string line : {"console front end\n", "Memo1+ Setup.exe\n", "Memo1+ Kelvanor.dat\n",
                                  "answer: 是\n", "Kelvanor demo installer ran in ",
                                  "demo: received in C:\\Ravelstone: Kelvanor.dat KelvanorData.exe SetupKVN7.exe readme.txt\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
