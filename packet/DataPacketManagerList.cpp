#include <algorithm>

#include "packet/DataPacket.h"

TDataPacketManagerList* PacketManagerList = nullptr;

namespace {
std::unique_ptr<TDataPacketManagerList> TheList;
}

void StartPacketManagerList() {
  if (!TheList) TheList = std::make_unique<TDataPacketManagerList>();
  PacketManagerList = TheList.get();
}

void StopPacketManagerList() {
  TheList.reset();
  PacketManagerList = nullptr;
}

TDataPacketManagerList::~TDataPacketManagerList() {
  // Managers whose packets outlive the list let go of them.
  while (!FManagers.empty()) FManagers.pop_back();
}

TDataPacketManager* TDataPacketManagerList::GetPortManager(TCustomComPort* Port) const {
  for (const auto& manager : FManagers)
    if (manager->ComPort() == Port) return manager.get();
  return nullptr;
}

TDataPacketManager* TDataPacketManagerList::Add(std::unique_ptr<TDataPacketManager> Manager) {
  FManagers.push_back(std::move(Manager));
  return FManagers.back().get();
}

void TDataPacketManagerList::Remove(TDataPacketManager* Manager) {
  auto it = std::find_if(FManagers.begin(), FManagers.end(),
                         [Manager](const auto& m) { return m.get() == Manager; });
  if (it == FManagers.end()) return;
  std::unique_ptr<TDataPacketManager> owned = std::move(*it);
  FManagers.erase(it);
  owned.reset();
}
