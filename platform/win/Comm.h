// Communication devices: serial ports named "\\.\COMn" are terminal devices
// of the system. A setting says which terminal a port stands for:
// $KVN7_COMn (for example KVN7_COM1=/dev/ttyUSB0), by default /dev/ttyS<n-1>.
//
// A comm handle serves overlapped event waits and writes, completed in the
// background: the OVERLAPPED record's event is set when the operation ends,
// and GetOverlappedResult reports its outcome. Reading, line settings and
// line states are done on the terminal's descriptor (CommDescriptor).
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace win {

constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;

struct OVERLAPPED {
  ULONG_PTR Internal;      // the operation's error number; ERROR_IO_PENDING while it runs
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;  // set when the operation ends
};
using LPOVERLAPPED = OVERLAPPED*;

// CreateFileA's access, creation and flag values.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// Device events of SetCommMask and WaitCommEvent.
constexpr DWORD EV_RXCHAR = 0x0001;  // a character was received
constexpr DWORD EV_CTS = 0x0008;     // CTS changed
constexpr DWORD EV_DSR = 0x0010;     // DSR changed
constexpr DWORD EV_RLSD = 0x0020;    // carrier detect changed
constexpr DWORD EV_BREAK = 0x0040;   // a break was received
constexpr DWORD EV_ERR = 0x0080;     // a framing, overrun or parity error
constexpr DWORD EV_RING = 0x0100;    // a ring was detected

// PurgeComm actions.
constexpr DWORD PURGE_TXABORT = 0x0001;  // end pending writes
constexpr DWORD PURGE_RXABORT = 0x0002;  // end pending reads (there are none)
constexpr DWORD PURGE_TXCLEAR = 0x0004;  // drop the bytes not yet sent
constexpr DWORD PURGE_RXCLEAR = 0x0008;  // drop the bytes received

// Line errors of ClearCommError.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

// Line states of GetCommModemStatus.
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// Functions of EscapeCommFunction.
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;

struct COMMSTATUS {
  DWORD cbInQue;   // bytes received and not yet read
  DWORD cbOutQue;  // bytes the terminal holds and has not sent yet (the
                   // part of pending writes not yet handed to it is the
                   // writer's to count)
};

// The terminal a comm device name stands for ("\\.\COMn" or "COMn", n from
// 1 to 255); empty for any other name.
std::string CommDevicePath(std::string_view name);

// Opens a comm device for reading and writing, exclusively: a port that is
// open already fails with ERROR_ACCESS_DENIED, a name that is no comm device
// or a path that is no terminal with ERROR_FILE_NOT_FOUND. The handle is
// closed with CloseHandle, which ends its pending operations.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creation, DWORD flags, HANDLE templateFile);

// The terminal's descriptor (non-blocking), or -1 for no comm handle.
int CommDescriptor(HANDLE comm);

// Chooses the events WaitCommEvent reports. A pending wait ends at once,
// reporting no event.
BOOL SetCommMask(HANDLE comm, DWORD mask);
// Waits, overlapped, for one of the chosen events: returns TRUE with the
// events when some happened since the last report, else FALSE with
// ERROR_IO_PENDING; *mask is filled when the wait ends. One wait at a time.
BOOL WaitCommEvent(HANDLE comm, LPDWORD mask, LPOVERLAPPED overlapped);
// Writes, overlapped: TRUE when every byte was taken at once, else FALSE
// with ERROR_IO_PENDING and the rest is written in the background (the bytes
// are kept by the device, so the caller's buffer may change meanwhile).
BOOL WriteFile(HANDLE comm, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
// The outcome of an overlapped operation; with wait, first waits for its
// event. FALSE with ERROR_IO_INCOMPLETE while it still runs, or with the
// operation's error (ERROR_OPERATION_ABORTED when purged or closed).
BOOL GetOverlappedResult(HANDLE comm, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
BOOL PurgeComm(HANDLE comm, DWORD flags);
// The line errors since the last call, and the queue counts.
BOOL ClearCommError(HANDLE comm, LPDWORD errors, COMMSTATUS* status);
// Line states (MS_...). A device without modem lines reports none.
BOOL GetCommModemStatus(HANDLE comm, LPDWORD status);
// Raises or lowers DTR or RTS. A device without modem lines accepts it.
BOOL EscapeCommFunction(HANDLE comm, DWORD function);

}  // namespace win
