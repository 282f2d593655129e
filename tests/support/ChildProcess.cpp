// A child process for tests: started, fed, read, waited for, and killed at the end.
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace kvn7test {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the child's environment as NAME=VALUE strings: our own environment, minus the unsetEnv
// names, then the env entries, so a name in both ends up set to env's value. The map keeps one
// entry per name, sorted, and drops any entry that has no '='.
std::vector<std::string> MakeEnvironment(const ChildProcess::Options& options) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    if (equals) values[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& name : options.unsetEnv) values.erase(name);
  for (const auto& [name, value] : options.env) values[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into `texts`, which must stay alive and unchanged until execvpe; the trailing
// nullptr ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Clamps at 0, so callers read 0 as "deadline passed" and poll never gets a negative timeout.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Small inputs fit the pipe; a larger one would need a writer thread.
bool WriteAll(int fd, const std::string& text) {
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, writing to a child that closed its input fails with EPIPE instead of
  // killing the test process.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // Any error other than EINTR returns false and leaves the rest unwritten.
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

// Looks only in these three folders, not on PATH, although Start searches PATH.
bool ChildProcess::Installed(const std::string& program) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (::access((folder + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Wait(grace) reaps the child if it ends in time; otherwise Kill forces it.
void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  Signal(SIGTERM);
  if (!Wait(grace)) Kill();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const Options& options) {
  // One child per object at a time; after a reap pid_ is -1 again, so Start can be reused.
  if (pid_ > 0) {
    error_ = "already running";
    return false;
  }
  output_.clear();
  error_.clear();
  exitCode_ = -1;
  // A stdin pipe is made only for given or kept-open input; otherwise the child shares ours.
  const bool input = options.input || options.keepInputOpen;

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Everything exec needs is built before fork, so the child only calls dup2, chdir and exec.
  std::vector<std::string> env = MakeEnvironment(options);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  int outPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  int errorPipe[2] = {-1, -1};  // reports a failed exec
  // O_CLOEXEC closes these ends on a successful exec, but the dup2 copies keep stdin and stdout
  // open, and errorPipe's write end closing tells the parent that exec worked.
  if ((options.captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (input && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(errorPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], inPipe[0], inPipe[1], errorPipe[0], errorPipe[1]})
      if (fd >= 0) ::close(fd);
    return false;
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (options.captureOutput) {
      ::dup2(outPipe[1], STDOUT_FILENO);
      if (options.mergeStderr) ::dup2(outPipe[1], STDERR_FILENO);
    }
    if (input) ::dup2(inPipe[0], STDIN_FILENO);
    // A chdir failure is reported like an exec failure: the errno goes through errorPipe, and the
    // exit status is 127.
    if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) {
      const int error = errno;
      (void)!::write(errorPipe[1], &error, sizeof error);
      ::_exit(127);
    }
    ::execvpe(program.c_str(), argvPointers.data(), envPointers.data());
    const int error = errno;
    (void)!::write(errorPipe[1], &error, sizeof error);
    ::_exit(127);
  }

  ::close(errorPipe[1]);
  // The parent drops the child's ends so that reading stdout sees EOF once every writer has closed
  // it.
  if (options.captureOutput) ::close(outPipe[1]);
  if (input) ::close(inPipe[0]);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(errorPipe[0]);
    if (options.captureOutput) ::close(outPipe[0]);
    if (input) ::close(inPipe[1]);
    return false;
  }

  // Blocks until exec succeeds (EOF, got is 0) or the child sends its errno (got is sizeof(int)).
  int execError = 0;
  ssize_t got;
  do got = ::read(errorPipe[0], &execError, sizeof execError);
  while (got < 0 && errno == EINTR);
  ::close(errorPipe[0]);

  pid_ = pid;
  outFd_ = options.captureOutput ? outPipe[0] : -1;
  // Readable when the child ends, so waits block instead of polling.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (input) {
    if (options.input) WriteAll(inPipe[1], *options.input);
    if (options.keepInputOpen) inFd_ = inPipe[1]; else ::close(inPipe[1]);
  }
  // A failed exec still leaves a child, which exits with 127: it is reaped here before Start
  // returns false.
  if (got == static_cast<ssize_t>(sizeof execError)) {
    error_ = "cannot start " + program + ": " + std::strerror(execError);
    Reap(true);
    return false;
  }
  return true;
}

// Appends at most 4096 bytes per call and returns true only when it read some; EOF or a read error
// closes outFd_, so later calls return false at once.
bool ChildProcess::ReadOutput(int timeoutMs) {
  if (outFd_ < 0) return false;
  pollfd entry{outFd_, POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t got = ::read(outFd_, buffer, sizeof buffer);
  if (got > 0) {
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0 || errno != EINTR) {
    ::close(outFd_);
    outFd_ = -1;
  }
  return false;
}

// Returns on output, on the child's end, or on timeout; the caller checks which.
void ChildProcess::WaitForEvent(int timeoutMs) {
  pollfd fds[2];
  nfds_t count = 0;
  if (outFd_ >= 0) fds[count++] = pollfd{outFd_, POLLIN, 0};
  if (pidFd_ >= 0) fds[count++] = pollfd{pidFd_, POLLIN, 0};
  // Without a process descriptor (old kernels) look again every 20 ms.
  if (pidFd_ < 0) timeoutMs = std::min(timeoutMs, 20);
  ::poll(fds, count, timeoutMs);
}

// Returns false only under WNOHANG while the child still runs. For example, a SIGKILLed child
// gives 128 + 9 = 137.
bool ChildProcess::Reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t done;
  do done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  if (done == pid_)
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  if (pidFd_ >= 0) {
    ::close(pidFd_);
    pidFd_ = -1;
  }
  return true;
}

// On timeout the child keeps running and pid_ stays set, so a later Wait, Kill or the destructor
// can finish it.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Drain the output so a child writing much never blocks on a full pipe.
    while (ReadOutput(0)) {
    }
    if (Reap(false)) break;
    const int left = RemainingMs(deadline);
    if (left == 0) return std::nullopt;
    WaitForEvent(left);
  }
  while (ReadOutput(0)) {
  }
  // Closes the output even if a grandchild still holds the write end.
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
  return exitCode_;
}

// Text already collected counts; returns false once the deadline passes or the output has ended
// without it.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    const int left = RemainingMs(deadline);
    if (left == 0 || outFd_ < 0) return output_.find(text) != std::string::npos;
    ReadOutput(left);
  }
  return true;
}

bool ChildProcess::WriteInput(const std::string& text) { return inFd_ >= 0 && WriteAll(inFd_, text); }

void ChildProcess::CloseInput() {
  if (inFd_ >= 0) ::close(inFd_);
  inFd_ = -1;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// Closing input first lets a child blocked on reading stdin see EOF; a second call finds nothing
// left to do.
void ChildProcess::Kill() {
  CloseInput();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
}

}  // namespace kvn7test
