#pragma once
// The dispatch log: entries of dispatcher events kept in a byte ring of
// fixed size, oldest entries dropped whole to make room, written to a text
// file on request.

#include <cstdint>
#include <memory>
#include <string>

// State of a trace or dispatch log, as a port property (the ordinals are
// stored with a form's settings).
enum TTraceLogState : uint8_t {
  tlOff = 0,     // not recording, no memory held
  tlOn = 1,      // recording
  tlDump = 2,    // write the recording to its file (replacing it), then off
  tlAppend = 3,  // append the recording to its file, then off
  tlClear = 4,   // empty the recording, keep the state
  tlPause = 5,   // recording kept, not recording
};

// Every entry starts with this header (16 bytes in the ring).
struct TLogEntryHeader {
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint32_t Time = 0;  // milliseconds since the device was opened
  int32_t Value = 0;
  uint32_t Length = 0;  // data bytes that follow
};
constexpr uint32_t LogHeaderSize = 16;

class TDispatchLog {
public:
  // A log of Capacity bytes whose entries carry at most ScratchSize data bytes.
  TDispatchLog(uint32_t Capacity, uint32_t ScratchSize);

  void Clear();
  bool Empty() const { return free_ == capacity_; }

  // Stores one entry whole, dropping the oldest entries to make room. An
  // entry larger than the whole log, or whose data is longer than the
  // scratch buffer, is refused: false, nothing stored.
  bool Add(uint8_t Type, uint8_t SubType, uint32_t Time, int32_t Value, const void* Data,
           uint32_t Length);

  // Removes the oldest entry; its data is in the scratch buffer until the
  // next call. False when the log is empty.
  bool TakeEntry(TLogEntryHeader& Header, const uint8_t*& Data);

  // Writes the entries, oldest first, to the file (appending when asked and
  // the file exists) and empties the log. Returns 0 or the negated I/O error
  // code; Opened tells whether the file could be opened (when it could not,
  // the log is left as it was).
  int32_t WriteFile(const std::string& FileName, bool Append, bool AllHex, bool Hex, bool& Opened);

private:
  void PutBytes(const void* Bytes, uint32_t Count);
  void GetBytes(void* Bytes, uint32_t Count);

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_;
  uint32_t head_ = 0;  // next free byte
  uint32_t tail_ = 0;  // oldest byte
  uint32_t free_;
  std::unique_ptr<uint8_t[]> scratch_;
  uint32_t scratchSize_;
};

// One entry as a line of the log file (its data may wrap onto continuation
// lines indented by 44 spaces); without the final line break.
std::string LogEntryText(const TLogEntryHeader& Header, const uint8_t* Data, bool AllHex, bool Hex);
