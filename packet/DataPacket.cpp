#include "packet/DataPacket.h"

#include "errors/CommErrors.h"
#include "packet/PacketLog.h"
#include "port/ComPort.h"

namespace {

char UpCase(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

// Reads a start or end string into its prepared form and mask: a backslash
// makes the next character literal, an unescaped question mark matches any
// byte (mask '1'). With IgnoreCase the letters are compared in upper case.
void PrepareString(const std::string& Source, bool IgnoreCase, std::string& Chars,
                   std::string& Mask) {
  Chars.clear();
  Mask.clear();
  for (size_t i = 0; i < Source.size(); ++i) {
    char c = IgnoreCase ? UpCase(Source[i]) : Source[i];
    bool wildcard = false;
    if (c == '\\') {
      if (++i == Source.size()) break;  // a backslash at the very end is dropped
      c = IgnoreCase ? UpCase(Source[i]) : Source[i];
    } else if (c == '?') {
      wildcard = true;
    }
    Chars += c;
    Mask += wildcard ? '1' : '0';
  }
}

int32_t Length(const std::string& S) { return static_cast<int32_t>(S.size()); }

}  // namespace

TDataPacket::TDataPacket(vcl::TComponent* AOwner) : TBaseComponent(AOwner) {}

TDataPacket::~TDataPacket() { SetComPort(nullptr); }

// ---- settings

void TDataPacket::SetEnabled(bool Value) {
  // Arming raises before Enabled changes, so a packet that fails its checks
  // stays disabled.
  if (Value)
    Arm();
  else
    Disarm();
  FEnabled = Value;
}

void TDataPacket::SetEndCond(TPacketEndSet Value) {
  const bool wasEnabled = FEnabled;
  SetEnabled(false);
  FEndCond = Value;
  SetEnabled(wasEnabled);
}

void TDataPacket::SetEndString(const std::string& Value) {
  const bool wasEnabled = FEnabled;
  SetEnabled(false);
  FEndString = Value;
  SetEnabled(wasEnabled);
}

void TDataPacket::SetComPort(TCustomComPort* Value) {
  if (Value == FComPort) return;
  if (FComPort) {
    LeaveManager();
    RemoveFreeNotification(FPortComponent);
    FComPort = nullptr;
    FPortComponent = nullptr;
  }
  if (!Value) return;
  if (!PacketManagerList)
    throw vcl::Exception("Data packets cannot watch a port: the packet manager list is not started");

  FComPort = Value;
  FPortComponent = Value;
  FreeNotification(FPortComponent);
  FManager = PacketManagerList->GetPortManager(Value);
  if (!FManager) FManager = PacketManagerList->Add(std::make_unique<TDataPacketManager>(Value));
  // Only the manager changes: an enabled packet is armed when the port
  // opens next or the manager's event ends.
  FManager->InsertPacket(this);
}

void TDataPacket::LeaveManager() {
  if (!FManager) return;
  Disarm();
  TDataPacketManager* manager = FManager;
  FManager = nullptr;
  manager->RemovePacket(this);
}

// ---- component notifications

void TDataPacket::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TBaseComponent::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && FPortComponent && AComponent == FPortComponent)
    SetComPort(nullptr);
  if (Operation == vcl::opInsert && !FComPort)
    if (auto* port = dynamic_cast<TCustomComPort*>(AComponent)) SetComPort(port);
}

void TDataPacket::Loaded() {
  TBaseComponent::Loaded();
  if (FManager && FManager->FAttachWhenLoaded) {
    FManager->FAttachWhenLoaded = false;
    FManager->SetEnabled(true);
  }
  const std::string label = "Packet:" + Name();
  if (FEnablePending) {
    FEnablePending = false;
    try {
      Arm();
    } catch (...) {
      FEnabled = false;
      FPacketLabel = label;
      throw;
    }
  }
  FPacketLabel = label;
}

// ---- arming

void TDataPacket::ResetMatches() {
  FLocalSize = FPacketSize;
  FStartMatch = 1;
  FStartIndex = -1;
  FEndMatch = 1;
}

void TDataPacket::Arm() {
  if (IsLoading()) {
    FEnablePending = true;
    return;
  }
  if (!FManager || !FManager->FEnabled) {
    // Stored; the packet is armed when its port opens.
    ResetMatches();
    return;
  }
  if (FManager->FInEvent) {
    // Armed when the manager's event ends.
    FEnablePending = true;
    return;
  }

  LogPacketEvent(lsEnable, FPacketLabel);
  // Every check comes before any change, so a failed arming changes nothing.
  if (FStartCond == scAnyData) {
    if (FEndCond.Empty()) throw EInvalidProperty(ecNoEndCharCount);
  } else {
    LogPacketEvent(lsStartStr, FStartString);
    // Checked once prepared: a lone trailing backslash is dropped and leaves
    // a string with nothing to match.
    PrepareString(FStartString, FIgnoreCase, FInternalStart, FStartMask);
    if (FInternalStart.empty()) throw EInvalidProperty(ecStartStringEmpty);
    if (FEndCond.Contains(ecPacketSize) && FPacketSize < Length(FInternalStart))
      throw EInvalidProperty(ecPacketTooSmall);
  }
  if (FEndCond.Contains(ecString)) {
    PrepareString(FEndString, FIgnoreCase, FInternalEnd, FEndMask);
    if (FInternalEnd.empty()) throw EInvalidProperty(ecEmptyEndString);
    LogPacketEvent(lsEndStr, FEndString);
  }
  // A negative size would end every packet at its first byte.
  if (FEndCond.Contains(ecPacketSize) && FPacketSize <= 0) throw EInvalidProperty(ecZeroSizePacket);

  // The match state is fresh before the mode changes: leaving collecting may
  // scan the buffer at once.
  ResetMatches();
  if (FStartCond == scAnyData) {
    if (FManager->FLocked && FManager->FLocked != this) {
      SetMode(dpIdle);
      FCollectPending = true;
    } else {
      SetMode(dpCollecting);
    }
  } else {
    SetMode(dpWaiting);
  }
}

void TDataPacket::Disarm() {
  if (FMode == dpIdle && !FEnablePending && !FCollectPending) return;
  FEnablePending = false;
  FCollectPending = false;
  if (!FManager) return;
  SetMode(dpIdle);
  LogPacketEvent(lsDisable, FPacketLabel);
  // Bytes that no armed packet is in the middle of go at once (the manager
  // is gone when the events of a lock's release took the packet away).
  if (FManager) FManager->DiscardIfUnused();
}

void TDataPacket::SetMode(TPacketMode NewMode) {
  if (NewMode == FMode) return;
  const TPacketMode oldMode = FMode;
  FMode = NewMode;
  static constexpr uint8_t modeLog[] = {lsIdle, lsWaiting, lsCollecting};
  LogPacketEvent(modeLog[NewMode], FPacketLabel);
  if (NewMode == dpCollecting)
    FManager->LockFor(this);
  else if (oldMode == dpCollecting && FHaveLock)
    FManager->Unlock(this);
}

// ---- scanning

bool TDataPacket::Matches(uint8_t B, const std::string& Chars, const std::string& Mask,
                          int32_t K) const {
  if (Mask[K - 1] == '1') return true;
  const char c = static_cast<char>(B);
  return (FIgnoreCase ? UpCase(c) : c) == Chars[K - 1];
}

void TDataPacket::ScanData(int32_t Pos) {
  TDataPacketManager& manager = *FManager;
  while (Pos < manager.FDataLen) {
    if (!FEnabled) return;
    if (FMode == dpIdle) {
      if (!FCollectPending) return;
      FCollectPending = false;
      SetMode(dpCollecting);
    }
    const uint8_t b = manager.FDataBuffer[Pos];

    if (FMode == dpWaiting) {
      const int32_t k = FStartMatch;
      if (Matches(b, FInternalStart, FStartMask, k)) {
        if (FStartIndex == -1) FStartIndex = Pos;
        if (k == Length(FInternalStart)) {
          // The start string is complete; a packet of exactly PacketSize
          // bytes may end with it.
          const int32_t size = Pos - FStartIndex + 1;
          if (FEndCond.Empty() || (FEndCond.Contains(ecPacketSize) && size >= FLocalSize)) {
            manager.Deliver(this, size, false);
            return;
          }
          SetMode(dpCollecting);
        } else {
          FStartMatch = k + 1;
        }
        ++Pos;
      } else if (FStartIndex == -1) {
        ++Pos;
      } else {
        // Abandon the partial match and look again from its second byte.
        Pos = FStartIndex + 1;
        FStartMatch = 1;
        FStartIndex = -1;
      }
    } else {
      if (FStartIndex == -1) FStartIndex = Pos;
      const int32_t size = Pos - FStartIndex + 1;
      if (FEndCond.Contains(ecPacketSize) && size >= FLocalSize) {
        manager.Deliver(this, size, false);
        return;
      }
      if (FEndCond.Contains(ecString)) {
        const int32_t k = FEndMatch;
        if (Matches(b, FInternalEnd, FEndMask, k)) {
          if (k == Length(FInternalEnd)) {
            manager.Deliver(this, size, true);
            return;
          }
          FEndMatch = k + 1;
        } else if (k > 1) {
          // Abandon the partial end match and look again from the byte
          // after its first one (CR CR LF ends at the LF).
          Pos = Pos - k + 2;
          FEndMatch = 1;
          continue;
        }
      }
      ++Pos;
    }
    if (manager.FDataLen == 0) return;
  }
}

// ---- dispatch log

void TDataPacket::LogPacketEvent(uint8_t SubType, const void* Data, uint32_t Size) const {
  if (FManager) LogPacketEntry(FManager->Dispatcher(), SubType, Data, Size);
}

void TDataPacket::LogPacketEvent(uint8_t SubType, const std::string& Text) const {
  LogPacketEvent(SubType, Text.data(), static_cast<uint32_t>(Text.size()));
}
