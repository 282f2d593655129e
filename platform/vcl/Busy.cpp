// The busy registry: what keeps the console's run from ending.
#include "platform/vcl/Busy.h"

#include <mutex>
#include <set>

namespace vcl {

namespace {
std::mutex busyLock;
std::set<const void*>& BusySet() {
  static std::set<const void*> busy;
  return busy;
}
}  // namespace

void BeginBusy(const void* who) {
  std::lock_guard<std::mutex> guard(busyLock);
  BusySet().insert(who);
}

void EndBusy(const void* who) {
  std::lock_guard<std::mutex> guard(busyLock);
  BusySet().erase(who);
}

bool AnythingBusy() {
  std::lock_guard<std::mutex> guard(busyLock);
  return !BusySet().empty();
}

}  // namespace vcl
