// Starting programs with WinExec or from an open file, and the program's own path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/win/Windows.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace win;
using kvn7test::TempFolder;

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& folder) : saved_(::getcwd(nullptr, 0)) {
    if (::chdir(folder.c_str())) ADD_FAILURE() << "cannot enter " << folder;
  }
  ~ScopedCwd() {
    if (::chdir(saved_)) {
    }
    std::free(saved_);
  }

 private:
  char* saved_;
};

// Waits (bounded) for a file the started program writes.
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::string content;
    if (in && std::getline(in, content) && !content.empty()) return content;
    Sleep(10);
  }
  return {};
}

bool HasChildren() {
  errno = 0;
  return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

TEST(WinExec, StartsTheInstallerScriptOfTheCurrentFolderWithoutWaiting) {
  TempFolder temp;
  const std::string marker = temp.File("marker.txt");
  const std::string go = temp.File("go");
  // The script writes its marker only after WinExec has returned and the
  // test has made the file "go"; it gives up after ten seconds.
  temp.Write("SetupKVN7.exe", "#!/bin/sh\nn=0\nwhile [ ! -f \"" + go +
                                  "\" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                  "[ -f \"" + go + "\" ] && echo \"started $1\" > \"" + marker +
                                  "\"\n");
  ScopedCwd cwd(temp.Path());

  EXPECT_GT(WinExec("SetupKVN7 arg", SW_SHOW), 31u);
  std::ofstream(go) << "go";
  EXPECT_EQ(WaitForFile(marker), "started arg");
  EXPECT_FALSE(HasChildren()) << "no child of ours is left to reap";
}

TEST(WinExec, RunsNativeProgramsAndWindowsPathsWithQuotes) {
  TempFolder temp;
  ::mkdir(temp.File("with space").c_str(), 0755);
  const std::string marker = temp.File("with space/out.txt");
  temp.Write("with space/run.sh", "#!/usr/bin/env sh\necho \"$1\" > \"$2\"\n");
  const std::string script = temp.File("with space/run.sh");
  EXPECT_GT(WinExec(("\"" + script + "\" hello \"" + marker + "\"").c_str(), SW_SHOW), 31u);
  EXPECT_EQ(WaitForFile(marker), "hello");

  const std::string second = temp.File("second.txt");
  EXPECT_GT(WinExec(("touch " + second).c_str(), SW_HIDE), 31u) << "found on the PATH";
  for (int i = 0; i < 500 && ::access(second.c_str(), F_OK) != 0; ++i) Sleep(10);
  EXPECT_EQ(::access(second.c_str(), F_OK), 0);
}

TEST(WinExec, FailuresReturnSmallErrorNumbers) {
  TempFolder temp;
  temp.Write("plain.exe", "just text\n");
  temp.Write("noshell.exe", "#!/no/such/interpreter\n");
  temp.Write("windows.exe", std::string("MZ\x90\0", 4));
  ScopedCwd cwd(temp.Path());
  const bool wine = std::system("command -v wine >/dev/null 2>&1") == 0;

  struct Case {
    const char* command;
    UINT result;
  } cases[] = {
      {"SetupKVN7", ERROR_FILE_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {"C:\\no\\such\\folder\\Setup.exe", ERROR_PATH_NOT_FOUND},
      {"plain", ERROR_BAD_FORMAT},
      {"noshell.exe", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(WinExec(c.command, SW_SHOW), c.result) << c.command;
  if (!wine) {
    EXPECT_EQ(WinExec("windows", SW_SHOW), ERROR_BAD_FORMAT);
  }
  EXPECT_FALSE(HasChildren());
}

// What starts is the file held open, whatever its name means by then: a
// script replaced under its name after the open still runs as it was read.
TEST(StartProgram, StartsTheOpenFileNotWhatItsNameNowMeans) {
  TempFolder temp;
  const std::string marker = temp.File("marker.txt");
  temp.Write("SetupKVN7.exe", "#!/bin/sh\necho opened > \"" + marker + "\"\n");
  temp.Write("swapped", "#!/bin/sh\necho swapped > \"" + marker + "\"\n");
  ScopedCwd cwd(temp.Path());

  const OpenedProgram program("SetupKVN7.exe");
  ASSERT_TRUE(program.IsOpen());
  ASSERT_EQ(::rename(temp.File("swapped").c_str(), temp.File("SetupKVN7.exe").c_str()), 0);
  EXPECT_GT(StartProgram(program), 31u);
  EXPECT_EQ(WaitForFile(marker), "opened");
  EXPECT_FALSE(HasChildren());

  // A native program runs from its descriptor too.
  std::ifstream source("/bin/true", std::ios::binary);
  std::ofstream(temp.File("native"), std::ios::binary) << source.rdbuf();
  ::chmod(temp.File("native").c_str(), 0700);
  const OpenedProgram native("native");
  ASSERT_TRUE(native.IsOpen());
  EXPECT_GT(StartProgram(native), 31u);
  ::chmod(temp.File("native").c_str(), 0600);
  EXPECT_EQ(StartProgram(native), ERROR_ACCESS_DENIED);
}

// Only a regular file is opened: a missing one is not found, and a FIFO
// under the name neither blocks the open nor runs.
TEST(StartProgram, OpensOnlyARegularFile) {
  TempFolder temp;
  ASSERT_EQ(::mkfifo(temp.File("fifo").c_str(), 0700), 0);
  ::mkdir(temp.File("folder").c_str(), 0700);
  for (const std::string name : {"missing", "fifo", "folder"}) {
    const OpenedProgram program(temp.File(name));
    EXPECT_FALSE(program.IsOpen()) << name;
    EXPECT_EQ(StartProgram(program), ERROR_FILE_NOT_FOUND) << name;
  }
  temp.Write("plain.exe", "just text\n");
  EXPECT_EQ(StartProgram(OpenedProgram(temp.File("plain.exe"))), ERROR_BAD_FORMAT);
}

TEST(ModuleFileName, IsTheProgramsNativePath) {
  char buffer[4096];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  ASSERT_GT(length, 0u);
  const std::string path(buffer, length);
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("test_win"), std::string::npos);
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(HInstance, small, sizeof small), sizeof small);
  EXPECT_EQ(std::string(small), path.substr(0, 4));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
