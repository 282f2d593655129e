#pragma once
// The trace: every byte sent and every byte taken by the application, with
// its direction, in a ring of fixed size that overwrites its oldest entries.

#include <cstdint>
#include <memory>
#include <string>

constexpr uint8_t TraceReceive = 'R';   // a received byte taken by the application
constexpr uint8_t TraceTransmit = 'T';  // a byte written
constexpr uint32_t MaxTraceEntries = 4000000;

class TDispatchTrace {
public:
  explicit TDispatchTrace(uint32_t Entries);

  void Clear();
  bool Empty() const { return index_ == 0 && !wrapped_; }
  void Record(uint8_t Kind, uint8_t Byte);

  // Writes the entries, oldest first, to the file (appending when asked and
  // the file exists). Returns 0 or the negated I/O error code.
  int32_t WriteFile(const std::string& FileName, bool Append, bool AllHex, bool Hex) const;

private:
  struct TEntry {
    uint8_t Kind;
    uint8_t Byte;
  };

  std::unique_ptr<TEntry[]> entries_;
  uint32_t capacity_;
  uint32_t index_ = 0;  // next entry to write
  bool wrapped_ = false;  // the ring has been filled at least once
};
