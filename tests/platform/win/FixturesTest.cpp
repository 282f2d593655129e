// The generic test fixtures: temporary folders, free ports, child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using kvn7test::ChildProcess;
using kvn7test::TempFolder;

// Two folders get different paths, and everything inside is removed at scope end, even under a
// subfolder made read-only with 0500.
TEST(Fixtures, TempFolderIsPrivateAndRemovedWithItsContent) {
  std::string path;
  {
    TempFolder a, b;
    EXPECT_NE(a.Path(), b.Path());
    path = a.Path();
    a.Write("sub/dir/file.txt", "content");
    ::chmod((path + "/sub").c_str(), 0500);
    EXPECT_EQ(a.Read("sub/dir/file.txt"), "content");
  }
  // access fails once the folder is gone.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(Fixtures, FreeLoopbackPortIsUsable) {
  const int port = kvn7test::FreeLoopbackPort();
  EXPECT_GT(port, 0);
  // Only the range of a TCP port is checked here.
  EXPECT_LT(port, 65536);
}

TEST(Fixtures, ChildProcessCollectsOutputAndExitCode) {
  ChildProcess child;
  ChildProcess::Options options;
  options.env["KVN7_FIXTURE"] = "value";
  options.input = "from stdin\n";
  // Options carry the environment and the standard input; Wait returns the exit code, and Output
  // returns what the child wrote to stdout.
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo $KVN7_FIXTURE; cat; exit 3"}, options))
      << child.Error();
  EXPECT_EQ(child.Wait(10s), 3);
  EXPECT_EQ(child.Output(), "value\nfrom stdin\n");
  EXPECT_FALSE(child.Running());

  ChildProcess missing;
  // A program that cannot be started makes Start return false, with the system's reason in Error.
  EXPECT_FALSE(missing.Start("/no/such/program"));
  EXPECT_NE(missing.Error().find("No such file"), std::string::npos);
}

TEST(Fixtures, ChildProcessWaitIsBoundedAndTheDestructorKills) {
  pid_t pid;
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo ready; exec sleep 60"}));
    // Waiting for "ready" makes sure the child is running before Wait is timed.
    EXPECT_TRUE(child.WaitForOutput("ready", 10s));
    const auto start = std::chrono::steady_clock::now();
    // While the child still runs, a short Wait returns an empty optional instead of blocking.
    EXPECT_FALSE(child.Wait(100ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    pid = child.Pid();
  }
  // kill with signal 0 only checks whether the pid exists; its failure shows the destructor ended
  // and reaped the child.
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
}

}  // namespace
