// Formatting shared by the trace and dispatch log files.
#include "port/LogFormat.h"

#include <cstdio>
#include <cstring>

#include "platform/win/Files.h"

std::string ByteItem(uint8_t Byte, bool AllHex, bool Hex) {
  char text[8];
  // In hex mode a space shows as "[20]" instead of as itself, and byte 10 shows as "[0A]"; in
  // decimal mode byte 10 shows as "[10]".
  const uint8_t lowestPrintable = Hex ? 0x21 : 0x20;
  if (!AllHex && Byte >= lowestPrintable && Byte <= 0x7E) return std::string(1, static_cast<char>(Byte));
  if (AllHex || Hex)
    std::snprintf(text, sizeof text, "[%02X]", Byte);
  else
    std::snprintf(text, sizeof text, "[%u]", Byte);
  return text;
}

std::string LogTimeText(uint32_t Ms) {
  char digits[16];
  // "%07u" pads the number to seven digits so that at least four remain before the point; 12345678
  // gives "12345.678".
  const int length = std::snprintf(digits, sizeof digits, "%07u", Ms);
  const std::string_view all(digits, static_cast<size_t>(length));
  std::string text(all.substr(0, all.size() - 3));
  text += '.';
  text += all.substr(all.size() - 3);
  return text;
}

std::string OperatingSystemText(const win::OSVERSIONINFOA& Info) {
  std::string text;
  switch (Info.dwPlatformId) {
    case win::VER_PLATFORM_WIN32s: text = "Win32s on Windows "; break;
    case win::VER_PLATFORM_WIN32_WINDOWS: text = "Win32 on Windows "; break;
    case win::VER_PLATFORM_WIN32_NT: text = "Windows NT "; break;
    default: text = "Unknown"; break;
  }
  text += std::to_string(Info.dwMajorVersion) + "." + std::to_string(Info.dwMinorVersion) + " ";
  // strnlen keeps the read inside szCSDVersion even when it has no terminating zero.
  text.append(Info.szCSDVersion, strnlen(Info.szCSDVersion, sizeof Info.szCSDVersion));
  return text.substr(0, 80);
}

std::string OperatingSystemText() {
  win::OSVERSIONINFOA info{};
  // GetVersionExA needs the structure size filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (!win::GetVersionExA(&info)) return "Unknown";
  return OperatingSystemText(info);
}

std::string CompilerText() {
#if defined(__clang__)
  return "Clang " __clang_version__;
#elif defined(__GNUC__)
  return "GNU C++ " __VERSION__;
#else
  return "Unknown";
#endif
}

void TFileWriter::Put(const std::string& Text) {
  pending_ += Text;
  // Text is gathered and written in batches of 64 KiB.
  if (pending_.size() >= 65536) Flush();
}

void TFileWriter::Flush() {
  // After the first failure, further text is dropped, so error_ keeps that failure's code.
  if (error_ == 0 && !pending_.empty()) error_ = file_.Write(pending_);
  pending_.clear();
}

int32_t TFileWriter::Close() {
  Flush();
  const int closeError = file_.Close();
  // A close failure is reported only when no write failed before it.
  if (error_ == 0) error_ = closeError;
  return -error_;
}

int OpenLogFile(win::TextFile& File, const std::string& FileName, bool Append) {
  File.Assign(FileName);
  if (Append && win::FileExists(FileName)) return File.Append();
  return File.Rewrite();
}
