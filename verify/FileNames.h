#pragma once
// The names that verified installs and the download run agree on: which
// names from a server may be written, how a message quotes them, and the
// installer's names.

#include <string>

// The installer's name on the server; it is stored as kInstallerFile.
inline constexpr const char* kInstallerRemoteName = "Setup.exe";
inline constexpr const char* kInstallerFile = "SetupKVN7.exe";

// True for a name that can only ever mean a file in the local folder: not
// empty, not made of dots alone ("." and ".."), and without "/", "\", ":" or
// a control character. Any other name from the server is never written.
bool IsPlainFileName(const std::string& Name);

// The name quoted for a message, its bytes as they are: the front ends show
// control characters visibly.
std::string QuotedName(const std::string& Name);
