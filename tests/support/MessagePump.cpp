// A bounded message pump for tests.
#include "tests/support/MessagePump.h"

#include <algorithm>

#include "platform/win/Windows.h"

namespace kvn7test {

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  const win::DWORD limit = static_cast<win::DWORD>(std::max(limitMs, 0));
  const win::DWORD start = win::GetTickCount();
  while (!done()) {
    const win::DWORD elapsed = win::GetTickCount() - start;
    if (elapsed >= limit) return false;
    win::MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<win::DWORD>(10, limit - elapsed),
                                   win::QS_ALLINPUT);
    win::MSG msg;
    while (!done() && win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessageA(&msg);
    }
  }
  return true;
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

}  // namespace kvn7test
