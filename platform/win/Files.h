// Files and paths.
//
// The program speaks Windows paths. A path that starts with a drive letter and
// a colon names a place under that drive's folder, and backslashes are
// separators. Drive C: is the folder in $KVN7_ROOT, by default $HOME; another
// drive is the folder "drive-<letter>" inside it ("D:\x" -> $KVN7_ROOT/drive-d/x).
// Native absolute and relative paths pass through with only the separators
// changed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/FileStream.h"
#include "platform/win/SystemErrors.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "platform/win/Types.h"

namespace win {

constexpr DWORD MAX_PATH = 260;

// The native path for a Windows or native path.
std::string NativePath(std::string_view path);
// The folder drive C: stands for ($KVN7_ROOT, else $HOME, else "/").
std::string DriveRoot();

// File helpers; each takes Windows or native paths.
bool FileExists(std::string_view path);        // a file (not a folder)
bool DirectoryExists(std::string_view path);   // a folder
// Creates the folder with all missing parents; true when it exists afterwards.
// On failure the last error says why.
bool ForceDirectories(std::string_view path);
using FileTime = std::chrono::system_clock::time_point;
std::optional<FileTime> FileModificationTime(std::string_view path);
bool SetFileModificationTime(std::string_view path, FileTime time);

// File attributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

DWORD GetFileAttributesA(LPCSTR path);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryA(LPCSTR path);
BOOL DeleteFileA(LPCSTR path);
// Renames a file; with MOVEFILE_REPLACE_EXISTING an existing file of the new
// name is replaced (a symbolic link of that name is replaced, not followed).
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// With MOVEFILE_WRITE_THROUGH the move is on the disk when it returns: the
// file's data is flushed before the rename (a file that cannot be flushed
// is not moved), and the folder after it.
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags);
BOOL SetCurrentDirectoryA(LPCSTR path);
// Copies the native current folder; returns its length, or the size needed
// (including the terminating zero) when `buffer` is too small.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

}  // namespace win
