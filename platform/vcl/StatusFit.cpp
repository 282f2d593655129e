// Fitting a status line to its bar: details give way before what counts most.
#include "platform/vcl/StatusFit.h"

#include <algorithm>
#include <vector>

#include <FL/fl_utf8.h>

namespace vcl {

namespace {

// The separator holds a multi-byte UTF-8 character; all lengths of it are counted in bytes.
constexpr const char* kSeparator = " · ";
constexpr const char* kEllipsis = "...";

// Always returns at least one part. Text without a separator is one part, and two separators in a
// row give an empty part. Example: "a · b · c" gives {"a", "b", "c"}.
std::vector<std::string> Parts(const std::string& text) {
  std::vector<std::string> parts;
  const size_t step = std::char_traits<char>::length(kSeparator);
  size_t start = 0;
  for (size_t at = text.find(kSeparator); at != std::string::npos; at = text.find(kSeparator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + step;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A separator is added only once `text` is non-empty, so a leading empty part leaves no separator
// behind it.
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += kSeparator;
    text += part;
  }
  return text;
}

}  // namespace

// Grows the kept prefix one UTF-8 character at a time for as long as it fits `width` minus the
// width of "...". The cut therefore never splits a character. When not even the first character
// fits, the result is "..." alone, which may itself be wider than `width`. Each step measures the
// whole prefix again.
std::string Shortened(const std::string& text, double width, const TTextWidth& widthOf) {
  if (widthOf(text) <= width) return text;
  const double room = width - widthOf(kEllipsis);
  size_t end = 0;
  for (size_t next = 0; next < text.size();) {
    const int length = fl_utf8len1(text[next]);  // -1 for a stray byte, taken alone
    // Clamps a sequence that is cut off at the end of the text to the bytes that are there.
    const size_t after = std::min(text.size(), next + (length > 0 ? length : 1));
    if (widthOf(text.substr(0, after)) > room) break;
    end = next = after;
  }
  return text.substr(0, end) + kEllipsis;
}

std::string FittedStatus(const std::string& text, double width, const TTextWidth& widthOf) {
  if (widthOf(text) <= width) return text;
  std::vector<std::string> parts = Parts(text);
  // Removes the second part each time, keeping the first and the last. Example: "A · B · C · D"
  // tries "A · C · D", then "A · D".
  while (parts.size() > 2) {
    parts.erase(parts.begin() + 1);
    const std::string shorter = Joined(parts);
    if (widthOf(shorter) <= width) return shorter;
  }
  if (parts.size() == 2) {
    const std::string last = kSeparator + parts[1];
    const double room = width - widthOf(last);
    // With two parts left, the first part gets the room that the separator and the whole last part
    // leave.
    const std::string head = Shortened(parts[0], room, widthOf);
    // Something of the first part must still be read before the last.
    if (head.size() > std::char_traits<char>::length(kEllipsis) && widthOf(head) <= room) return head + last;
  }
  // Reached for a single part, or when the last part leaves too little room; the whole original
  // text is then cut at its end.
  return Shortened(text, width, widthOf);
}

}  // namespace vcl
