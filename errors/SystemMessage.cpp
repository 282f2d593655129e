// The system's message text for a number, tidied to one line.
#include "errors/SystemMessage.h"

#include "platform/win/SystemErrors.h"

std::string SystemMessageText(uint32_t id) {
  char buffer[MaxTextLength];
  const win::DWORD length = win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, id, 0,
                                                buffer, sizeof buffer, nullptr);
  // Zero means the system has no text for the id, or its text did not fit the buffer.
  if (length == 0) return {};
  return TidyMessageText(std::string(buffer, length));
}

std::string TidyMessageText(std::string text) {
  if (text.size() > MaxTextLength) text.resize(MaxTextLength);
  std::string tidy;
  tidy.reserve(text.size());
  for (const char c : text) {
    const char shown = static_cast<unsigned char>(c) < 32 ? ' ' : c;
    // Checked after control characters have become spaces, so "denied.\r\n" ends as "denied. "
    // with a single space.
    if (shown == ' ' && !tidy.empty() && tidy.back() == ' ') continue;
    tidy += shown;
  }
  return tidy;
}
