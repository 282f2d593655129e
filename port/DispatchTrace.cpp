// The trace: the bytes sent and taken, kept in a ring and written out as text.
#include "port/DispatchTrace.h"

#include "platform/win/TextFile.h"
#include "port/LogFormat.h"

// With zero entries no array is held; Record then returns at once and WriteFile finds nothing to
// write, so the modulo by capacity_ never runs.
TDispatchTrace::TDispatchTrace(uint32_t Entries)
    : entries_(Entries ? std::make_unique<TEntry[]>(Entries) : nullptr), capacity_(Entries) {}

void TDispatchTrace::Clear() {
  index_ = 0;
  wrapped_ = false;
}

void TDispatchTrace::Record(uint8_t Kind, uint8_t Byte) {
  if (capacity_ == 0) return;
  entries_[index_] = {Kind, Byte};
  // Once the ring is full, index_ is both the next slot and the oldest entry, which WriteFile
  // relies on.
  if (++index_ == capacity_) {
    index_ = 0;
    wrapped_ = true;
  }
}

namespace {

std::string Heading(uint8_t Kind) {
  if (Kind == TraceTransmit) return "Transmit: ";
  if (Kind == TraceReceive) return "Receive: ";
  // Other kinds are named by their own character.
  return std::string("Special-") + static_cast<char>(Kind) + ": ";
}

}  // namespace

int32_t TDispatchTrace::WriteFile(const std::string& FileName, bool Append, bool AllHex,
                                  bool Hex) const {
  win::TextFile file;
  if (const int error = OpenLogFile(file, FileName, Append)) return -error;
  TFileWriter writer(file);

  // Example: a capacity of 4 after six records has wrapped_ set and index_ 2, so entries 2, 3, 0,
  // 1 are written in that order.
  const uint32_t count = wrapped_ ? capacity_ : index_;
  const uint32_t first = wrapped_ ? index_ : 0;
  uint32_t column = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const TEntry& entry = entries_[(first + n) % capacity_];
    const bool newDirection = n == 0 || entry.Kind != entries_[(first + n - 1) % capacity_].Kind;
    if (newDirection) {
      // An empty line between the groups; the file ends without a line break.
      if (n != 0) writer.Put("\r\n\r\n");
      writer.PutLine(Heading(entry.Kind));
      column = 0;
    }
    const std::string item = ByteItem(entry.Byte, AllHex, Hex);
    column += static_cast<uint32_t>(item.size());
    // An item that would pass LogLineLimit starts a new line, and the column restarts at its own
    // width.
    if (column > LogLineLimit) {
      writer.Put("\r\n");
      column = static_cast<uint32_t>(item.size());
    }
    writer.Put(item);
  }
  return writer.Close();
}
