// Critical sections, threads, interlocked counters, version and last error.
#include "platform/win/Kernel.h"
#include "platform/win/Wait.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace win {

// There is nothing to set up, because the mutex is constructed with the structure.
void InitializeCriticalSection(LPCRITICAL_SECTION) {
  // The mutex is ready when the structure is constructed.
}

// The mutex is recursive, so the owning thread can enter again, but it needs one Leave for each
// Enter.
void EnterCriticalSection(LPCRITICAL_SECTION section) { section->Mutex.lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return section->Mutex.try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { section->Mutex.unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION) {
  // Released when the structure is destroyed.
}

void Sleep(DWORD ms) {
  // A zero pause gives up the time slice instead of sleeping.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  // A status set just before a pause is seen during it.
  DrawBeforeBlocking();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD GetCurrentThreadId() {
  // The kernel thread id is read once per thread and cached for later calls.
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

LONG InterlockedIncrement(LONG volatile* value) {
  // Returns the new value, as does InterlockedDecrement below.
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  // Returns the value from before the addition.
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // On failure, comparand is overwritten with the current value; on success, it already equals it.
  // Either way the old value is returned: with *target = 5, comparand 5 and exchange 9, the call
  // stores 9 and returns 5.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info) return FALSE;
  utsname name{};
  ::uname(&name);
  unsigned major = 0, minor = 0, build = 0;
  // A release of "6.8.0-45-generic" gives 6, 8 and 0; fields that cannot be parsed stay 0.
  std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  const std::string text = std::string(name.sysname) + " " + name.release;
  // The text is cut to fit, leaving room for the terminating zero: at most 127 characters.
  const std::size_t length = std::min(text.size(), sizeof info->szCSDVersion - 1);
  std::memcpy(info->szCSDVersion, text.data(), length);
  info->szCSDVersion[length] = '\0';
  return TRUE;
}

namespace {
// Each thread has its own error, starting at 0.
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

}  // namespace win
