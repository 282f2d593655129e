#pragma once
// Triggers and notification handlers of a dispatcher: the records its lists
// hold, the notification messages, and the matching of received bytes
// against data triggers.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/vcl/Method.h"
#include "platform/win/Messages.h"
#include "platform/win/Types.h"
#include "port/TickClock.h"

// Notifications (word parameter, long parameter = dispatcher handle * 65536
// + the low part named here).
constexpr win::UINT WM_TRIGGER_AVAIL = 0x7E01;   // bytes offered, 0
constexpr win::UINT WM_TRIGGER_DATA = 0x7E02;    // trigger handle, string length
constexpr win::UINT WM_TRIGGER_TIMER = 0x7E03;   // trigger handle, 0
constexpr win::UINT WM_TRIGGER_STATUS = 0x7E04;  // trigger handle, see TStatusKind

// The avail trigger's handle; every other trigger handle is a multiple of 8
// (plus the kind, for status triggers).
constexpr uint32_t AvailTriggerHandle = 1;

// Kinds of status triggers; also the low three bits of their handles.
enum TStatusKind : uint32_t {
  skNone = 0,
  skModem = 1,    // value: low byte the recorded line states, high byte the mask watched
  skLine = 2,     // value: mask of line error flags
  skOutFree = 3,  // value: level of free output space
  skOutUsed = 4,  // value: level of output not yet sent
  skOutSent = 5,  // output was sent
};

// Longest string of a data trigger: one partial match per character.
constexpr uint32_t MaxDataTriggerLength = 22;

// Handlers receive (message, word parameter, long parameter).
using TTriggerMethod = vcl::Method<void(win::UINT Msg, win::WPARAM wParam, win::LPARAM lParam)>;
using TTriggerProc = void (*)(win::UINT Msg, win::WPARAM wParam, win::LPARAM lParam);

// Handler records; a record removed during a delivery is marked deleted and
// dropped when the delivery ends.
struct TWindowHandler {
  win::HWND Window = nullptr;
  bool Deleted = false;
};

struct TProcHandler {
  TTriggerProc Proc = nullptr;
  bool Deleted = false;
};

struct TMethodHandler {
  TTriggerMethod Method;
  bool Deleted = false;
  // Called on the main thread, through the thread that delivers (serial
  // devices); registration leaves it off.
  bool Synchronize = false;
};

struct TTimerTrigger {
  uint32_t Handle = 0;
  TTickTimer Timer;
  int32_t Ticks = 0;     // the span last set
  bool Active = false;
};

struct TDataTrigger {
  uint32_t Handle = 0;
  uint32_t Length = 0;  // 0: the record is ignored
  std::array<uint32_t, MaxDataTriggerLength> Matches{};  // partial matches: characters matched so far
  bool Matched = false;
  bool IgnoreCase = false;  // received bytes are upper-cased before comparing
  std::array<uint8_t, MaxDataTriggerLength> Chars{};
};

struct TStatusTrigger {
  uint32_t Handle = 0;
  uint32_t Kind = skNone;
  uint16_t Value = 0;
  bool Armed = false;
  bool Fired = false;  // fired in the current service pass
};

// Triggers kept across a close of the port for its next open.
struct SavedTriggerSet {
  bool Saved = false;  // the lists below hold a saved state
  int32_t AvailLength = 0;
  std::vector<TTimerTrigger> Timers;
  std::vector<TDataTrigger> Data;
  std::vector<TStatusTrigger> Statuses;
};

// Feeds one received byte to a data trigger's partial matches; true when the
// byte completes the trigger's string.
bool MatchDataChar(TDataTrigger& Trigger, uint8_t Byte);
