#pragma once
// Formatting shared by the trace and dispatch log files: how one byte is
// shown, how lines wrap, the time of a log entry and the log's header texts.

#include <cstdint>
#include <string>

#include "platform/win/Kernel.h"
#include "platform/win/TextFile.h"

// Widest line of a trace or log file, in columns.
constexpr uint32_t LogLineLimit = 78;

// One byte as it is shown: all-hex always "[XX]"; otherwise the printable
// bytes ("!" to "~" in hex mode, " " to "~" otherwise) as themselves and the
// others as "[XX]" (hex mode) or "[decimal]".
std::string ByteItem(uint8_t Byte, bool AllHex, bool Hex);

// An entry's milliseconds as seconds with three decimals, at least
// "0000.000" (1234 ms -> "0001.234").
std::string LogTimeText(uint32_t Ms);

// "Windows NT 5.1 S" and the like, cut to 80 characters.
std::string OperatingSystemText(const win::OSVERSIONINFOA& Info);
std::string OperatingSystemText();
// A short text naming the compiler that built the program.
std::string CompilerText();

// Writes text to an open file in pieces, keeping the first error.
class TFileWriter {
public:
  explicit TFileWriter(win::TextFile& File) : file_(File) {}
  ~TFileWriter() = default;

  void Put(const std::string& Text);
  void PutLine(const std::string& Text = {}) { Put(Text + "\r\n"); }
  // Writes what is left and closes the file; returns 0 or the negated
  // error code of the first failure.
  int32_t Close();

private:
  void Flush();

  win::TextFile& file_;
  std::string pending_;
  int error_ = 0;
};

// Opens FileName for writing: appending when asked and the file exists,
// else creating or replacing it. Returns 0 or the platform's error number.
int OpenLogFile(win::TextFile& File, const std::string& FileName, bool Append);
