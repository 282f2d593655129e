// Character conversions. The 8-bit code page of this platform is UTF-8, so
// CP_ACP, CP_OEMCP and CP_UTF8 all convert between UTF-16 and UTF-8.
#pragma once

#include "platform/win/Types.h"

namespace win {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

// Converts UTF-16 to the 8-bit code page. A source length of -1 converts up to
// and including the terminating zero. With a destination size of 0 returns the
// length needed; otherwise the number of bytes written, or 0 with
// ERROR_INSUFFICIENT_BUFFER. Unpaired surrogates become `defaultChar` (or "?")
// and set *usedDefaultChar.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength,
                        LPSTR destination, int destinationSize, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar);
// The reverse conversion; malformed input becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength,
                        LPWSTR destination, int destinationSize);

// Upper-cases ASCII letters of an 8-bit buffer in place; returns `length`.
DWORD CharUpperBuffA(LPSTR buffer, DWORD length);

}  // namespace win
