#pragma once
// The reading of the text files a server sends (SHA256SUMS, BLOCKSUMS) line
// by line.

#include <cstddef>
#include <string_view>

// Takes the next line off Rest, without its "\n" or "\r\n"; the last line
// may lack its line end.
inline std::string_view TakeLine(std::string_view& Rest) {
  const std::size_t end = Rest.find('\n');
  std::string_view line = Rest.substr(0, end);
  Rest = end == std::string_view::npos ? std::string_view{} : Rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}
