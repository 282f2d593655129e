// Outside text shown safely: valid UTF-8 kept, everything else as \xNN.

#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/VisibleText.h"

namespace {

using vcl::TBackslash;
using vcl::VisibleText;

// Where UTF-8 ends and stray bytes begin: only whole, valid sequences are
// passed on; every other byte is a code of its own.
TEST(VisibleText, PassesValidUtf8AndShowsEverythingElseAsCodes) {
  struct Case {
    std::string text;
    const char* shown;
  };
  const Case cases[] = {
      {"plain name.exe", "plain name.exe"},
      {"文档 ü €", "文档 ü €"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                        // 4 bytes, U+1F600
      {std::string("a\0b\tc\x7f", 6), R"(a\x00b\x09c\x7f)"},
      {"\x1b[1;31m", R"(\x1b[1;31m)"},
      {"\xC2\x85\xC2\x9F\xC2\xA0", R"(\xc2\x85\xc2\x9f)" "\xC2\xA0"},  // C1 controls; NBSP is not one
      {"\x9b" "2J", R"(\x9b2J)"},                                       // a lone C1 byte
      {"\xC0\xAF", R"(\xc0\xaf)"},                                      // overlong "/"
      {"\xE0\x80\xAF", R"(\xe0\x80\xaf)"},                              // overlong, 3 bytes
      {"\xED\xA0\x80", R"(\xed\xa0\x80)"},                              // a surrogate
      {"\xF4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},                      // past U+10FFFF
      {"\xE6\x96", R"(\xe6\x96)"},                                      // cut short at the end
      {"\xE6\x96" "a", R"(\xe6\x96a)"},                                 // cut short by a letter
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleText(c.text, TBackslash::Kept), c.shown) << c.shown;
}

// On a terminal the backslash is doubled, so that a name that spells a code
// cannot pass for one; a window only draws, and keeps it.
TEST(VisibleText, DoublesTheBackslashOnlyForATerminal) {
  EXPECT_EQ(VisibleText(R"(a\x1b\)", TBackslash::Escaped), R"(a\\x1b\\)");
  EXPECT_EQ(VisibleText("a\\\x1b", TBackslash::Escaped), R"(a\\\x1b)");
  EXPECT_EQ(VisibleText(R"(C:\Ravelstone)", TBackslash::Kept), R"(C:\Ravelstone)");
}

}  // namespace
