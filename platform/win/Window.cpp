// Window classes and windows.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/Messages.h"
#include "platform/win/SystemErrors.h"
#include "platform/win/ThreadQueue.h"
#include "platform/win/WindowRegistry.h"

namespace win {
namespace detail {
namespace {

// Keeps its own copy of the name so the stored class stays valid after the caller's structure and
// string are gone; map nodes do not move, so the pointer into name stays good while the entry
// exists.
struct WindowClass {
  WNDCLASSA info;
  std::string name;  // as registered; info.lpszClassName points here
};

// The owner is held weakly so a window does not keep an ended thread's queue alive, while threadId
// still answers ownership checks after that queue is gone.
struct Window {
  HWND handle = nullptr;
  std::string className;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  std::weak_ptr<ThreadQueue> owner;
  DWORD threadId = 0;
  bool visible = false;
  bool destroying = false;
};

// One mutex guards both maps and both counters, so class and window changes are seen in a single
// order by every thread.
struct Registry {
  std::mutex mutex;
  std::map<std::string, WindowClass> classes;  // by lower-case name
  std::map<HWND, Window> windows;
  ULONG_PTR lastHandle = 0;
  ATOM lastAtom = 0xC000;
};

Registry& TheRegistry() {
  // Allocated and never freed, so it stays usable while threads and static objects are torn down.
  static Registry& registry = *new Registry;  // outlives every thread
  return registry;
}

// Class names are matched case-insensitively: "Button" and "BUTTON" give the same key, and a null
// name gives the empty key.
std::string Lower(LPCSTR text) {
  std::string result = text ? text : "";
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// A window's entry with the registry locked for as long as the caller
// keeps the result; no entry (and the invalid-handle error) when the handle
// names no window.
struct LockedWindow {
  std::unique_lock<std::mutex> lock;
  Window* entry;
};

// The lock moves into the result, so the entry cannot be erased while the caller uses it; the
// caller must not call anything that locks the registry again while holding it, since the mutex is
// not recursive.
LockedWindow Lookup(HWND window) {
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  auto it = registry.windows.find(window);
  if (it != registry.windows.end()) return {std::move(lock), &it->second};
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return {std::move(lock), nullptr};
}

// Extra bytes are addressed by byte offset, a LONG_PTR at a time.
bool ExtraInRange(const Window& window, int index) {
  // With 16 extra bytes and an 8-byte LONG_PTR, offset 8 is accepted (8 + 8 = 16) but offset 9 is
  // not.
  return index >= 0 &&
         static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window.extra.size();
}

}  // namespace

// Null when the handle names no window or when the owning thread's queue no longer exists.
std::shared_ptr<ThreadQueue> WindowQueue(HWND window) {
  const auto [lock, entry] = Lookup(window);
  return entry ? entry->owner.lock() : nullptr;
}

WNDPROC WindowProcOf(HWND window) {
  const auto [lock, entry] = Lookup(window);
  return entry ? entry->proc : nullptr;
}

// Entries are removed without sending any message to their procedures.
void ForgetThreadWindows(DWORD threadId) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.windows, [threadId](const auto& entry) {
    return entry.second.threadId == threadId;
  });
}

}  // namespace detail

using namespace detail;

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName ||
      !windowClass->lpfnWndProc || windowClass->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = Lower(windowClass->lpszClassName);
  // Registering a name that differs only in case also fails here.
  if (registry.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass& entry = registry.classes[key];
  entry.name = windowClass->lpszClassName;
  entry.info = *windowClass;
  // Repointed at the owned copy; the menu name is dropped because it is not copied.
  entry.info.lpszClassName = entry.name.c_str();
  entry.info.lpszMenuName = nullptr;
  // The atom is only a running count; classes are found by name, never by atom.
  return ++registry.lastAtom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string key = Lower(className);
  auto it = registry.classes.find(key);
  if (it == registry.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class stays registered while any window of it exists, compared by the lower-case key each
  // window stores.
  const bool inUse = std::any_of(registry.windows.begin(), registry.windows.end(),
                                 [&](const auto& entry) { return entry.second.className == key; });
  if (inUse) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  registry.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, WNDCLASSA* windowClass) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.classes.find(Lower(className));
  if (it == registry.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (windowClass) *windowClass = it->second.info;
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  ThreadQueue& queue = CurrentQueue();
  Registry& registry = TheRegistry();
  HWND handle;
  {
    // The lock ends before the creation messages are sent, so the window procedure can call back
    // into the registry.
    std::lock_guard lock(registry.mutex);
    auto it = registry.classes.find(Lower(className));
    if (it == registry.classes.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    // Handles count up and are never given out twice.
    handle = reinterpret_cast<HWND>((++registry.lastHandle) << 4);
    Window window;
    window.handle = handle;
    window.className = it->first;
    window.proc = it->second.info.lpfnWndProc;
    window.instance = instance;
    window.extra.assign(static_cast<std::size_t>(it->second.info.cbWndExtra), 0);
    window.owner = CurrentQueuePtr();
    window.threadId = queue.ThreadId();
    window.visible = (style & WS_VISIBLE) != 0;
    registry.windows.emplace(handle, std::move(window));
  }
  CREATESTRUCTA create{param,  instance, menu, parent, height,     width,
                       y,      x,        static_cast<LONG>(style), windowName,
                       className, exStyle};
  const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  bool created;
  // WM_NCCREATE returning 0 or WM_CREATE returning -1 aborts creation; WM_CREATE is not sent when
  // WM_NCCREATE fails.
  try {
    created = SendMessageA(handle, WM_NCCREATE, 0, createParam) &&
              SendMessageA(handle, WM_CREATE, 0, createParam) != -1;
  } catch (...) {
    // An exception from a window procedure still destroys the half-made window before it
    // propagates.
    DestroyWindow(handle);
    throw;
  }
  if (!created) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return handle;
}

BOOL DestroyWindow(HWND window) {
  Registry& registry = TheRegistry();
  std::shared_ptr<ThreadQueue> owner;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(window);
    if (it == registry.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the window's own thread may destroy it.
    if (it->second.threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A DestroyWindow reached again from inside WM_DESTROY or WM_NCDESTROY returns at once, so
    // those messages go out once.
    if (it->second.destroying) return TRUE;
    it->second.destroying = true;
    owner = it->second.owner.lock();
  }
  // The window is still registered while these run, so its procedure can still query and change
  // it.
  SendMessageA(window, WM_DESTROY, 0, 0);
  SendMessageA(window, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard lock(registry.mutex);
    registry.windows.erase(window);
  }
  // Timers and posted messages are cleared only after the entry is erased; nothing is cleared when
  // the owning thread has already ended.
  if (owner) {
    owner->KillWindowTimers(window);
    owner->DropPosted(window);
  }
  return TRUE;
}

BOOL IsWindow(HWND window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.windows.count(window) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command) {
  const auto [lock, entry] = Lookup(window);
  if (!entry) return FALSE;
  const bool wasVisible = entry->visible;
  // Any command other than SW_HIDE shows the window; the result is the previous visibility, not
  // success.
  entry->visible = command != SW_HIDE;
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  const auto [lock, entry] = Lookup(window);
  return entry && entry->visible ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  const auto [lock, entry] = Lookup(window);
  if (!entry) return 0;
  // Every window lives in this process, so the process id is always the caller's own.
  if (processId) *processId = GetCurrentProcessId();
  return entry->threadId;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  const auto [lock, found] = Lookup(window);
  if (!found) return 0;
  Window& entry = *found;
  // The named indexes come first; any other index is a byte offset into the window's extra bytes.
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(entry.proc);
    case GWLP_USERDATA:
      return entry.userData;
    case GWLP_ID:
      return entry.id;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(entry.instance);
    default:
      break;
  }
  if (!ExtraInRange(entry, index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value;
  std::memcpy(&value, entry.extra.data() + index, sizeof value);
  return value;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  const auto [lock, found] = Lookup(window);
  if (!found) return 0;
  Window& entry = *found;
  LONG_PTR previous;
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure is refused, so a registered window always has one to call.
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      previous = reinterpret_cast<LONG_PTR>(entry.proc);
      entry.proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_USERDATA:
      previous = entry.userData;
      entry.userData = value;
      return previous;
    case GWLP_ID:
      previous = entry.id;
      entry.id = value;
      return previous;
    default:
      break;
  }
  if (!ExtraInRange(entry, index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(&previous, entry.extra.data() + index, sizeof previous);
  std::memcpy(entry.extra.data() + index, &value, sizeof value);
  return previous;
}

// WM_NCCREATE answers TRUE so creation goes on, WM_CLOSE destroys the window, and every other
// message returns 0.
LRESULT CALLBACK DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

// A null procedure yields 0 without any call.
LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

}  // namespace win
