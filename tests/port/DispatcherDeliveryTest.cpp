// Delivery of notifications to handlers: avail offers, provisional takes,
// removal during a delivery, a shut from inside a handler, window handlers.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win/Windows.h"
#include "port/Dispatcher.h"
#include "tests/support/port/DispatcherFixture.h"
#include "tests/support/port/MemoryDispatcher.h"

namespace kvn7test {
namespace {

struct TCall {
  win::UINT Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
  std::string Taken;
};

// A method handler that records what it is told and takes bytes.
struct TRecorder {
  TBaseDispatcher* D = nullptr;
  uint32_t TakeCount = 0;            // bytes taken per avail notification
  std::function<void()> During;      // runs inside each notification
  std::vector<TCall> Calls;

  void Handle(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) {
    std::string taken;
    if (Msg == WM_TRIGGER_AVAIL && TakeCount) {
      taken.resize(TakeCount);
      if (D->TakeBlock(taken.data(), TakeCount) < 0) taken = "<failed>";
    }
    Calls.push_back({Msg, WParam, LParam, taken});
    if (During) During();
  }
  TTriggerMethod Method() { return TTriggerMethod(this, &TRecorder::Handle); }
};

class DispatcherDeliveryTest : public DispatcherTest {
protected:
  void SetUp() override {
    ASSERT_EQ(D.Open(), 0);
    D.SetAvailLength(1);
    A.D = &D;
    B.D = &D;
  }
  void Arrive(const std::string& Bytes) {
    D.Receive(Bytes);
    D.ServicePass();
  }

  TMemoryDispatcher D;
  TRecorder A, B;
};

TEST_F(DispatcherDeliveryTest, AvailOffersEveryWaitingByteOncePerArrival) {
  // A handler that takes everything: the pass goes on and finds nothing more.
  A.TakeCount = 10;
  D.AddMethodHandler(A.Method());
  Arrive("0123456789");
  ASSERT_EQ(A.Calls.size(), 1u);
  EXPECT_EQ(A.Calls[0].Msg, WM_TRIGGER_AVAIL);
  EXPECT_EQ(A.Calls[0].WParam, 10u);
  EXPECT_EQ(A.Calls[0].LParam, D.DispatcherHandle() * 65536);
  EXPECT_EQ(A.Calls[0].Taken, "0123456789");
  EXPECT_EQ(D.InputCount(), 0u);

  // A handler that takes 4 of 10 ends the pass; the 6 left are offered again
  // only with the next arrival.
  A.TakeCount = 4;
  Arrive("abcdefghij");
  ASSERT_EQ(A.Calls.size(), 2u);
  EXPECT_EQ(A.Calls[1].Taken, "abcd");
  D.ServicePass();
  EXPECT_EQ(A.Calls.size(), 2u);

  A.TakeCount = 0;
  Arrive("XYZ");
  ASSERT_EQ(A.Calls.size(), 3u);
  EXPECT_EQ(A.Calls[2].WParam, 9u);
  EXPECT_EQ(D.InputCount(), 9u);
}

TEST_F(DispatcherDeliveryTest, ARingFilledExactlyInOnePassIsStillOffered) {
  // The first arrival leaves the scan position where the head will land once
  // the next arrival fills the whole ring: head, tail and scan position are
  // then equal, and only the count tells that all of it is new.
  A.TakeCount = 5;
  D.AddMethodHandler(A.Method());
  Arrive("01234");
  ASSERT_EQ(D.InputCount(), 0u);

  A.TakeCount = DispatchBufferSize;
  Arrive(std::string(DispatchBufferSize, 'x'));
  ASSERT_EQ(A.Calls.size(), 2u);
  EXPECT_EQ(A.Calls[1].WParam, DispatchBufferSize);
  EXPECT_EQ(D.InputCount(), 0u);

  // And the ring goes on working after it.
  A.TakeCount = 3;
  Arrive("abc");
  ASSERT_EQ(A.Calls.size(), 3u);
  EXPECT_EQ(A.Calls[2].Taken, "abc");
}

TEST_F(DispatcherDeliveryTest, HandlersTakeProvisionallyFromTheFirstByte) {
  A.TakeCount = 3;
  B.TakeCount = 5;
  uint32_t countSeenByB = 0;
  int32_t tooMany = 0;
  B.During = [&] {
    countSeenByB = D.InputCount();
    char bytes[8];
    tooMany = D.TakeBlock(bytes, 6);
  };
  D.AddMethodHandler(A.Method());
  D.AddMethodHandler(B.Method());
  Arrive("0123456789");

  EXPECT_EQ(A.Calls.at(0).Taken, "012");
  EXPECT_EQ(B.Calls.at(0).Taken, "01234");
  EXPECT_EQ(countSeenByB, 5u);
  EXPECT_EQ(tooMany, -3007);
  EXPECT_EQ(TailIndex(D), 5u) << "the tail moves by the most any handler took";
  EXPECT_EQ(D.InputCount(), 5u);
  char byte;
  ASSERT_EQ(D.TakeBlock(&byte, 1), 1);
  EXPECT_EQ(TailIndex(D), 6u) << "takes after the delivery are final again";
}

TEST_F(DispatcherDeliveryTest, TwoHandlersTakingEverythingAdvanceTheTailOnce) {
  A.TakeCount = 10;
  B.TakeCount = 10;
  D.AddMethodHandler(A.Method());
  D.AddMethodHandler(B.Method());
  Arrive("0123456789");
  Arrive("abcdefghij");
  EXPECT_EQ(B.Calls.at(1).Taken, "abcdefghij");
  EXPECT_EQ(TailIndex(D), 20u);
  EXPECT_EQ(D.InputCount(), 0u);
}

TEST_F(DispatcherDeliveryTest, HandlerRemovingItselfIsDroppedWhenTheDeliveryEnds) {
  A.TakeCount = 10;
  size_t recordsDuringDelivery = 0;
  A.During = [&] { D.RemoveMethodHandler(A.Method()); };
  B.During = [&] { recordsDuringDelivery = D.MethodHandlerCount(); };
  D.AddMethodHandler(A.Method());
  D.AddMethodHandler(B.Method());

  Arrive("0123456789");
  EXPECT_EQ(recordsDuringDelivery, 2u) << "removal waits for the end of the delivery";
  ASSERT_EQ(D.MethodHandlerCount(), 1u);
  EXPECT_EQ(D.InputCount(), 0u) << "the removed handler's take still counts";

  Arrive("abc");
  EXPECT_EQ(A.Calls.size(), 1u);
  EXPECT_EQ(B.Calls.size(), 2u);
}

TEST_F(DispatcherDeliveryTest, RemovingAMethodHandlerMatchesTheCodeNotTheObject) {
  TRecorder other;
  other.D = &D;
  D.AddMethodHandler(A.Method());
  D.RemoveMethodHandler(other.Method());
  EXPECT_EQ(D.MethodHandlerCount(), 0u);
  EXPECT_FALSE(D.NotifyNeeded());
}

TEST_F(DispatcherDeliveryTest, HandlerThatShutsTheDeviceEndsTheDelivery) {
  bool bufferHeldAfterShut = false;
  A.During = [&] {
    D.ShutDevice();
    bufferHeldAfterShut = D.BuffersAllocated();
  };
  D.AddMethodHandler(A.Method());
  D.AddMethodHandler(B.Method());

  Arrive("0123456789");
  EXPECT_EQ(A.Calls.size(), 1u);
  EXPECT_TRUE(B.Calls.empty());
  EXPECT_TRUE(bufferHeldAfterShut);
  EXPECT_TRUE(D.ClosePending());
  EXPECT_FALSE(D.BuffersAllocated()) << "released when the service pass regained control";
  EXPECT_EQ(D.Ends, 1);
  EXPECT_FALSE(D.InNotify());
}

TEST_F(DispatcherDeliveryTest, HandlerExceptionLeavesTheBytesUntakenAndTakesFinal) {
  A.TakeCount = 4;
  A.During = [] { throw std::runtime_error("handler failed"); };
  D.AddMethodHandler(A.Method());
  D.Receive("0123456789");
  D.FillDispatchBuffer();
  EXPECT_THROW(D.CheckDataTriggers(), std::runtime_error);
  EXPECT_FALSE(D.InNotify());
  EXPECT_EQ(D.InputCount(), 10u);

  // Outside a notification a take moves the tail at once.
  char bytes[3];
  EXPECT_EQ(D.TakeBlock(bytes, 3), 3);
  EXPECT_EQ(TailIndex(D), 3u);
}

// Windows that record the trigger messages they receive.
std::vector<std::pair<win::HWND, win::UINT>> WindowCalls;

win::LRESULT CALLBACK RecordingWndProc(win::HWND Window, win::UINT Msg, win::WPARAM WParam,
                                       win::LPARAM LParam) {
  if (Msg >= WM_TRIGGER_AVAIL && Msg <= WM_TRIGGER_STATUS) {
    WindowCalls.emplace_back(Window, Msg);
    return 0;
  }
  return win::DefWindowProcA(Window, Msg, WParam, LParam);
}

win::HWND RecordingWindow() {
  static const bool registered = [] {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingWndProc;
    wc.hInstance = win::HInstance;
    wc.lpszClassName = "DispatcherTestWindow";
    return win::RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return win::CreateWindowExA(0, "DispatcherTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                              win::HInstance, nullptr);
}

TEST_F(DispatcherDeliveryTest, PortWindowIsToldOnlyWhenThePortWantsEvents) {
  WindowCalls.clear();
  const win::HWND portWindow = RecordingWindow();
  A.TakeCount = 3;
  D.AddWindowHandler(portWindow);
  D.AddMethodHandler(A.Method());

  Arrive("abc");
  EXPECT_TRUE(WindowCalls.empty());
  EXPECT_EQ(A.Calls.size(), 1u);
  EXPECT_EQ(D.InputCount(), 0u) << "method handlers' takes are committed all the same";

  D.RecalcHandlerService(HandlerServicePortWants);
  Arrive("def");
  ASSERT_EQ(WindowCalls.size(), 1u);
  EXPECT_EQ(WindowCalls[0], std::make_pair(portWindow, WM_TRIGGER_AVAIL));

  // A second window is told even when the port wants nothing.
  D.RecalcHandlerService(HandlerServicePortDoesNot);
  const win::HWND other = RecordingWindow();
  D.AddWindowHandler(other);
  Arrive("ghi");
  EXPECT_EQ(WindowCalls.size(), 3u);

  D.RemoveWindowHandler(other);
  D.RemoveWindowHandler(portWindow);
  D.RemoveMethodHandler(A.Method());
  EXPECT_FALSE(D.NotifyNeeded());
  win::DestroyWindow(other);
  win::DestroyWindow(portWindow);
}

}  // namespace
}  // namespace kvn7test
