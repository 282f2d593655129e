#pragma once
// Trimming text at both ends, as the program's parts need it.

#include <string>

namespace vcl {

// Removes every character of code 32 or less (blanks and all control
// characters) from both ends.
std::string Trim(const std::string& S);

// Removes blanks, tabs, line feeds and carriage returns from both ends;
// nothing else.
std::string TrimBlanks(const std::string& S);

}  // namespace vcl
