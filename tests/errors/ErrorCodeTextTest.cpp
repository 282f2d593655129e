// The text of an error code: the error table's row, else the system's text.
#include <gtest/gtest.h>

#include <climits>

#include "errors/CommErrors.h"
#include "errors/SystemMessage.h"
#include "platform/win/SystemErrors.h"

namespace {

// The system's text for a number as the platform gives it, untidied.
std::string RawSystemText(uint32_t id) {
  char buffer[255];
  const win::DWORD length =
      win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, id, 0, buffer, sizeof buffer, nullptr);
  return std::string(buffer, length);
}

}  // namespace

TEST(ErrorCodeText, ReadsTheRowOfTheCodesMagnitude) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "OK"},
      {10054, "The virtual circuit has been reset by the partner"},
      {-2007, "ie_NOpen - device not open"},
      {-3001, "No device layer specified"},
      {3001, "No device layer specified"},
      {-15742, "Character Set"},
      // Only the low 16 bits count, read as a signed value.
      {65534, "File not found"},      // 0xFFFE = -2
      {-65534, "File not found"},     // 0x...0002 = 2
      {0x10000 + 2007, "ie_NOpen - device not open"},
      {INT32_MIN, "OK"},              // low half 0
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ErrorCodeText(code), text) << code;
}

TEST(ErrorCodeText, FallsBackToTheSystemTextWhereTheTableHasNone) {
  // 1 has no row and the platform has a text for it, ending in a line
  // break, which becomes one trailing blank.
  const std::string raw1 = RawSystemText(1);
  ASSERT_GE(raw1.size(), 2u);
  ASSERT_EQ(raw1.substr(raw1.size() - 2), "\r\n");
  EXPECT_EQ(ErrorCodeText(1), raw1.substr(0, raw1.size() - 2) + " ");
  EXPECT_EQ(ErrorCodeText(-1), ErrorCodeText(1));

  // 7 has no row and 4600 an empty one: both take whatever the system has
  // (this platform has no text for either).
  EXPECT_EQ(ErrorCodeText(7), TidyMessageText(RawSystemText(7)));
  EXPECT_EQ(ErrorCodeText(4600), TidyMessageText(RawSystemText(4600)));
  // Neither the table nor the system knows 29999.
  EXPECT_EQ(RawSystemText(29999), "");
  EXPECT_EQ(ErrorCodeText(29999), "");
}

TEST(ErrorCodeText, TidiesSystemTextsToOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Done.\r\n", "Done. "},
      {"Two\r\nlines\r\n", "Two lines "},
      {"tab\there", "tab here"},
      {"runs   of \t\r\n blanks", "runs of blanks"},
      {"  leading", " leading"},
      {"\x01\x1f", " "},
      {"caf\xC3\xA9 \x7F", "caf\xC3\xA9 \x7F"},  // 8-bit and DEL stay
      {"", ""},
      {std::string(300, 'x'), std::string(255, 'x')},
      // Cut first, then shrunk: the blanks past 255 do not count.
      {"a" + std::string(260, ' ') + "b", "a "},
  };
  for (const auto& [raw, tidy] : cases) EXPECT_EQ(TidyMessageText(raw), tidy) << raw;
}
