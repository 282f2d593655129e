#pragma once
// The names of the server's list as the download run takes them.

#include "platform/vcl/StrUtils.h"
#include "verify/FileNames.h"

// Removes blanks, tabs, line feeds and carriage returns from both ends;
// nothing else.
using vcl::TrimBlanks;
