// Comm devices over terminal devices. Each open device has a service thread
// that watches the terminal (input arriving, room for output, the line
// counters of drivers that keep them) and completes the overlapped waits
// and writes of its handle.
#include "platform/win/Comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/CommHandles.h"
#include "platform/win/Kernel.h"
#include "platform/win/SystemErrors.h"

namespace win {
namespace {

// Events that come from the line counters rather than from input.
constexpr DWORD LineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
// How often the line counters are compared while such events are chosen.
constexpr int LineSampleMs = 50;

// A write that could not finish at once. Its remaining bytes are copied here, so the caller's
// buffer is no longer read. Its OVERLAPPED is completed with the running total when it ends.
struct PendingWrite {
  std::vector<BYTE> bytes;  // what was left when the write went pending
  size_t next = 0;          // the first of them not yet sent
  // This total includes the bytes taken before the write went pending. For example, in a write of
  // 100 where 30 went out at once, bytes holds 70 and sent starts at 30.
  DWORD sent = 0;           // bytes of the whole write sent so far
  LPOVERLAPPED overlapped;
};

// Owned by the table's unique_ptr while the handle is open. The service thread holds a reference
// to it until CloseCommHandle joins that thread.
struct CommDevice {
  int fd = -1;
  int wakeFd = -1;   // eventfd: state changed, look again
  int epollFd = -1;
  std::thread service;

  // Guarded by the comm lock.
  DWORD mask = 0;
  // Bits only enter this field masked by mask, and SetCommMask trims it, so it never holds an
  // event that is not chosen.
  DWORD happened = 0;  // chosen events not yet reported
  // This field and waitOverlapped are set together and cleared together, and there is at most one
  // pending wait.
  LPDWORD waitMask = nullptr;
  LPOVERLAPPED waitOverlapped = nullptr;
  // Kept in order; only the front write is being sent, and the others wait behind it.
  std::deque<PendingWrite> writes;
  bool closing = false;
  bool broken = false;  // the terminal hung up
  DWORD lineErrors = 0;
  // True when TIOCGICOUNT worked at open. Without it, SampleLines does nothing and no line events
  // ever arise.
  bool hasCounters = false;
  serial_icounter_struct counters{};
};

struct CommTable {
  std::mutex lock;
  std::map<HANDLE, std::unique_ptr<CommDevice>> devices;
  // Only grows, so a closed handle's value is never handed out again.
  ULONG_PTR lastId = 0;
};

CommTable& Table() {
  static CommTable& table = *new CommTable;  // outlives every service thread
  return table;
}

// The caller must hold the table lock. Returns null for a handle that is not open.
CommDevice* Find(HANDLE comm) {
  auto& devices = Table().devices;
  auto it = devices.find(comm);
  return it == devices.end() ? nullptr : it->second.get();
}

// Adding to the eventfd makes epoll_wait in Serve return, so the loop re-reads mask and closing
// under the lock.
void Wake(CommDevice& device) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(device.wakeFd, &one, sizeof one);
}

// The result fields are written before the event is set, so a thread woken by the event reads the
// final values.
void Complete(LPOVERLAPPED overlapped, DWORD error, DWORD transferred) {
  overlapped->Internal = error;
  overlapped->InternalHigh = transferred;
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

// Under the lock: ends the pending wait, reporting `events`.
void EndWait(CommDevice& device, DWORD events, DWORD error) {
  // With no pending wait there is nothing to end, and happened is left untouched.
  if (!device.waitOverlapped) return;
  *device.waitMask = events;
  Complete(device.waitOverlapped, error, 0);
  device.waitMask = nullptr;
  device.waitOverlapped = nullptr;
}

// Under the lock: reports the chosen events that happened to a pending wait.
void ReportEvents(CommDevice& device) {
  // A hung-up terminal ends any pending wait with no events. WaitCommEvent refuses new waits from
  // then on, so the check below returns.
  if (device.broken) EndWait(device, 0, ERROR_NOT_READY);
  const DWORD events = device.happened & device.mask;
  if (events == 0 || !device.waitOverlapped) return;
  // Cleared only once delivered, so events gather while no wait is pending and the next
  // WaitCommEvent returns them at once.
  device.happened = 0;
  EndWait(device, events, ERROR_SUCCESS);
}

// The caller holds the lock. Each queued write is reported with the bytes it had already sent.
void AbortWrites(CommDevice& device) {
  for (PendingWrite& write : device.writes)
    Complete(write.overlapped, ERROR_OPERATION_ABORTED, write.sent);
  device.writes.clear();
}

// Under the lock: sends what the terminal takes now; false on a failure,
// with errno set.
bool SendSome(CommDevice& device, const BYTE*& bytes, DWORD& left, DWORD& sent) {
  while (left > 0) {
    const ssize_t n = write(device.fd, bytes, left);
    if (n < 0) {
      // An interrupted write is retried.
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    bytes += n;
    left -= static_cast<DWORD>(n);
    sent += static_cast<DWORD>(n);
  }
  return true;
}

// Under the lock: goes on with the pending writes, in order.
void ContinueWrites(CommDevice& device) {
  while (!device.writes.empty()) {
    PendingWrite& write = device.writes.front();
    const BYTE* bytes = write.bytes.data() + write.next;
    DWORD left = static_cast<DWORD>(write.bytes.size() - write.next);
    // A failed write is completed with its error and dropped, and the next queued write is tried
    // in the same pass.
    if (!SendSome(device, bytes, left, write.sent)) {
      Complete(write.overlapped, ErrorFromErrno(errno), write.sent);
      device.writes.pop_front();
      continue;
    }
    if (left > 0) {
      // For example, 70 bytes with 25 left give next = 45.
      write.next = write.bytes.size() - left;
      return;  // the rest when the terminal has room again
    }
    Complete(write.overlapped, ERROR_SUCCESS, write.sent);
    device.writes.pop_front();
  }
}

// Under the lock: turns changes of the driver's line counters into events
// and line errors.
void SampleLines(CommDevice& device) {
  if (!device.hasCounters) return;
  serial_icounter_struct now{};
  // On failure the stored counters stay as the baseline, so the next sample compares against them.
  if (ioctl(device.fd, TIOCGICOUNT, &now) != 0) return;
  const serial_icounter_struct& was = device.counters;
  DWORD events = 0;
  // Only whether a count changed is checked. Several transitions within one sampling interval
  // yield one event.
  if (now.cts != was.cts) events |= EV_CTS;
  if (now.dsr != was.dsr) events |= EV_DSR;
  if (now.dcd != was.dcd) events |= EV_RLSD;
  if (now.rng != was.rng) events |= EV_RING;
  if (now.brk != was.brk) {
    events |= EV_BREAK;
    // A break is recorded as a line error but is not part of errors, so a break alone raises
    // EV_BREAK and not EV_ERR.
    device.lineErrors |= CE_BREAK;
  }
  DWORD errors = 0;
  if (now.buf_overrun != was.buf_overrun) errors |= CE_RXOVER;
  if (now.overrun != was.overrun) errors |= CE_OVERRUN;
  if (now.parity != was.parity) errors |= CE_RXPARITY;
  if (now.frame != was.frame) errors |= CE_FRAME;
  if (errors) events |= EV_ERR;
  // Line errors are kept whatever the mask is; ClearCommError hands them out and clears them.
  device.lineErrors |= errors;
  device.happened |= events & device.mask;
  device.counters = now;
}

// Each pass reads closing and mask under the lock, waits without it, then handles readiness, line
// samples, writes and reports under it again. Wake makes a blocked pass start over.
void Serve(CommDevice& device) {
  CommTable& table = Table();
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(table.lock);
      if (device.closing) return;
      // A finite timeout is needed only for polling the counters. Otherwise the thread blocks
      // until the terminal or the wake eventfd is ready.
      if (device.hasCounters && (device.mask & LineEvents)) timeout = LineSampleMs;
    }
    epoll_event events[2];
    // n is -1 (for example EINTR) or 0 on timeout; the loop then skips the events but still
    // samples, writes and reports.
    const int n = epoll_wait(device.epollFd, events, 2, timeout);
    std::lock_guard lock(table.lock);
    // Checked again because CloseCommHandle may run while the lock is released. The device is
    // still alive, since close joins before freeing it.
    if (device.closing) return;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == device.wakeFd) {
        uint64_t count;
        // Reading resets the eventfd counter; the wake descriptor is level-triggered and would
        // keep firing otherwise.
        [[maybe_unused]] ssize_t r = read(device.wakeFd, &count, sizeof count);
        continue;
      }
      // Edge-triggered: every arrival of input is reported once.
      if (events[i].events & EPOLLIN) device.happened |= EV_RXCHAR & device.mask;
      // Never cleared, so the device stays broken until it is closed.
      if (events[i].events & (EPOLLHUP | EPOLLERR)) device.broken = true;
    }
    SampleLines(device);
    // Runs on every pass, not only on EPOLLOUT, so writes queued after an output edge are still
    // tried.
    ContinueWrites(device);
    ReportEvents(device);
  }
}

// Skips descriptors still at -1, so it also serves the failure paths of CreateFileA.
void CloseDescriptors(CommDevice& device) {
  if (device.epollFd >= 0) close(device.epollFd);
  if (device.wakeFd >= 0) close(device.wakeFd);
  if (device.fd >= 0) close(device.fd);
}

// Strips an optional "\\.\" prefix and requires at least four characters starting with "COM", in
// any case. For example, "\\.\com12" gives "12". Because "COM" alone fails, number is never empty.
bool IsCommNameStart(std::string_view name, std::string_view& number) {
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (name.size() < 4) return false;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  number = name.substr(3);
  return true;
}

}  // namespace

std::string CommDevicePath(std::string_view name) {
  std::string_view digits;
  // More than three digits or a leading zero is rejected, so "COM01" and "COM0" name no port.
  if (!IsCommNameStart(name, digits) || digits.size() > 3 || digits[0] == '0') return {};
  unsigned number = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  // Catches three-digit values above the limit, such as "COM300".
  if (number < 1 || number > 255) return {};
  const std::string setting = "KVN7_COM" + std::to_string(number);
  // A non-empty setting wins. Otherwise COM3, for example, maps to /dev/ttyS2.
  if (const char* path = std::getenv(setting.c_str()); path && *path) return path;
  return "/dev/ttyS" + std::to_string(number - 1);
}

// Access, sharing, creation and flag arguments are ignored; only comm names open.
HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  const std::string path = name ? CommDevicePath(name) : std::string();
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto device = std::make_unique<CommDevice>();
  // Closes whatever was opened so far; the unique_ptr frees the device.
  auto fail = [&](DWORD error) {
    CloseDescriptors(*device);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  // Non-blocking, so writes made under the lock return EAGAIN instead of stalling every other
  // call.
  device->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device->fd < 0) {
    const int error = errno;
    // A terminal without hardware behind it names no port.
    if (error == ENXIO || error == ENODEV || error == EIO) return fail(ERROR_FILE_NOT_FOUND);
    return fail(ErrorFromErrno(error));
  }
  if (!isatty(device->fd)) return fail(ERROR_FILE_NOT_FOUND);
  // flock locks per open file description, so a second open of the same port, even in this
  // process, gets EWOULDBLOCK and ERROR_ACCESS_DENIED.
  if (flock(device->fd, LOCK_EX | LOCK_NB) != 0)
    return fail(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
  device->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  device->epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (device->wakeFd < 0 || device->epollFd < 0) return fail(ErrorFromErrno(errno));
  epoll_event watch{};
  // Edge-triggered, so unread input does not keep waking the service thread, while each new
  // arrival does.
  watch.events = EPOLLIN | EPOLLOUT | EPOLLET;
  watch.data.fd = device->fd;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = device->wakeFd;
  if (epoll_ctl(device->epollFd, EPOLL_CTL_ADD, device->fd, &watch) != 0 ||
      epoll_ctl(device->epollFd, EPOLL_CTL_ADD, device->wakeFd, &wake) != 0)
    return fail(ErrorFromErrno(errno));
  // This first snapshot is the baseline for SampleLines.
  device->hasCounters = ioctl(device->fd, TIOCGICOUNT, &device->counters) == 0;

  CommTable& table = Table();
  std::lock_guard lock(table.lock);
  // Odd values: never the value of another kind of handle, never reused.
  const HANDLE handle = reinterpret_cast<HANDLE>((++table.lastId << 2) | 1);
  // The reference is taken before the move; the object stays put inside its unique_ptr.
  CommDevice& served = *device;
  table.devices[handle] = std::move(device);
  // Started under the lock, so Serve's first lock waits until the device is fully in the table.
  served.service = std::thread([&served] { Serve(served); });
  return handle;
}

namespace detail {

bool IsCommHandle(HANDLE handle) {
  std::lock_guard lock(Table().lock);
  return Find(handle) != nullptr;
}

// The device leaves the table under the lock, so no other call can find it. Pending operations are
// then completed and the thread is woken. The join happens outside the lock, because Serve needs
// the lock to see closing.
BOOL CloseCommHandle(HANDLE handle) {
  CommTable& table = Table();
  std::unique_ptr<CommDevice> device;
  {
    std::lock_guard lock(table.lock);
    auto it = table.devices.find(handle);
    if (it == table.devices.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    device = std::move(it->second);
    table.devices.erase(it);
    device->closing = true;
    EndWait(*device, 0, ERROR_OPERATION_ABORTED);
    AbortWrites(*device);
    Wake(*device);
  }
  device->service.join();
  // Descriptors are closed only after the thread has stopped using them.
  CloseDescriptors(*device);
  return TRUE;
}

}  // namespace detail

// The lock covers only the lookup; the descriptor is returned after it is released.
int CommDescriptor(HANDLE comm) {
  std::lock_guard lock(Table().lock);
  CommDevice* device = Find(comm);
  return device ? device->fd : -1;
}

BOOL SetCommMask(HANDLE comm, DWORD mask) {
  std::lock_guard lock(Table().lock);
  CommDevice* device = Find(comm);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  device->mask = mask;
  // Events that are no longer chosen are dropped.
  device->happened &= mask;
  // A pending wait ends successfully with *mask set to 0.
  EndWait(*device, 0, ERROR_SUCCESS);
  Wake(*device);  // the line sampling may start or stop
  return TRUE;
}

BOOL WaitCommEvent(HANDLE comm, LPDWORD mask, LPOVERLAPPED overlapped) {
  std::lock_guard lock(Table().lock);
  CommDevice* device = Find(comm);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A second wait while one is pending is refused.
  if (!mask || !overlapped || device->waitOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (device->broken) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  // Cleared first, so an earlier signal on the same event does not look like this operation's
  // completion.
  if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
  const DWORD events = device->happened & device->mask;
  if (events) {
    device->happened = 0;
    *mask = events;
    Complete(overlapped, ERROR_SUCCESS, 0);
    return TRUE;
  }
  // Marked pending, so GetOverlappedResult reports ERROR_IO_INCOMPLETE until EndWait completes it.
  overlapped->Internal = ERROR_IO_PENDING;
  device->waitMask = mask;
  device->waitOverlapped = overlapped;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL WriteFile(HANDLE comm, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  std::lock_guard lock(Table().lock);
  CommDevice* device = Find(comm);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
  const auto* bytes = static_cast<const BYTE*>(buffer);
  DWORD left = count;
  DWORD sent = 0;
  // Behind an earlier write that still waits, nothing may pass.
  if (device->writes.empty() && !SendSome(*device, bytes, left, sent)) {
    const DWORD error = ErrorFromErrno(errno);
    // Bytes sent before the failure are still recorded in the OVERLAPPED.
    Complete(overlapped, error, sent);
    SetLastError(error);
    return FALSE;
  }
  // A count of zero also ends here at once, even behind queued writes.
  if (left == 0) {
    if (written) *written = sent;
    Complete(overlapped, ERROR_SUCCESS, sent);
    return TRUE;
  }
  overlapped->Internal = ERROR_IO_PENDING;
  overlapped->InternalHigh = 0;
  // Copies only the unsent rest; sent carries what the terminal already took.
  device->writes.push_back(PendingWrite{std::vector<BYTE>(bytes, bytes + left), 0, sent, overlapped});
  if (written) *written = 0;
  // The service thread tries again on its next pass, even if no new output edge comes.
  Wake(*device);
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// The handle is not used; the outcome comes from the OVERLAPPED alone.
BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without an event, or with wait FALSE, the current state is reported without blocking.
  if (wait && overlapped->hEvent) WaitForSingleObject(overlapped->hEvent, INFINITE);
  // Every Complete call is made under this lock, so Internal and InternalHigh are read as a
  // consistent pair.
  std::lock_guard lock(Table().lock);
  if (overlapped->Internal == ERROR_IO_PENDING) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(overlapped->Internal));
    return FALSE;
  }
  return TRUE;
}

BOOL PurgeComm(HANDLE comm, DWORD flags) {
  std::lock_guard lock(Table().lock);
  CommDevice* device = Find(comm);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // PURGE_RXABORT has no effect here.
  if (flags & PURGE_TXABORT) AbortWrites(*device);
  const bool output = flags & PURGE_TXCLEAR;
  const bool input = flags & PURGE_RXCLEAR;
  if (output || input) {
    // Clearing output drops the bytes the terminal holds; queued writes remain unless
    // PURGE_TXABORT is also given.
    const int queue = output && input ? TCIOFLUSH : (output ? TCOFLUSH : TCIFLUSH);
    if (tcflush(device->fd, queue) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
  }
  return TRUE;
}

BOOL ClearCommError(HANDLE comm, LPDWORD errors, COMMSTATUS* status) {
  std::lock_guard lock(Table().lock);
  CommDevice* device = Find(comm);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Sampling first includes line errors that arose since the service thread's last pass, and
  // ReportEvents hands any new events to a pending wait.
  SampleLines(*device);
  ReportEvents(*device);
  if (errors) *errors = device->lineErrors;
  // Each error is reported once.
  device->lineErrors = 0;
  if (status) {
    int in = 0;
    int out = 0;
    // A failed query counts as 0 bytes.
    if (ioctl(device->fd, FIONREAD, &in) != 0) in = 0;
    if (ioctl(device->fd, TIOCOUTQ, &out) != 0) out = 0;
    status->cbInQue = static_cast<DWORD>(in);
    status->cbOutQue = static_cast<DWORD>(out);
  }
  return TRUE;
}

BOOL GetCommModemStatus(HANDLE comm, LPDWORD status) {
  const int fd = CommDescriptor(comm);
  if (fd < 0 || !status) {
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) lines = 0;  // no modem lines
  *status = (lines & TIOCM_CTS ? MS_CTS_ON : 0) | (lines & TIOCM_DSR ? MS_DSR_ON : 0) |
            (lines & TIOCM_RNG ? MS_RING_ON : 0) | (lines & TIOCM_CAR ? MS_RLSD_ON : 0);
  return TRUE;
}

BOOL EscapeCommFunction(HANDLE comm, DWORD function) {
  const int fd = CommDescriptor(comm);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int line;
  unsigned long request;
  switch (function) {
    case SETRTS: line = TIOCM_RTS; request = TIOCMBIS; break;
    case CLRRTS: line = TIOCM_RTS; request = TIOCMBIC; break;
    case SETDTR: line = TIOCM_DTR; request = TIOCMBIS; break;
    case CLRDTR: line = TIOCM_DTR; request = TIOCMBIC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  if (ioctl(fd, request, &line) == 0) return TRUE;
  // A terminal without modem lines (a pseudo-terminal) has nothing to set.
  if (errno == ENOTTY || errno == EINVAL) return TRUE;
  SetLastError(ErrorFromErrno(errno));
  return FALSE;
}

}  // namespace win
