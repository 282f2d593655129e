// Paths, file helpers, text files and file streams with their error numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/win/FileStream.h"
#include "platform/win/Windows.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace win;
using kvn7test::TempFolder;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is saved, if there is one, before the variable is set; a null value unsets it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Puts back the saved value, or unsets the variable if it had none before.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Returns to the current folder at the end.
class ScopedCwd {
 public:
  // getcwd with a null buffer allocates the path, and the destructor frees it.
  ScopedCwd() : saved_(::getcwd(nullptr, 0)) {}
  ~ScopedCwd() {
    // A failed chdir is ignored; the empty body only consumes the result.
    if (::chdir(saved_)) {
    }
    std::free(saved_);
  }

 private:
  char* saved_;
};

// Drive C maps onto the root variable's folder without doubling its trailing slash, the drive
// letter's case does not matter, other drives go to a drive-letter folder beneath it, and paths
// without a drive only have their backslashes turned into slashes.
TEST(Paths, WindowsPathsMapUnderTheDriveRoot) {
  ScopedEnv root("KVN7_ROOT", "/srv/kvn/");
  struct Case {
    const char* path;
    const char* native;
  } cases[] = {
      {"C:\\Ravelstone\\", "/srv/kvn/Ravelstone/"},
      {"C:\\Ravelstone", "/srv/kvn/Ravelstone"},
      {"c:\\a\\b.txt", "/srv/kvn/a/b.txt"},
      {"C:\\", "/srv/kvn/"},
      {"C:", "/srv/kvn"},
      {"C:Setup.exe", "/srv/kvn/Setup.exe"},
      {"D:\\data\\x", "/srv/kvn/drive-d/data/x"},
      {"/usr/local/bin/tool", "/usr/local/bin/tool"},
      {"SetupKVN7.exe", "SetupKVN7.exe"},
      {"sub\\file.txt", "sub/file.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(NativePath(c.path), c.native) << c.path;
}

// Without the root variable, or with it empty, drive C falls back to HOME.
TEST(Paths, DriveCIsTheHomeFolderWithoutKvn7Root) {
  ScopedEnv root("KVN7_ROOT", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(NativePath("C:\\Ravelstone"), "/home/someone/Ravelstone");
  // Destructors run in reverse order, so this empty value is undone first and then both variables
  // are restored.
  ScopedEnv emptyRoot("KVN7_ROOT", "");
  EXPECT_EQ(NativePath("C:\\x"), "/home/someone/x");
}

// Pointing the root at a temp folder lets Windows paths reach real files there.
TEST(Files, ExistenceFoldersAndModificationTime) {
  TempFolder temp;
  ScopedEnv root("KVN7_ROOT", temp.Path().c_str());
  temp.Write("file.txt", "x");

  EXPECT_TRUE(FileExists("C:\\file.txt"));
  EXPECT_FALSE(DirectoryExists("C:\\file.txt"));
  EXPECT_TRUE(DirectoryExists("C:\\"));
  EXPECT_FALSE(FileExists("C:\\"));
  EXPECT_FALSE(FileExists("C:\\missing.txt"));

  // A trailing backslash is accepted, and every missing folder along the way is created.
  EXPECT_TRUE(ForceDirectories("C:\\Ravelstone\\deep\\er\\"));
  EXPECT_TRUE(DirectoryExists(temp.File("Ravelstone/deep/er")));
  EXPECT_TRUE(ForceDirectories("C:\\Ravelstone")) << "an existing folder is fine";
  // It fails because a file stands where a folder is needed, and this is reported as
  // ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(ForceDirectories("C:\\file.txt\\sub"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // A whole-second time plus one second; the value read back must match it exactly.
  const auto when = std::chrono::system_clock::from_time_t(1464739200) + std::chrono::seconds(1);
  ASSERT_TRUE(SetFileModificationTime("C:\\file.txt", when));
  EXPECT_EQ(FileModificationTime("C:\\file.txt"), when);
  EXPECT_FALSE(FileModificationTime("C:\\missing.txt").has_value());

  // Attributes are exactly DIRECTORY or NORMAL, with no other bits set.
  EXPECT_EQ(GetFileAttributesA("C:\\Ravelstone"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("C:\\file.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA("C:\\nope"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, DeleteFileReportsWhyItFailed) {
  TempFolder temp;
  ScopedEnv root("KVN7_ROOT", temp.Path().c_str());
  temp.Write("gone.txt", "x");
  temp.Write("held.txt", "being written");
  ::mkdir(temp.File("folder").c_str(), 0755);
  FileStream held;
  // The stream is opened with fmShareDenyNone and still blocks the delete below.
  ASSERT_EQ(held.Open("C:\\held.txt", fmOpenWrite | fmShareDenyNone), 0u);

  EXPECT_TRUE(DeleteFileA("C:\\gone.txt"));
  EXPECT_FALSE(FileExists(temp.File("gone.txt")));
  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {
      {"C:\\gone.txt", ERROR_FILE_NOT_FOUND},
      {"C:\\no\\such\\file.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\folder", ERROR_ACCESS_DENIED},
      // Held open by a stream: no sharing mode lets another delete it.
      {"C:\\held.txt", ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    // The error is cleared before each call, so a code left by the previous case cannot pass for
    // this one.
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(c.path)) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // The refused delete left the held file's content as it was.
  EXPECT_EQ(temp.Read("held.txt"), "being written");
  held.Close();
  EXPECT_TRUE(DeleteFileA("C:\\held.txt"));
}

TEST(Files, CurrentDirectoryFollowsWindowsPaths) {
  TempFolder temp;
  ScopedEnv root("KVN7_ROOT", temp.Path().c_str());
  ScopedCwd restore;
  ::mkdir(temp.File("Ravelstone").c_str(), 0755);
  // The directory is read back as a native path and compared with realpath's result for the same
  // folder.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Ravelstone\\"));
  char buffer[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  ASSERT_GT(length, 0u);
  char* real = ::realpath(temp.File("Ravelstone").c_str(), nullptr);
  EXPECT_EQ(std::string(buffer, length), real);
  std::free(real);
  // With too small a buffer, the call returns the size needed including the terminating null:
  // length + 1.
  EXPECT_EQ(GetCurrentDirectoryA(2, buffer), length + 1) << "too small: the size needed";

  EXPECT_FALSE(SetCurrentDirectoryA("C:\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\missing\\deeper"));
  // A missing last component gives FILE_NOT_FOUND, while a missing folder before it gives
  // PATH_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(TextFiles, WriteAppendAndRead) {
  TempFolder temp;
  TextFile file;
  file.Assign(temp.File("log.txt"));
  ASSERT_EQ(file.Rewrite(), 0);
  EXPECT_EQ(file.Writeln("first"), 0);
  EXPECT_EQ(file.Write("sec"), 0);
  EXPECT_EQ(file.Close(), 0);
  ASSERT_EQ(file.Append(), 0);
  EXPECT_EQ(file.Writeln("ond"), 0);
  EXPECT_EQ(file.Close(), 0);
  // Write and Writeln join into one line across the Close and Append, and each Writeln ends in
  // \r\n.
  EXPECT_EQ(temp.Read("log.txt"), "first\r\nsecond\r\n");

  ASSERT_EQ(file.Reset(), 0);
  std::string line;
  EXPECT_EQ(file.Readln(line), 0);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(file.Readln(line), 0);
  EXPECT_EQ(line, "second");
  // Eof is true right after the last line, and one more Readln is an error rather than an empty
  // line.
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.Readln(line), IO_ERROR_READ_BEYOND_EOF);
  EXPECT_EQ(file.Close(), 0);

  ASSERT_EQ(file.Rewrite(), 0) << "rewriting empties the file";
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(temp.Read("log.txt"), "");
}

TEST(TextFiles, RunTimeErrorNumbers) {
  TempFolder temp;
  ::mkdir(temp.File("locked").c_str(), 0555);
  // As root the 0555 mode does not stop writing, so the locked-folder case runs only for other
  // users.
  const bool root = ::geteuid() == 0;

  TextFile unassigned;
  // With no Assign, Rewrite fails before any file is touched.
  EXPECT_EQ(unassigned.Rewrite(), IO_ERROR_NOT_ASSIGNED);

  TextFile file;
  file.Assign(temp.File("missing.txt"));
  // A missing file gives 2 for Append and Reset, a missing folder gives 3, and a folder or an
  // unwritable place gives 5.
  EXPECT_EQ(file.Append(), 2) << "appending needs an existing file";
  EXPECT_EQ(file.Reset(), 2);
  EXPECT_EQ(file.Writeln("x"), IO_ERROR_NOT_OPEN);
  file.Assign(temp.File("no/such/folder/x.txt"));
  EXPECT_EQ(file.Rewrite(), 3);
  // An empty name gives the temp folder itself.
  file.Assign(temp.File(""));
  EXPECT_EQ(file.Rewrite(), 5) << "a folder cannot be written as a file";
  if (!root) {
    file.Assign(temp.File("locked/x.txt"));
    EXPECT_EQ(file.Rewrite(), 5);
  }

  temp.Write("read.txt", "line\n");
  file.Assign(temp.File("read.txt"));
  ASSERT_EQ(file.Reset(), 0);
  // A file opened by Reset is for input only, so Writeln fails; after Rewrite, Readln fails the
  // other way round.
  EXPECT_EQ(file.Writeln("x"), IO_ERROR_NOT_OPEN_FOR_OUTPUT);
  file.Close();
  ASSERT_EQ(file.Rewrite(), 0);
  std::string line;
  EXPECT_EQ(file.Readln(line), IO_ERROR_NOT_OPEN_FOR_INPUT);
  file.Close();
  ::chmod(temp.File("locked").c_str(), 0755);
}

TEST(TextFiles, AFullDiskIsError101) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TextFile file;
  file.Assign("/dev/full");
  ASSERT_EQ(file.Append(), 0);
  // /dev/full opens but refuses every write; Writeln only buffers, so the error appears when Close
  // flushes.
  EXPECT_EQ(file.Writeln("x"), 0) << "buffered";
  EXPECT_EQ(file.Close(), IO_ERROR_DISK_FULL);
}

TEST(FileStreams, CreateWriteSeekTruncateAndReopen) {
  TempFolder temp;
  FileStream stream;
  ASSERT_EQ(stream.Open(temp.File("data.bin"), fmCreate), 0u);
  EXPECT_EQ(stream.Write("hello world", 11), 0u);
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Position(), 11);
  // From the end of the 11 bytes, -5 lands at position 6, the start of "world", which the next
  // write overwrites.
  EXPECT_EQ(stream.Seek(-5, SeekOrigin::End), 0u);
  EXPECT_EQ(stream.Write("WORLD", 5), 0u);
  EXPECT_EQ(stream.Seek(0, SeekOrigin::Begin), 0u);
  char buffer[32];
  std::size_t got = 0;
  EXPECT_EQ(stream.Read(buffer, sizeof buffer, got), 0u);
  EXPECT_EQ(std::string(buffer, got), "hello WORLD");
  // A negative position is refused with its own error rather than clamped to 0.
  EXPECT_EQ(stream.Seek(-1, SeekOrigin::Begin), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(stream.SetSize(5), 0u);
  EXPECT_EQ(stream.Position(), 5) << "the position stays inside the file";
  stream.Close();
  EXPECT_EQ(temp.Read("data.bin"), "hello");

  // Reopened for appending (as a resumed download does).
  ASSERT_EQ(stream.Open(temp.File("data.bin"), fmOpenReadWrite), 0u);
  // The seek to the end puts the write after the five bytes that were kept.
  EXPECT_EQ(stream.Seek(0, SeekOrigin::End), 0u);
  EXPECT_EQ(stream.Write("!", 1), 0u);
  stream.Close();
  EXPECT_EQ(temp.Read("data.bin"), "hello!");

  // Create empties an existing file.
  ASSERT_EQ(stream.Open(temp.File("data.bin"), fmCreate), 0u);
  // fmCreate truncates an existing file to size 0.
  EXPECT_EQ(stream.Size(), 0);
}

TEST(FileStreams, ErrorNumbers) {
  TempFolder temp;
  temp.Write("ro.txt", "abc");
  FileStream stream;
  EXPECT_EQ(stream.Open(temp.File("missing.bin"), fmOpenRead), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(stream.Open(temp.File("no/folder/x.bin"), fmCreate), ERROR_PATH_NOT_FOUND);
  // Opening a folder as a stream is access denied.
  EXPECT_EQ(stream.Open(temp.Path(), fmOpenRead), ERROR_ACCESS_DENIED);
  // After the failed opens the stream holds no handle, so writing reports an invalid handle.
  EXPECT_EQ(stream.Write("x", 1), ERROR_INVALID_HANDLE) << "not open";
  ASSERT_EQ(stream.Open(temp.File("ro.txt"), fmOpenRead), 0u);
  // A stream opened with fmOpenRead refuses writes.
  EXPECT_EQ(stream.Write("x", 1), ERROR_ACCESS_DENIED);
  if (::access("/dev/full", W_OK) == 0) {
    ASSERT_EQ(stream.Open("/dev/full", fmOpenWrite), 0u);
    EXPECT_EQ(stream.Write("x", 1), ERROR_DISK_FULL);
  }
}

// Sharing modes are checked across separate FileStream objects and TextFile, not only within one
// handle.
TEST(FileStreams, SharingModesAreKeptBetweenOpens) {
  TempFolder temp;
  temp.Write("shared.bin", "keep me");
  FileStream exclusive, other;
  ASSERT_EQ(exclusive.Open(temp.File("shared.bin"), fmOpenReadWrite | fmShareExclusive), 0u);
  EXPECT_EQ(other.Open(temp.File("shared.bin"), fmOpenRead | fmShareDenyNone),
            ERROR_SHARING_VIOLATION);
  // fmCreate is refused as well, before it can truncate, as the content check after Close shows.
  EXPECT_EQ(other.Open(temp.File("shared.bin"), fmCreate), ERROR_SHARING_VIOLATION);
  TextFile text;
  text.Assign(temp.File("shared.bin"));
  // TextFile reports the same sharing error number, as an int.
  EXPECT_EQ(text.Rewrite(), static_cast<int>(ERROR_SHARING_VIOLATION));
  exclusive.Close();
  EXPECT_EQ(temp.Read("shared.bin"), "keep me") << "a refused open destroys nothing";

  // fmShareDenyWrite lets other readers in but refuses a later writer.
  ASSERT_EQ(exclusive.Open(temp.File("shared.bin"), fmOpenRead | fmShareDenyWrite), 0u);
  EXPECT_EQ(other.Open(temp.File("shared.bin"), fmOpenRead | fmShareDenyNone), 0u);
  other.Close();
  EXPECT_EQ(other.Open(temp.File("shared.bin"), fmOpenWrite | fmShareDenyNone),
            ERROR_SHARING_VIOLATION);
}

TEST(SystemTexts, FormatMessageGivesTheSystemText) {
  char buffer[256];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buffer, sizeof buffer, nullptr);
  // The system text ends in \r\n, and the returned length counts those two characters.
  EXPECT_EQ(std::string(buffer, length), "The system cannot find the file specified.\r\n");
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 10061, 0, buffer, sizeof buffer,
                           nullptr),
            0u);
  // A number from an errno value without a platform counterpart.
  const DWORD fromErrno = ErrorFromErrno(EXDEV);
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, fromErrno, 0, buffer,
                           sizeof buffer, nullptr),
            0u);
  // A buffer of 5 is too small for the text, so the call returns 0 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buffer, 5, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A number with no system text also gives 0.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0, buffer, sizeof buffer,
                           nullptr),
            0u);
}

TEST(SystemTexts, WideCharToMultiByteConvertsToUtf8) {
  const char16_t text[] = u"Ab\u4E2D\u6587\U0001F600";
  // With CP_ACP the text is converted to UTF-8, and a length of -1 includes the terminating null.
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // Per character: A and b take 1 byte each, the two CJK characters 3 each, the surrogate-pair
  // emoji 4, and the null 1, which makes 13.
  ASSERT_EQ(needed, 1 + 1 + 3 + 3 + 4 + 1);
  std::string out(static_cast<std::size_t>(needed), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), needed, nullptr, nullptr), needed);
  EXPECT_EQ(out, std::string("Ab\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80") + '\0');

  char small[3];
  // The first three units (A, b and the first CJK character) need 5 bytes, more than 3, so the
  // call returns 0.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  const char16_t broken[] = {u'a', 0xD800, u'b'};
  BOOL usedDefault = FALSE;
  char converted[8];
  // The lone high surrogate becomes '?', and usedDefault reports that replacement.
  const int length = WideCharToMultiByte(CP_ACP, 0, broken, 3, converted, 8, nullptr, &usedDefault);
  EXPECT_EQ(std::string(converted, static_cast<std::size_t>(length)), "a?b");
  EXPECT_TRUE(usedDefault);

  char16_t back[16];
  // With -1 the null is counted, so there are 7 units: 6 for the text, because the emoji is a
  // surrogate pair, plus the null.
  const int units = MultiByteToWideChar(CP_UTF8, 0, out.c_str(), -1, back, 16);
  EXPECT_EQ(std::u16string(back, static_cast<std::size_t>(units)), std::u16string(text, 7));
}

}  // namespace
