#pragma once
// Text shown to the user that may have come from outside the program (a
// server's list or reply, a file's name): every control character, C0, DEL
// and C1, and every byte that is not part of valid UTF-8 is shown as \xNN,
// so that such text can never drive a terminal and is never drawn as
// nothing. Valid UTF-8, Chinese included, stays as it is.

#include <string>
#include <string_view>

namespace vcl {

enum class TBackslash {
  Kept,     // a window: the text is only drawn
  Escaped,  // a terminal: a backslash is shown as \\ so that every \xNN is the program's
};

std::string VisibleText(std::string_view text, TBackslash backslash);

}  // namespace vcl
