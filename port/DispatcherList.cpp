// The process-wide list of dispatchers, found by handle or by device.
#include "port/DispatcherList.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/vcl/Exceptions.h"
#include "port/Dispatcher.h"

namespace {

// Slot index is the dispatcher's handle.
struct TDispatcherListState {
  std::recursive_mutex Lock;
  std::vector<TBaseDispatcher*> Slots;  // an empty slot is null
  // Look-up cache of FindDispatcherByDevice.
  int32_t CachedDevice = -1;
  TBaseDispatcher* CachedDispatcher = nullptr;

  // Clears the cache only when it holds this dispatcher.
  void Forget(TBaseDispatcher* Dispatcher) {
    if (CachedDispatcher != Dispatcher) return;
    CachedDevice = -1;
    CachedDispatcher = nullptr;
  }
};

// Null before StartDispatcherList and after StopDispatcherList; every function checks this first.
std::unique_ptr<TDispatcherListState> ListState;

}  // namespace

void StartDispatcherList() {
  if (!ListState) ListState = std::make_unique<TDispatcherListState>();
}

void StopDispatcherList() { ListState.reset(); }

// Whether the lock was taken is fixed at construction, so the destructor unlocks only what this
// object locked.
TDispatcherListLock::TDispatcherListLock() : locked_(ListState != nullptr) {
  if (locked_) ListState->Lock.lock();
}

TDispatcherListLock::~TDispatcherListLock() {
  if (locked_) ListState->Lock.unlock();
}

bool DispatcherListExists() { return ListState != nullptr; }

int32_t DispatcherCount() {
  return ListState ? static_cast<int32_t>(ListState->Slots.size()) : 0;
}

TBaseDispatcher* DispatcherAt(int32_t Handle) {
  // No lock is taken here; the header leaves that to the caller.
  if (!ListState || Handle < 0 || Handle >= DispatcherCount()) return nullptr;
  return ListState->Slots[Handle];
}

int32_t RegisterDispatcher(TBaseDispatcher* Dispatcher) {
  if (!ListState) throw vcl::Exception("The dispatcher list has not been started");
  std::lock_guard lock(ListState->Lock);
  auto& slots = ListState->Slots;
  // The lowest empty slot is reused. With slots [A, null, B], the next dispatcher gets handle 1.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == nullptr) {
      slots[i] = Dispatcher;
      return static_cast<int32_t>(i);
    }
  }
  slots.push_back(Dispatcher);
  return static_cast<int32_t>(slots.size() - 1);
}

void UnregisterDispatcher(TBaseDispatcher* Dispatcher) {
  if (!ListState) return;
  std::lock_guard lock(ListState->Lock);
  auto& slots = ListState->Slots;
  for (auto& slot : slots) {
    // Every slot holding the pointer is cleared, not just the first.
    if (slot == Dispatcher) slot = nullptr;
  }
  while (!slots.empty() && slots.back() == nullptr) slots.pop_back();
  ListState->Forget(Dispatcher);
}

void ForgetDispatcherDevice(TBaseDispatcher* Dispatcher) {
  if (!ListState) return;
  std::lock_guard lock(ListState->Lock);
  ListState->Forget(Dispatcher);
}

TBaseDispatcher* FindDispatcherByDevice(int32_t DeviceHandle,
                                        bool (*IsKind)(const TBaseDispatcher*)) {
  if (!ListState) return nullptr;
  std::lock_guard lock(ListState->Lock);
  TBaseDispatcher* cached = ListState->CachedDispatcher;
  // The cached dispatcher is returned only if its current device handle still equals the cached
  // one and IsKind accepts it.
  if (cached && DeviceHandle == ListState->CachedDevice && cached->DeviceHandle() == DeviceHandle &&
      IsKind(cached))
    return cached;
  // On a miss, slots are scanned in handle order. A failed scan leaves the cache as it was.
  for (TBaseDispatcher* dispatcher : ListState->Slots) {
    if (dispatcher && dispatcher->DeviceHandle() == DeviceHandle && IsKind(dispatcher)) {
      ListState->CachedDevice = DeviceHandle;
      ListState->CachedDispatcher = dispatcher;
      return dispatcher;
    }
  }
  return nullptr;
}
