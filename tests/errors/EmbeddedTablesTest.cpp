// The two string tables built into the program, read as raw resources and
// through the reader.
#include <gtest/gtest.h>

#include <sstream>

#include "errors/StringTable.h"
#include "tests/errors/Str0Image.h"

using errorstest::GetU32;

namespace {

// Bytes and byte size of one resource; data stays null when the resource is not found.
struct RawTable {
  const unsigned char* data = nullptr;
  uint32_t size = 0;
};

// Finds the named RCDATA resource of the program's module and returns an empty RawTable when it is
// absent, so callers test data against null before reading.
RawTable FindRaw(const char* name) {
  win::HRSRC resource = win::FindResourceA(win::HInstance, name, win::RT_RCDATA);
  if (!resource) return {};
  win::HGLOBAL loaded = win::LoadResource(win::HInstance, resource);
  return {static_cast<const unsigned char*>(win::LockResource(loaded)),
          win::SizeofResource(win::HInstance, resource)};
}

// "0, 2-6, 8" -> 0 2 3 4 5 6 8
std::vector<int32_t> ExpandRanges(const std::string& ranges) {
  // Each comma-separated part is a single id or an inclusive range "first-last"; std::stoi skips
  // the leading blank, so " 2-6" yields 2, 3, 4, 5 and 6.
  std::vector<int32_t> ids;
  std::istringstream in(ranges);
  std::string part;
  while (std::getline(in, part, ',')) {
    const std::size_t dash = part.find('-');
    const int32_t first = std::stoi(part.substr(0, dash));
    const int32_t last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int32_t id = first; id <= last; ++id) ids.push_back(id);
  }
  return ids;
}

}  // namespace

TEST(EmbeddedTables, ErrorTableHoldsExactlyItsRowsInAscendingOrder) {
  const std::vector<int32_t> expected = ExpandRanges(
      "0, 2-6, 8, 15, 18, 100-105, 150-162, 1001-1009, 2001-2012, 3001-3010, 4001-4008, 4101, "
      "4201-4213, 4301-4312, 4401-4403, 4500-4523, 4550-4553, 4599-4611, 4630-4633, 4660-4671, "
      "4700-4723, 4801-4808, 4820-4828, 4840-4843, 5001-5003, 5501-5506, 6001-6016, 7001-7014, "
      "8001-8005, 8050-8055, 8060-8075, 8080-8092, 9001-9007, 10004, 10009, 10013-10014, 10022, "
      "10024, 10035-10071, 10091-10093, 10101, 11001-11004, 13501-13516, 13533-13557, 13565, "
      "13597-13601, 13650-13670, 13801-13803, 13805-13848, 13850-13886, 13928-13945, 13980, "
      "15001-15020, 15101-15351, 15501-15502, 15601-15608, 15700-15742");
  // Checks the expansion of the list above, before anything is compared with the table.
  ASSERT_EQ(expected.size(), 830u);

  const RawTable table = FindRaw("COMM_ERROR_STRINGS_ENGLISH");
  ASSERT_NE(table.data, nullptr);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(table.data), 4), "STR0");
  const uint32_t count = GetU32(table.data + 4);
  ASSERT_EQ(count, 830u);

  std::vector<int32_t> ids;
  std::vector<int32_t> emptyRows;
  // The header is 8 bytes (signature and count), followed by one 12-byte entry per row (id,
  // offset, length); for 830 rows the first text starts at 8 + 12 × 830 = 9968.
  uint32_t nextText = 8 + 12 * count;  // texts follow the index, in index order
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* entry = table.data + 8 + 12 * i;
    ids.push_back(static_cast<int32_t>(GetU32(entry)));
    EXPECT_EQ(GetU32(entry + 4), nextText) << "entry " << i;
    // Lengths count UTF-16 units, so each text takes twice its length in bytes.
    nextText += 2 * GetU32(entry + 8);
    if (GetU32(entry + 8) == 0) emptyRows.push_back(ids.back());
  }
  EXPECT_EQ(ids, expected);
  // The last text ends exactly at the end of the resource, with no trailing bytes.
  EXPECT_EQ(nextText, table.size);
  // Of all 830 rows, only these three have texts of length 0.
  EXPECT_EQ(emptyRows, (std::vector<int32_t>{4600, 4630, 4660}));
}

TEST(EmbeddedTables, MessageTableHasItsFixedLayout) {
  const RawTable table = FindRaw("STRTABLE_MESSAGES");
  ASSERT_NE(table.data, nullptr);
  // Five rows whose first entry has id 1, offset 68 = 8 + 12 × 5 (right after the index), and
  // length 20, the characters of "String not found: %d".
  EXPECT_EQ(table.size, 324u);
  EXPECT_EQ(GetU32(table.data + 4), 5u);
  EXPECT_EQ(GetU32(table.data + 8), 1u);    // id
  EXPECT_EQ(GetU32(table.data + 12), 68u);  // offset
  EXPECT_EQ(GetU32(table.data + 16), 20u);  // length

  TStringResource reader(win::HInstance, "STRTABLE_MESSAGES");
  EXPECT_EQ(reader.TextOf(1), "String not found: %d");
  EXPECT_EQ(reader.TextOf(5), "Invalid ZuString resource");
  // Id 6 is not among the five rows; a reader raises on missing ids only when asked, so the result
  // is an empty text.
  EXPECT_EQ(reader.TextOf(6), "");
}

// Rows whose texts test the table source's format: quotes, apostrophes,
// placeholders, runs of blanks and trailing blanks must come through as
// they stand.
TEST(EmbeddedTables, ErrorTableTextsComeThroughExactly) {
  const std::pair<int32_t, const char*> rows[] = {
      {0, "OK"},
      {1, ""},
      {4600, ""},
      {10054, "The virtual circuit has been reset by the partner"},
      {2001, "ie_BadId - Specified comport doesn't exist"},
      {9004, "Winsock not initialized - %s"},
      {10035, "Warning : the socket would block on this call"},
      {10038, "Socket descriptor is (1) not a socket, or (2) is of wrong type"},
      {15121, "Sent WON'T"},
      {15501, "Time      Type      SubType       Data      OtherData"},
      {15502, "--------  --------  ------------  --------  ---------"},
      {15601, "DCTS "},
      {15608, "DCD "},
      {15707, "Remote Trans & Echo"},
      {15742, "Character Set"},
  };
  TStringResource reader(win::HInstance, "COMM_ERROR_STRINGS_ENGLISH");
  // Row 1 is absent from the table and 4600 is present but empty; both must read as "".
  for (const auto& [id, text] : rows) EXPECT_EQ(reader.TextOf(id), text) << id;
}
