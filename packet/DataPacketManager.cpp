// TDataPacketManager: the port's received bytes offered to its packets, in order.
#include <algorithm>
#include <cstring>

#include "errors/CommErrors.h"
#include "packet/DataPacket.h"
#include "port/DispatcherThreads.h"
#include "packet/PacketLog.h"
#include "platform/vcl/Application.h"
#include "port/ComPort.h"

namespace {
constexpr int32_t BufferStep = 8192;
}

// Marks a call into the manager that may run packet events. A manager whose
// last packet left meanwhile is destroyed when the outermost such call ends,
// never under its own feet.
class TDataPacketManager::TBusy {
public:
  explicit TBusy(TDataPacketManager& Manager) : manager_(Manager) { ++manager_.busy_; }
  ~TBusy() {
    if (--manager_.busy_ == 0 && manager_.freePending_ && PacketManagerList)
      PacketManagerList->Remove(&manager_);
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  TDataPacketManager& manager_;
};

TDataPacketManager::TDataPacketManager(TCustomComPort* Port)
    : comPort_(Port), portComponent_(Port) {
  comPort_->RegisterPortCallback(TPortCallback(this, &TDataPacketManager::PortOpenClose));
  if (comPort_->Open() && !comPort_->IsLoading()) SetEnabled(true);
  if (comPort_->Open() && !handlerInstalled_) attachWhenLoaded_ = true;
}

TDataPacketManager::~TDataPacketManager() {
  for (TDataPacket* packet : packetList_) packet->manager_ = nullptr;
  if (PortAlive()) {
    Detach();
    comPort_->UnregisterPortCallback(TPortCallback(this, &TDataPacketManager::PortOpenClose));
  }
}

bool TDataPacketManager::PortAlive() const { return !portComponent_->IsDestroying(); }

// The port's dispatcher, without opening a closed port on demand.
TBaseDispatcher* TDataPacketManager::Dispatcher() const {
  if (!PortAlive() || comPort_->PortState() == psClosed) return nullptr;
  return comPort_->Dispatcher();
}

bool TDataPacketManager::HasPacket(const TDataPacket* Packet) const {
  return std::find(packetList_.begin(), packetList_.end(), Packet) != packetList_.end();
}

// ---- packets

void TDataPacketManager::InsertPacket(TDataPacket* Packet) {
  packetList_.push_back(Packet);
  freePending_ = false;
}

void TDataPacketManager::RemovePacket(TDataPacket* Packet) {
  packetList_.erase(std::remove(packetList_.begin(), packetList_.end(), Packet), packetList_.end());
  if (locked_ == Packet) locked_ = nullptr;
  if (!packetList_.empty()) return;
  if (busy_ > 0)
    freePending_ = true;
  else
    PacketManagerList->Remove(this);
}

// ---- attachment to the port's dispatcher

void TDataPacketManager::SetEnabled(bool Value) {
  if (Value)
    Attach();
  else
    Detach();
  enabled_ = Value;
}

void TDataPacketManager::Attach() {
  if (handlerInstalled_) return;
  TBaseDispatcher* dispatcher = Dispatcher();
  if (!dispatcher) return;
  dispatcher->AddMethodHandler(TTriggerMethod(this, &TDataPacketManager::DispatchEvent));
  timerTrigger_ = static_cast<uint32_t>(dispatcher->AddTimer());
  handlerInstalled_ = true;
}

void TDataPacketManager::Detach() {
  if (!handlerInstalled_) return;
  if (TBaseDispatcher* dispatcher = Dispatcher()) {
    dispatcher->RemoveTriggerHandle(timerTrigger_);
    dispatcher->RemoveMethodHandler(TTriggerMethod(this, &TDataPacketManager::DispatchEvent));
  }
  handlerInstalled_ = false;
  DiscardBuffer();
}

void TDataPacketManager::PortOpenClose(TCustomComPort*, bool Opening) {
  TBusy busy(*this);
  if (Opening) {
    SetEnabled(true);
    try {
      for (size_t i = 0; i < packetList_.size(); ++i)
        if (packetList_[i]->enabled_) packetList_[i]->Arm();
    } catch (...) {
      // The arming's exception fails the open; the port closes without
      // telling its users, so the manager lets go of the dispatcher here.
      for (size_t i = 0; i < packetList_.size(); ++i) packetList_[i]->Disarm();
      SetEnabled(false);
      throw;
    }
  } else {
    for (size_t i = 0; i < packetList_.size(); ++i) packetList_[i]->Disarm();
    SetEnabled(false);
  }
}

// Arms an enabled packet again. Settings changed since it was enabled may
// no longer arm: the packet is then disabled and the error shown.
void TDataPacketManager::ArmAgain(TDataPacket* Packet, bool DisarmFirst) {
  try {
    if (DisarmFirst) Packet->Disarm();
    Packet->Arm();
  } catch (...) {
    Packet->enabled_ = false;
    vcl::Application->HandleException(Packet);
  }
}

// ---- the lock of a collecting packet

void TDataPacketManager::LockFor(TDataPacket* Packet) {
  locked_ = Packet;
  if (Packet->timeOut_ != 0 && handlerInstalled_)
    if (TBaseDispatcher* dispatcher = Dispatcher())
      dispatcher->ArmTimer(timerTrigger_, Packet->timeOut_, true);
  Packet->haveLock_ = true;
  // The collecting packet alone gets the bytes; the others start afresh.
  for (size_t i = 0; i < packetList_.size(); ++i) {
    TDataPacket* other = packetList_[i];
    if (other != Packet && other->enabled_ && other->comPort_) ArmAgain(other, true);
  }
}

void TDataPacketManager::Unlock(TDataPacket* Packet) {
  TBaseDispatcher* dispatcher = handlerInstalled_ ? Dispatcher() : nullptr;
  const int32_t result = dispatcher ? dispatcher->ArmTimer(timerTrigger_, 0, false) : 0;
  // The lock is free whatever stopping the timer reported.
  locked_ = nullptr;
  Packet->haveLock_ = false;
  CheckErrorCode(Packet, result);
  ProcessData(0);
}

// ---- receiving

void TDataPacketManager::DispatchEvent(win::UINT Msg, win::WPARAM wParam, win::LPARAM) {
  TBusy busy(*this);
  if (Msg == WM_TRIGGER_AVAIL)
    TakeData(static_cast<int32_t>(wParam));
  else if (Msg == WM_TRIGGER_TIMER && wParam == timerTrigger_ && locked_)
    PacketTimeout(locked_);
}

void TDataPacketManager::TakeData(int32_t Count) {
  if (Count <= 0) return;
  TBaseDispatcher* dispatcher = Dispatcher();
  if (!dispatcher) return;
  const int32_t oldLen = dataLen_;
  // Sizes in 64 bits: a packet that never ends must not wrap them around.
  const int64_t needed = int64_t{dataLen_} + Count + 1;
  if (needed > static_cast<int64_t>(dataBuffer_.size()))
    dataBuffer_.resize(static_cast<size_t>((needed + BufferStep - 1) / BufferStep * BufferStep));
  // Every byte offered is taken, wanted or not.
  const int32_t taken = dispatcher->TakeBlock(dataBuffer_.data() + dataLen_, Count);
  if (taken > 0) dataLen_ += taken;
  ProcessData(oldLen);
}

// Processing requests are queued: one made during an event or during a
// running pass waits for it to end. Of several requests the earliest
// position counts, so no byte that arrived meanwhile is skipped.
void TDataPacketManager::ProcessData(int32_t Pos) {
  if (!fireOnIdle_ || Pos < pendingPos_) pendingPos_ = Pos;
  fireOnIdle_ = true;
  if (inEvent_ || processing_) return;

  TBusy busy(*this);
  processing_ = true;
  try {
    while (fireOnIdle_ && !inEvent_) {
      const int32_t pos = pendingPos_;
      fireOnIdle_ = false;
      ProcessPass(pos);
    }
  } catch (...) {
    processing_ = false;
    throw;
  }
  processing_ = false;
}

void TDataPacketManager::ProcessPass(int32_t Pos) {
  if (dataLen_ == 0) return;
  if (locked_) {
    locked_->ScanData(Pos);
    return;
  }
  const uint32_t deliveries = deliveries_;
  for (size_t i = 0; i < packetList_.size(); ++i) {
    packetList_[i]->ScanData(Pos);
    // After a delivery every packet scans the rest of the buffer afresh
    // (the delivery queued that); until then the positions are stale.
    if (deliveries_ != deliveries || locked_ || dataLen_ == 0) return;
  }
  DiscardIfUnused();
}

// No packet holds the lock or is in the middle of a match: nobody needs the
// bytes.
// A queued processing request still has to show the bytes to the packets.
void TDataPacketManager::DiscardIfUnused() {
  if (dataLen_ == 0 || inEvent_ || locked_ || fireOnIdle_) return;
  for (TDataPacket* packet : packetList_)
    if (packet->InMatch()) return;
  DiscardBuffer();
}

void TDataPacketManager::RemoveData(int32_t Count) {
  Count = std::min(Count, dataLen_);
  if (Count <= 0) return;
  if (Count == dataLen_) {
    DiscardBuffer();
    return;
  }
  std::memmove(dataBuffer_.data(), dataBuffer_.data() + Count, dataLen_ - Count);
  dataLen_ -= Count;
  if (fireOnIdle_) pendingPos_ = std::max(0, pendingPos_ - Count);
}

// During an event the memory stays: a handler still reads the packet in it.
void TDataPacketManager::DiscardBuffer() {
  dataLen_ = 0;
  pendingPos_ = 0;
  ++bufferGeneration_;
  if (!inEvent_) std::vector<uint8_t>().swap(dataBuffer_);
}

// ---- events

void TDataPacketManager::EnterEvent() {
  inEvent_ = true;
  for (size_t i = 0; i < packetList_.size(); ++i)
    if (packetList_[i]->enabled_) packetList_[i]->Disarm();
}

void TDataPacketManager::LeaveEvent() {
  inEvent_ = false;
  if (dataLen_ == 0) DiscardBuffer();
  // Every partial match is dropped; a packet enabled during the event is
  // armed now.
  for (size_t i = 0; i < packetList_.size(); ++i)
    if (packetList_[i]->enabled_) ArmAgain(packetList_[i], false);
  if (!fireOnIdle_) return;
  if (dataLen_ == 0)
    fireOnIdle_ = false;
  else
    ProcessData(pendingPos_);
}

// Runs a packet event; what it raises is shown and goes no further. When a
// thread of the dispatcher delivers the bytes (serial lines), the event runs
// on the main thread and the scan waits for it.
void TDataPacketManager::RunEvent(TDataPacket* Packet, const std::function<void()>& Event) {
  auto run = [&] {
    try {
      Event();
    } catch (...) {
      vcl::Application->HandleException(Packet);
    }
  };
  TBaseDispatcher* dispatcher = Dispatcher();
  if (TDispatcherThread* thread = dispatcher ? dispatcher->EventThread() : nullptr)
    SyncCall(thread, run);
  else
    run();
}

void TDataPacketManager::Deliver(TDataPacket* Packet, int32_t Size, bool IsStringPacket) {
  ++deliveries_;
  const int32_t packetEnd = Packet->startIndex_ + Size;
  const uint32_t generation = bufferGeneration_;

  int32_t offset = Packet->startIndex_;
  int32_t dataSize = Size;
  if (Packet->startCond_ == scString && !Packet->includeStrings_) {
    const int32_t startLen = static_cast<int32_t>(Packet->internalStart_.size());
    offset += startLen;
    dataSize -= startLen;
  }
  if (IsStringPacket && !Packet->includeStrings_)
    dataSize -= static_cast<int32_t>(Packet->internalEnd_.size());
  dataSize = std::max(dataSize, 0);

  EnterEvent();
  try {
    Packet->SetEnabled(false);
    Packet->LogPacketEvent(lsStringPacket, Packet->packetLabel_);
    Packet->LogPacketEvent(IsStringPacket ? lsStringPacket : lsSizePacket,
                           dataBuffer_.data() + offset, static_cast<uint32_t>(dataSize));

    // The text is copied first: a handler that pumps messages may let new
    // bytes grow (and move) the buffer.
    std::string text;
    if (Packet->OnStringPacket)
      text.assign(reinterpret_cast<const char*>(dataBuffer_.data()) + offset, dataSize);
    if (Packet->OnPacket)
      RunEvent(Packet, [&] { Packet->OnPacket(Packet, dataBuffer_.data() + offset, dataSize); });
    if (HasPacket(Packet) && Packet->OnStringPacket)
      RunEvent(Packet, [&] { Packet->OnStringPacket(Packet, text); });

    // The packet's bytes go, unless a close discarded the buffer meanwhile.
    if (bufferGeneration_ == generation) RemoveData(packetEnd);
    if (HasPacket(Packet) && Packet->autoEnable_) Packet->SetEnabled(true);
    // Every packet looks at what is left from its beginning.
    ProcessData(0);
  } catch (...) {
    LeaveEvent();
    throw;
  }
  LeaveEvent();
}

void TDataPacketManager::PacketTimeout(TDataPacket* Packet) {
  EnterEvent();
  try {
    Packet->LogPacketEvent(lsTimeout, Packet->packetLabel_);
    // Not armed again, whatever AutoEnable says; the bytes stay for the
    // other packets.
    Packet->SetEnabled(false);
    if (Packet->OnTimeout) RunEvent(Packet, [&] { Packet->OnTimeout(Packet); });
  } catch (...) {
    LeaveEvent();
    throw;
  }
  LeaveEvent();
}
