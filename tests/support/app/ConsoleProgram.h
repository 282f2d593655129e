// The program run as a script runs it: the console front end, drive C: in a
// private folder, the given lines as input (then the input ends), bounded in
// time. Header-only, for any test program.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/app/ProgramFile.h"

namespace kvn7test {

struct ConsoleRunResult {
  std::optional<int> status;  // none: it did not end in time (and was killed)
  std::string output;         // standard output and standard error
};

inline ConsoleRunResult RunConsoleProgram(const std::string& root, const std::vector<std::string>& args,
                                          const std::string& input,
                                          const std::map<std::string, std::string>& env = {},
                                          std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  ChildProcess program;
  ChildProcess::Options options;
  options.env = {{"KVN7_ROOT", root}, {"KVN7_FRONTEND", "console"}, {"KVN7_ANSWER", "no"}};
  for (const auto& [name, value] : env) options.env[name] = value;
  options.keepInputOpen = true;
  options.mergeStderr = true;
  if (!program.Start(kProgram, args, options)) return {std::nullopt, program.Error()};
  program.WriteInput(input);
  program.CloseInput();
  ConsoleRunResult result;
  result.status = program.Wait(limit);
  if (!result.status) program.Kill();
  result.output = program.Output();
  return result;
}

// How often `part` occurs in `text`.
inline int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace kvn7test
