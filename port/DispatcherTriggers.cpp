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

// Kind codes FindTrigger returns for the list that held a handle. They are positive, so
// RemoveTriggerHandle can tell them apart from its negative error codes.
constexpr int32_t TimerKind = 2;
constexpr int32_t DataKind = 3;
constexpr int32_t StatusKind = 4;

// Each window gets at most this long, through SendMessageTimeoutA, to answer a notification before
// delivery moves on to the next window.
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
  // Erases the records that were only marked deleted during a delivery; SweepHandlers runs it on
  // each handler list once the delivery has ended.
  std::erase_if(List, [](const Record& r) { return r.Deleted; });
}

// Steps one place through the dispatch ring, wrapping the last index (DispatchBufferSize - 1) back
// to 0.
uint32_t NextRingIndex(uint32_t Index) { return Index + 1 == DispatchBufferSize ? 0 : Index + 1; }

}  // namespace

// ---- handlers

void TBaseDispatcher::AddWindowHandler(win::HWND Window) {
  std::lock_guard lock(stateLock_);
  // Duplicates are not checked. The same window added twice gets two records, and each
  // RemoveWindowHandler call takes away only one of them.
  windowHandlers_.push_back({Window, false});
  notifyNeeded_ = true;
  AddLogEntry(letHandlerAlloc, lstWindowHandler, WindowValue(Window));
}

void TBaseDispatcher::RemoveWindowHandler(win::HWND Window) {
  std::lock_guard lock(stateLock_);
  // During a delivery the record is only marked, which keeps NotifyHandlers' indexes valid. The
  // service flag is recalculated either way, even when no record matched.
  if (RemoveHandler(windowHandlers_, inNotify_, sweepNeeded_,
                    [&](const TWindowHandler& r) { return r.Window == Window; }))
    AddLogEntry(letHandlerDispose, lstWindowHandler, WindowValue(Window));
  RecalcHandlerService(HandlerServiceRecalc);
}

void TBaseDispatcher::AddMethodHandler(const TTriggerMethod& Method) {
  std::lock_guard lock(stateLock_);
  methodHandlers_.push_back({Method, false});
  notifyNeeded_ = true;
  AddLogEntry(letHandlerAlloc, lstMethodHandler, 0);
}

void TBaseDispatcher::RemoveMethodHandler(const TTriggerMethod& Method) {
  std::lock_guard lock(stateLock_);
  if (RemoveHandler(methodHandlers_, inNotify_, sweepNeeded_,
                    [&](const TMethodHandler& r) { return r.Method.SameCode(Method); }))
    AddLogEntry(letHandlerDispose, lstMethodHandler, 0);
  RecalcHandlerService(HandlerServiceRecalc);
}

void TBaseDispatcher::SynchronizeMethodHandler(const TTriggerMethod& Method) {
  std::lock_guard lock(stateLock_);
  // Marks the first record with the same code, whether deleted or not; NotifyHandlers then calls
  // that handler through the event thread's SyncNotify instead of directly.
  auto it = std::find_if(methodHandlers_.begin(), methodHandlers_.end(),
                         [&](const TMethodHandler& r) { return r.Method.SameCode(Method); });
  if (it != methodHandlers_.end()) it->Synchronize = true;
}

void TBaseDispatcher::RecalcHandlerService(int32_t Flag) {
  std::lock_guard lock(stateLock_);
  // Only a second window counts as another listener. For example, one window and no other handlers
  // gives others false, so notifications go out only while the port wants them.
  const bool others =
      windowHandlers_.size() > 1 || !procedureHandlers_.empty() || !methodHandlers_.empty();
  switch (Flag) {
    case HandlerServiceRecalc: notifyNeeded_ = others || portHandlerWanted_; break;
    case HandlerServicePortWants:
      portHandlerWanted_ = true;
      notifyNeeded_ = true;
      break;
    case HandlerServicePortDoesNot:
      portHandlerWanted_ = false;
      notifyNeeded_ = others;
      break;
    default: break;
  }
}

void TBaseDispatcher::CreateDispatchWindow() {
  // A hidden 10 by 10 window of DispatchWindowClass with no parent or menu. If creation fails,
  // dispatchWindow_ stays null and nothing is shown.
  dispatchWindow_ = win::CreateWindowExA(0, DispatchWindowClass, "", 0, 0, 0, 10, 10, nullptr,
                                         nullptr, win::HInstance, nullptr);
  if (dispatchWindow_) win::ShowWindow(dispatchWindow_, win::SW_HIDE);
}

// ---- triggers

bool TBaseDispatcher::TriggerHandleInUse(uint32_t Handle) const {
  // Compares with the low three bits masked off, because status handles carry their kind there. A
  // status trigger with handle 16 + kind therefore still holds base handle 16.
  auto uses = [Handle](const auto& t) { return (t.Handle & ~7u) == Handle; };
  return std::any_of(timerList_.begin(), timerList_.end(), uses) ||
         std::any_of(statusList_.begin(), statusList_.end(), uses) ||
         std::any_of(dataList_.begin(), dataList_.end(), uses);
}

uint32_t TBaseDispatcher::NewTriggerHandle() {
  // Handles 8, 16, ... 32760 in turn, then the smallest free one. A handle
  // still held (by triggers restored after a reopen) is never given again.
  while (nextHandleSeq_ < 0x1000) {
    // Every handle is a multiple of 8, which leaves the low three bits free for a status trigger's
    // kind.
    const uint32_t handle = nextHandleSeq_++ * 8;
    if (!TriggerHandleInUse(handle)) return handle;
  }
  uint32_t handle = 8;
  while (TriggerHandleInUse(handle)) handle += 8;
  return handle;
}

void TBaseDispatcher::SetAvailLength(int32_t Length) {
  std::lock_guard lock(stateLock_);
  // Zero turns the available-bytes notification off. Otherwise CheckDataTriggers fires it when at
  // least this many bytes wait.
  availLength_ = Length;
  AddLogEntry(letTriggerChange, lstAvailTrigger, Length);
}

int32_t TBaseDispatcher::AddTimer() {
  std::lock_guard lock(stateLock_);
  TTimerTrigger timer;
  timer.Handle = NewTriggerHandle();
  timerList_.push_back(timer);
  AddLogEntry(letTrigAlloc, lstTimerTrigger, static_cast<int32_t>(timer.Handle));
  return static_cast<int32_t>(timer.Handle);
}

int32_t TBaseDispatcher::ArmTimer(uint32_t Handle, int32_t Ticks, bool Activate) {
  std::lock_guard lock(stateLock_);
  auto it = std::find_if(timerList_.begin(), timerList_.end(),
                         [Handle](const TTimerTrigger& t) { return t.Handle == Handle; });
  if (it == timerList_.end()) return ecBadTriggerHandle;
  const auto value = static_cast<int32_t>(Handle);
  if (Activate) {
    // A Ticks of 0 rearms with the count stored by the previous activation. Passing false only
    // makes the timer inactive; it stays in the list.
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
  // Accepts 1 to MaxDataTriggerLength bytes. They are copied into the fixed Chars array, and
  // Length records how many of them count.
  if (Data.empty()) return ecBadArgument;
  if (Data.size() > MaxDataTriggerLength) return ecTriggerTooLong;
  std::lock_guard lock(stateLock_);
  TDataTrigger trigger;
  trigger.Handle = NewTriggerHandle();
  trigger.Length = static_cast<uint32_t>(Data.size());
  trigger.IgnoreCase = IgnoreCase;
  std::memcpy(trigger.Chars.data(), Data.data(), Data.size());
  // Only the received bytes are upper-cased, so the string is stored upper-cased.
  if (IgnoreCase)
    win::CharUpperBuffA(reinterpret_cast<char*>(trigger.Chars.data()), trigger.Length);
  dataList_.push_back(trigger);
  AddLogEntry(letTrigAlloc, lstDataTrigger, static_cast<int32_t>(trigger.Handle));
  return static_cast<int32_t>(trigger.Handle);
}

int32_t TBaseDispatcher::AddStatusTrigger(uint32_t Kind) {
  if (Kind < skModem || Kind > skOutSent) return ecBadArgument;
  std::lock_guard lock(stateLock_);
  TStatusTrigger trigger;
  // Kind is added to a fresh multiple of 8, so the handle alone names the kind; for example, base
  // 24 with kind k gives 24 + k.
  trigger.Handle = NewTriggerHandle() + Kind;
  trigger.Kind = Kind;
  statusList_.push_back(trigger);
  const auto kind = static_cast<uint8_t>(Kind);
  AddLogEntry(letTrigAlloc, lstStatusTrigger, static_cast<int32_t>(trigger.Handle), &kind, 1);
  return static_cast<int32_t>(trigger.Handle);
}

int32_t TBaseDispatcher::SetStatusTrigger(uint32_t Handle, uint16_t Value, bool Activate) {
  std::lock_guard lock(stateLock_);
  auto it = std::find_if(statusList_.begin(), statusList_.end(),
                         [Handle](const TStatusTrigger& t) { return t.Handle == Handle; });
  if (it == statusList_.end()) return ecBadTriggerHandle;
  // For modem triggers, the low byte of Value is the mask of lines to watch. It moves to the high
  // byte, and the current line bits are recorded in the low byte. For example, Value 0x10 with
  // modemBits_ 0x30 stores 0x1030; if the bits later read 0x20, (0x30 ^ 0x20) & 0x10 is 0x10 and
  // the trigger fires.
  if (it->Kind == skModem)
    it->Value = static_cast<uint16_t>(((Value & 0xFF) << 8) | (modemBits_ & 0xFF));
  else
    it->Value = Value;
  it->Armed = Activate;
  // Clearing an earlier hit lets a fired trigger fire again once it is rearmed.
  it->Fired = false;
  AddLogEntry(letTriggerChange, lstStatusTrigger, static_cast<int32_t>(Handle));
  return 0;
}

int32_t TBaseDispatcher::FindTrigger(uint32_t Handle, bool Remove) {
  // Runs with stateLock_ held by the caller, and handles 0 and 1 never name a trigger. The lists
  // are searched in the order timer, status, data; the first list holding the exact handle decides
  // the kind code.
  if (Handle < 2) return ecBadTriggerHandle;
  const auto value = static_cast<int32_t>(Handle);
  auto same = [Handle](const auto& t) { return t.Handle == Handle; };
  if (auto it = std::find_if(timerList_.begin(), timerList_.end(), same); it != timerList_.end()) {
    if (Remove) {
      timerList_.erase(it);
      AddLogEntry(letTrigDispose, lstTimerFired, value);
    }
    return TimerKind;
  }
  if (auto it = std::find_if(statusList_.begin(), statusList_.end(), same); it != statusList_.end()) {
    if (Remove) {
      statusList_.erase(it);
      const auto kind = static_cast<uint8_t>(StatusKindOfHandle(Handle));
      AddLogEntry(letTrigDispose, lstStatusTrigger, value, &kind, 1);
    }
    return StatusKind;
  }
  if (auto it = std::find_if(dataList_.begin(), dataList_.end(), same); it != dataList_.end()) {
    if (Remove) {
      dataList_.erase(it);
      AddLogEntry(letTrigDispose, lstDataFired, value);
    }
    return DataKind;
  }
  return ecBadTriggerHandle;
}

int32_t TBaseDispatcher::RemoveTriggerHandle(uint32_t Handle) {
  std::lock_guard lock(stateLock_);
  // The available-bytes trigger has no list record, so removing it only sets its length to 0.
  if (Handle == AvailTriggerHandle) {
    availLength_ = 0;
    return 0;
  }
  const int32_t kind = FindTrigger(Handle, true);
  // Kind codes are positive and errors negative, so any trigger that was found reports success.
  return kind < 0 ? kind : 0;
}

void TBaseDispatcher::ClearAllTriggers() {
  std::lock_guard lock(stateLock_);
  availLength_ = 0;
  timerList_.clear();
  dataList_.clear();
  statusList_.clear();
  // Handles start again from 8 after a clear.
  nextHandleSeq_ = 1;
}

void TBaseDispatcher::ResetStatusHits() {
  // Clears every hit flag so that each status trigger can fire again; the armed state is left
  // untouched.
  for (auto& trigger : statusList_) trigger.Fired = false;
  statusFired_ = false;
}

void TBaseDispatcher::ResetDataMatches() {
  // Drops partial matches, so the next byte scanned starts every data string afresh.
  for (auto& trigger : dataList_) trigger.Matches.fill(0);
}

void TBaseDispatcher::SaveTriggers(SavedTriggerSet& Set) {
  std::lock_guard lock(stateLock_);
  // The old contents are dropped first, so a second save replaces the first rather than adding to
  // it.
  FreeSavedTriggers(Set);
  Set.Saved = true;
  Set.AvailLength = availLength_;
  Set.Timers = timerList_;
  Set.Data = dataList_;
  Set.Statuses = statusList_;
}

void TBaseDispatcher::RestoreTriggers(const SavedTriggerSet& Set) {
  std::lock_guard lock(stateLock_);
  // The available length is restored even from a set that was never saved; in that case the
  // trigger lists are left empty.
  availLength_ = Set.AvailLength;
  timerList_.clear();
  dataList_.clear();
  statusList_.clear();
  if (!Set.Saved) return;
  timerList_ = Set.Timers;
  dataList_ = Set.Data;
  statusList_ = Set.Statuses;
}

void TBaseDispatcher::FreeSavedTriggers(SavedTriggerSet& Set) { Set = SavedTriggerSet{}; }

// ---- checks

bool TBaseDispatcher::CheckTimerTriggers() {
  // At most one timer fires per call: the first active, expired one in list order. It is made
  // inactive so that it stays quiet until ArmTimer rearms it, and the notification is sent only
  // after the lock is released.
  uint32_t handle = 0;
  {
    std::lock_guard lock(stateLock_);
    auto it = std::find_if(timerList_.begin(), timerList_.end(), [](const TTimerTrigger& t) {
      return t.Active && TimerExpired(t.Timer);
    });
    if (it == timerList_.end()) return false;
    it->Active = false;
    handle = it->Handle;
    AddLogEntry(letTrigger, lstTimerFired, static_cast<int32_t>(handle));
  }
  return NotifyHandlers(WM_TRIGGER_TIMER, handle, 0);
}

bool TBaseDispatcher::StatusConditionHolds(TStatusTrigger& Trigger, uint32_t& Low) {
  // Low carries a count into the handlers' lParam for the output kinds; for the other kinds it
  // stays 0.
  Low = 0;
  switch (Trigger.Kind) {
    case skModem: {
      const uint32_t recorded = Trigger.Value & 0xFF;
      const uint32_t mask = Trigger.Value >> 8;
      return ((recorded ^ modemBits_) & mask) != 0;
    }
    case skLine:
      // Fires when any requested error bit is set. Value is then replaced by all the current error
      // bits, so later checks test against those instead.
      if ((lineErrors_ & Trigger.Value) == 0) return false;
      Trigger.Value = static_cast<uint16_t>(lineErrors_);
      return true;
    case skOutFree: {
      const uint32_t space = OutputSpace();
      // Fires once free output space reaches Value; for example, Value 100 with 150 bytes free
      // fires and passes 150 in Low.
      if (space < Trigger.Value) return false;
      Low = space;
      return true;
    }
    case skOutUsed: {
      const uint32_t used = OutputCount();
      // Fires once the bytes still waiting to go out drop to Value or below, and passes that count
      // in Low.
      if (used > Trigger.Value) return false;
      Low = used;
      return true;
    }
    case skOutSent:
      // A one-shot flag that is cleared when used, so each send completion fires at most one
      // trigger.
      if (!outputSent_) return false;
      outputSent_ = false;
      return true;
    default: return false;
  }
}

bool TBaseDispatcher::CheckStatusTriggers() {
  uint32_t handle = 0;
  uint32_t low = 0;
  {
    std::lock_guard lock(stateLock_);
    // The first armed, not yet fired trigger whose condition holds wins. The check may change that
    // trigger's Value (line errors) and fills low. The trigger is then disarmed and needs
    // SetStatusTrigger before it can fire again.
    auto it = std::find_if(statusList_.begin(), statusList_.end(), [&](TStatusTrigger& t) {
      return t.Armed && !t.Fired && StatusConditionHolds(t, low);
    });
    if (it == statusList_.end()) return false;
    it->Armed = false;
    it->Fired = true;
    statusFired_ = true;
    handle = it->Handle;
    AddLogEntry(letTrigger, lstStatusFired, static_cast<int32_t>(handle));
  }
  return NotifyHandlers(WM_TRIGGER_STATUS, handle, low);
}

bool TBaseDispatcher::CheckDataTriggers() {
  // Scans the unscanned ring bytes from scanPos_ one at a time, feeding each byte to every data
  // trigger. At the first byte that completes any string, it may first offer the bytes in front of
  // the match, then notifies each matched trigger and returns, so the next call resumes after that
  // byte.
  if (!dispatchBuffer_) return false;
  bool result = true;
  uint32_t pos = scanPos_;
  while (unscanned_ != 0) {
    const uint8_t c = dispatchBuffer_[pos];
    uint32_t longest = 0;
    bool any = false;
    {
      std::lock_guard lock(stateLock_);
      for (auto& trigger : dataList_) {
        if (trigger.Length == 0) continue;
        // A trigger that has matched keeps its flag until it is notified, and meanwhile
        // MatchDataChar is not fed more bytes for it.
        if (!trigger.Matched) trigger.Matched = MatchDataChar(trigger, c);
        if (trigger.Matched) {
          any = true;
          longest = std::max(longest, trigger.Length);
        }
      }
    }
    if (any) {
      if (availLength_ != 0 && availNotifiedAt_ != scannedTotal_) {
        // The bytes in front of the matched string are offered first.
        int64_t before;
        {
          std::lock_guard lock(bufferLock_);
          // upToPos counts the bytes from the ring tail through pos. For example, tail 10 and pos
          // 14 give 5, and with a longest match of 3 bytes, 2 bytes lie before it. When pos has
          // wrapped below the tail, DispatchBufferSize is added first.
          const uint32_t upToPos =
              (pos >= bufferTail_ ? pos - bufferTail_ : pos + DispatchBufferSize - bufferTail_) + 1;
          before = int64_t{upToPos} - longest - (provisionalTakes_ ? takenNow_ : 0);
        }
        if (before >= availLength_) {
          AddLogEntry(letTrigger, lstAvailFired, static_cast<int32_t>(before));
          result = NotifyHandlers(WM_TRIGGER_AVAIL, static_cast<uint32_t>(before), 0);
          scanPos_ = pos;
          // Recording the scanned total stops the same scan point from offering the bytes twice.
          availNotifiedAt_ = scannedTotal_;
        }
      }
      // Walks the list from its end and stops once a handler has shut the device. A handler may
      // remove triggers and shrink the list, so an index past the end is skipped rather than read.
      for (size_t i = dataList_.size(); i-- > 0 && !closePending_;) {
        if (i >= dataList_.size() || !dataList_[i].Matched) continue;
        const uint32_t handle = dataList_[i].Handle;
        const uint32_t length = dataList_[i].Length;
        AddLogEntry(letTrigger, lstDataFired, static_cast<int32_t>(handle));
        dataList_[i].Matched = false;
        // result keeps only the answer of the last notification.
        result = NotifyHandlers(WM_TRIGGER_DATA, handle, length);
      }
      scanPos_ = NextRingIndex(pos);
      --unscanned_;
      ++scannedTotal_;
      return result;
    }
    pos = NextRingIndex(pos);
    --unscanned_;
    ++scannedTotal_;
  }
  scanPos_ = pos;

  // When no string matched in the scanned bytes, the available-bytes trigger is checked against
  // everything waiting, at most once per scan position.
  const uint32_t waiting = InputCount();
  if (availLength_ != 0 && availNotifiedAt_ != scannedTotal_ &&
      waiting >= static_cast<uint32_t>(availLength_)) {
    AddLogEntry(letTrigger, lstAvailFired, static_cast<int32_t>(waiting));
    result = NotifyHandlers(WM_TRIGGER_AVAIL, waiting, 0);
    availNotifiedAt_ = scannedTotal_;
    return result;
  }
  return false;
}

bool TBaseDispatcher::CheckAllTriggers() {
  // Short-circuits, so each call fires at most one kind: timers first, then status, and data only
  // when neither of those fired.
  return CheckTimerTriggers() || CheckStatusTriggers() || CheckDataTriggers();
}

// ---- delivery

void TBaseDispatcher::SweepHandlers() {
  // Runs under stateLock_ at the end of a delivery. It removes the records marked during the
  // delivery, then recalculates whether notifications are needed.
  DropDeleted(windowHandlers_);
  DropDeleted(procedureHandlers_);
  DropDeleted(methodHandlers_);
  sweepNeeded_ = false;
  RecalcHandlerService(HandlerServiceRecalc);
}

void TBaseDispatcher::CommitProvisionalTakes(win::UINT Msg, uint32_t Offered, bool& Result) {
  std::lock_guard lock(bufferLock_);
  provisionalTakes_ = false;
  // Advances the tail by the largest count any single handler took, not by their sum. For example,
  // tail 10 with takes of 3 and 5 moves the tail to 15, modulo DispatchBufferSize.
  bufferTail_ = (bufferTail_ + takenMost_) % DispatchBufferSize;
  // Any take frees room, so a full ring is no longer full.
  if (takenMost_ != 0) bufferFull_ = false;
  // An available-bytes offer counts as handled only when the largest take equals the offered
  // count.
  if (Msg == WM_TRIGGER_AVAIL && takenMost_ != Offered) Result = false;
}

bool TBaseDispatcher::NotifyHandlers(win::UINT Msg, uint32_t WParam, uint32_t Low) {
  // With nobody to notify, the call reports success without delivering anything.
  if (!notifyNeeded_) return true;
  {
    std::lock_guard lock(stateLock_);
    inNotify_ = true;
  }
  {
    std::lock_guard lock(bufferLock_);
    takenMost_ = 0;
    // Only available-bytes and data notifications let handlers take bytes. Those takes stay
    // provisional until every handler has run.
    provisionalTakes_ = Msg == WM_TRIGGER_AVAIL || Msg == WM_TRIGGER_DATA;
  }
  // The dispatcher's handle is multiplied by 65536 and Low is added; for example, handle 3 and Low
  // 5 give 196613 (0x30005).
  const auto lParam = static_cast<win::LPARAM>(
      static_cast<int32_t>(static_cast<uint32_t>(dispatcherHandle_) * 65536u + Low));

  // Runs after each handler: false when the handler shut the device, which
  // ends the delivery.
  bool result = true;
  auto handled = [&] {
    if (closePending_) {
      result = false;
      return false;
    }
    takenMost_ = std::max(takenMost_, takenNow_);
    return true;
  };

  // Whatever happens, the delivery ends: removals deferred during it are
  // carried out, and takes not committed are dropped (their bytes stay).
  struct TEndDelivery {
    TBaseDispatcher& D;
    ~TEndDelivery() {
      {
        std::lock_guard lock(D.stateLock_);
        D.inNotify_ = false;
        if (D.sweepNeeded_) D.SweepHandlers();
      }
      std::lock_guard lock(D.bufferLock_);
      D.provisionalTakes_ = false;
      D.takenNow_ = 0;
    }
  } endDelivery{*this};

  // The counts are taken before the loops, so handlers added during the delivery are not reached.
  // Removed handlers are only marked Deleted, which keeps the indexes valid. A copy of the method
  // is called because the vector may grow in the meantime.
  const size_t methods = methodHandlers_.size();
  for (size_t i = 0; i < methods; ++i) {
    // Each handler starts with nothing taken; handled() then folds its take into takenMost_.
    takenNow_ = 0;
    if (!methodHandlers_[i].Deleted) {
      const TTriggerMethod method = methodHandlers_[i].Method;
      TDispatcherThread* thread = methodHandlers_[i].Synchronize ? EventThread() : nullptr;
      if (thread)
        thread->SyncNotify(Msg, WParam, method, lParam);
      else
        method(Msg, WParam, lParam);
    }
    if (!handled()) return result;
  }
  const size_t procs = procedureHandlers_.size();
  for (size_t i = 0; i < procs; ++i) {
    takenNow_ = 0;
    if (!procedureHandlers_[i].Deleted && procedureHandlers_[i].Proc)
      procedureHandlers_[i].Proc(Msg, WParam, lParam);
    if (!handled()) return result;
  }
  // The port's window (normally the first) is reached only when the port
  // wants events or another window listens too.
  if (windowHandlers_.size() > 1 || portHandlerWanted_) {
    const size_t windows = windowHandlers_.size();
    for (size_t i = 0; i < windows; ++i) {
      takenNow_ = 0;
      if (!windowHandlers_[i].Deleted) {
        // The answer is ignored, and a window that does not reply within NotifyTimeoutMs is passed
        // over.
        win::DWORD_PTR answer = 0;
        win::SendMessageTimeoutA(windowHandlers_[i].Window, Msg, WParam, lParam, win::SMTO_BLOCK,
                                 NotifyTimeoutMs, &answer);
      }
      if (!handled()) return result;
    }
  }
  // Reached only when no handler shut the device. The early returns leave takes uncommitted, and
  // TEndDelivery drops them.
  if (provisionalTakes_) CommitProvisionalTakes(Msg, WParam, result);
  return result;
}
