// The registry of windows and window classes (internal to the platform layer).
#pragma once

#include <memory>

#include "platform/win/Messages.h"

namespace win::detail {

class ThreadQueue;

// The queue of the thread that owns `window`, or nullptr when it names no window.
std::shared_ptr<ThreadQueue> WindowQueue(HWND window);
// The window's current window procedure, or nullptr when it names no window.
WNDPROC WindowProcOf(HWND window);
// Forgets the windows of a thread that ended.
void ForgetThreadWindows(DWORD threadId);

}  // namespace win::detail
