// The string table reader on tables made by the test: lookups, the reader's
// failures, and damaged tables that must never be read outside their bytes.
#include <gtest/gtest.h>

#include <climits>

#include "errors/StringTable.h"
#include "tests/errors/Str0Image.h"

using errorstest::Image;
using errorstest::PutU32;
using errorstest::Str0Image;
using errorstest::TestResources;

namespace {

// Builds a reader and throws it away, returning the reader's error text, or "(opened)" when
// construction succeeds.
std::string OpenFailure(const std::string& name) {
  try {
    TStringResource reader(win::HInstance, name);
  } catch (const EQelStringResourceError& error) {
    return error.Message();
  }
  return "(opened)";
}

// Same idea for a lookup: returns the error text, or "(found)" when TextOf returns normally.
std::string LookupFailure(const TStringResource& reader, int32_t id) {
  try {
    reader.TextOf(id);
  } catch (const EQelStringResourceError& error) {
    return error.Message();
  }
  return "(found)";
}

}  // namespace

TEST(StringTableReader, FindsEveryIdByBisectionAndMissesTheOthers) {
  TestResources resources;
  // Ids ascend as signed values and include both extremes, so the bisection is tested at its first
  // and last entries.
  resources.Add("TEST_LOOKUP", Str0Image({{INT32_MIN, u"lowest"},
                                          {-5, u"minus five"},
                                          {0, u""},
                                          {3, u"three"},
                                          {1000, u"\u4E0B\u8F7D"},
                                          {INT32_MAX, u"highest"}}));
  // The table is registered as "TEST_LOOKUP" and found here under the lower-case name.
  TStringResource reader(win::HInstance, "test_lookup");  // names ignore case

  EXPECT_EQ(reader.TextOf(INT32_MIN), "lowest");
  EXPECT_EQ(reader.TextOf(-5), "minus five");
  EXPECT_EQ(reader.TextOf(3), "three");
  EXPECT_EQ(reader.TextOf(1000), "\xE4\xB8\x8B\xE8\xBD\xBD");  // UTF-8 is the 8-bit code page
  EXPECT_EQ(reader.TextOf(INT32_MAX), "highest");
  EXPECT_EQ(reader.TextOf(0), "");  // a row of length 0
  // Each missing id lies right next to a present one, above or below it, so a search that stops
  // one step early or late would find a neighbour instead of an empty text.
  for (int32_t missing : {INT32_MIN + 1, -6, -4, 1, 4, 999, 1001, INT32_MAX - 1})
    EXPECT_EQ(reader.TextOf(missing), "") << missing;
}

TEST(StringTableReader, ReliesOnlyOnEachEntrysOffsetAndLength) {
  // Texts stored in the opposite order of the index, one at an odd offset,
  // one shared by two entries.
  Image image(8 + 12 * 3);
  // The texts begin at base, so X is at base+0, "bAaA" is at base+1 to base+4, "aA" is at base+5
  // and base+6 starts "CcCc".
  const std::string texts = "XbAaAaCcCc";  // "X" shifts the texts to an odd offset
  const uint32_t base = static_cast<uint32_t>(image.size());
  image.insert(image.end(), texts.begin(), texts.end());
  image[0] = 'S', image[1] = 'T', image[2] = 'R', image[3] = '0';
  PutU32(image, 4, 3);
  // Ids 1 and 3 share offset base+6 with lengths 2 and 1 (units), so id 3 reads only "Cc"; id 2
  // reads "bAaA" from odd offset base+1. The ids stay ascending while the texts run the opposite
  // way.
  const uint32_t entries[3][3] = {{1, base + 6, 2}, {2, base + 1, 2}, {3, base + 6, 1}};
  for (int i = 0; i < 3; ++i)
    for (int field = 0; field < 3; ++field) PutU32(image, 8 + 12 * i + 4 * field, entries[i][field]);
  // Little-endian units: "CcCc" reads as U+6343 U+6343, "bAaA" as U+4162 U+4161.
  TestResources resources;
  resources.Add("TEST_OFFSETS", image);
  TStringResource reader(win::HInstance, "TEST_OFFSETS");

  EXPECT_EQ(reader.TextOf(1), "\xE6\x8D\x83\xE6\x8D\x83");
  EXPECT_EQ(reader.TextOf(2), "\xE4\x85\xA2\xE4\x85\xA1");
  EXPECT_EQ(reader.TextOf(3), "\xE6\x8D\x83");
}

TEST(StringTableReader, TableWithoutEntriesGivesEmptyTextForEveryId) {
  TestResources resources;
  // With no rows, the image is the 8-byte header alone, with count 0.
  resources.Add("TEST_EMPTY_TABLE", Str0Image({}));
  TStringResource reader(win::HInstance, "TEST_EMPTY_TABLE");
  for (int32_t id : {INT32_MIN, -1, 0, 1, INT32_MAX}) EXPECT_EQ(reader.TextOf(id), "") << id;
}

TEST(StringTableReader, MissingIdRaisesItsNumberWhenAskedTo) {
  TestResources resources;
  resources.Add("TEST_RAISE", Str0Image({{1, u"one"}}));
  TStringResource reader(win::HInstance, "TEST_RAISE");
  // Off by default, which is why misses elsewhere return "".
  EXPECT_FALSE(reader.RaiseOnMissing());

  reader.SetRaiseOnMissing(true);
  EXPECT_EQ(reader.TextOf(1), "one");
  // The message carries the missing id with its sign.
  EXPECT_EQ(LookupFailure(reader, -7), "String not found: -7");
}

TEST(StringTableReader, MissingResourceIsNamedInTheError) {
  EXPECT_EQ(OpenFailure("NO_SUCH_TABLE"), "String resource not found: NO_SUCH_TABLE");
}

TEST(StringTableReader, RefusesAWrongSignatureInAnyOfItsFourBytes) {
  TestResources resources;
  for (int byte = 0; byte < 4; ++byte) {
    Image image = Str0Image({{1, u"one"}});
    // For bytes 0 to 2, XOR 0x20 changes a letter's case ('S' becomes 's'); for byte 3, XOR 0x01
    // turns '0' into '1'. Each single-byte change must be refused.
    image[byte] ^= (byte == 3 ? 0x01 : 0x20);  // "STR1", or a letter's case
    const std::string name = "TEST_SIGNATURE_" + std::to_string(byte);
    resources.Add(name, image);
    EXPECT_EQ(OpenFailure(name), "Invalid ZuString resource") << "byte " << byte;
  }
}

TEST(StringTableReader, EmptyReaderCannotLookUp) {
  TestResources resources;
  resources.Add("TEST_SELECT", Str0Image({{1, u"one"}}));
  TStringResource reader(win::HInstance, "TEST_SELECT");
  ASSERT_EQ(reader.TextOf(1), "one");

  // Selecting the empty name does not throw here; it leaves the reader with no table.
  reader.SelectResource(win::HInstance, "");
  // On an emptied reader, every lookup fails the same way, whether or not the id was in the old
  // table.
  EXPECT_EQ(LookupFailure(reader, 1), "Cannot lock resource");
  EXPECT_EQ(LookupFailure(reader, 2), "Cannot lock resource");
}

TEST(StringTableReader, SelectResourceMovesToTheNewTableOrToEmptyOnFailure) {
  TestResources resources;
  resources.Add("TEST_FIRST", Str0Image({{1, u"first"}}));
  resources.Add("TEST_SECOND", Str0Image({{1, u"second"}}));
  TStringResource reader(win::HInstance, "TEST_FIRST");

  reader.SelectResource(win::HInstance, "TEST_SECOND");
  EXPECT_EQ(reader.TextOf(1), "second");

  // A failed select throws and still leaves the reader empty; it does not stay on TEST_SECOND.
  EXPECT_THROW(reader.SelectResource(win::HInstance, "NO_SUCH_TABLE"), EQelStringResourceError);
  EXPECT_EQ(LookupFailure(reader, 1), "Cannot lock resource");
}

// Damaged tables are refused when opened, before any lookup could trust
// their index; every image lies in a buffer of exactly its size, so a read
// beyond it would stop the test under the sanitizer.
TEST(StringTableReader, RefusesDamagedTables) {
  // The index ends at 44; "one" sits at 44 to 50, "two" at 50 to 56 and "three" at 56 to 66, so
  // the sound image is 66 bytes.
  const Image sound = Str0Image({{1, u"one"}, {2, u"two"}, {3, u"three"}});
  // Each damaged case is a copy of the sound image with one change applied.
  auto damaged = [&](auto damage) {
    Image image = sound;
    damage(image);
    return image;
  };
  struct Case {
    const char* what;
    Image image;
  };
  // Cutting to 38 bytes leaves the third entry with 6 of its 12 bytes; pop_back leaves "three" 9
  // of its 10 bytes; length 1000 on entry 2 runs far past 66. Id 5 before id 3 breaks the order, a
  // third id of 2 repeats, and 0xFFFFFFFF as the third id is -1 signed, so it falls below 2.
  const Case cases[] = {
      {"only the signature", Image{'S', 'T', 'R', '0'}},
      {"header cut short", Image{'S', 'T', 'R', '0', 0, 0, 0}},
      {"index beyond the end", damaged([](Image& i) { PutU32(i, 4, 4); })},
      {"count far beyond the end", damaged([](Image& i) { PutU32(i, 4, 0xFFFFFFFF); })},
      {"index cut short", damaged([](Image& i) { i.resize(8 + 12 * 2 + 6); })},
      {"text cut short", damaged([](Image& i) { i.pop_back(); })},
      {"offset beyond the end", damaged([](Image& i) { PutU32(i, 8 + 4, 0x7FFFFFF0); })},
      {"length beyond the end", damaged([](Image& i) { PutU32(i, 8 + 12 + 8, 1000); })},
      {"offset and length wrap around", damaged([](Image& i) {
         // 0xFFFFFFF0 plus 2 × 0x10 bytes is 0x100000010, which is 0x10 in 32 bits and lies inside
         // the image; the table must still be refused. Likewise 2 × 0x80000002 is 4 in 32 bits.
         PutU32(i, 8 + 4, 0xFFFFFFF0);
         PutU32(i, 8 + 8, 0x10);
       })},
      {"length doubled wraps around", damaged([](Image& i) { PutU32(i, 8 + 8, 0x80000002); })},
      {"ids out of order", damaged([](Image& i) { PutU32(i, 8 + 12, 5); })},
      {"ids repeated", damaged([](Image& i) { PutU32(i, 8 + 24, 2); })},
      {"ids descending by sign", damaged([](Image& i) { PutU32(i, 8 + 24, 0xFFFFFFFF); })},
  };
  TestResources resources;
  int number = 0;
  for (const Case& c : cases) {
    // Every image stays registered until resources goes away, so each case needs its own name.
    const std::string name = "TEST_DAMAGED_" + std::to_string(number++);
    resources.Add(name, c.image);
    EXPECT_EQ(OpenFailure(name), "Invalid ZuString resource") << c.what;
  }
}

TEST(StringTableReader, TableRegisteredAnewIsCheckedAgainAtEachLookup) {
  const Image sound = Str0Image({{1, u"one"}, {2, u"two"}});
  TestResources resources;
  resources.Add("TEST_REPLACED", sound);
  TStringResource reader(win::HInstance, "TEST_REPLACED");

  Image textCut = sound;
  // The image keeps 40 bytes: "one" (32 to 38) stays whole, while "two" (38 to 44) keeps only its
  // first unit.
  textCut.resize(8 + 12 * 2 + 6 + 2);  // the second text loses a unit
  // Registering again under the same name replaces the table the open reader uses; each lookup
  // checks the row it reads, so row 1 is still served and row 2 is refused.
  resources.Add("TEST_REPLACED", textCut);
  EXPECT_EQ(reader.TextOf(1), "one");
  EXPECT_EQ(LookupFailure(reader, 2), "Invalid ZuString resource");

  // A count of 9 needs 8 + 108 bytes, but only the 8-byte header exists, so every lookup is
  // refused.
  resources.Add("TEST_REPLACED", Image{'S', 'T', 'R', '0', 9, 0, 0, 0});  // no room for 9 entries
  EXPECT_EQ(LookupFailure(reader, 1), "Invalid ZuString resource");
}

TEST(StringTableReader, FailuresReadTheSameBeforeTheMessageTableIsOpen) {
  // The reader message table's own opening cannot take its texts from
  // itself; the reader's messages must not depend on it being open.
  TestResources resources;
  resources.Add("TEST_MESSAGES", Str0Image({{1, u"one"}}));
  resources.Add("TEST_BAD_SIGNATURE", Image{'S', 'T', 'R', '9', 0, 0, 0, 0});
  // Collects all four failure texts: a missing id with raising on, a lookup on an emptied reader,
  // an unknown name and a wrong signature.
  auto failures = [] {
    TStringResource reader(win::HInstance, "TEST_MESSAGES");
    reader.SetRaiseOnMissing(true);
    std::vector<std::string> messages{LookupFailure(reader, 42)};
    reader.SelectResource(win::HInstance, "");
    messages.push_back(LookupFailure(reader, 1));
    messages.push_back(OpenFailure("NO_SUCH_TABLE"));
    messages.push_back(OpenFailure("TEST_BAD_SIGNATURE"));
    return messages;
  };
  const std::vector<std::string> expected{"String not found: 42", "Cannot lock resource",
                                          "String resource not found: NO_SUCH_TABLE",
                                          "Invalid ZuString resource"};

  EXPECT_EQ(failures(), expected);
  // The same texts are expected with the message table closed.
  CloseStringTableMessages();
  EXPECT_EQ(failures(), expected);
  // Reopened, so later tests find the message table open, as the global environment leaves it.
  OpenStringTableMessages();
}
