// Error numbers from errno values, and the system's texts for them.
#include "platform/win/SystemErrors.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/win/Kernel.h"

namespace win {
namespace {

// Numbers without a platform counterpart keep their errno value under the
// bit that marks numbers defined by an application.
constexpr DWORD kErrnoMark = 0x20000000;
// Last error set by FormatMessageA when SystemErrorText has no text for the requested number.
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Texts for the platform numbers this layer produces or reports, keyed by number. The map is
// allocated once and never destroyed, so lookups still work while other static objects are being
// torn down at exit.
const std::map<DWORD, const char*>& Texts() {
  static const std::map<DWORD, const char*>& texts = *new std::map<DWORD, const char*>{
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {11, "An attempt was made to load a program with an incorrect format."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {15, "The system cannot find the drive specified."},
      {18, "There are no more files."},
      {19, "The media is write protected."},
      {21, "The device is not ready."},
      {25, "The drive cannot locate a specific area or track on the disk."},
      {32, "The process cannot access the file because it is being used by another process."},
      {33, "The process cannot access the file because another process has locked a portion of "
           "the file."},
      {38, "Reached the end of the file."},
      {39, "The disk is full."},
      {50, "The request is not supported."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {109, "The pipe has been ended."},
      {112, "There is not enough space on the disk."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {131, "An attempt was made to move the file pointer before the beginning of the file."},
      {145, "The directory is not empty."},
      {170, "The requested resource is in use."},
      {183, "Cannot create a file when that file already exists."},
      {193, "The program is not a valid application."},
      {206, "The filename or extension is too long."},
      {267, "The directory name is invalid."},
      {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
      {1400, "Invalid window handle."},
      {1410, "Class already exists."},
      {1411, "Class does not exist."},
      {1412, "Class still has open windows."},
      {1413, "Invalid index."},
      {1444, "Invalid thread identifier."},
      {1446, "Timer not found."},
      {1460, "This operation returned because the timeout period expired."},
      {1812, "The specified image file did not contain a resource section."},
      {1813, "The specified resource type cannot be found in the image file."},
      {1814, "The specified resource name cannot be found in the image file."},
      {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
      {10009, "The file handle supplied is not valid."},
      {10013, "An attempt was made to access a socket in a way forbidden by its access "
              "permissions."},
      {10014, "The system detected an invalid pointer address in attempting to use a pointer "
              "argument in a call."},
      {10022, "An invalid argument was supplied."},
      {10024, "Too many open sockets."},
      {10035, "A non-blocking socket operation could not be completed immediately."},
      {10036, "A blocking operation is currently executing."},
      {10037, "An operation was attempted on a non-blocking socket that already had an "
              "operation in progress."},
      {10038, "An operation was attempted on something that is not a socket."},
      {10039, "A required address was omitted from an operation on a socket."},
      {10040, "A message sent on a datagram socket was larger than the internal message buffer "
              "or some other network limit."},
      {10041, "A protocol was specified in the socket function call that does not support the "
              "semantics of the socket type requested."},
      {10042, "An unknown, invalid, or unsupported option or level was specified in a "
              "getsockopt or setsockopt call."},
      {10043, "The requested protocol has not been configured into the system."},
      {10044, "The support for the specified socket type does not exist in this address "
              "family."},
      {10045, "The attempted operation is not supported for the type of object referenced."},
      {10047, "An address incompatible with the requested protocol was used."},
      {10048, "Only one usage of each socket address (protocol/network address/port) is "
              "normally permitted."},
      {10049, "The requested address is not valid in its context."},
      {10050, "A socket operation encountered a dead network."},
      {10051, "A socket operation was attempted to an unreachable network."},
      {10052, "The connection has been broken due to keep-alive activity detecting a failure "
              "while the operation was in progress."},
      {10053, "An established connection was aborted by the software in your host machine."},
      {10054, "An existing connection was forcibly closed by the remote host."},
      {10055, "An operation on a socket could not be performed because the system lacked "
              "sufficient buffer space or because a queue was full."},
      {10056, "A connect request was made on an already connected socket."},
      {10057, "A request to send or receive data was disallowed because the socket is not "
              "connected and (when sending on a datagram socket using a sendto call) no "
              "address was supplied."},
      {10058, "A request to send or receive data was disallowed because the socket had already "
              "been shut down in that direction with a previous shutdown call."},
      {10060, "A connection attempt failed because the connected party did not properly "
              "respond after a period of time, or established connection failed because "
              "connected host has failed to respond."},
      {10061, "No connection could be made because the target machine actively refused it."},
      {10064, "A socket operation failed because the destination host was down."},
      {10065, "A socket operation was attempted to an unreachable host."},
      {10091, "WSAStartup cannot function at this time because the underlying system it uses "
              "to provide network services is currently unavailable."},
      {10092, "The Windows Sockets version requested is not supported."},
      {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
      {11001, "No such host is known."},
      {11002, "This is usually a temporary error during hostname resolution and means that the "
              "local server did not receive a response from an authoritative server."},
      {11003, "A non-recoverable error occurred during a database lookup."},
      {11004, "The requested name is valid, but no data of the requested type was found."},
  };
  // Every key is far below kErrnoMark, so a marked errno number never matches an entry here.
  return texts;
}

}  // namespace

// Maps a POSIX errno value to a platform error number. Several errno values can share one number:
// EACCES, EPERM and EISDIR all give 5, and ENOSPC and EDQUOT both give 112. Any value not listed
// keeps its errno under kErrnoMark, so errno 111 becomes 0x2000006F. SystemErrorText can later
// turn such a number back into the C library's text.
DWORD ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return kErrnoMark | static_cast<DWORD>(errnoValue);
  }
}

// The table is checked first. For example, 2 gives "The system cannot find the file specified."
// with "\r\n" appended.
std::string SystemErrorText(DWORD error) {
  auto it = Texts().find(error);
  if (it != Texts().end()) return std::string(it->second) + "\r\n";
  // A number carrying kErrnoMark with an errno part below 4096 uses strerror of that errno, plus a
  // full stop and a line break. An unmarked number missing from the table, or a marked one with a
  // larger errno part, gives an empty string, which FormatMessageA reports as not found.
  if ((error & kErrnoMark) && (error & ~kErrnoMark) < 4096) {
    std::string text = std::strerror(static_cast<int>(error & ~kErrnoMark));
    return text + ".\r\n";
  }
  return {};
}

// Only system texts are served. The source, the language and the insert arguments are ignored, so
// the returned text never has inserts expanded.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
  // An allocated result buffer is not supported, and a missing buffer is refused. Both fail with
  // ERROR_INVALID_PARAMETER before any lookup.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string text = SystemErrorText(messageId);
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The buffer must also hold the terminating zero. "Access is denied.\r\n" has 19 characters, so
  // a size of 19 fails and a size of 20 succeeds and returns 19.
  if (text.size() >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copies the text together with its terminating zero. The return value counts only the
  // characters.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace win
