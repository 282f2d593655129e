// Starting programs and the program's own file.
#pragma once

#include <string>

#include "platform/win/Types.h"

namespace win {

// Starts the program of `commandLine` without waiting and returns a value
// above 31, or a small error number: 0 out of resources, 2 file not found,
// 3 path not found, 5 access denied, 11 not a program this system can run.
// The first word (quoted when it holds spaces) names the program: without a
// folder it is looked for in the current folder, with ".exe" added when it
// has no extension ("SetupKVN7" -> SetupKVN7.exe), then on the PATH. A file
// starting with "#!" runs under the interpreter it names, a native executable
// runs directly, a Windows program ("MZ") runs through wine when installed.
// Started programs are never left as zombies. `show` is accepted for its
// shape; no window is involved.
UINT WinExec(LPCSTR commandLine, UINT show);

// A program file held open: what is read through Descriptor() and what
// StartProgram starts are this one file, whatever its name means meanwhile.
class OpenedProgram {
public:
  // `name` is a DOS or native path; only a regular file is opened.
  explicit OpenedProgram(const std::string& name);
  ~OpenedProgram();
  OpenedProgram(const OpenedProgram&) = delete;
  OpenedProgram& operator=(const OpenedProgram&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

  // An empty in-memory file (memfd) for a copy of the program, which the
  // caller fills from Descriptor() while it checks what it reads; once
  // sealed, it is what StartProgram starts. -1, with the reason in `why`,
  // when the program is larger than the memory the system has available
  // (MemAvailable) or no in-memory file can be made.
  int MakeCopy(std::string& why);
  // The copy holds the whole program as it was when MakeCopy began, and is
  // sealed against writing, shrinking and growing (F_SEAL_WRITE,
  // F_SEAL_SHRINK, F_SEAL_GROW): true. False, with the reason in `why`, when
  // the program changed meanwhile (its size or modification or change time)
  // or the copy is not whole or cannot be sealed; nothing starts then.
  bool SealCopy(std::string& why);

private:
  int fd_ = -1;
  int copy_ = -1;   // the in-memory copy, once made
  bool sealed_ = false;
  struct Version {
    long long size = -1, modified = 0, changed = 0;  // times in ns
    bool operator==(const Version&) const = default;
  } copiedFrom_;
  Version Current() const;
  friend UINT StartProgram(const OpenedProgram& program);
};

// Starts the open program as WinExec starts one it finds by name (through
// its "#!" interpreter, directly, or through wine), without arguments. A
// sealed copy is started in its place: a script's interpreter reads it as
// /proc/self/fd/N, a native program is started from it with fexecve, wine
// opens it as /proc/self/fd/N. Otherwise the started program reads the open
// file as /dev/fd/N, never by its name.
UINT StartProgram(const OpenedProgram& program);

// With no module (or the program's module): the program's native path.
// Returns its length, or `size` with a cut, zero-terminated text when the
// buffer is too small (last error ERROR_INSUFFICIENT_BUFFER).
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

}  // namespace win
