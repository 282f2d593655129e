// The dispatch log: entries of dispatcher events in a byte ring, written out as text.
#include "port/DispatchLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "errors/CommErrors.h"
#include "platform/win/TextFile.h"
#include "port/LogFormat.h"

namespace {

// Rows of the error string table that label the log.
constexpr int32_t TypeTextBase = 15001;
constexpr int32_t SubTypeTextBase = 15100;
constexpr int32_t HeadingRow = 15501;
constexpr int32_t RulerRow = 15502;
constexpr int32_t ModemBitTextBase = 15601;
constexpr int32_t TelnetOptionTextBase = 15700;
// Telnet option values 0 to 42 have a label row at TelnetOptionTextBase plus the value; other
// values print empty brackets.
constexpr int32_t LastTelnetOption = 42;

constexpr uint8_t TelnetType = 10;
constexpr uint8_t UserType = 19;
constexpr uint8_t ModemStatusSubType = 4;
constexpr uint8_t StatusSubType = 15;

// The data of an entry starts at this column, after the fixed fields.
constexpr uint32_t DataColumn = 45;

// Byte 0 holds the type and byte 1 the subtype, bytes 2 and 3 stay zero, and time, value and
// length follow as 4-byte host-order fields at offsets 4, 8 and 12.
void EncodeHeader(const TLogEntryHeader& Header, uint8_t (&Bytes)[LogHeaderSize]) {
  std::memset(Bytes, 0, sizeof Bytes);
  Bytes[0] = Header.Type;
  Bytes[1] = Header.SubType;
  std::memcpy(Bytes + 4, &Header.Time, 4);
  std::memcpy(Bytes + 8, &Header.Value, 4);
  std::memcpy(Bytes + 12, &Header.Length, 4);
}

TLogEntryHeader DecodeHeader(const uint8_t (&Bytes)[LogHeaderSize]) {
  TLogEntryHeader header;
  header.Type = Bytes[0];
  header.SubType = Bytes[1];
  std::memcpy(&header.Time, Bytes + 4, 4);
  std::memcpy(&header.Value, Bytes + 8, 4);
  std::memcpy(&header.Length, Bytes + 12, 4);
  return header;
}

std::string StatusKindText(uint8_t Kind) {
  switch (Kind) {
    case 0: return "(Not active)";
    case 1: return "(Modem status)";
    case 2: return "(Line status)";
    case 3: return "(Output buffer free)";
    case 4: return "(Output buffer used)";
    case 5: return "(Output sent)";
    default: return {};
  }
}

// Each set bit among the low eight adds its row's text, so 0x05 adds rows 15601 and 15603; one
// trailing space is trimmed before the parentheses.
std::string ModemBitNames(int32_t Value) {
  std::string names;
  for (int bit = 0; bit < 8; ++bit) {
    if (Value & (1 << bit)) names += ErrorCodeText(ModemBitTextBase + bit);
  }
  if (!names.empty() && names.back() == ' ') names.pop_back();
  return "(" + names + ")";
}

}  // namespace

// With zero capacity no buffer is made and Add rejects every entry; the scratch size caps the data
// length of any entry.
TDispatchLog::TDispatchLog(uint32_t Capacity, uint32_t ScratchSize)
    : buffer_(Capacity ? std::make_unique<uint8_t[]>(Capacity) : nullptr),
      capacity_(Capacity),
      free_(Capacity),
      scratch_(ScratchSize ? std::make_unique<uint8_t[]>(ScratchSize) : nullptr),
      scratchSize_(ScratchSize) {}

void TDispatchLog::Clear() {
  head_ = 0;
  tail_ = 0;
  free_ = capacity_;
}

bool TDispatchLog::Add(uint8_t Type, uint8_t SubType, uint32_t Time, int32_t Value,
                       const void* Data, uint32_t Length) {
  // The sum is taken in 64 bits so that a length near the 32-bit limit cannot wrap and pass the
  // capacity check.
  const uint64_t size = uint64_t{LogHeaderSize} + Length;
  // The header and the data are each stored after the oldest entries made
  // room; an entry as large as the whole log fits once all are dropped.
  if (Length > scratchSize_ || size > capacity_ || LogHeaderSize >= capacity_) return false;
  TLogEntryHeader header;
  // Each dropped entry returns its header and data bytes to free_; the loop ends at the latest
  // when the log is empty and free_ equals capacity.
  while (free_ < size) {
    const uint8_t* dropped;
    TakeEntry(header, dropped);
  }
  header = {Type, SubType, Time, Value, Length};
  uint8_t bytes[LogHeaderSize];
  EncodeHeader(header, bytes);
  PutBytes(bytes, LogHeaderSize);
  if (Length != 0) PutBytes(Data, Length);
  return true;
}

// The data is copied into the shared scratch buffer, so Data stays valid only until the next
// TakeEntry or an Add that drops entries.
bool TDispatchLog::TakeEntry(TLogEntryHeader& Header, const uint8_t*& Data) {
  if (Empty()) return false;
  uint8_t bytes[LogHeaderSize];
  GetBytes(bytes, LogHeaderSize);
  Header = DecodeHeader(bytes);
  GetBytes(scratch_.get(), Header.Length);
  Data = scratch_.get();
  return true;
}

void TDispatchLog::PutBytes(const void* Bytes, uint32_t Count) {
  if (Count == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(Bytes);
  // Callers guarantee that Count fits in free_; with capacity 100, head 90 and 16 bytes, 10 go at
  // the end, 6 at the start, and head becomes 6.
  const uint32_t first = std::min(Count, capacity_ - head_);
  std::memcpy(buffer_.get() + head_, bytes, first);
  std::memcpy(buffer_.get(), bytes + first, Count - first);
  head_ = (head_ + Count) % capacity_;
  free_ -= Count;
}

// Mirrors PutBytes from the tail, copying across the wrap point and giving the bytes back to
// free_.
void TDispatchLog::GetBytes(void* Bytes, uint32_t Count) {
  if (Count == 0) return;
  auto* bytes = static_cast<uint8_t*>(Bytes);
  const uint32_t first = std::min(Count, capacity_ - tail_);
  std::memcpy(bytes, buffer_.get() + tail_, first);
  std::memcpy(bytes + first, buffer_.get(), Count - first);
  tail_ = (tail_ + Count) % capacity_;
  free_ += Count;
}

std::string LogEntryText(const TLogEntryHeader& Header, const uint8_t* Data, bool AllHex,
                         bool Hex) {
  // A zero subtype leaves its column blank instead of looking up a table row.
  const std::string subType =
      Header.SubType ? ErrorCodeText(SubTypeTextBase + Header.SubType) : std::string();
  char fields[1024];
  std::snprintf(fields, sizeof fields, "%8s  %-8s  %-12s  %08X  ",
                LogTimeText(Header.Time).c_str(), ErrorCodeText(TypeTextBase + Header.Type).c_str(),
                subType.c_str(), static_cast<uint32_t>(Header.Value));
  std::string line = fields;

  // Entries without data print only their fixed fields, apart from telnet entries, which add the
  // option name in brackets.
  if (Header.Length == 0) {
    if (Header.Type == TelnetType) {
      line += "[";
      if (Header.Value >= 0 && Header.Value <= LastTelnetOption)
        line += ErrorCodeText(TelnetOptionTextBase + Header.Value);
      line += "]";
    }
    return line;
  }

  // Status entries of types 5 and 6 carry one kind byte, shown as a name instead of as raw bytes.
  if (Header.SubType == StatusSubType && (Header.Type == 5 || Header.Type == 6)) {
    line += StatusKindText(Data[0]);
  } else {
    uint32_t column = DataColumn;
    for (uint32_t i = 0; i < Header.Length; ++i) {
      const std::string item = AllHex && Header.Type == UserType
                                   ? std::string(1, static_cast<char>(Data[i]))
                                   : ByteItem(Data[i], AllHex, Hex);
      column += static_cast<uint32_t>(item.size());
      // Once an item would pass LogLineLimit, the line breaks and continues under the data column,
      // and the column restarts with that item's width.
      if (column > LogLineLimit) {
        line += "\r\n" + std::string(DataColumn - 1, ' ');
        column = DataColumn + static_cast<uint32_t>(item.size());
      }
      line += item;
    }
  }
  if (Header.SubType == ModemStatusSubType) line += ModemBitNames(Header.Value);
  return line;
}

// An open failure clears Opened and returns the negated error; otherwise the header lines are
// written and every entry is drained, which leaves the log empty.
int32_t TDispatchLog::WriteFile(const std::string& FileName, bool Append, bool AllHex, bool Hex,
                                bool& Opened) {
  win::TextFile file;
  const int error = OpenLogFile(file, FileName, Append);
  Opened = error == 0;
  if (!Opened) return -error;

  TFileWriter writer(file);
  writer.PutLine("COMM v3.04");
  writer.PutLine("Compiler : " + CompilerText());
  writer.PutLine("Operating System : " + OperatingSystemText());
  writer.PutLine(ErrorCodeText(HeadingRow));
  writer.PutLine(ErrorCodeText(RulerRow));
  TLogEntryHeader header;
  const uint8_t* data;
  while (TakeEntry(header, data)) writer.PutLine(LogEntryText(header, data, AllHex, Hex));
  return writer.Close();
}
