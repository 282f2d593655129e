#pragma once
// Which failures of a transfer may pass when it is tried again.

#include <cstdint>

// True for the error codes of OnFtpError that a new attempt may overcome:
// a lost, reset or refused connection (the socket library's network
// errors), a file cut short (fewer bytes than announced, -161), and the
// replies 421, 425, 426, 450 and 451. Anything else (550, 553, 530, a local
// file that cannot be written, more bytes than announced or a file its check
// refuses, -154) is permanent.
bool IsTransientFtpError(int32_t Code);
