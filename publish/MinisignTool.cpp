// Signing with Debian's minisign, its password prompt on the user's terminal.
#include "publish/MinisignTool.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

// posix_spawnp receives this process's environment through it, so minisign runs with the same
// variables as this program, PATH included.
extern char** environ;

namespace {

// While minisign runs, Ctrl-C and Ctrl-\ at its prompt are for minisign:
// this program ignores them, and minisign takes them as it would alone.
class TSignalsForChild {
public:
  TSignalsForChild() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  // Restores the saved dispositions once the object leaves MinisignSign's scope, which happens on
  // every return after the child was waited for or failed to start.
  ~TSignalsForChild() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  // A copy would restore the same dispositions a second time, at a moment unrelated to the child.
  TSignalsForChild(const TSignalsForChild&) = delete;
  TSignalsForChild& operator=(const TSignalsForChild&) = delete;

private:
  struct sigaction interrupt_ {}, quit_ {};
};

}  // namespace

bool MinisignSign(const std::string& SecretKey, const std::string& File, const std::string& Signature,
                  const std::string& TrustedComment, std::string& Why) {
  // Each value is its own argument, with no shell between, so a key path or comment with spaces
  // passes intact; argv points into args, which must stay alive and unresized until the spawn.
  std::vector<std::string> args = {"minisign", "-S", "-s", SecretKey, "-m", File, "-x", Signature, "-t", TrustedComment};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Ignored dispositions survive exec, so the attributes below reset SIGINT and SIGQUIT to their
  // defaults in the child only; minisign then ends on Ctrl-C while this program keeps running.
  TSignalsForChild signals;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  // posix_spawnp searches PATH for the program and returns an error number instead of setting
  // errno; with no file actions the child shares this program's standard input, output and error,
  // where minisign asks for the password.
  const int started = posix_spawnp(&child, "minisign", nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    Why = started == ENOENT ? "minisign is not installed (Debian's package minisign)"
                            : std::string("cannot start minisign: ") + std::strerror(started);
    return false;
  }
  int status = 0;
  // A wait interrupted by a signal this program handles is retried; any other error leaves the
  // child unwaited and is reported.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      Why = std::string("lost minisign: ") + std::strerror(errno);
      return false;
    }
  }
  // Only a normal exit with status 0 counts as signed; a Ctrl-C at the prompt ends minisign by
  // SIGINT and lands in the signal message.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  Why = WIFEXITED(status) ? "minisign could not sign (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                          : "minisign was ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}
