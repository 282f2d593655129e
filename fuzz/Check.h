#pragma once
// What the fuzz targets share: what one does when an invariant fails (says
// which, and aborts, so that libFuzzer keeps the input as a crash), and the
// reading of a text file line by line.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

// Takes the next line off Rest, without its "\n" or "\r\n", as the parsers
// of the text files a server sends read them.
inline std::string_view TakeLine(std::string_view& Rest) {
  const std::size_t end = Rest.find('\n');
  std::string_view line = Rest.substr(0, end);
  Rest = end == std::string_view::npos ? std::string_view{} : Rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}
