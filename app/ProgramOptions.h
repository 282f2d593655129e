#pragma once
// What the command line asks before the window opens: the usage, the
// version, or a run. Options and the environment are checked before any
// folder is touched.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Exit statuses of the program.
inline constexpr int kExitUsage = 2;  // an unknown option, a malformed setting

// `args` without the program's name. Prints the usage or the version to
// `out`, or what is wrong to `err`; returns the exit status then, or
// nothing when the program is to run.
std::optional<int> CheckProgramOptions(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err);
