// Handling the calling thread's messages while the stack waits.
#include "port/MessagePump.h"

#include "platform/win/Kernel.h"
#include "platform/win/Messages.h"
#include "port/TickClock.h"

bool HandleOneMessage() {
  win::MSG msg{};
  if (!win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) return false;
  if (msg.message == win::WM_QUIT) {
    win::PostQuitMessage(static_cast<int>(msg.wParam));
    return true;
  }
  win::TranslateMessage(&msg);
  win::DispatchMessageA(&msg);
  return false;
}

void WaitTicks(int32_t Ticks, bool HandleMessages) {
  if (Ticks <= 0) return;
  constexpr win::DWORD SliceMs = 10;
  TTickTimer timer;
  NewTimer(timer, Ticks);
  while (!TimerExpired(timer)) {
    if (HandleMessages) {
      if (HandleOneMessage()) return;
      win::MsgWaitForMultipleObjects(0, nullptr, FALSE, SliceMs, win::QS_ALLINPUT);
    } else {
      win::Sleep(SliceMs);
    }
  }
}

void HandleMessagesUntil(const std::function<bool()>& Done) {
  constexpr win::DWORD SliceMs = 5;
  while (!Done()) {
    // A quit message is taken only from an otherwise empty queue; it stays
    // posted, so waiting on the queue would return at once.
    if (HandleOneMessage())
      win::Sleep(SliceMs);
    else
      win::MsgWaitForMultipleObjects(0, nullptr, FALSE, SliceMs, win::QS_ALLINPUT);
  }
}
