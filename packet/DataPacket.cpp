// TDataPacket: the packet's settings, its states and its events.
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

int32_t TDataPacket::HeldBytes() const { return manager_ ? manager_->DataLength() : 0; }

void TDataPacket::SetEnabled(bool Value) {
  // Arming raises before Enabled changes, so a packet that fails its checks
  // stays disabled.
  if (Value)
    Arm();
  else
    Disarm();
  enabled_ = Value;
}

void TDataPacket::SetEndCond(TPacketEndSet Value) {
  const bool wasEnabled = enabled_;
  SetEnabled(false);
  endCond_ = Value;
  SetEnabled(wasEnabled);
}

void TDataPacket::SetEndString(const std::string& Value) {
  const bool wasEnabled = enabled_;
  SetEnabled(false);
  endString_ = Value;
  SetEnabled(wasEnabled);
}

void TDataPacket::SetComPort(TCustomComPort* Value) {
  if (Value == comPort_) return;
  if (comPort_) {
    LeaveManager();
    RemoveFreeNotification(portComponent_);
    comPort_ = nullptr;
    portComponent_ = nullptr;
  }
  if (!Value) return;
  if (!PacketManagerList)
    throw vcl::Exception("Data packets cannot watch a port: the packet manager list is not started");

  comPort_ = Value;
  portComponent_ = Value;
  FreeNotification(portComponent_);
  manager_ = PacketManagerList->GetPortManager(Value);
  if (!manager_) manager_ = PacketManagerList->Add(std::make_unique<TDataPacketManager>(Value));
  // Only the manager changes: an enabled packet is armed when the port
  // opens next or the manager's event ends.
  manager_->InsertPacket(this);
}

void TDataPacket::LeaveManager() {
  if (!manager_) return;
  Disarm();
  TDataPacketManager* manager = manager_;
  manager_ = nullptr;
  manager->RemovePacket(this);
}

// ---- component notifications

void TDataPacket::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TBaseComponent::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && portComponent_ && AComponent == portComponent_)
    SetComPort(nullptr);
  if (Operation == vcl::opInsert && !comPort_)
    if (auto* port = dynamic_cast<TCustomComPort*>(AComponent)) SetComPort(port);
}

void TDataPacket::Loaded() {
  TBaseComponent::Loaded();
  if (manager_ && manager_->attachWhenLoaded_) {
    manager_->attachWhenLoaded_ = false;
    manager_->SetEnabled(true);
  }
  const std::string label = "Packet:" + Name();
  if (enablePending_) {
    enablePending_ = false;
    try {
      Arm();
    } catch (...) {
      enabled_ = false;
      packetLabel_ = label;
      throw;
    }
  }
  packetLabel_ = label;
}

// ---- arming

void TDataPacket::ResetMatches() {
  localSize_ = packetSize_;
  startMatch_ = 1;
  startIndex_ = -1;
  endMatch_ = 1;
}

void TDataPacket::Arm() {
  if (IsLoading()) {
    enablePending_ = true;
    return;
  }
  if (!manager_ || !manager_->enabled_) {
    // Stored; the packet is armed when its port opens.
    ResetMatches();
    return;
  }
  if (manager_->inEvent_) {
    // Armed when the manager's event ends.
    enablePending_ = true;
    return;
  }

  LogPacketEvent(lsEnable, packetLabel_);
  // Every check comes before any change, so a failed arming changes nothing.
  if (startCond_ == scAnyData) {
    if (endCond_.Empty()) throw EInvalidProperty(ecNoEndCharCount);
  } else {
    LogPacketEvent(lsStartStr, startString_);
    // Checked once prepared: a lone trailing backslash is dropped and leaves
    // a string with nothing to match.
    PrepareString(startString_, ignoreCase_, internalStart_, startMask_);
    if (internalStart_.empty()) throw EInvalidProperty(ecStartStringEmpty);
    if (endCond_.Contains(ecPacketSize) && packetSize_ < Length(internalStart_))
      throw EInvalidProperty(ecPacketTooSmall);
  }
  if (endCond_.Contains(ecString)) {
    PrepareString(endString_, ignoreCase_, internalEnd_, endMask_);
    if (internalEnd_.empty()) throw EInvalidProperty(ecEmptyEndString);
    LogPacketEvent(lsEndStr, endString_);
  }
  // A negative size would end every packet at its first byte.
  if (endCond_.Contains(ecPacketSize) && packetSize_ <= 0) throw EInvalidProperty(ecZeroSizePacket);

  // The match state is fresh before the mode changes: leaving collecting may
  // scan the buffer at once.
  ResetMatches();
  if (startCond_ == scAnyData) {
    if (manager_->locked_ && manager_->locked_ != this) {
      SetMode(dpIdle);
      collectPending_ = true;
    } else {
      SetMode(dpCollecting);
    }
  } else {
    SetMode(dpWaiting);
  }
}

void TDataPacket::Disarm() {
  if (mode_ == dpIdle && !enablePending_ && !collectPending_) return;
  enablePending_ = false;
  collectPending_ = false;
  if (!manager_) return;
  SetMode(dpIdle);
  LogPacketEvent(lsDisable, packetLabel_);
  // Bytes that no armed packet is in the middle of go at once (the manager
  // is gone when the events of a lock's release took the packet away).
  if (manager_) manager_->DiscardIfUnused();
}

void TDataPacket::SetMode(TPacketMode NewMode) {
  if (NewMode == mode_) return;
  const TPacketMode oldMode = mode_;
  mode_ = NewMode;
  static constexpr uint8_t modeLog[] = {lsIdle, lsWaiting, lsCollecting};
  LogPacketEvent(modeLog[NewMode], packetLabel_);
  if (NewMode == dpCollecting)
    manager_->LockFor(this);
  else if (oldMode == dpCollecting && haveLock_)
    manager_->Unlock(this);
}

// ---- scanning

bool TDataPacket::Matches(uint8_t B, const std::string& Chars, const std::string& Mask,
                          int32_t K) const {
  if (Mask[K - 1] == '1') return true;
  const char c = static_cast<char>(B);
  return (ignoreCase_ ? UpCase(c) : c) == Chars[K - 1];
}

void TDataPacket::ScanData(int32_t Pos) {
  TDataPacketManager& manager = *manager_;
  while (Pos < manager.dataLen_) {
    if (!enabled_) return;
    if (mode_ == dpIdle) {
      if (!collectPending_) return;
      collectPending_ = false;
      SetMode(dpCollecting);
    }
    const uint8_t b = manager.dataBuffer_[Pos];

    if (mode_ == dpWaiting) {
      const int32_t k = startMatch_;
      if (Matches(b, internalStart_, startMask_, k)) {
        if (startIndex_ == -1) startIndex_ = Pos;
        if (k == Length(internalStart_)) {
          // The start string is complete; a packet of exactly PacketSize
          // bytes may end with it.
          const int32_t size = Pos - startIndex_ + 1;
          if (endCond_.Empty() || (endCond_.Contains(ecPacketSize) && size >= localSize_)) {
            manager.Deliver(this, size, false);
            return;
          }
          SetMode(dpCollecting);
        } else {
          startMatch_ = k + 1;
        }
        ++Pos;
      } else if (startIndex_ == -1) {
        ++Pos;
      } else {
        // Abandon the partial match and look again from its second byte.
        Pos = startIndex_ + 1;
        startMatch_ = 1;
        startIndex_ = -1;
      }
    } else {
      if (startIndex_ == -1) startIndex_ = Pos;
      const int32_t size = Pos - startIndex_ + 1;
      if (endCond_.Contains(ecPacketSize) && size >= localSize_) {
        manager.Deliver(this, size, false);
        return;
      }
      if (endCond_.Contains(ecString)) {
        const int32_t k = endMatch_;
        if (Matches(b, internalEnd_, endMask_, k)) {
          if (k == Length(internalEnd_)) {
            manager.Deliver(this, size, true);
            return;
          }
          endMatch_ = k + 1;
        } else if (k > 1) {
          // Abandon the partial end match and look again from the byte
          // after its first one (CR CR LF ends at the LF).
          Pos = Pos - k + 2;
          endMatch_ = 1;
          continue;
        }
      }
      ++Pos;
    }
    if (manager.dataLen_ == 0) return;
  }
}

// ---- dispatch log

void TDataPacket::LogPacketEvent(uint8_t SubType, const void* Data, uint32_t Size) const {
  if (manager_) LogPacketEntry(manager_->Dispatcher(), SubType, Data, Size);
}

void TDataPacket::LogPacketEvent(uint8_t SubType, const std::string& Text) const {
  LogPacketEvent(SubType, Text.data(), static_cast<uint32_t>(Text.size()));
}
