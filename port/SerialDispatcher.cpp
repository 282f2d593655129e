// TSerialDispatcher: the device operations over a terminal, and the start
// and stop of its threads.
#include "port/SerialDispatcher.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors/ErrorCodes.h"
#include "platform/vcl/Exceptions.h"
#include "port/DispatcherThreads.h"
#include "port/MessagePump.h"

namespace {

// Waiting for a thread to start.
constexpr win::DWORD ThreadStartMs = 3000;

// Pairs a numeric baud rate with its termios speed constant. SpeedOfBaud and BaudOfSpeed both
// search this table, so a rate outside it is rejected when writing and reads back as 0.
struct TBaudRate {
  uint32_t Baud;
  speed_t Speed;
};

constexpr TBaudRate BaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedOfBaud(uint32_t Baud, speed_t& Speed) {
  for (const auto& rate : BaudRates)
    if (rate.Baud == Baud) {
      Speed = rate.Speed;
      return true;
    }
  return false;
}

uint32_t BaudOfSpeed(speed_t Speed) {
  for (const auto& rate : BaudRates)
    if (rate.Speed == Speed) return rate.Baud;
  return 0;
}

// Parity codes of DCB.
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t MARKPARITY = 3;
constexpr uint8_t SPACEPARITY = 4;

}  // namespace

TSerialDispatcher::TSerialDispatcher(TCustomComPort* Owner) : TBaseDispatcher(Owner) {}

TSerialDispatcher::~TSerialDispatcher() {
  ShutForDestruction();
  // A thread may still be finishing its exit bookkeeping; it is done with
  // the dispatcher once it has left the count under the lock.
  for (;;) {
    {
      std::lock_guard lock(threadRefLock_);
      if (LiveThreads == 0) break;
    }
    win::Sleep(1);
  }
  CloseThreadEvents();
}

win::HANDLE TSerialDispatcher::Comm() const {
  // deviceHandle_ holds the handle as an integer, and this turns it back into a handle.
  return reinterpret_cast<win::HANDLE>(static_cast<intptr_t>(deviceHandle_));
}

// ---- opening and closing

void TSerialDispatcher::CreateThreadEvents() {
  // Events left from an earlier open are closed first, so reopening replaces them. WriteComplete
  // is manual-reset and stays signalled until it is reset; the others reset when they release one
  // waiter.
  CloseThreadEvents();
  ComEventReady = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DispatchDone = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ThreadAck = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  OutputReady = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  WriteComplete = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OutputAbort = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void TSerialDispatcher::CloseThreadEvents() {
  for (win::HANDLE* event :
       {&ComEventReady, &DispatchDone, &ThreadAck, &OutputReady, &WriteComplete, &OutputAbort}) {
    if (*event) win::CloseHandle(*event);
    *event = nullptr;
  }
}

int32_t TSerialDispatcher::OpenDevice(const char* Name, uint32_t, uint32_t) {
  CreateThreadEvents();
  // Opened for overlapped reads and writes with no sharing. The handle is returned as a number, or
  // -1 when the open fails; fd_ is the descriptor behind it and serves the termios calls.
  const win::HANDLE comm = win::CreateFileA(Name, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                            nullptr, win::OPEN_EXISTING,
                                            win::FILE_FLAG_OVERLAPPED, nullptr);
  if (comm == win::INVALID_HANDLE_VALUE) return -1;
  fd_ = win::CommDescriptor(comm);
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(comm));
}

bool TSerialDispatcher::SetupDevice(uint32_t, uint32_t) {
  // Raw bytes both ways; the line is the device's own (no modem control).
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) {
    win::SetLastError(win::ErrorFromErrno(errno));
    return false;
  }
  // cfmakeraw turns off line editing, echo and character translation. CLOCAL ignores the modem
  // control lines and CREAD enables the receiver. VMIN 1 with VTIME 0 makes a read wait for at
  // least one byte, with no timer.
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
    win::SetLastError(win::ErrorFromErrno(errno));
    return false;
  }
  // The stored settings start from the defaults in binary mode; WriteLineSettings replaces them
  // later.
  deviceSettings_ = DCB{};
  deviceSettings_.fBinary = true;
  return true;
}

int32_t TSerialDispatcher::CloseDevice() {
  const win::HANDLE comm = Comm();
  // While the threads run, they are told to stop: clearing the comm mask ends the pending event
  // wait, and DispatchDone is signalled. The close itself does not wait for the threads.
  if (dispatching_) {
    StopThreads = true;
    win::SetCommMask(comm, 0);  // ends TComThread's pending wait
    win::SetEvent(DispatchDone);
    win::ResetEvent(ThreadAck);
  }
  // Not while the dispatch thread reads: the descriptor's number may be
  // taken by another file as soon as it is closed.
  std::lock_guard lock(bufferLock_);
  fd_ = -1;
  if (!win::CloseHandle(comm)) return -1;
  // If CloseHandle fails, deviceHandle_ keeps its old value and -1 is returned.
  deviceHandle_ = -1;
  return 0;
}

int32_t TSerialDispatcher::PollDevice() {
  // The threads service the device; there is nothing to do on request.
  return 0;
}

// ---- the threads

template <class T>
void TSerialDispatcher::StartThread(std::atomic<TDispatcherThread*>& Ref) {
  auto* thread = new T(*this);  // frees itself when it ends
  // Ref is set before Start, so the thread can be reached from the moment it runs. ThreadAck is
  // auto-reset, so each thread's acknowledgement is taken by its own start.
  Ref = thread;
  thread->Start();
  win::WaitForSingleObject(ThreadAck, ThreadStartMs);  // a late start is no failure
}

void TSerialDispatcher::BeginDispatching() {
  std::lock_guard lock(stateLock_);
  // A second start throws. The threads start as TComThread, TDispThread and TOutThread, each
  // waited for before the next, and priorities are applied once all three exist.
  if (dispatching_) throw vcl::Exception("Dispatcher already started");
  dispatching_ = true;
  StopThreads = false;
  StartThread<TComThread>(ComThreadRef);
  StartThread<TDispThread>(DispThreadRef);
  StartThread<TOutThread>(OutThreadRef);
  ApplyThreadPriorities();
}

void TSerialDispatcher::EndDispatching() {
  // stopLock_ keeps two stops from overlapping. The writer is stopped first, then TComThread, and
  // then TDispThread is waited for. While waiting, the calling thread keeps handling its messages,
  // so a thread blocked on a call into it can finish and clear its reference.
  std::lock_guard stop(stopLock_);
  if (!dispatching_) return;
  StopThreads = true;
  if (OutThreadRef) {
    win::SetEvent(OutputAbort);
    HandleMessagesUntil([this] { return !OutThreadRef; });
  }
  if (ComThreadRef) {
    win::SetCommMask(Comm(), 0);
    win::SetEvent(DispatchDone);
    win::ResetEvent(ThreadAck);
    HandleMessagesUntil([this] { return !ComThreadRef; });
  }
  HandleMessagesUntil([this] { return !DispThreadRef; });
  CloseThreadEvents();
}

void TSerialDispatcher::SetPriorityBoost(uint8_t Boost) {
  // Priorities are reapplied only when the boost actually changes.
  if (Boost == priorityBoost_) return;
  priorityBoost_ = Boost;
  ApplyThreadPriorities();
}

bool TSerialDispatcher::ThreadRunning(TSerialThread Which) {
  std::lock_guard lock(threadRefLock_);
  return ThreadOf(Which) != nullptr;
}

vcl::TThreadPriority TSerialDispatcher::PriorityOf(TSerialThread Which) {
  std::lock_guard lock(threadRefLock_);
  TDispatcherThread* thread = ThreadOf(Which);
  return thread ? thread->Priority() : vcl::tpNormal;
}

TDispatcherThread* TSerialDispatcher::ThreadOf(TSerialThread Which) const {
  switch (Which) {
    case TSerialThread::Com: return ComThreadRef;
    case TSerialThread::Disp: return DispThreadRef;
    case TSerialThread::Out: return OutThreadRef;
  }
  return nullptr;
}

void TSerialDispatcher::ApplyThreadPriorities() {
  auto level = [](int Value) {
    // Levels above tpTimeCritical are capped at it; for example, a boost of 1 puts the threads one
    // level above tpNormal.
    return static_cast<vcl::TThreadPriority>(std::min(Value, int{vcl::tpTimeCritical}));
  };
  const int boosted = vcl::tpNormal + priorityBoost_;
  std::lock_guard lock(threadRefLock_);
  if (auto* thread = ComThreadRef.load()) thread->SetPriority(level(boosted));
  if (auto* thread = DispThreadRef.load()) thread->SetPriority(level(boosted));
  // In RS-485 mode the writer also drops RTS after each block, so it runs
  // one level higher.
  if (auto* thread = OutThreadRef.load()) thread->SetPriority(level(boosted + halfDuplex485_));
}

// ---- reading and writing

int32_t TSerialDispatcher::ReadDevice(void* Buffer, uint32_t Count) {
  const ssize_t n = read(fd_, Buffer, Count);
  if (n >= 0) return static_cast<int32_t>(n);
  // Interrupted and would-block reads count as 0 bytes; any other failure returns the negated
  // platform error.
  if (errno == EAGAIN || errno == EINTR) return 0;
  return -static_cast<int32_t>(win::ErrorFromErrno(errno));
}

uint32_t TSerialDispatcher::OutputPending() const {
  // Head equal to tail means empty unless outputFull_ is set. For example, size 100, head 10 and
  // tail 90 give 10 + 100 - 90 = 20 bytes pending.
  if (outputFull_) return outputSize_;
  if (outputHead_ >= outputTail_) return outputHead_ - outputTail_;
  return outputHead_ + outputSize_ - outputTail_;
}

int32_t TSerialDispatcher::WriteDevice(const void* Buffer, uint32_t Count) {
  std::lock_guard lock(outputLock_);
  // Writes all or nothing: with no ring, or more bytes than the ring holds, no bytes are taken.
  // The copy splits at the ring's end; for example, size 100, head 90 and Count 20 copy 10 bytes
  // to 90..99 and 10 to 0..9, leaving head at 10.
  if (!outputBuffer_ || Count > outputSize_) return 0;
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  const uint32_t first = std::min(Count, outputSize_ - outputHead_);
  std::memcpy(outputBuffer_.get() + outputHead_, bytes, first);
  std::memcpy(outputBuffer_.get(), bytes + first, Count - first);
  outputHead_ = first < Count ? Count - first : outputHead_ + first;
  if (outputHead_ == outputSize_) outputHead_ = 0;
  OutputAdded();
  return static_cast<int32_t>(Count);
}

int32_t TSerialDispatcher::ReadDeviceStatus(COMSTAT& Status) {
  win::DWORD errors = 0;
  win::COMMSTATUS device{};
  // When the device status cannot be read, both counts are 0 and no errors are reported.
  if (!win::ClearCommError(Comm(), &errors, &device)) {
    Status.cbInQue = 0;
    Status.cbOutQue = 0;
    return 0;
  }
  std::lock_guard lock(outputLock_);
  Status.cbInQue = device.cbInQue;
  // Not yet sent: what waits in the output ring and what the driver holds.
  Status.cbOutQue = OutputPending() + device.cbOutQue;
  return static_cast<int32_t>(errors);
}

int32_t TSerialDispatcher::ClearDeviceEvents(int32_t) {
  win::DWORD errors;
  // Clears the device's error state. The argument is unused and the result is always 0.
  win::ClearCommError(Comm(), &errors, nullptr);
  return 0;
}

int32_t TSerialDispatcher::FlushDevice(int32_t Queue) {
  const win::HANDLE comm = Comm();
  // Any queue other than the output queue purges the input.
  if (Queue != FlushOutputQueue)
    return win::PurgeComm(comm, win::PURGE_RXABORT | win::PURGE_RXCLEAR)
               ? 0
               : -static_cast<int32_t>(win::GetLastError());
  if (OutThreadRef) {
    win::SetEvent(OutputAbort);
    // The writer acknowledges once it has let go of the ring (or it ended).
    while (OutThreadRef && win::WaitForSingleObject(ThreadAck, 50) == win::WAIT_TIMEOUT) {
    }
  }
  {
    std::lock_guard lock(outputLock_);
    outputFull_ = false;
    outputHead_ = 0;
    outputTail_ = 0;
    // The ring is emptied under outputLock_, and outputEpoch_ is counted up with each reset.
    ++outputEpoch_;
  }
  // Last, the driver's own pending output is dropped.
  return win::PurgeComm(comm, win::PURGE_TXABORT | win::PURGE_TXCLEAR)
             ? 0
             : -static_cast<int32_t>(win::GetLastError());
}

bool TSerialDispatcher::WaitDeviceEvent(uint32_t& Mask, void* Overlapped) {
  return win::WaitCommEvent(Comm(), &Mask, static_cast<win::LPOVERLAPPED>(Overlapped));
}

// ---- line settings and lines

int32_t TSerialDispatcher::ReadLineSettings(DCB& Settings) {
  termios line{};
  if (tcgetattr(fd_, &line) != 0) return -1;
  // Starts from the last written settings, so fields that termios does not hold keep those values;
  // the rest are read back from the terminal.
  Settings = deviceSettings_;
  Settings.BaudRate = BaudOfSpeed(cfgetospeed(&line));
  switch (line.c_cflag & CSIZE) {
    case CS5: Settings.ByteSize = 5; break;
    case CS6: Settings.ByteSize = 6; break;
    case CS7: Settings.ByteSize = 7; break;
    default: Settings.ByteSize = 8; break;
  }
  // CMSPAR selects sticky parity: with PARODD it is mark parity, without PARODD space parity.
  if (!(line.c_cflag & PARENB))
    Settings.Parity = NOPARITY;
  else if (line.c_cflag & CMSPAR)
    Settings.Parity = (line.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  else
    Settings.Parity = (line.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  // Two stop bits on 5-bit bytes are reported as 1.5.
  if (!(line.c_cflag & CSTOPB))
    Settings.StopBits = ONESTOPBIT;
  else
    Settings.StopBits = Settings.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  Settings.fParity = line.c_iflag & INPCK;
  Settings.fOutxCtsFlow = line.c_cflag & CRTSCTS;
  Settings.fOutX = line.c_iflag & IXON;
  Settings.fInX = line.c_iflag & IXOFF;
  Settings.XonChar = static_cast<char>(line.c_cc[VSTART]);
  Settings.XoffChar = static_cast<char>(line.c_cc[VSTOP]);
  return 0;
}

int32_t TSerialDispatcher::WriteLineSettings(const DCB& Settings) {
  termios line{};
  if (tcgetattr(fd_, &line) != 0) return -1;
  speed_t speed;
  // Everything is checked before the terminal is touched. An unknown rate, or an out-of-range
  // size, parity or stop code, returns ecBadArgument.
  if (!SpeedOfBaud(Settings.BaudRate, speed) || Settings.ByteSize < 5 || Settings.ByteSize > 8 ||
      Settings.Parity > SPACEPARITY || Settings.StopBits > TWOSTOPBITS)
    return ecBadArgument;
  cfsetispeed(&line, speed);
  cfsetospeed(&line, speed);
  // Indexed by ByteSize - 5, so a ByteSize of 7 selects CS7.
  constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  line.c_cflag = (line.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) |
                 Sizes[Settings.ByteSize - 5];
  switch (Settings.Parity) {
    case ODDPARITY: line.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: line.c_cflag |= PARENB; break;
    case MARKPARITY: line.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: line.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // Both 1.5 and 2 stop bits set CSTOPB.
  if (Settings.StopBits != ONESTOPBIT) line.c_cflag |= CSTOPB;
  // Either CTS flow or RTS handshake turns on CRTSCTS.
  if (Settings.fOutxCtsFlow || Settings.fRtsControl == RTS_CONTROL_HANDSHAKE)
    line.c_cflag |= CRTSCTS;
  line.c_iflag &= ~(INPCK | IXON | IXOFF);
  if (Settings.fParity) line.c_iflag |= INPCK;
  if (Settings.fOutX) line.c_iflag |= IXON;
  if (Settings.fInX) line.c_iflag |= IXOFF;
  line.c_cc[VSTART] = static_cast<cc_t>(Settings.XonChar);
  line.c_cc[VSTOP] = static_cast<cc_t>(Settings.XoffChar);
  if (tcsetattr(fd_, TCSANOW, &line) != 0) return -static_cast<int32_t>(win::ErrorFromErrno(errno));
  // Stored only after the terminal has accepted the change, so ReadLineSettings reflects it.
  deviceSettings_ = Settings;
  return 0;
}

int32_t TSerialDispatcher::EscapeDevice(int32_t Function) {
  if (win::EscapeCommFunction(Comm(), static_cast<win::DWORD>(Function))) return 0;
  return -static_cast<int32_t>(win::GetLastError());
}

uint32_t TSerialDispatcher::ReadModemLines() {
  win::DWORD lines = 0;
  // If the status cannot be read, no lines are reported (0).
  win::GetCommModemStatus(Comm(), &lines);
  return lines;
}
