#pragma once
// Socket addresses in the library's layout (Winsock's family numbers) and
// in the system's. Both families: the 16-byte sockaddr_in and the 28-byte
// sockaddr_in6. The system side is passed as raw bytes so that this header
// needs no system socket header.

#include "platform/wsock32/Winsock.h"

namespace wsock32::detail {

// Room for a system address of either family.
inline constexpr int SystemAddressRoom = 28;

// The system's family number for the library's (AF_INET, AF_INET6), or -1.
int SystemFamily(int af);
// The library's family number for the system's, or -1.
int LibraryFamily(int systemAf);

// Copies a library address into out (SystemAddressRoom bytes) and returns
// its system length; 0 with the last error set (WSAEFAULT when namelen is
// short, WSAEAFNOSUPPORT for another family).
int ToSystemAddress(const sockaddr* name, int namelen, void* out);

// Copies a system address of length inLength into the caller's buffer;
// false with the last error set when the buffer is too small or the family
// unknown.
bool FromSystemAddress(const void* in, int inLength, sockaddr* name, int* namelen);

}  // namespace wsock32::detail
