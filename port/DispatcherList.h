#pragma once
// The process-wide list of dispatchers: a dispatcher's handle is its slot in
// the list. One lock guards the list and the look-up cache of
// FindDispatcherByDevice.

#include <cstdint>

class TBaseDispatcher;

// Creates the list and its lock at program start; StopDispatcherList frees
// them at the end (no dispatcher may exist then).
void StartDispatcherList();
void StopDispatcherList();

// Holds the list's lock for its lifetime (nothing when the list does not
// exist). The lock may be taken again by the thread that holds it.
class TDispatcherListLock {
public:
  TDispatcherListLock();
  ~TDispatcherListLock();
  TDispatcherListLock(const TDispatcherListLock&) = delete;
  TDispatcherListLock& operator=(const TDispatcherListLock&) = delete;

private:
  bool locked_;
};

// With the lock held: whether the list exists, its number of slots, and the
// dispatcher in a slot (none for an empty slot, a handle out of range, or no
// list).
bool DispatcherListExists();
int32_t DispatcherCount();
TBaseDispatcher* DispatcherAt(int32_t Handle);

// Takes the first empty slot, or appends one; returns the handle.
int32_t RegisterDispatcher(TBaseDispatcher* Dispatcher);
// Empties the dispatcher's slot, drops empty slots at the end of the list and
// forgets the dispatcher in the look-up cache.
void UnregisterDispatcher(TBaseDispatcher* Dispatcher);
// Forgets the dispatcher in the look-up cache (its device was closed).
void ForgetDispatcherDevice(TBaseDispatcher* Dispatcher);

// The first dispatcher whose device handle is DeviceHandle and which IsKind
// accepts; the last hit is cached.
TBaseDispatcher* FindDispatcherByDevice(int32_t DeviceHandle,
                                        bool (*IsKind)(const TBaseDispatcher*));

// The same for dispatchers of class T (or a subclass).
template <class T>
T* FindDispatcherByDevice(int32_t DeviceHandle) {
  return dynamic_cast<T*>(FindDispatcherByDevice(
      DeviceHandle, [](const TBaseDispatcher* D) { return dynamic_cast<const T*>(D) != nullptr; }));
}
