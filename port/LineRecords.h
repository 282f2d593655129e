#pragma once
// The records a dispatcher exchanges with its device about the line: the
// device's queue counts and the line settings.

#include <cstdint>

// Queue counts of the device.
struct COMSTAT {
  uint32_t cbInQue = 0;   // bytes the device holds for reading
  uint32_t cbOutQue = 0;  // bytes not yet sent
};

// DTR and RTS control values of DCB.
constexpr uint8_t DTR_CONTROL_DISABLE = 0;
constexpr uint8_t DTR_CONTROL_ENABLE = 1;
constexpr uint8_t DTR_CONTROL_HANDSHAKE = 2;
constexpr uint8_t RTS_CONTROL_DISABLE = 0;
constexpr uint8_t RTS_CONTROL_ENABLE = 1;
constexpr uint8_t RTS_CONTROL_HANDSHAKE = 2;
constexpr uint8_t RTS_CONTROL_TOGGLE = 3;

// Stop-bits codes of DCB.
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t ONE5STOPBITS = 1;
constexpr uint8_t TWOSTOPBITS = 2;

// Line settings of a serial device.
struct DCB {
  uint32_t BaudRate = 0;
  bool fBinary = false;
  bool fParity = false;
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  uint8_t fDtrControl = DTR_CONTROL_DISABLE;
  bool fDsrSensitivity = false;
  bool fTXContinueOnXoff = false;
  bool fOutX = false;
  bool fInX = false;
  bool fNull = false;
  uint8_t fRtsControl = RTS_CONTROL_DISABLE;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;
  uint8_t StopBits = ONESTOPBIT;
  char XonChar = 17;
  char XoffChar = 19;
};
