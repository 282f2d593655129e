// The names of a server's list: which may be written, and how a message quotes them.
#include "verify/FileNames.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool IsPlainFileName(const std::string& Name) {
  if (Name.find_first_not_of('.') == std::string::npos) return false;
  for (const unsigned char c : Name)
    if (c == '/' || c == '\\' || c == ':' || IsControl(c)) return false;
  return true;
}

std::string QuotedName(const std::string& Name) { return "\"" + Name + "\""; }
