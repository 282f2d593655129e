// Starting programs without waiting for them, and the program's own path.
#include "platform/win/Process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/Files.h"
#include "platform/win/Kernel.h"
#include "platform/win/Modules.h"

namespace win {
namespace {

constexpr UINT kStarted = 33;  // any value above 31 means success
constexpr UINT kOutOfResources = 0;

// Splits a command line into words; double quotes group words with spaces.
// Backslashes are path separators, not escapes.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool HasExtension(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Finds the file the first word names; the platform's error number otherwise.
UINT ResolveProgram(const std::string& word, std::string& program) {
  const std::string native = NativePath(word);
  std::vector<std::string> candidates{native};
  if (!HasExtension(native)) candidates.push_back(native + ".exe");
  for (const auto& candidate : candidates) {
    if (IsRegularFile(candidate)) {
      program = candidate;
      return 0;
    }
  }
  if (native.find('/') == std::string::npos) {
    if (auto found = FindOnPath(native)) {
      program = *found;
      return 0;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string folder = native.substr(0, native.find_last_of('/'));
  return folder.empty() || DirectoryExists(folder) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The command that runs `program`, whose first bytes are `head`: through
// the interpreter of a "#!" line, directly for a native executable, through
// wine for a Windows program.
UINT BuildCommand(const std::string& head, const std::string& program, std::vector<std::string>& command) {
  if (head.rfind("#!", 0) == 0) {
    std::string line = head.substr(2, head.find('\n') == std::string::npos ? std::string::npos
                                                                            : head.find('\n') - 2);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return ERROR_BAD_FORMAT;
    line = line.substr(begin);
    const auto space = line.find_first_of(" \t");
    command.push_back(line.substr(0, space));
    if (space != std::string::npos) {
      const auto argument = line.find_first_not_of(" \t", space);
      if (argument != std::string::npos) command.push_back(line.substr(argument));
    }
    command.push_back(program);
    return 0;
  }
  if (head.rfind("\x7f" "ELF", 0) == 0) {
    if (::access(program.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
    command.push_back(program);
    return 0;
  }
  if (head.rfind("MZ", 0) == 0) {
    const auto wine = FindOnPath("wine");
    if (!wine) return ERROR_BAD_FORMAT;
    command.push_back(*wine);
    command.push_back(program);
    return 0;
  }
  return ERROR_BAD_FORMAT;
}

// The first bytes of a file, enough for its "#!" line or its magic number.
constexpr std::size_t kHeadSize = 256;

// The memory the system can give without swapping (MemAvailable), in bytes;
// -1 when it does not say.
long long AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  long long kib = 0;
  std::string unit;
  while (meminfo >> name >> kib) {
    std::getline(meminfo, unit);
    if (name == "MemAvailable:") return kib * 1024;
  }
  return -1;
}

UINT ExecError(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN: return kOutOfResources;
    default: return ERROR_BAD_FORMAT;
  }
}

// Starts the command in a grandchild: the child in between ends at once and
// is reaped here, so the started program belongs to init and never stays a
// zombie of ours. An exec failure comes back through a pipe. A descriptor
// `inherited` (-1: none) stays open in the started program; with `executed`
// (-1: none) the program is that open file, started with fexecve.
UINT Spawn(std::vector<std::string>& command, int inherited = -1, int executed = -1) {
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return kOutOfResources;
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      if (inherited >= 0) ::fcntl(inherited, F_SETFD, 0);
      if (executed >= 0) ::fexecve(executed, argv.data(), environ);
      else ::execv(argv[0], argv.data());
      const int error = errno;
      (void)!::write(errorPipe[1], &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(errorPipe[1]);
  if (child < 0) {
    ::close(errorPipe[0]);
    return kOutOfResources;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t got;
  do got = ::read(errorPipe[0], &execError, sizeof execError);
  while (got < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kOutOfResources;
  if (got == static_cast<ssize_t>(sizeof execError)) return ExecError(execError);
  return kStarted;
}

}  // namespace

UINT WinExec(LPCSTR commandLine, UINT) {
  const std::vector<std::string> words = SplitCommandLine(commandLine ? commandLine : "");
  if (words.empty()) return ERROR_FILE_NOT_FOUND;
  std::string program;
  if (const UINT error = ResolveProgram(words[0], program)) return error;
  std::ifstream file(program, std::ios::binary);
  if (!file) return ERROR_ACCESS_DENIED;
  std::string head(kHeadSize, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  std::vector<std::string> command;
  if (const UINT error = BuildCommand(head, program, command)) return error;
  command.insert(command.end(), words.begin() + 1, words.end());
  return Spawn(command);
}

OpenedProgram::OpenedProgram(const std::string& name) {
  // Not blocking: a FIFO under the name must not hold the program.
  const int fd = ::open(NativePath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    fd_ = fd;
    return;
  }
  if (fd >= 0) ::close(fd);
}

OpenedProgram::~OpenedProgram() {
  if (fd_ >= 0) ::close(fd_);
  if (copy_ >= 0) ::close(copy_);
}

OpenedProgram::Version OpenedProgram::Current() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return {};
  return {static_cast<long long>(info.st_size), info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
}

int OpenedProgram::MakeCopy(std::string& why) {
  if (copy_ >= 0) ::close(copy_);
  copy_ = -1;
  sealed_ = false;
  copiedFrom_ = Current();
  const long long available = AvailableMemory();
  if (copiedFrom_.size < 0 || (available >= 0 && copiedFrom_.size > available)) {
    why = "it is larger (" + std::to_string(copiedFrom_.size >> 20) + " MiB) than the memory available for its check (" +
          std::to_string(available >> 20) + " MiB)";
    return -1;
  }
  copy_ = ::memfd_create("installer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy_ < 0) {
    why = std::string("no copy in memory could be made: ") + std::strerror(errno);
    return -1;
  }
  // The copy may be run as the program could: with its permissions.
  struct stat info {};
  if (::fstat(fd_, &info) == 0) (void)!::fchmod(copy_, info.st_mode & 0777);
  return copy_;
}

bool OpenedProgram::SealCopy(std::string& why) {
  struct stat copied {};
  if (copy_ < 0 || ::fstat(copy_, &copied) != 0 || copied.st_size != copiedFrom_.size) {
    why = "it could not be copied whole into memory";
    return false;
  }
  if (!(Current() == copiedFrom_)) {
    why = "it was changed while it was being checked";
    return false;
  }
  if (::fcntl(copy_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    why = std::string("its copy could not be sealed: ") + std::strerror(errno);
    return false;
  }
  sealed_ = true;
  return true;
}

UINT StartProgram(const OpenedProgram& program) {
  if (!program.IsOpen()) return ERROR_FILE_NOT_FOUND;
  const int started = program.sealed_ ? program.copy_ : program.Descriptor();
  std::string head(kHeadSize, '\0');
  ssize_t got;
  do got = ::pread(started, head.data(), head.size(), 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return ERROR_ACCESS_DENIED;
  head.resize(static_cast<std::size_t>(got));
  // The path through which the started program (or its interpreter) reads
  // the descriptor it inherits.
  const std::string path = (program.sealed_ ? "/proc/self/fd/" : "/dev/fd/") + std::to_string(started);
  std::vector<std::string> command;
  if (const UINT error = BuildCommand(head, path, command)) return error;
  const bool native = head.rfind("\x7f" "ELF", 0) == 0;
  return Spawn(command, started, program.sealed_ && native ? started : -1);
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  // Every module is built into the program, so each one's file is the program's.
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const auto count = static_cast<DWORD>(length);
  if (count + 1 > size) {
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path, count);
  buffer[count] = '\0';
  return count;
}

}  // namespace win
