// TStringResource: texts by numeric id from a string table resource.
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

constexpr uint64_t HeaderSize = 8;
constexpr uint64_t EntrySize = 12;

uint32_t ReadU32(const unsigned char* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

struct Entry {
  int32_t id;
  uint32_t offset;  // of the text, from the start of the table
  uint32_t length;  // in UTF-16 code units
};

// A table's bytes, as obtained for one open or one lookup. Nothing in them
// is trusted before it has been checked against their size.
struct TableData {
  const unsigned char* bytes;
  uint64_t size;

  bool HasSignature() const { return size >= 4 && std::memcmp(bytes, "STR0", 4) == 0; }
  bool IndexFits() const {
    return size >= HeaderSize && ReadU32(bytes + 4) <= (size - HeaderSize) / EntrySize;
  }
  uint32_t Count() const { return ReadU32(bytes + 4); }
  Entry EntryAt(uint32_t index) const {
    const unsigned char* at = bytes + HeaderSize + EntrySize * index;
    return {static_cast<int32_t>(ReadU32(at)), ReadU32(at + 4), ReadU32(at + 8)};
  }
  bool TextFits(const Entry& entry) const {
    return uint64_t(entry.offset) + 2 * uint64_t(entry.length) <= size;
  }
};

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

// Whether the whole table can be trusted: its signature, an index and texts
// inside its bytes, and ids in ascending order for the bisection.
bool IsSoundTable(const TableData& table) {
  if (!table.HasSignature() || !table.IndexFits()) return false;
  for (uint32_t index = 0; index < table.Count(); ++index) {
    const Entry entry = table.EntryAt(index);
    if (!table.TextFits(entry)) return false;
    if (index > 0 && table.EntryAt(index - 1).id >= entry.id) return false;
  }
  return true;
}

// The UTF-16LE text of an entry as 8-bit text in the system's code page.
std::string ConvertText(const TableData& table, const Entry& entry) {
  if (entry.length == 0) return {};
  // Copied out unit by unit: the text need not be aligned for char16_t.
  std::u16string wide(entry.length, u'\0');
  const unsigned char* at = table.bytes + entry.offset;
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

  const auto* bytes = static_cast<const unsigned char*>(win::LockResource(loaded));
  if (!bytes) {
    win::FreeResource(loaded);
    Fail(msgCannotLock);
  }
  if (!IsSoundTable({bytes, win::SizeofResource(module, resource)})) {
    win::FreeResource(loaded);
    Fail(msgInvalidTable);
  }
  module_ = module;
  resource_ = resource;
  loaded_ = loaded;
}

std::string TStringResource::TextOf(int32_t id) const {
  // Each lookup obtains the table's data for itself, so that lookups on
  // several threads never share a pointer that another one releases.
  const auto* bytes = static_cast<const unsigned char*>(win::LockResource(loaded_));
  if (!bytes) Fail(msgCannotLock);
  // Checked again at each lookup for what it reads, as the resource behind
  // the handle may have been registered anew since the table was opened.
  const TableData table{bytes, win::SizeofResource(module_, resource_)};
  if (!table.IndexFits()) Fail(msgInvalidTable);

  int64_t low = 0;
  int64_t high = int64_t(table.Count()) - 1;
  while (high >= low) {
    const int64_t middle = (low + high) / 2;
    const Entry entry = table.EntryAt(uint32_t(middle));
    if (entry.id == id) {
      if (!table.TextFits(entry)) Fail(msgInvalidTable);
      return ConvertText(table, entry);
    }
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
  resource_ = nullptr;
  module_ = nullptr;
}

void OpenStringTableMessages() {
  if (!Messages) Messages = std::make_unique<TStringResource>(win::HInstance, "STRTABLE_MESSAGES");
}

void CloseStringTableMessages() { Messages.reset(); }
