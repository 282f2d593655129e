// The error codes a new attempt at a transfer may overcome.

#include "ftp/FtpTransientError.h"

#include "errors/ErrorCodes.h"
#include "platform/wsock32/Winsock.h"

bool IsTransientFtpError(int32_t Code) {
  using namespace wsock32;
  switch (Code) {
    case 421:  // service closing the control connection
    case 425:  // cannot open the data connection
    case 426:  // connection closed, transfer aborted
    case 450:  // file unavailable for now
    case 451:  // local error in processing
    case ecDeviceRead:  // fewer bytes than announced
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
      return true;
  }
  return false;
}
