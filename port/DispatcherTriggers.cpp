// TBaseDispatcher: notification handlers, triggers, their checks and the
// delivery of notifications.

#include <algorithm>
#include <cstring>

#include "errors/ErrorCodes.h"
#include "platform/win/Modules.h"
#include "platform/win/Text.h"
#include "port/Dispatcher.h"
#include "port/DispatcherThreads.h"

namespace {

constexpr int32_t TimerKind = 2;
constexpr int32_t DataKind = 3;
constexpr int32_t StatusKind = 4;

constexpr win::UINT NotifyTimeoutMs = 3000;

int32_t WindowValue(win::HWND Window) {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(Window));
}

// Removes the first record IsSame accepts; during a delivery it is only
// marked deleted. False when no record matched.
template <class Record, class Same>
bool RemoveHandler(std::vector<Record>& List, bool InNotify, bool& SweepNeeded, Same IsSame) {
  auto it = std::find_if(List.begin(), List.end(),
                         [&](const Record& r) { return !r.Deleted && IsSame(r); });
  if (it == List.end()) return false;
  if (InNotify) {
    it->Deleted = true;
    SweepNeeded = true;
  } else {
    List.erase(it);
  }
  return true;
}

template <class Record>
void DropDeleted(std::vector<Record>& List) {
  std::erase_if(List, [](const Record& r) { return r.Deleted; });
}

uint32_t NextRingIndex(uint32_t Index) { return Index + 1 == DispatchBufferSize ? 0 : Index + 1; }

}  // namespace

// ---- handlers

void TBaseDispatcher::AddWindowHandler(win::HWND Window) {
  std::lock_guard lock(StateLock);
  WindowHandlers.push_back({Window, false});
  NotifyNeeded = true;
  AddLogEntry(letHandlerAlloc, lstWindowHandler, WindowValue(Window));
}

void TBaseDispatcher::RemoveWindowHandler(win::HWND Window) {
  std::lock_guard lock(StateLock);
  if (RemoveHandler(WindowHandlers, InNotify, SweepNeeded,
                    [&](const TWindowHandler& r) { return r.Window == Window; }))
    AddLogEntry(letHandlerDispose, lstWindowHandler, WindowValue(Window));
  RecalcHandlerService(HandlerServiceRecalc);
}

void TBaseDispatcher::AddMethodHandler(const TTriggerMethod& Method) {
  std::lock_guard lock(StateLock);
  MethodHandlers.push_back({Method, false});
  NotifyNeeded = true;
  AddLogEntry(letHandlerAlloc, lstMethodHandler, 0);
}

void TBaseDispatcher::RemoveMethodHandler(const TTriggerMethod& Method) {
  std::lock_guard lock(StateLock);
  if (RemoveHandler(MethodHandlers, InNotify, SweepNeeded,
                    [&](const TMethodHandler& r) { return r.Method.SameCode(Method); }))
    AddLogEntry(letHandlerDispose, lstMethodHandler, 0);
  RecalcHandlerService(HandlerServiceRecalc);
}

void TBaseDispatcher::RecalcHandlerService(int32_t Flag) {
  std::lock_guard lock(StateLock);
  const bool others =
      WindowHandlers.size() > 1 || !ProcedureHandlers.empty() || !MethodHandlers.empty();
  switch (Flag) {
    case HandlerServiceRecalc: NotifyNeeded = others || PortHandlerWanted; break;
    case HandlerServicePortWants:
      PortHandlerWanted = true;
      NotifyNeeded = true;
      break;
    case HandlerServicePortDoesNot:
      PortHandlerWanted = false;
      NotifyNeeded = others;
      break;
    default: break;
  }
}

void TBaseDispatcher::CreateDispatchWindow() {
  DispatchWindow = win::CreateWindowExA(0, DispatchWindowClass, "", 0, 0, 0, 10, 10, nullptr,
                                        nullptr, win::HInstance, nullptr);
  if (DispatchWindow) win::ShowWindow(DispatchWindow, win::SW_HIDE);
}

// ---- triggers

bool TBaseDispatcher::TriggerHandleInUse(uint32_t Handle) const {
  auto uses = [Handle](const auto& t) { return (t.Handle & ~7u) == Handle; };
  return std::any_of(TimerList.begin(), TimerList.end(), uses) ||
         std::any_of(StatusList.begin(), StatusList.end(), uses) ||
         std::any_of(DataList.begin(), DataList.end(), uses);
}

uint32_t TBaseDispatcher::NewTriggerHandle() {
  // Handles 8, 16, ... 32760 in turn, then the smallest free one. A handle
  // still held (by triggers restored after a reopen) is never given again.
  while (NextHandleSeq < 0x1000) {
    const uint32_t handle = NextHandleSeq++ * 8;
    if (!TriggerHandleInUse(handle)) return handle;
  }
  uint32_t handle = 8;
  while (TriggerHandleInUse(handle)) handle += 8;
  return handle;
}

void TBaseDispatcher::SetAvailLength(int32_t Length) {
  std::lock_guard lock(StateLock);
  AvailLength = Length;
  AddLogEntry(letTriggerChange, lstAvailTrigger, Length);
}

int32_t TBaseDispatcher::AddTimer() {
  std::lock_guard lock(StateLock);
  TTimerTrigger timer;
  timer.Handle = NewTriggerHandle();
  TimerList.push_back(timer);
  AddLogEntry(letTrigAlloc, lstTimerTrigger, static_cast<int32_t>(timer.Handle));
  return static_cast<int32_t>(timer.Handle);
}

int32_t TBaseDispatcher::ArmTimer(uint32_t Handle, int32_t Ticks, bool Activate) {
  std::lock_guard lock(StateLock);
  auto it = std::find_if(TimerList.begin(), TimerList.end(),
                         [Handle](const TTimerTrigger& t) { return t.Handle == Handle; });
  if (it == TimerList.end()) return ecBadTriggerHandle;
  const auto value = static_cast<int32_t>(Handle);
  if (Activate) {
    if (Ticks != 0) it->Ticks = Ticks;
    NewTimer(it->Timer, it->Ticks);
    AddLogEntry(letTriggerChange, lstTimerTrigger, value, &Ticks, sizeof Ticks);
  } else {
    static constexpr char Deactivated[] = "Deactivated";
    AddLogEntry(letTriggerChange, lstTimerTrigger, value, Deactivated, sizeof Deactivated - 1);
  }
  it->Active = Activate;
  return 0;
}

int32_t TBaseDispatcher::AddDataTrigger(const std::string& Data, bool IgnoreCase) {
  if (Data.empty()) return ecBadArgument;
  if (Data.size() > MaxDataTriggerLength) return ecTriggerTooLong;
  std::lock_guard lock(StateLock);
  TDataTrigger trigger;
  trigger.Handle = NewTriggerHandle();
  trigger.Length = static_cast<uint32_t>(Data.size());
  trigger.IgnoreCase = IgnoreCase;
  std::memcpy(trigger.Chars.data(), Data.data(), Data.size());
  // Only the received bytes are upper-cased, so the string is stored upper-cased.
  if (IgnoreCase)
    win::CharUpperBuffA(reinterpret_cast<char*>(trigger.Chars.data()), trigger.Length);
  DataList.push_back(trigger);
  AddLogEntry(letTrigAlloc, lstDataTrigger, static_cast<int32_t>(trigger.Handle));
  return static_cast<int32_t>(trigger.Handle);
}

int32_t TBaseDispatcher::AddStatusTrigger(uint32_t Kind) {
  if (Kind < skModem || Kind > skOutSent) return ecBadArgument;
  std::lock_guard lock(StateLock);
  TStatusTrigger trigger;
  trigger.Handle = NewTriggerHandle() + Kind;
  trigger.Kind = Kind;
  StatusList.push_back(trigger);
  const auto kind = static_cast<uint8_t>(Kind);
  AddLogEntry(letTrigAlloc, lstStatusTrigger, static_cast<int32_t>(trigger.Handle), &kind, 1);
  return static_cast<int32_t>(trigger.Handle);
}

int32_t TBaseDispatcher::SetStatusTrigger(uint32_t Handle, uint16_t Value, bool Activate) {
  std::lock_guard lock(StateLock);
  auto it = std::find_if(StatusList.begin(), StatusList.end(),
                         [Handle](const TStatusTrigger& t) { return t.Handle == Handle; });
  if (it == StatusList.end()) return ecBadTriggerHandle;
  if (it->Kind == skModem)
    it->Value = static_cast<uint16_t>(((Value & 0xFF) << 8) | (ModemBits & 0xFF));
  else
    it->Value = Value;
  it->Armed = Activate;
  it->Fired = false;
  AddLogEntry(letTriggerChange, lstStatusTrigger, static_cast<int32_t>(Handle));
  return 0;
}

int32_t TBaseDispatcher::FindTrigger(uint32_t Handle, bool Remove) {
  if (Handle < 2) return ecBadTriggerHandle;
  const auto value = static_cast<int32_t>(Handle);
  auto same = [Handle](const auto& t) { return t.Handle == Handle; };
  if (auto it = std::find_if(TimerList.begin(), TimerList.end(), same); it != TimerList.end()) {
    if (Remove) {
      TimerList.erase(it);
      AddLogEntry(letTrigDispose, lstTimerFired, value);
    }
    return TimerKind;
  }
  if (auto it = std::find_if(StatusList.begin(), StatusList.end(), same); it != StatusList.end()) {
    if (Remove) {
      StatusList.erase(it);
      const auto kind = static_cast<uint8_t>(StatusKindOfHandle(Handle));
      AddLogEntry(letTrigDispose, lstStatusTrigger, value, &kind, 1);
    }
    return StatusKind;
  }
  if (auto it = std::find_if(DataList.begin(), DataList.end(), same); it != DataList.end()) {
    if (Remove) {
      DataList.erase(it);
      AddLogEntry(letTrigDispose, lstDataFired, value);
    }
    return DataKind;
  }
  return ecBadTriggerHandle;
}

int32_t TBaseDispatcher::RemoveTriggerHandle(uint32_t Handle) {
  std::lock_guard lock(StateLock);
  if (Handle == AvailTriggerHandle) {
    AvailLength = 0;
    return 0;
  }
  const int32_t kind = FindTrigger(Handle, true);
  return kind < 0 ? kind : 0;
}

void TBaseDispatcher::ClearAllTriggers() {
  std::lock_guard lock(StateLock);
  AvailLength = 0;
  TimerList.clear();
  DataList.clear();
  StatusList.clear();
  NextHandleSeq = 1;
}

void TBaseDispatcher::ResetStatusHits() {
  for (auto& trigger : StatusList) trigger.Fired = false;
  StatusFired = false;
}

void TBaseDispatcher::ResetDataMatches() {
  for (auto& trigger : DataList) trigger.Matches.fill(0);
}

void TBaseDispatcher::SaveTriggers(SavedTriggerSet& Set) {
  std::lock_guard lock(StateLock);
  FreeSavedTriggers(Set);
  Set.Saved = true;
  Set.AvailLength = AvailLength;
  Set.Timers = TimerList;
  Set.Data = DataList;
  Set.Statuses = StatusList;
}

void TBaseDispatcher::RestoreTriggers(const SavedTriggerSet& Set) {
  std::lock_guard lock(StateLock);
  AvailLength = Set.AvailLength;
  TimerList.clear();
  DataList.clear();
  StatusList.clear();
  if (!Set.Saved) return;
  TimerList = Set.Timers;
  DataList = Set.Data;
  StatusList = Set.Statuses;
}

void TBaseDispatcher::FreeSavedTriggers(SavedTriggerSet& Set) { Set = SavedTriggerSet{}; }

// ---- checks

bool TBaseDispatcher::CheckTimerTriggers() {
  uint32_t handle = 0;
  {
    std::lock_guard lock(StateLock);
    auto it = std::find_if(TimerList.begin(), TimerList.end(), [](const TTimerTrigger& t) {
      return t.Active && TimerExpired(t.Timer);
    });
    if (it == TimerList.end()) return false;
    it->Active = false;
    handle = it->Handle;
    AddLogEntry(letTrigger, lstTimerFired, static_cast<int32_t>(handle));
  }
  return NotifyHandlers(WM_TRIGGER_TIMER, handle, 0);
}

bool TBaseDispatcher::StatusConditionHolds(TStatusTrigger& Trigger, uint32_t& Low) {
  Low = 0;
  switch (Trigger.Kind) {
    case skModem: {
      const uint32_t recorded = Trigger.Value & 0xFF;
      const uint32_t mask = Trigger.Value >> 8;
      return ((recorded ^ ModemBits) & mask) != 0;
    }
    case skLine:
      if ((LineErrors & Trigger.Value) == 0) return false;
      Trigger.Value = static_cast<uint16_t>(LineErrors);
      return true;
    case skOutFree: {
      const uint32_t space = OutputSpace();
      if (space < Trigger.Value) return false;
      Low = space;
      return true;
    }
    case skOutUsed: {
      const uint32_t used = OutputCount();
      if (used > Trigger.Value) return false;
      Low = used;
      return true;
    }
    case skOutSent:
      if (!OutputSent) return false;
      OutputSent = false;
      return true;
    default: return false;
  }
}

bool TBaseDispatcher::CheckStatusTriggers() {
  uint32_t handle = 0;
  uint32_t low = 0;
  {
    std::lock_guard lock(StateLock);
    auto it = std::find_if(StatusList.begin(), StatusList.end(), [&](TStatusTrigger& t) {
      return t.Armed && !t.Fired && StatusConditionHolds(t, low);
    });
    if (it == StatusList.end()) return false;
    it->Armed = false;
    it->Fired = true;
    StatusFired = true;
    handle = it->Handle;
    AddLogEntry(letTrigger, lstStatusFired, static_cast<int32_t>(handle));
  }
  return NotifyHandlers(WM_TRIGGER_STATUS, handle, low);
}

bool TBaseDispatcher::CheckDataTriggers() {
  if (!DispatchBuffer) return false;
  bool result = true;
  uint32_t pos = ScanPos;
  while (Unscanned != 0) {
    const uint8_t c = DispatchBuffer[pos];
    uint32_t longest = 0;
    bool any = false;
    {
      std::lock_guard lock(StateLock);
      for (auto& trigger : DataList) {
        if (trigger.Length == 0) continue;
        if (!trigger.Matched) trigger.Matched = MatchDataChar(trigger, c);
        if (trigger.Matched) {
          any = true;
          longest = std::max(longest, trigger.Length);
        }
      }
    }
    if (any) {
      if (AvailLength != 0 && AvailNotifiedAt != ScannedTotal) {
        // The bytes in front of the matched string are offered first.
        int64_t before;
        {
          std::lock_guard lock(BufferLock);
          const uint32_t upToPos =
              (pos >= BufferTail ? pos - BufferTail : pos + DispatchBufferSize - BufferTail) + 1;
          before = int64_t{upToPos} - longest - (ProvisionalTakes ? TakenNow : 0);
        }
        if (before >= AvailLength) {
          AddLogEntry(letTrigger, lstAvailFired, static_cast<int32_t>(before));
          result = NotifyHandlers(WM_TRIGGER_AVAIL, static_cast<uint32_t>(before), 0);
          ScanPos = pos;
          AvailNotifiedAt = ScannedTotal;
        }
      }
      for (size_t i = DataList.size(); i-- > 0 && !ClosePending;) {
        if (i >= DataList.size() || !DataList[i].Matched) continue;
        const uint32_t handle = DataList[i].Handle;
        const uint32_t length = DataList[i].Length;
        AddLogEntry(letTrigger, lstDataFired, static_cast<int32_t>(handle));
        DataList[i].Matched = false;
        result = NotifyHandlers(WM_TRIGGER_DATA, handle, length);
      }
      ScanPos = NextRingIndex(pos);
      --Unscanned;
      ++ScannedTotal;
      return result;
    }
    pos = NextRingIndex(pos);
    --Unscanned;
    ++ScannedTotal;
  }
  ScanPos = pos;

  const uint32_t waiting = InputCount();
  if (AvailLength != 0 && AvailNotifiedAt != ScannedTotal &&
      waiting >= static_cast<uint32_t>(AvailLength)) {
    AddLogEntry(letTrigger, lstAvailFired, static_cast<int32_t>(waiting));
    result = NotifyHandlers(WM_TRIGGER_AVAIL, waiting, 0);
    AvailNotifiedAt = ScannedTotal;
    return result;
  }
  return false;
}

bool TBaseDispatcher::CheckAllTriggers() {
  return CheckTimerTriggers() || CheckStatusTriggers() || CheckDataTriggers();
}

// ---- delivery

void TBaseDispatcher::SweepHandlers() {
  DropDeleted(WindowHandlers);
  DropDeleted(ProcedureHandlers);
  DropDeleted(MethodHandlers);
  SweepNeeded = false;
  RecalcHandlerService(HandlerServiceRecalc);
}

void TBaseDispatcher::CommitProvisionalTakes(win::UINT Msg, uint32_t Offered, bool& Result) {
  std::lock_guard lock(BufferLock);
  ProvisionalTakes = false;
  BufferTail = (BufferTail + TakenMost) % DispatchBufferSize;
  if (TakenMost != 0) BufferFull = false;
  if (Msg == WM_TRIGGER_AVAIL && TakenMost != Offered) Result = false;
}

bool TBaseDispatcher::NotifyHandlers(win::UINT Msg, uint32_t WParam, uint32_t Low) {
  if (!NotifyNeeded) return true;
  {
    std::lock_guard lock(StateLock);
    InNotify = true;
  }
  {
    std::lock_guard lock(BufferLock);
    TakenMost = 0;
    ProvisionalTakes = Msg == WM_TRIGGER_AVAIL || Msg == WM_TRIGGER_DATA;
  }
  const auto lParam = static_cast<win::LPARAM>(
      static_cast<int32_t>(static_cast<uint32_t>(DispatcherHandle) * 65536u + Low));

  // Runs after each handler: false when the handler shut the device, which
  // ends the delivery.
  bool result = true;
  auto handled = [&] {
    if (ClosePending) {
      result = false;
      return false;
    }
    TakenMost = std::max(TakenMost, TakenNow);
    return true;
  };

  // Whatever happens, the delivery ends: removals deferred during it are
  // carried out, and takes not committed are dropped (their bytes stay).
  struct TEndDelivery {
    TBaseDispatcher& D;
    ~TEndDelivery() {
      {
        std::lock_guard lock(D.StateLock);
        D.InNotify = false;
        if (D.SweepNeeded) D.SweepHandlers();
      }
      std::lock_guard lock(D.BufferLock);
      D.ProvisionalTakes = false;
      D.TakenNow = 0;
    }
  } endDelivery{*this};

  const size_t methods = MethodHandlers.size();
  for (size_t i = 0; i < methods; ++i) {
    TakenNow = 0;
    if (!MethodHandlers[i].Deleted) {
      const TTriggerMethod method = MethodHandlers[i].Method;
      TDispatcherThread* thread = MethodHandlers[i].Synchronize ? EventThread() : nullptr;
      if (thread)
        thread->SyncNotify(Msg, WParam, method, lParam);
      else
        method(Msg, WParam, lParam);
    }
    if (!handled()) return result;
  }
  const size_t procs = ProcedureHandlers.size();
  for (size_t i = 0; i < procs; ++i) {
    TakenNow = 0;
    if (!ProcedureHandlers[i].Deleted && ProcedureHandlers[i].Proc)
      ProcedureHandlers[i].Proc(Msg, WParam, lParam);
    if (!handled()) return result;
  }
  // The port's window (normally the first) is reached only when the port
  // wants events or another window listens too.
  if (WindowHandlers.size() > 1 || PortHandlerWanted) {
    const size_t windows = WindowHandlers.size();
    for (size_t i = 0; i < windows; ++i) {
      TakenNow = 0;
      if (!WindowHandlers[i].Deleted) {
        win::DWORD_PTR answer = 0;
        win::SendMessageTimeoutA(WindowHandlers[i].Window, Msg, WParam, lParam, win::SMTO_BLOCK,
                                 NotifyTimeoutMs, &answer);
      }
      if (!handled()) return result;
    }
  }
  if (ProvisionalTakes) CommitProvisionalTakes(Msg, WParam, result);
  return result;
}
