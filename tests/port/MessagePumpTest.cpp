// Handling the thread's messages while the stack waits: a number of ticks,
// or until a condition holds; a quit message is kept for the message loop.

#include <gtest/gtest.h>

#include "platform/win/Windows.h"
#include "port/MessagePump.h"
#include "port/TickClock.h"

namespace kvn7test {
namespace {

constexpr win::UINT CountedMessage = win::WM_USER + 1;
int Dispatched = 0;

win::LRESULT CALLBACK CountingWndProc(win::HWND Window, win::UINT Msg, win::WPARAM WParam,
                                      win::LPARAM LParam) {
  if (Msg == CountedMessage) {
    ++Dispatched;
    return 0;
  }
  return win::DefWindowProcA(Window, Msg, WParam, LParam);
}

class MessagePumpTest : public ::testing::Test {
protected:
  MessagePumpTest() {
    StartTickClock();
    Dispatched = 0;
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = CountingWndProc;
    wc.hInstance = win::HInstance;
    wc.lpszClassName = "MessagePumpTestWindow";
    win::RegisterClassA(&wc);
    Window = win::CreateWindowExA(0, "MessagePumpTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  win::HInstance, nullptr);
  }
  ~MessagePumpTest() override {
    win::MSG msg{};
    while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    }
    win::DestroyWindow(Window);
    win::UnregisterClassA("MessagePumpTestWindow", win::HInstance);
    StopTickClock();
  }

  // The quit message left in the queue, with its exit code; -1 when none.
  static int TakeQuit() {
    win::MSG msg{};
    if (!win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE) || msg.message != win::WM_QUIT)
      return -1;
    return static_cast<int>(msg.wParam);
  }

  win::HWND Window = nullptr;
};

TEST_F(MessagePumpTest, WaitTicksHandlesMessagesAndEndsOnQuit) {
  ASSERT_NE(Window, nullptr);
  uint32_t started = ClockMs();
  WaitTicks(0, true);
  WaitTicks(-5, true);
  EXPECT_LT(ClockMs() - started, 20u);

  win::PostMessageA(Window, CountedMessage, 0, 0);
  started = ClockMs();
  WaitTicks(2, true);
  EXPECT_GE(ClockMs() - started, 2 * MsPerTick);
  EXPECT_EQ(Dispatched, 1);

  win::PostQuitMessage(3);
  started = ClockMs();
  WaitTicks(100, true);
  EXPECT_LT(ClockMs() - started, 1000u) << "a quit message ends the wait";
  EXPECT_EQ(TakeQuit(), 3) << "and stays in the queue";
}

// A thread stopping its helpers waits for them while a quit message is
// waiting; a helper's call to this thread, posted after the quit was taken,
// must still be handled or the wait never ends.
TEST_F(MessagePumpTest, WaitingUntilAConditionHandlesMessagesPostedAfterAQuit) {
  ASSERT_NE(Window, nullptr);
  win::PostQuitMessage(4);
  int passes = 0;
  HandleMessagesUntil([&] {
    // The quit is the only message of the first pass; the call comes later.
    if (++passes == 3) win::PostMessageA(Window, CountedMessage, 0, 0);
    return Dispatched == 1 || passes > 200;
  });
  EXPECT_EQ(Dispatched, 1) << "the message posted after the quit was handled";
  EXPECT_EQ(TakeQuit(), 4) << "the quit stays in the queue";
}

}  // namespace
}  // namespace kvn7test
