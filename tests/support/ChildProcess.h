// A child process for tests: started with arguments and environment, its
// standard output collected, waited for with a time limit, killed when the
// object goes away.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kvn7test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills (SIGKILL) and reaps a child that still runs

  // True when `program` is installed where the system keeps programs.
  static bool Installed(const std::string& program);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  struct Options {
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;       // removed from the environment
    std::string workingDir;                  // "" keeps the current folder
    std::optional<std::string> input;        // written to standard input, then closed
    bool keepInputOpen = false;              // standard input stays open for WriteInput
    bool captureOutput = true;               // else stdout goes where ours goes
    bool mergeStderr = false;                // stderr into the captured stdout
  };

  // Starts `program` (looked up on PATH when it has no slash) with `args`.
  // Returns false (with Error() saying why) when it cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const Options& options);
  bool Start(const std::string& program, const std::vector<std::string>& args = {}) {
    return Start(program, args, Options{});
  }

  // Waits up to `limit` for the child to end, reading its output meanwhile.
  // Returns its exit code (128 + signal number when killed by a signal), or
  // nothing when it still runs after the limit.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Reads the output that is available now, waiting at most `limit` for more
  // until `text` appears in it; true when it did.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);

  // With keepInputOpen: writes to the child's standard input (false when it
  // cannot), and ends that input.
  bool WriteInput(const std::string& text);
  void CloseInput();

  // Sends `signal`; the child is reaped by Wait or the destructor.
  void Signal(int signal);
  void Kill();  // SIGKILL and reap
  // Asks the child to end (SIGTERM) and gives it `grace` before Kill.
  void Stop(std::chrono::milliseconds grace);

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }
  const std::string& Error() const { return error_; }

 private:
  bool ReadOutput(int timeoutMs);
  bool Reap(bool block);
  void WaitForEvent(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int inFd_ = -1;
  int pidFd_ = -1;
  int exitCode_ = -1;
  std::string output_;
  std::string error_;
};

}  // namespace kvn7test
