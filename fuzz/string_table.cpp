// The string table reader on damaged STR0 images:
// - a table is accepted exactly when its index and every text lie inside
//   it and its ids ascend; a refused one says "Invalid ZuString resource";
// - an accepted table gives every id of its index its own text, and empty
//   text for ids it does not hold;
// - when the resource is registered anew, shorter, under the same name,
//   lookups give the text or refuse, and never read outside the bytes.
//
// Input: a byte that says how much of the image the shorter one keeps,
// then the image.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "errors/StringTable.h"
#include "errors/Startup.h"
#include "fuzz/Check.h"
#include "platform/win/Modules.h"
#include "platform/win/Text.h"

namespace {

constexpr const char* kName = "FUZZ_STR0_TABLE";
constexpr const char* kInvalid = "Invalid ZuString resource";

using Image = std::vector<unsigned char>;

uint32_t U32(const Image& image, uint64_t at) {
  return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
         uint32_t(image[at + 3]) << 24;
}

struct TRow {
  int32_t Id;
  uint32_t Offset;
  uint32_t Length;
};

// The rows of a sound table; none when the table is not sound.
bool ReadRows(const Image& image, std::vector<TRow>& rows) {
  if (image.size() < 8 || std::memcmp(image.data(), "STR0", 4) != 0) return false;
  const uint64_t count = U32(image, 4);
  if (8 + 12 * count > image.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const TRow row{static_cast<int32_t>(U32(image, 8 + 12 * i)), U32(image, 8 + 12 * i + 4),
                   U32(image, 8 + 12 * i + 8)};
    if (uint64_t(row.Offset) + 2 * uint64_t(row.Length) > image.size()) return false;
    if (!rows.empty() && rows.back().Id >= row.Id) return false;
    rows.push_back(row);
  }
  return true;
}

std::string TextOfRow(const Image& image, const TRow& row) {
  std::u16string wide;
  for (uint32_t i = 0; i < row.Length; ++i)
    wide += char16_t(image[row.Offset + 2 * i] | image[row.Offset + 2 * i + 1] << 8);
  const int length = static_cast<int>(wide.size());
  std::string text(win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr), '\0');
  win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), length, text.data(), static_cast<int>(text.size()),
                           nullptr, nullptr);
  return text;
}

// The refusal of a table that is not sound; a resource without bytes has
// no data to obtain at all.
bool Refused(const EQelStringResourceError& e, const Image& image) {
  const std::string message = e.what();
  return message == kInvalid || (image.empty() && message == "Cannot lock resource");
}

void Register(const Image& image) {
  FUZZ_CHECK(win::RegisterResource(win::HInstance, kName, win::RT_RCDATA, image.data(), image.size()));
}

void CheckLookups(const TStringResource& reader, const Image& image, const std::vector<TRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    FUZZ_CHECK(reader.TextOf(rows[i].Id) == TextOfRow(image, rows[i]));
    const int64_t next = int64_t(rows[i].Id) + 1;
    if (next <= INT32_MAX && (i + 1 == rows.size() || rows[i + 1].Id != next))
      FUZZ_CHECK(reader.TextOf(static_cast<int32_t>(next)).empty());
  }
  if (rows.empty()) FUZZ_CHECK(reader.TextOf(0).empty());
}

// Lookups after the bytes behind the open table were replaced by fewer.
void CheckShortened(const TStringResource& reader, const Image& image, const std::vector<TRow>& rows,
                    std::size_t keep) {
  const Image shorter(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(keep));
  Register(shorter);
  std::vector<TRow> kept;
  const bool sound = ReadRows(shorter, kept);
  for (const TRow& row : rows) {
    try {
      FUZZ_CHECK(reader.TextOf(row.Id) == TextOfRow(image, row));
    } catch (const EQelStringResourceError& e) {
      FUZZ_CHECK(!sound && Refused(e, shorter));
    }
  }
  Register(image);  // back before `shorter` goes
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartCommErrors();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A buffer of exactly the image's size, so that any read past it is seen.
  const Image image(data + 1, data + size);
  std::vector<TRow> rows;
  const bool sound = ReadRows(image, rows);

  Register(image);
  try {
    const TStringResource reader(win::HInstance, kName);
    FUZZ_CHECK(sound);
    CheckLookups(reader, image, rows);
    CheckShortened(reader, image, rows, image.size() * data[0] / 256);
  } catch (const EQelStringResourceError& e) {
    FUZZ_CHECK(!sound && Refused(e, image));
  }
  win::UnregisterResource(win::HInstance, kName, win::RT_RCDATA);
  return 0;
}
