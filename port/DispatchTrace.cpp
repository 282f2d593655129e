#include "port/DispatchTrace.h"

#include "platform/win/TextFile.h"
#include "port/LogFormat.h"

TDispatchTrace::TDispatchTrace(uint32_t Entries)
    : Entries(Entries ? std::make_unique<TEntry[]>(Entries) : nullptr), Capacity(Entries) {}

void TDispatchTrace::Clear() {
  Index = 0;
  Wrapped = false;
}

void TDispatchTrace::Record(uint8_t Kind, uint8_t Byte) {
  if (Capacity == 0) return;
  Entries[Index] = {Kind, Byte};
  if (++Index == Capacity) {
    Index = 0;
    Wrapped = true;
  }
}

namespace {

std::string Heading(uint8_t Kind) {
  if (Kind == TraceTransmit) return "Transmit: ";
  if (Kind == TraceReceive) return "Receive: ";
  return std::string("Special-") + static_cast<char>(Kind) + ": ";
}

}  // namespace

int32_t TDispatchTrace::WriteFile(const std::string& FileName, bool Append, bool AllHex,
                                  bool Hex) const {
  win::TextFile file;
  if (const int error = OpenLogFile(file, FileName, Append)) return -error;
  TFileWriter writer(file);

  const uint32_t count = Wrapped ? Capacity : Index;
  const uint32_t first = Wrapped ? Index : 0;
  uint32_t column = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const TEntry& entry = Entries[(first + n) % Capacity];
    const bool newDirection = n == 0 || entry.Kind != Entries[(first + n - 1) % Capacity].Kind;
    if (newDirection) {
      // An empty line between the groups; the file ends without a line break.
      if (n != 0) writer.Put("\r\n\r\n");
      writer.PutLine(Heading(entry.Kind));
      column = 0;
    }
    const std::string item = ByteItem(entry.Byte, AllHex, Hex);
    column += static_cast<uint32_t>(item.size());
    if (column > LogLineLimit) {
      writer.Put("\r\n");
      column = static_cast<uint32_t>(item.size());
    }
    writer.Put(item);
  }
  return writer.Close();
}
