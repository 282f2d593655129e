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
  explicit TBusy(TDataPacketManager& Manager) : M(Manager) { ++M.FBusy; }
  ~TBusy() {
    if (--M.FBusy == 0 && M.FFreePending && PacketManagerList) PacketManagerList->Remove(&M);
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  TDataPacketManager& M;
};

TDataPacketManager::TDataPacketManager(TCustomComPort* Port)
    : FComPort(Port), FPortComponent(Port) {
  FComPort->RegisterPortCallback(TPortCallback(this, &TDataPacketManager::PortOpenClose));
  if (FComPort->Open() && !FComPort->IsLoading()) SetEnabled(true);
  if (FComPort->Open() && !FHandlerInstalled) FAttachWhenLoaded = true;
}

TDataPacketManager::~TDataPacketManager() {
  for (TDataPacket* packet : FPacketList) packet->FManager = nullptr;
  if (PortAlive()) {
    Detach();
    FComPort->UnregisterPortCallback(TPortCallback(this, &TDataPacketManager::PortOpenClose));
  }
}

bool TDataPacketManager::PortAlive() const { return !FPortComponent->IsDestroying(); }

// The port's dispatcher, without opening a closed port on demand.
TBaseDispatcher* TDataPacketManager::Dispatcher() const {
  if (!PortAlive() || FComPort->PortState() == psClosed) return nullptr;
  return FComPort->Dispatcher();
}

bool TDataPacketManager::HasPacket(const TDataPacket* Packet) const {
  return std::find(FPacketList.begin(), FPacketList.end(), Packet) != FPacketList.end();
}

// ---- packets

void TDataPacketManager::InsertPacket(TDataPacket* Packet) {
  FPacketList.push_back(Packet);
  FFreePending = false;
}

void TDataPacketManager::RemovePacket(TDataPacket* Packet) {
  FPacketList.erase(std::remove(FPacketList.begin(), FPacketList.end(), Packet), FPacketList.end());
  if (FLocked == Packet) FLocked = nullptr;
  if (!FPacketList.empty()) return;
  if (FBusy > 0)
    FFreePending = true;
  else
    PacketManagerList->Remove(this);
}

// ---- attachment to the port's dispatcher

void TDataPacketManager::SetEnabled(bool Value) {
  if (Value)
    Attach();
  else
    Detach();
  FEnabled = Value;
}

void TDataPacketManager::Attach() {
  if (FHandlerInstalled) return;
  TBaseDispatcher* dispatcher = Dispatcher();
  if (!dispatcher) return;
  dispatcher->AddMethodHandler(TTriggerMethod(this, &TDataPacketManager::DispatchEvent));
  FTimerTrigger = static_cast<uint32_t>(dispatcher->AddTimer());
  FHandlerInstalled = true;
}

void TDataPacketManager::Detach() {
  if (!FHandlerInstalled) return;
  if (TBaseDispatcher* dispatcher = Dispatcher()) {
    dispatcher->RemoveTriggerHandle(FTimerTrigger);
    dispatcher->RemoveMethodHandler(TTriggerMethod(this, &TDataPacketManager::DispatchEvent));
  }
  FHandlerInstalled = false;
  DiscardBuffer();
}

void TDataPacketManager::PortOpenClose(TCustomComPort*, bool Opening) {
  TBusy busy(*this);
  if (Opening) {
    SetEnabled(true);
    try {
      for (size_t i = 0; i < FPacketList.size(); ++i)
        if (FPacketList[i]->FEnabled) FPacketList[i]->Arm();
    } catch (...) {
      // The arming's exception fails the open; the port closes without
      // telling its users, so the manager lets go of the dispatcher here.
      for (size_t i = 0; i < FPacketList.size(); ++i) FPacketList[i]->Disarm();
      SetEnabled(false);
      throw;
    }
  } else {
    for (size_t i = 0; i < FPacketList.size(); ++i) FPacketList[i]->Disarm();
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
    Packet->FEnabled = false;
    vcl::Application->HandleException(Packet);
  }
}

// ---- the lock of a collecting packet

void TDataPacketManager::LockFor(TDataPacket* Packet) {
  FLocked = Packet;
  if (Packet->FTimeOut != 0 && FHandlerInstalled)
    if (TBaseDispatcher* dispatcher = Dispatcher())
      dispatcher->ArmTimer(FTimerTrigger, Packet->FTimeOut, true);
  Packet->FHaveLock = true;
  // The collecting packet alone gets the bytes; the others start afresh.
  for (size_t i = 0; i < FPacketList.size(); ++i) {
    TDataPacket* other = FPacketList[i];
    if (other != Packet && other->FEnabled && other->FComPort) ArmAgain(other, true);
  }
}

void TDataPacketManager::Unlock(TDataPacket* Packet) {
  TBaseDispatcher* dispatcher = FHandlerInstalled ? Dispatcher() : nullptr;
  const int32_t result = dispatcher ? dispatcher->ArmTimer(FTimerTrigger, 0, false) : 0;
  // The lock is free whatever stopping the timer reported.
  FLocked = nullptr;
  Packet->FHaveLock = false;
  CheckErrorCode(Packet, result);
  ProcessData(0);
}

// ---- receiving

void TDataPacketManager::DispatchEvent(win::UINT Msg, win::WPARAM wParam, win::LPARAM) {
  TBusy busy(*this);
  if (Msg == WM_TRIGGER_AVAIL)
    TakeData(static_cast<int32_t>(wParam));
  else if (Msg == WM_TRIGGER_TIMER && wParam == FTimerTrigger && FLocked)
    PacketTimeout(FLocked);
}

void TDataPacketManager::TakeData(int32_t Count) {
  if (Count <= 0) return;
  TBaseDispatcher* dispatcher = Dispatcher();
  if (!dispatcher) return;
  const int32_t oldLen = FDataLen;
  // Sizes in 64 bits: a packet that never ends must not wrap them around.
  const int64_t needed = int64_t{FDataLen} + Count + 1;
  if (needed > static_cast<int64_t>(FDataBuffer.size()))
    FDataBuffer.resize(static_cast<size_t>((needed + BufferStep - 1) / BufferStep * BufferStep));
  // Every byte offered is taken, wanted or not.
  const int32_t taken = dispatcher->TakeBlock(FDataBuffer.data() + FDataLen, Count);
  if (taken > 0) FDataLen += taken;
  ProcessData(oldLen);
}

// Processing requests are queued: one made during an event or during a
// running pass waits for it to end. Of several requests the earliest
// position counts, so no byte that arrived meanwhile is skipped.
void TDataPacketManager::ProcessData(int32_t Pos) {
  if (!FFireOnIdle || Pos < FPendingPos) FPendingPos = Pos;
  FFireOnIdle = true;
  if (FInEvent || FProcessing) return;

  TBusy busy(*this);
  FProcessing = true;
  try {
    while (FFireOnIdle && !FInEvent) {
      const int32_t pos = FPendingPos;
      FFireOnIdle = false;
      ProcessPass(pos);
    }
  } catch (...) {
    FProcessing = false;
    throw;
  }
  FProcessing = false;
}

void TDataPacketManager::ProcessPass(int32_t Pos) {
  if (FDataLen == 0) return;
  if (FLocked) {
    FLocked->ScanData(Pos);
    return;
  }
  const uint32_t deliveries = FDeliveries;
  for (size_t i = 0; i < FPacketList.size(); ++i) {
    FPacketList[i]->ScanData(Pos);
    // After a delivery every packet scans the rest of the buffer afresh
    // (the delivery queued that); until then the positions are stale.
    if (FDeliveries != deliveries || FLocked || FDataLen == 0) return;
  }
  DiscardIfUnused();
}

// No packet holds the lock or is in the middle of a match: nobody needs the
// bytes.
// A queued processing request still has to show the bytes to the packets.
void TDataPacketManager::DiscardIfUnused() {
  if (FDataLen == 0 || FInEvent || FLocked || FFireOnIdle) return;
  for (TDataPacket* packet : FPacketList)
    if (packet->InMatch()) return;
  DiscardBuffer();
}

void TDataPacketManager::RemoveData(int32_t Count) {
  Count = std::min(Count, FDataLen);
  if (Count <= 0) return;
  if (Count == FDataLen) {
    DiscardBuffer();
    return;
  }
  std::memmove(FDataBuffer.data(), FDataBuffer.data() + Count, FDataLen - Count);
  FDataLen -= Count;
  if (FFireOnIdle) FPendingPos = std::max(0, FPendingPos - Count);
}

// During an event the memory stays: a handler still reads the packet in it.
void TDataPacketManager::DiscardBuffer() {
  FDataLen = 0;
  FPendingPos = 0;
  ++FBufferGeneration;
  if (!FInEvent) std::vector<uint8_t>().swap(FDataBuffer);
}

// ---- events

void TDataPacketManager::EnterEvent() {
  FInEvent = true;
  for (size_t i = 0; i < FPacketList.size(); ++i)
    if (FPacketList[i]->FEnabled) FPacketList[i]->Disarm();
}

void TDataPacketManager::LeaveEvent() {
  FInEvent = false;
  if (FDataLen == 0) DiscardBuffer();
  // Every partial match is dropped; a packet enabled during the event is
  // armed now.
  for (size_t i = 0; i < FPacketList.size(); ++i)
    if (FPacketList[i]->FEnabled) ArmAgain(FPacketList[i], false);
  if (!FFireOnIdle) return;
  if (FDataLen == 0)
    FFireOnIdle = false;
  else
    ProcessData(FPendingPos);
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
  ++FDeliveries;
  const int32_t packetEnd = Packet->FStartIndex + Size;
  const uint32_t generation = FBufferGeneration;

  int32_t offset = Packet->FStartIndex;
  int32_t dataSize = Size;
  if (Packet->FStartCond == scString && !Packet->FIncludeStrings) {
    const int32_t startLen = static_cast<int32_t>(Packet->FInternalStart.size());
    offset += startLen;
    dataSize -= startLen;
  }
  if (IsStringPacket && !Packet->FIncludeStrings)
    dataSize -= static_cast<int32_t>(Packet->FInternalEnd.size());
  dataSize = std::max(dataSize, 0);

  EnterEvent();
  try {
    Packet->SetEnabled(false);
    Packet->LogPacketEvent(lsStringPacket, Packet->FPacketLabel);
    Packet->LogPacketEvent(IsStringPacket ? lsStringPacket : lsSizePacket,
                           FDataBuffer.data() + offset, static_cast<uint32_t>(dataSize));

    // The text is copied first: a handler that pumps messages may let new
    // bytes grow (and move) the buffer.
    std::string text;
    if (Packet->OnStringPacket)
      text.assign(reinterpret_cast<const char*>(FDataBuffer.data()) + offset, dataSize);
    if (Packet->OnPacket)
      RunEvent(Packet, [&] { Packet->OnPacket(Packet, FDataBuffer.data() + offset, dataSize); });
    if (HasPacket(Packet) && Packet->OnStringPacket)
      RunEvent(Packet, [&] { Packet->OnStringPacket(Packet, text); });

    // The packet's bytes go, unless a close discarded the buffer meanwhile.
    if (FBufferGeneration == generation) RemoveData(packetEnd);
    if (HasPacket(Packet) && Packet->FAutoEnable) Packet->SetEnabled(true);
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
    Packet->LogPacketEvent(lsTimeout, Packet->FPacketLabel);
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
