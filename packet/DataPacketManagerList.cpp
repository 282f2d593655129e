// The process-wide list of packet managers, one for each port that has packets.
#include <algorithm>

#include "packet/DataPacket.h"

// Null until StartPacketManagerList runs and null again after StopPacketManagerList; it only
// borrows the object that TheList owns.
TDataPacketManagerList* PacketManagerList = nullptr;

namespace {
std::unique_ptr<TDataPacketManagerList> TheList;
}

void StartPacketManagerList() {
  // A second start keeps the existing list and its managers instead of replacing them.
  if (!TheList) TheList = std::make_unique<TDataPacketManagerList>();
  PacketManagerList = TheList.get();
}

void StopPacketManagerList() {
  // The list is destroyed before the pointer is cleared, so code run by the manager destructors
  // still finds the list through PacketManagerList.
  TheList.reset();
  PacketManagerList = nullptr;
}

TDataPacketManagerList::~TDataPacketManagerList() {
  // Managers whose packets outlive the list let go of them.
  while (!managers_.empty()) managers_.pop_back();
}

// Linear search that returns the first manager on this port, or null when none matches.
TDataPacketManager* TDataPacketManagerList::GetPortManager(TCustomComPort* Port) const {
  for (const auto& manager : managers_)
    if (manager->ComPort() == Port) return manager.get();
  return nullptr;
}

// Ports are not checked for duplicates; if two managers share a port, GetPortManager keeps
// returning the earlier one.
TDataPacketManager* TDataPacketManagerList::Add(std::unique_ptr<TDataPacketManager> Manager) {
  managers_.push_back(std::move(Manager));
  return managers_.back().get();
}

void TDataPacketManagerList::Remove(TDataPacketManager* Manager) {
  auto it = std::find_if(managers_.begin(), managers_.end(),
                         [Manager](const auto& m) { return m.get() == Manager; });
  // A pointer the list does not hold is ignored.
  if (it == managers_.end()) return;
  // The manager leaves the vector before it is destroyed, so a lookup made from its destructor no
  // longer finds it.
  std::unique_ptr<TDataPacketManager> owned = std::move(*it);
  managers_.erase(it);
  owned.reset();
}
