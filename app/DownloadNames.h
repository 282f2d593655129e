#pragma once
// The names of the server's list as the download run takes them.

#include <string>

#include "platform/vcl/StrUtils.h"

// Removes blanks, tabs, line feeds and carriage returns from both ends;
// nothing else.
using vcl::TrimBlanks;

// True for a name that can only ever mean a file in the local folder: not
// empty, not made of dots alone ("." and ".."), and without "/", "\", ":" or
// a control character. Any other name from the server is never written.
bool IsPlainFileName(const std::string& Name);

// The name quoted for a message, its bytes as they are: the front ends show
// control characters visibly.
std::string QuotedName(const std::string& Name);
