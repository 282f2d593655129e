// UTF-16 to and from the 8-bit code page (UTF-8 on this platform).
#include "platform/win/Text.h"

#include <cstring>
#include <string>

#include "platform/win/Kernel.h"
#include "platform/win/SystemErrors.h"

namespace win {
namespace {

// All three accepted code pages are handled as UTF-8; any other code page is refused.
bool KnownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8;
}

// Encodes one code point as 1 to 4 UTF-8 bytes. U+00E9 gives 0xC3 0xA9: 0xE9 >> 6 is 3, then 0xE9
// & 0x3F is 0x29. WideCharToMultiByte replaces lone surrogates before calling this, so they never
// reach it.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `s` (at most `left` bytes); 0xFFFD for a
// malformed one, which then counts as one byte.
char32_t DecodeUtf8(const unsigned char* s, std::size_t left, std::size_t& used) {
  // Set before any return, so every malformed result moves past exactly one byte and decoding
  // continues at the next one.
  used = 1;
  const unsigned char lead = s[0];
  if (lead < 0x80) return lead;
  std::size_t length;
  char32_t c;
  if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07;
  else return 0xFFFD;
  // A sequence cut off at the end of the input is malformed.
  if (length > left) return 0xFFFD;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // Rejects overlong forms, for example C0 80 decoding to 0, which is below the two-byte minimum
  // 0x80. Also rejects values above U+10FFFF and the surrogate range.
  static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < minimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  used = length;
  return c;
}

template <typename Char>
std::size_t SourceLength(const Char* source, int length) {
  // With -1, the length includes the terminating zero, so the converted text also ends in a zero.
  if (length >= 0) return static_cast<std::size_t>(length);
  std::size_t n = 0;
  while (source[n]) ++n;
  return n + 1;  // with the terminating zero
}

template <typename Text>
int Deliver(const Text& text, typename Text::value_type* destination, int destinationSize) {
  // A size of 0 only asks for the needed length, in output units. A too-small buffer gets nothing
  // written. No terminator is added beyond what the converted text already holds.
  if (destinationSize == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<std::size_t>(destinationSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(destination, text.data(), text.size() * sizeof(typename Text::value_type));
  return static_cast<int>(text.size());
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR source, int sourceLength,
                        LPSTR destination, int destinationSize, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar) {
  if (!KnownCodePage(codePage) || !source || sourceLength == 0 || sourceLength < -1 ||
      destinationSize < 0 || (destinationSize > 0 && !destination)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length = SourceLength(source, sourceLength);
  // The replacement text may be longer than one byte; it is appended whole for each lone
  // surrogate.
  const char* replacement = defaultChar ? defaultChar : "?";
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t unit = source[i];
    // A high surrogate followed by a low one forms one code point. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && source[i + 1] >= 0xDC00 &&
        source[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (source[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += replacement;
      if (usedDefaultChar) *usedDefaultChar = TRUE;
    } else {
      AppendUtf8(out, unit);
    }
  }
  return Deliver(out, destination, destinationSize);
}

// Flags are ignored. Malformed bytes are not an error here; each one becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationSize) {
  if (!KnownCodePage(codePage) || !source || sourceLength == 0 || sourceLength < -1 ||
      destinationSize < 0 || (destinationSize > 0 && !destination)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length = SourceLength(source, sourceLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  std::u16string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length;) {
    std::size_t used;
    const char32_t c = DecodeUtf8(bytes + i, length - i, used);
    i += used;
    // Code points above the Basic Multilingual Plane are split back into a pair. 0x1F600 gives
    // D83D DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return Deliver(out, destination, destinationSize);
}

// Only the bytes a to z change. Bytes of multibyte UTF-8 characters are left as they are. A null
// buffer returns 0.
DWORD CharUpperBuffA(LPSTR buffer, DWORD length) {
  if (!buffer) return 0;
  for (DWORD i = 0; i < length; ++i)
    if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
  return length;
}

}  // namespace win
