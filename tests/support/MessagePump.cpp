// A bounded message pump for tests.
#include "tests/support/MessagePump.h"

#include <algorithm>
#include <chrono>

#include "platform/win/Windows.h"

namespace kvn7test {

// done() is checked before each pumpOnce, so a condition that already holds returns true without
// pumping; a negative limit acts as 0.
bool PumpUntil(const std::function<bool()>& done, int limitMs, const std::function<void()>& pumpOnce) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pumpOnce();
  }
  return true;
}

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  return PumpUntil(done, limitMs, [&done] {
    // Waits at most 10 ms for input, then dispatches what waits, checking done() between messages.
    win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, win::QS_ALLINPUT);
    win::MSG msg;
    while (!done() && win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessageA(&msg);
    }
  });
}

void PumpFor(int ms) {
  // done() never holds, so this always runs for the full ms.
  PumpUntil([] { return false; }, ms);
}

}  // namespace kvn7test
