#include "errors/StringTable.h"

#include <cstring>
#include <memory>

namespace {

// The reader of the reader's own messages; exists between
// OpenStringTableMessages and CloseStringTableMessages.
std::unique_ptr<TStringResource> Messages;

enum MessageId : int32_t {
  msgStringNotFound = 1,
  msgCannotLock = 2,
  msgResourceNotFound = 3,
  msgCannotOpen = 4,
  msgInvalidTable = 5,
};

// Used only while the message table itself is not open (its own opening
// fails with these), so that even that failure says what went wrong.
const char* const BuiltInMessages[] = {
    "",
    "String not found: %d",
    "Cannot lock resource",
    "String resource not found: %s",
    "Unable to open string resource: %s",
    "Invalid ZuString resource",
};

constexpr std::size_t HeaderSize = 8;
constexpr std::size_t EntrySize = 12;

uint32_t ReadU32(const unsigned char* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

struct Entry {
  int32_t id;
  uint32_t offset;  // of the text, from the start of the table
  uint32_t length;  // in UTF-16 code units
};

Entry ReadEntry(const unsigned char* table, uint32_t index) {
  const unsigned char* at = table + HeaderSize + EntrySize * index;
  return {static_cast<int32_t>(ReadU32(at)), ReadU32(at + 4), ReadU32(at + 8)};
}

uint32_t EntryCount(const unsigned char* table) { return ReadU32(table + 4); }

// The text of a message with its placeholder (%d or %s) replaced by `arg`.
// The text is data, so it is never used as a format string.
std::string MessageText(MessageId id, const std::string& arg = {}) {
  std::string text = Messages ? Messages->TextOf(id) : BuiltInMessages[id];
  for (const char* placeholder : {"%d", "%s"}) {
    if (std::size_t at = text.find(placeholder); at != std::string::npos) {
      text.replace(at, 2, arg);
      break;
    }
  }
  return text;
}

[[noreturn]] void Fail(MessageId id, const std::string& arg = {}) {
  throw EQelStringResourceError(MessageText(id, arg));
}

// Whether the table's index and texts lie inside its `size` bytes and its
// ids ascend, so that lookups can trust every entry.
bool IsSoundTable(const unsigned char* table, uint64_t size) {
  if (size < HeaderSize) return false;
  const uint64_t count = EntryCount(table);
  if (count > (size - HeaderSize) / EntrySize) return false;
  for (uint32_t index = 0; index < count; ++index) {
    const Entry entry = ReadEntry(table, index);
    if (uint64_t(entry.offset) + 2 * uint64_t(entry.length) > size) return false;
    if (index > 0 && ReadEntry(table, index - 1).id >= entry.id) return false;
  }
  return true;
}

// The UTF-16LE text of an entry as 8-bit text in the system's code page.
std::string ConvertText(const unsigned char* table, const Entry& entry) {
  if (entry.length == 0) return {};
  // Copied out unit by unit: the text need not be aligned for char16_t.
  std::u16string wide(entry.length, u'\0');
  const unsigned char* at = table + entry.offset;
  for (char16_t& unit : wide) {
    unit = char16_t(at[0] | at[1] << 8);
    at += 2;
  }
  const int wideLength = static_cast<int>(wide.size());
  const int length =
      win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string text(length, '\0');
  win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), wideLength, text.data(), length, nullptr,
                           nullptr);
  return text;
}

}  // namespace

TStringResource::TStringResource(win::HINSTANCE instance, const std::string& resourceName) {
  SelectResource(instance, resourceName);
}

TStringResource::~TStringResource() { ReleaseTable(); }

void TStringResource::SelectResource(win::HINSTANCE instance, const std::string& resourceName) {
  ReleaseTable();
  if (resourceName.empty()) return;

  const std::string name = resourceName.substr(0, 255);
  win::HMODULE module = win::FindResourceHInstance(instance);
  win::HRSRC resource = win::FindResourceA(module, name.c_str(), win::RT_RCDATA);
  if (!resource) {
    module = win::HInstance;
    resource = win::FindResourceA(module, name.c_str(), win::RT_RCDATA);
  }
  if (!resource) Fail(msgResourceNotFound, name);

  win::HGLOBAL loaded = win::LoadResource(module, resource);
  if (!loaded) Fail(msgCannotOpen, name);

  const auto* table = static_cast<const unsigned char*>(win::LockResource(loaded));
  if (!table) {
    win::FreeResource(loaded);
    Fail(msgCannotLock);
  }
  const uint64_t size = win::SizeofResource(module, resource);
  const bool sound = size >= 4 && std::memcmp(table, "STR0", 4) == 0 && IsSoundTable(table, size);
  if (!sound) {
    win::FreeResource(loaded);
    Fail(msgInvalidTable);
  }
  loaded_ = loaded;
}

std::string TStringResource::TextOf(int32_t id) const {
  // Each lookup obtains the table's data for itself, so that lookups on
  // several threads never share a pointer that another one releases.
  const auto* table = static_cast<const unsigned char*>(win::LockResource(loaded_));
  if (!table) Fail(msgCannotLock);

  int64_t low = 0;
  int64_t high = int64_t(EntryCount(table)) - 1;
  while (high >= low) {
    const int64_t middle = (low + high) / 2;
    const Entry entry = ReadEntry(table, uint32_t(middle));
    if (entry.id == id) return ConvertText(table, entry);
    if (entry.id < id)
      low = middle + 1;
    else
      high = middle - 1;
  }
  if (raiseOnMissing_) Fail(msgStringNotFound, std::to_string(id));
  return {};
}

void TStringResource::ReleaseTable() {
  if (loaded_) win::FreeResource(loaded_);
  loaded_ = nullptr;
}

void OpenStringTableMessages() {
  if (!Messages) Messages = std::make_unique<TStringResource>(win::HInstance, "STRTABLE_MESSAGES");
}

void CloseStringTableMessages() { Messages.reset(); }
