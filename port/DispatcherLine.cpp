// TBaseDispatcher: line settings, flow control, modem lines and line errors.
// On a device without a line (sockets) these reach the device operations,
// which accept and ignore them.

#include <algorithm>

#include "errors/ErrorCodes.h"
#include "platform/win/Kernel.h"
#include "port/Dispatcher.h"

// When DTR is under flow control this returns 1 and changes neither the line nor dtrLevel_.
// Otherwise the level is stored even if the escape fails, and ApplyLineSettings writes it back
// into every later DCB. A negative escape result becomes ecBadArgument.
int32_t TBaseDispatcher::SetDtr(bool Level) {
  if (dtrByFlow_) return 1;
  const int32_t result = EscapeDevice(Level ? SETDTR : CLRDTR);
  dtrLevel_ = Level;
  return result < 0 ? ecBadArgument : result;
}

// Same as SetDtr for RTS. While the RS-485 mode is on, rtsByFlow_ is set, so this returns 1 at
// once.
int32_t TBaseDispatcher::SetRts(bool Level) {
  if (rtsByFlow_) return 1;
  const int32_t result = EscapeDevice(Level ? SETRTS : CLRRTS);
  rtsLevel_ = Level;
  return result < 0 ? ecBadArgument : result;
}

// Settings is changed in place: each line not under flow control gets its stored level.
int32_t TBaseDispatcher::ApplyLineSettings(DCB& Settings) {
  if (!dtrByFlow_) Settings.fDtrControl = dtrLevel_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  if (!rtsByFlow_) Settings.fRtsControl = rtsLevel_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  const int32_t result = WriteLineSettings(Settings);
  // The cache and currentBaud_ take the new settings even when WriteLineSettings failed.
  lineSettings_ = Settings;
  currentBaud_ = Settings.BaudRate;
  // The stored levels are asserted again after the DCB write. Their results are dropped, and the
  // caller gets the DCB write's result. RTS is skipped in RS-485 mode, where the driver toggles
  // it.
  SetDtr(dtrLevel_);
  if (!halfDuplex485_) SetRts(rtsLevel_);
  return result;
}

// The current settings are read from the device under the lock, then forced to binary mode with no
// parity check, no DSR sensitivity, no null stripping, and sending on after XOFF.
int32_t TBaseDispatcher::SetLineParams(uint32_t Baud, uint8_t Parity, uint16_t DataBits,
                                       uint16_t StopBits) {
  DCB settings;
  {
    std::lock_guard lock(stateLock_);
    ReadLineSettings(lineSettings_);
    settings = lineSettings_;
  }
  settings.fBinary = true;
  settings.fParity = false;
  settings.fDsrSensitivity = false;
  settings.fTXContinueOnXoff = true;
  settings.fNull = false;

  // Baud 0, parity 5, data bits 9 and stop bits 3 keep the current value.
  const uint32_t baud = Baud == 0 ? settings.BaudRate : Baud;
  const uint8_t parity = Parity == 5 ? settings.Parity : Parity;
  const uint8_t dataBits = DataBits == 9 ? settings.ByteSize : static_cast<uint8_t>(DataBits);
  uint8_t stopCode = settings.StopBits;
  // StopBits 0 or 1 gives ONESTOPBIT, and 2 or more gives TWOSTOPBITS. The value 3 is caught first
  // and keeps the current code.
  if (StopBits != 3) stopCode = StopBits >= 2 ? TWOSTOPBITS : ONESTOPBIT;
  // Five data bits always get 1.5 stop bits, whatever StopBits asked for.
  if (dataBits == 5) stopCode = ONE5STOPBITS;

  // Nothing is written when the four values are unchanged, so the flags forced above reach the
  // device only with a real change.
  if (baud == settings.BaudRate && parity == settings.Parity && dataBits == settings.ByteSize &&
      stopCode == settings.StopBits)
    return 0;

  // Pending output goes out at the old rate first. The wait can last seconds, so it runs before
  // the lock is taken.
  DrainOutput();
  std::lock_guard lock(stateLock_);
  settings.BaudRate = baud;
  settings.Parity = parity;
  settings.ByteSize = dataBits;
  settings.StopBits = stopCode;
  return ApplyLineSettings(settings);
}

// Outputs are filled from the cache even when the read fails. A 1.5-stop-bit setting is reported
// as 2.
int32_t TBaseDispatcher::GetLineParams(uint32_t& Baud, uint8_t& Parity, uint16_t& DataBits,
                                       uint16_t& StopBits) {
  std::lock_guard lock(stateLock_);
  const int32_t result = ReadLineSettings(lineSettings_);
  Baud = NormalizeBaud(lineSettings_.BaudRate);
  Parity = lineSettings_.Parity;
  DataBits = lineSettings_.ByteSize;
  StopBits = lineSettings_.StopBits != ONESTOPBIT ? 2 : 1;
  return result;
}

void TBaseDispatcher::DrainOutput() {
  // Polls every 2 ms, for at most 5000 rounds (about 10 s), until the output count reaches 0.
  for (int i = 0; i < 5000 && OutputCount() != 0; ++i) win::Sleep(2);
  const uint32_t baud = NormalizeBaud(currentBaud_);
  if (baud == 0) return;
  // About 18 character times for the bytes still in the line's own buffer.
  const uint32_t bits = lineSettings_.ByteSize + 2 + (lineSettings_.Parity != 0 ? 1 : 0) +
                        (lineSettings_.StopBits != ONESTOPBIT ? 1 : 0);
  // 10000000 / baud is the bit time in 100 ns units. For example, at 9600 baud with 8 data bits,
  // no parity and one stop bit: bits = 10, and 1041 * 10 * 18 = 187380, which rounds up to a 19 ms
  // sleep.
  uint64_t t = uint64_t{10000000 / baud} * bits * 18;
  // Under 1 ms the wait is doubled. At 256000 baud: 39 * 10 * 18 = 7020, doubled to 14040, which
  // gives 2 ms.
  if (t < 10000) t *= 2;
  win::Sleep(static_cast<win::DWORD>((t + 9999) / 10000));
}

uint32_t TBaseDispatcher::NormalizeBaud(uint32_t Value) {
  // Legacy index codes 0xFF10 to 0xFF27; 0 marks a code without a rate.
  static constexpr uint32_t LegacyRates[] = {110,   300,   600,   1200, 2400, 4800,   9600, 14400,
                                             19200, 0,     0,     38400, 0,   0,      0,    56000,
                                             0,     0,     0,     128000, 0,  0,      0,    256000};
  if (Value == 0xFEFF) return 115200;
  // Any value outside the code range is taken as a plain rate.
  if (Value < 0xFF10 || Value > 0xFF27) return Value;
  // The code minus 0xFF10 indexes the table, so 0xFF10 gives 110. A zero entry returns the code
  // unchanged.
  const uint32_t rate = LegacyRates[Value - 0xFF10];
  return rate ? rate : Value;
}

int32_t TBaseDispatcher::SetHardwareFlow(uint32_t HighWater, uint32_t LowWater,
                                         uint32_t Options) {
  std::lock_guard lock(stateLock_);
  // HighWater must lie between LowWater and the input buffer size.
  if (HighWater < LowWater || HighWater > inputSize_) return ecBadArgument;
  // The cached settings are edited directly, so the cache keeps the new flow flags even if the
  // device write fails.
  DCB& settings = lineSettings_;
  settings.fOutxCtsFlow = false;
  settings.fOutxDsrFlow = false;
  settings.fDtrControl = DTR_CONTROL_DISABLE;
  settings.fRtsControl = RTS_CONTROL_DISABLE;
  dtrByFlow_ = (Options & 0x01) != 0;
  if (dtrByFlow_)
    settings.fDtrControl = DTR_CONTROL_HANDSHAKE;
  else if (dtrLevel_)
    settings.fDtrControl = DTR_CONTROL_ENABLE;
  rtsByFlow_ = (Options & 0x02) != 0;
  if (rtsByFlow_)
    settings.fRtsControl = RTS_CONTROL_HANDSHAKE;
  else if (rtsLevel_)
    settings.fRtsControl = RTS_CONTROL_ENABLE;
  // This overrides the RTS choice above and marks RTS as flow-driven, so SetRts no longer touches
  // it.
  if (halfDuplex485_) {
    // RS-485: the driver raises RTS while it sends.
    settings.fRtsControl = RTS_CONTROL_TOGGLE;
    rtsByFlow_ = true;
  }
  // XoffLim is the free space left at the high mark. With a 4096-byte input buffer and HighWater
  // 3072, XoffLim is 1024.
  settings.XoffLim = static_cast<uint16_t>(inputSize_ - HighWater);
  settings.XonLim = static_cast<uint16_t>(LowWater);
  settings.fOutxDsrFlow = (Options & 0x04) != 0;
  settings.fOutxCtsFlow = (Options & 0x08) != 0;
  DCB applied = settings;
  return ApplyLineSettings(applied);
}

int32_t TBaseDispatcher::SetSoftwareFlow(uint32_t HighWater, uint32_t LowWater,
                                         uint32_t Options) {
  std::lock_guard lock(stateLock_);
  if (HighWater < LowWater || HighWater > inputSize_) return ecBadArgument;
  DCB settings = lineSettings_;
  // Bit 0x02 is input XON/XOFF, which alone updates the limits. Bit 0x01 is output XON/XOFF.
  settings.fInX = (Options & 0x02) != 0;
  if (settings.fInX) {
    settings.XoffLim = static_cast<uint16_t>(inputSize_ - HighWater);
    settings.XonLim = static_cast<uint16_t>(LowWater);
  }
  settings.fOutX = (Options & 0x01) != 0;
  if (settings.fInX || settings.fOutX) {
    // These are the ASCII DC1 and DC3 codes. Without either bit, the limits and characters are
    // left as they were.
    settings.XonChar = 17;
    settings.XoffChar = 19;
  }
  return ApplyLineSettings(settings);
}

// The limits and flow characters are kept for a later SetSoftwareFlow or SetFlowChars.
int32_t TBaseDispatcher::DisableSoftwareFlow() {
  std::lock_guard lock(stateLock_);
  DCB settings = lineSettings_;
  settings.fInX = false;
  settings.fOutX = false;
  return ApplyLineSettings(settings);
}

int32_t TBaseDispatcher::SetFlowChars(char XOn, char XOff) {
  std::lock_guard lock(stateLock_);
  DCB settings = lineSettings_;
  settings.XonChar = XOn;
  settings.XoffChar = XOff;
  return ApplyLineSettings(settings);
}

int32_t TBaseDispatcher::GetFlowOptions(uint32_t& HardwareOptions, uint32_t& SoftwareOptions,
                                        char& XOn, char& XOff) {
  std::lock_guard lock(stateLock_);
  const int32_t result = ReadLineSettings(lineSettings_);
  const DCB& s = lineSettings_;
  // The bits use the same layout as SetHardwareFlow and SetSoftwareFlow. In RS-485 mode,
  // RTS_CONTROL_TOGGLE yields no 0x02 bit.
  HardwareOptions = (s.fDtrControl == DTR_CONTROL_HANDSHAKE ? 0x01 : 0) |
                    (s.fRtsControl == RTS_CONTROL_HANDSHAKE ? 0x02 : 0) |
                    (s.fOutxDsrFlow ? 0x04 : 0) | (s.fOutxCtsFlow ? 0x08 : 0);
  SoftwareOptions = (s.fInX ? 0x02 : 0) | (s.fOutX ? 0x01 : 0);
  XOn = s.XonChar;
  XOff = s.XoffChar;
  return result;
}

uint8_t TBaseDispatcher::ReadModemBits(uint32_t Mask) {
  std::lock_guard lock(stateLock_);
  // The high nibble holds the current line states from the device, and the low nibble keeps the
  // change bits gathered so far.
  modemBits_ = (ReadModemLines() & 0xF0) | (modemBits_ & 0x0F);
  // The ring latch is set by the event thread and consumed here exactly once.
  if (ringSeen_.exchange(false)) modemBits_ |= msRingDelta;
  // The caller gets the full byte, while Mask decides which bits survive to the next read. For
  // example, 0xF0 clears every change bit.
  const uint8_t result = static_cast<uint8_t>(modemBits_);
  modemBits_ &= Mask;
  return result;
}

void TBaseDispatcher::RefreshModemStatus() {
  const uint32_t old = modemBits_;
  ReadModemBits(0xFF);
  // Each line that changed sets the change bit four places below it. For example, old 0x10 and new
  // 0x30 give 0x20 >> 4 = 0x02.
  modemBits_ |= ((old ^ modemBits_) & 0xF0) >> 4;
}

void TBaseDispatcher::SetModemLines(uint32_t Lines, bool On) {
  std::lock_guard lock(stateLock_);
  if (On)
    modemBits_ |= Lines;
  else
    modemBits_ &= ~Lines;
}

// Returns 0 when no flag is set.
int32_t TBaseDispatcher::TakeLineError() {
  static constexpr struct {
    uint32_t Flag;
    int32_t Error;
  } Errors[] = {{leOverflow, 1}, {leOverrun, 2}, {leParity, 3}, {leFraming, 4}, {leBreak, 9}};
  std::lock_guard lock(stateLock_);
  // The first set flag in table order wins, from overflow through break.
  for (const auto& e : Errors) {
    if (lineErrors_ & e.Flag) {
      // All of the low four bits are cleared, not only the flag reported.
      lineErrors_ &= ~uint32_t{0x0F};
      return e.Error;
    }
  }
  return 0;
}

bool TBaseDispatcher::TakeLineBreak() {
  std::lock_guard lock(stateLock_);
  const bool seen = (lineErrors_ & leBreak) != 0;
  // Only the break flag is cleared, leaving the other line errors for TakeLineError.
  lineErrors_ &= ~leBreak;
  return seen;
}

void TBaseDispatcher::SetRs485Mode(bool On) {
  {
    std::lock_guard lock(stateLock_);
    halfDuplex485_ = On;
    // Only when the driver does not toggle RTS itself is the UART base read, from the low 16 bits
    // of the escape result, with 0 on failure. The DCB is not changed here; SetHardwareFlow picks
    // the RTS toggle from the flag.
    if (On && !RtsToggledByDriver()) {
      const int32_t baseAndIrq = EscapeDevice(GETBASEIRQ);
      uartBase_ = baseAndIrq < 0 ? 0 : static_cast<uint16_t>(baseAndIrq & 0xFFFF);
    }
  }
  // Not under StateLock: the threads' references have a lock of their own.
  ApplyThreadPriorities();
}

bool TBaseDispatcher::RtsToggledByDriver() const {
  win::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A failed version query counts as false.
  return win::GetVersionExA(&version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}
