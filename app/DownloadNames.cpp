/*
 * Trims names from the server's list, refuses any name that could leave the local folder, and
 * quotes a name for messages.
 */
#include "app/DownloadNames.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string TrimBlanks(const std::string& S) {
  constexpr const char* kBlanks = " \t\n\r";
  const size_t first = S.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  // For "  a b\t": first is 2, last is 4, giving "a b".
  return S.substr(first, S.find_last_not_of(kBlanks) - first + 1);
}

bool IsPlainFileName(const std::string& Name) {
  // An empty name or one of dots only, such as "..", is refused.
  if (Name.find_first_not_of('.') == std::string::npos) return false;
  for (const unsigned char c : Name)
    if (c == '/' || c == '\\' || c == ':' || IsControl(c)) return false;
  return true;
}

std::string QuotedName(const std::string& Name) { return "\"" + Name + "\""; }
