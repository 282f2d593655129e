// Message semantics the stack relies on: order, sends within and across
// threads, timeouts, timers, nested loops, watched descriptors, handles.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "tests/platform/win/TestWindow.h"

namespace {

using namespace win;
using wintest::PumpUntil;
using wintest::TestWindow;

// Tests use WM_TEST and offsets from it, so they never collide with messages the system sends.
constexpr UINT WM_TEST = WM_USER + 1;

TEST(Messages, PostedMessagesKeepTheirOrder) {
  std::vector<WPARAM> seen;
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TEST) seen.push_back(w);
    return DefWindowProcA(h, m, w, l);
  });
  std::thread other([&] {
    // The two threads interleave in no fixed order, so the test checks only each sender's own
    // order.
    for (WPARAM i = 0; i < 100; ++i) PostMessageA(window.Handle(), WM_TEST, 1000 + i, 0);
  });
  for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageA(window.Handle(), WM_TEST, i, 0));
  other.join();

  EXPECT_TRUE(PumpUntil([&] { return seen.size() == 200; }));
  std::vector<WPARAM> own, theirs;
  // Values below 1000 came from this thread, and values of 1000 and above came from the other
  // thread.
  for (WPARAM w : seen) (w < 1000 ? own : theirs).push_back(w);
  ASSERT_EQ(own.size(), 100u);
  ASSERT_EQ(theirs.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) {
    EXPECT_EQ(own[i], i);
    EXPECT_EQ(theirs[i], 1000 + i);
  }
}

TEST(Messages, SendOnTheOwnThreadIsADirectCall) {
  std::vector<UINT> seen;
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m >= WM_TEST) seen.push_back(m);
    if (m == WM_TEST + 1) return static_cast<LRESULT>(w * 2);
    return DefWindowProcA(h, m, w, l);
  });
  // This posted message stays queued, because a send on the window's own thread does not pump the
  // queue.
  PostMessageA(window.Handle(), WM_TEST, 0, 0);

  // The handler doubles wParam, so 21 gives 42, and the call returns it directly.
  EXPECT_EQ(SendMessageA(window.Handle(), WM_TEST + 1, 21, 0), 42);
  // The posted message was not handled on the way.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_TEST + 1}));
  DWORD_PTR result = 0;
  // On the owner thread the send is a direct call, so even a 1 ms limit succeeds: it returns 1 and
  // stores 5 × 2 = 10 in result.
  EXPECT_EQ(SendMessageTimeoutA(window.Handle(), WM_TEST + 1, 5, 0, SMTO_BLOCK, 1, &result), 1);
  EXPECT_EQ(result, 10u);
}

TEST(Messages, SendFromAnotherThreadBlocksUntilHandledOnTheOwnerThread) {
  const DWORD owner = GetCurrentThreadId();
  std::atomic<DWORD> handledOn{0};
  std::atomic<bool> handled{false};
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m != WM_TEST) return DefWindowProcA(h, m, w, l);
    handledOn = GetCurrentThreadId();
    handled = true;
    return 7;
  });
  std::atomic<bool> returned{false};
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessageA(window.Handle(), WM_TEST, 0, 0);
    returned = true;
  });
  // This thread is not pumping, so after 100 ms the other thread's send must still be blocked.
  Sleep(100);
  EXPECT_FALSE(returned) << "the send must wait for the owner thread";
  // The send is delivered only when the owner thread takes messages, and only then does the sender
  // return.
  EXPECT_TRUE(PumpUntil([&] { return handled.load(); }));
  sender.join();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(handledOn, owner);
}

TEST(Messages, SendMessageTimeoutGivesUpAfterItsLimit) {
  std::atomic<int> handled{0};
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TEST) ++handled;
    return DefWindowProcA(h, m, w, l);
  });
  LRESULT sent = -1;
  DWORD error = 0, elapsed = 0;
  std::thread sender([&] {
    const DWORD start = GetTickCount();
    DWORD_PTR result = 99;
    // The owner thread sits in join and never takes messages, so the send returns 0 after its 150
    // ms limit.
    sent = SendMessageTimeoutA(window.Handle(), WM_TEST, 0, 0, SMTO_BLOCK, 150, &result);
    elapsed = GetTickCount() - start;
    error = GetLastError();
  });
  sender.join();  // the owner thread takes no messages meanwhile
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(error, ERROR_TIMEOUT);
  // 140 allows 10 ms of slack below the 150 ms limit.
  EXPECT_GE(elapsed, 140u);
  EXPECT_LT(elapsed, 2000u);
  // The withdrawn message is not handled later.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // Once the sender has given up, draining the owner's queue must not run the handler for the
  // withdrawn send.
  EXPECT_EQ(handled, 0);
}

TEST(Messages, AReplyAfterTheSenderGaveUpIsHarmless) {
  std::atomic<bool> finished{false};
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m != WM_TEST) return DefWindowProcA(h, m, w, l);
    // The handler runs for 200 ms, well past the sender's 50 ms limit, so its reply of 5 arrives
    // after the sender has stopped waiting.
    Sleep(200);  // longer than the sender waits
    finished = true;
    return 5;
  });
  std::atomic<bool> gaveUp{false};
  std::thread sender([&] {
    DWORD_PTR result = 0;
    const LRESULT sent =
        SendMessageTimeoutA(window.Handle(), WM_TEST, 0, 0, SMTO_BLOCK, 50, &result);
    // A timed-out send returns 0, sets ERROR_TIMEOUT and leaves result untouched, so result is
    // still 0 rather than the late reply of 5.
    gaveUp = sent == 0 && GetLastError() == ERROR_TIMEOUT && result == 0;
  });
  // The owner pumps until the handler returns; its reply then goes to a sender that is no longer
  // waiting.
  EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
  sender.join();  // the sender thread and its queue are gone before or after the reply
  EXPECT_TRUE(gaveUp);
}

TEST(Messages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  std::atomic<HWND> windows[2] = {nullptr, nullptr};
  // The barrier makes sure both windows exist before either thread sends to the other.
  std::barrier ready(2);
  std::atomic<int> finished{0};
  LRESULT results[2] = {0, 0};
  auto run = [&](int me) {
    TestWindow window([me](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // Window 0 answers 100 and window 1 answers 101, so each thread's result is the other
      // thread's number.
      return m == WM_TEST ? 100 + me : DefWindowProcA(h, m, w, l);
    });
    windows[me] = window.Handle();
    ready.arrive_and_wait();
    // Like SendMessageA, with a limit so that a deadlock fails instead of hanging.
    DWORD_PTR result = 0;
    // While its own send waits, each thread must handle the send coming in from the other thread;
    // otherwise both would time out after 5000 ms and their results would stay 0.
    if (SendMessageTimeoutA(windows[1 - me], WM_TEST, 0, 0, SMTO_NORMAL, 5000, &result))
      results[me] = static_cast<LRESULT>(result);
    ++finished;
    // Stay alive (answering sends) until the other one is done too.
    PumpUntil([&] { return finished == 2; }, 5000);
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], 101);
  EXPECT_EQ(results[1], 100);
}

TEST(Messages, ASendToAThreadThatEndsIsReleased) {
  std::atomic<HWND> target{nullptr};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    TestWindow window([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
    target = window.Handle();
    while (!stop) Sleep(5);  // never takes messages
  });
  while (!target) Sleep(1);
  // The owner never pumps, so this send blocks until the owner thread ends and destroys its
  // window, and then it returns 0.
  std::thread sender([&] { EXPECT_EQ(SendMessageA(target, WM_TEST, 0, 0), 0); });
  Sleep(50);
  stop = true;
  owner.join();
  sender.join();
  // The TestWindow destructor ran when the owner thread's lambda returned.
  EXPECT_FALSE(IsWindow(target));
}

TEST(Messages, ATimerHasAtMostOneWmTimerPending) {
  TestWindow window([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
  // With a window, SetTimer returns the requested id, 7.
  ASSERT_EQ(SetTimer(window.Handle(), 7, 10, nullptr), 7u);
  Sleep(120);  // several intervals pass while no message is taken
  MSG msg;
  int timers = 0;
  // The cap of 10 keeps a flood of WM_TIMER messages countable instead of looping on them without
  // end.
  while (timers < 10 && PeekMessageA(&msg, window.Handle(), WM_TIMER, WM_TIMER, PM_REMOVE)) {
    EXPECT_EQ(msg.wParam, 7u);
    ++timers;
  }
  // About 12 intervals passed, yet they are folded into a single pending WM_TIMER.
  EXPECT_EQ(timers, 1);
  // Due again one interval after delivery.
  Sleep(30);
  // PM_NOREMOVE leaves the timer message queued, so the checks below show that KillTimer itself
  // removes it.
  EXPECT_TRUE(PeekMessageA(&msg, window.Handle(), WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_TRUE(KillTimer(window.Handle(), 7));
  EXPECT_FALSE(PeekMessageA(&msg, window.Handle(), WM_TIMER, WM_TIMER, PM_REMOVE));
  // Killing a timer that is already gone fails.
  EXPECT_FALSE(KillTimer(window.Handle(), 7));
}

TEST(Messages, ThreadTimerCallsItsTimerProcThroughDispatch) {
  // Static, because only a lambda without captures converts to the TIMERPROC function pointer.
  static std::atomic<int> calls{0};
  static UINT_PTR seenId = 0;
  calls = 0;
  // With no window, the returned id is what identifies the timer, so it is compared with the id
  // seen in the callback rather than with 1.
  const UINT_PTR id = SetTimer(nullptr, 1, 10, [](HWND, UINT message, UINT_PTR timer, DWORD) {
    EXPECT_EQ(message, WM_TIMER);
    seenId = timer;
    ++calls;
  });
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(PumpUntil([] { return calls >= 3; }));
  EXPECT_EQ(seenId, id);
  EXPECT_TRUE(KillTimer(nullptr, id));
  const int after = calls;
  // 40 ms is four intervals: enough for a timer that was still running to fire again before the
  // drain below.
  Sleep(40);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(calls, after);
}

TEST(Messages, NestedLoopInsideAHandlerDispatchesPostedMessagesAndTimers) {
  bool innerPost = false, innerTimer = false, nestedDone = false;
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TEST) {
      // A modal loop of the handler's own.
      SetTimer(h, 1, 20, nullptr);
      PostMessageA(h, WM_TEST + 1, 0, 0);
      // The nested loop runs inside the outer dispatch of WM_TEST, which sets nestedDone only
      // after both inner messages have arrived.
      nestedDone = PumpUntil([&] { return innerPost && innerTimer; });
      KillTimer(h, 1);
      return 0;
    }
    if (m == WM_TEST + 1) innerPost = true;
    if (m == WM_TIMER && w == 1) innerTimer = true;
    return DefWindowProcA(h, m, w, l);
  });
  PostMessageA(window.Handle(), WM_TEST, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return nestedDone; }));
  EXPECT_TRUE(innerPost);
  EXPECT_TRUE(innerTimer);
}

TEST(Messages, AWatchedDescriptorWakesAWaitingThread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const DWORD me = GetCurrentThreadId();
  std::atomic<DWORD> callbackOn{0};
  bool got = false;
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TEST) got = true;
    return DefWindowProcA(h, m, w, l);
  });
  // The callback reads the byte, so the pipe does not stay readable, and it posts WM_TEST, which
  // is what lets GetMessageA return.
  ASSERT_TRUE(WatchFd(fds[0], POLLIN, [&](int fd, short revents) {
    callbackOn = GetCurrentThreadId();
    char byte;
    if (revents & POLLIN) (void)!::read(fd, &byte, 1);
    PostMessageA(window.Handle(), WM_TEST, 0, 0);
  }));
  std::thread writer([&] {
    Sleep(50);
    (void)!::write(fds[1], "x", 1);
  });
  MSG msg;
  // GetMessageA blocks here until the watch callback, run on this thread, posts to the window.
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));  // nothing else could wake it
  DispatchMessageA(&msg);
  writer.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(callbackOn, me);
  EXPECT_TRUE(UnwatchFd(fds[0]));
  // A descriptor that is no longer watched cannot be unwatched again.
  EXPECT_FALSE(UnwatchFd(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

// A front end that reads its descriptor when asked to process what is pending.
class PipeFrontEnd : public FrontEndHook {
 public:
  // Descriptors hands the pipe to the wait, and ProcessPending turns each byte it reads into a
  // WM_TEST whose wParam is that byte.
  PipeFrontEnd(int fd, HWND window) : fd_(fd), window_(window) {}
  void Descriptors(std::vector<int>& fds) override { fds.push_back(fd_); }
  int ProcessPending() override {
    ++passes;
    // A zero timeout makes the poll a check that never blocks, so a pass with nothing to read
    // costs nothing.
    pollfd entry{fd_, POLLIN, 0};
    char byte;
    if (::poll(&entry, 1, 0) > 0 && ::read(fd_, &byte, 1) == 1)
      PostMessageA(window_, WM_TEST, static_cast<WPARAM>(byte), 0);
    // The return value is the front end's own time limit for the wait: -1 in the first half of the
    // test, 20 ms in the second.
    return limitMs;
  }
  // Counts the calls, so the test can tell how often the wait ran the front end.
  int passes = 0;
  int limitMs = -1;

 private:
  int fd_;
  HWND window_;
};

TEST(Messages, TheFrontEndRunsInsideTheWaitAndLimitsIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  WPARAM got = 0;
  TestWindow window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TEST) got = w;
    return DefWindowProcA(h, m, w, l);
  });
  PipeFrontEnd frontEnd(fds[0], window.Handle());
  // From here on, waits include the pipe and call ProcessPending.
  SetFrontEndHook(&frontEnd);
  std::thread writer([&] {
    Sleep(50);
    (void)!::write(fds[1], "k", 1);
  });
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  DispatchMessageA(&msg);
  writer.join();
  EXPECT_EQ(got, static_cast<WPARAM>('k'));

  // The front end's own time limit bounds the wait.
  frontEnd.passes = 0;
  frontEnd.limitMs = 20;
  // A 200 ms thread timer with a 20 ms front-end limit should give about ten passes before
  // WM_TIMER arrives; 3 to 60 accepts that and rules out a busy loop.
  const UINT_PTR id = SetTimer(nullptr, 0, 200, nullptr);
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_GE(frontEnd.passes, 3);
  EXPECT_LE(frontEnd.passes, 60) << "bounded by the front end's limit, not spinning";
  KillTimer(nullptr, id);
  // The hook is cleared before the frontEnd object goes out of scope and the pipe is closed.
  SetFrontEndHook(nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A front end that posts to its own thread whenever it runs.
class PostingFrontEnd : public FrontEndHook {
 public:
  explicit PostingFrontEnd(HWND window) : window_(window) {}
  void Descriptors(std::vector<int>&) override {}
  // Each call posts to the thread that is running the wait, so the wait has a message the moment
  // the front end returns.
  int ProcessPending() override {
    PostMessageA(window_, WM_TEST, 0, 0);
    return -1;
  }

 private:
  HWND window_;
};

// The front end runs at the start of a wait that is about to block; what it
// posts there ends the wait at once instead of after the time limit.
TEST(Messages, APostFromTheFrontEndEndsTheWaitItRunsIn) {
  TestWindow window([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
  PostingFrontEnd frontEnd(window.Handle());
  // This event is never set, so only a message can end the wait early.
  const HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetFrontEndHook(&frontEnd);
  const DWORD start = GetTickCount();
  // The post from the front end ends the 10,000 ms wait at once, with the message result
  // WAIT_OBJECT_0 + 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  EXPECT_LT(GetTickCount() - start, 5000u) << "the wait ran to its limit";
  SetFrontEndHook(nullptr);
  CloseHandle(never);
}

TEST(Messages, AnIdleWaitCostsNoProcessorTime) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A descriptor that never becomes ready, plus a 300 ms timer, leaves the wait with nothing to do
  // for 300 ms.
  ASSERT_TRUE(WatchFd(fds[0], POLLIN, [](int, short) {}));  // never becomes ready
  const UINT_PTR id = SetTimer(nullptr, 0, 300, nullptr);
  timespec before{}, after{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  EXPECT_EQ(msg.message, WM_TIMER);
  // For example, 0 s and 2,000,000 ns between the readings give 2 ms.
  const double cpuMs =
      (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  // Under 30 ms of processor time over 300 ms of waiting means the wait is blocking rather than
  // polling.
  EXPECT_LT(cpuMs, 30.0);
  KillTimer(nullptr, id);
  UnwatchFd(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Messages, PostMessageToADestroyedWindowFails) {
  TestWindow window([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
  const HWND handle = window.Handle();
  ASSERT_TRUE(IsWindow(handle));
  window.Destroy();
  EXPECT_FALSE(IsWindow(handle));
  SetLastError(0);
  // Last error is cleared first, so ERROR_INVALID_WINDOW_HANDLE can only come from this failed
  // post.
  EXPECT_FALSE(PostMessageA(handle, WM_TEST, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // A send to a destroyed window returns 0 instead of blocking.
  EXPECT_EQ(SendMessageA(handle, WM_TEST, 0, 0), 0);
  // Handles are never given out again.
  TestWindow next([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
  EXPECT_NE(next.Handle(), handle);
  EXPECT_FALSE(IsWindow(handle));
}

TEST(Messages, DestroyingAWindowDropsItsMessagesAndTimers) {
  std::vector<UINT> seen;
  // Held through unique_ptr so the window can be destroyed at a chosen point with reset.
  auto window = std::make_unique<TestWindow>([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    seen.push_back(m);
    return DefWindowProcA(h, m, w, l);
  });
  const HWND handle = window->Handle();
  SetTimer(handle, 1, 10, nullptr);
  PostMessageA(handle, WM_TEST, 0, 0);
  // Clears the messages that creation recorded, so only those from destruction remain.
  seen.clear();
  window.reset();
  // Destruction delivers exactly WM_DESTROY and WM_NCDESTROY; the posted WM_TEST never reaches the
  // procedure.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  // Waits three timer intervals, so the timer would have fired had it survived the window.
  Sleep(30);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

LRESULT CALLBACK BaseProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return m == WM_TEST ? 1 : DefWindowProcA(h, m, w, l);
}

// Global, because SubclassProc is a plain function pointer with no other way to reach the
// procedure it replaced.
WNDPROC previousProc = nullptr;

LRESULT CALLBACK SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TEST + 1) return 2;
  // Every message except WM_TEST + 1 goes on to the procedure that was replaced, so WM_TEST still
  // answers 1.
  return CallWindowProcA(previousProc, h, m, w, l);
}

TEST(Messages, WindowLongsHoldUserDataExtraBytesAndTheProcedure) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &BaseProc;
  windowClass.lpszClassName = "KvnSubclassTest";
  // 16 extra bytes: an 8-byte value fits at index 8 (bytes 8 to 15), while a read at 9 would end
  // past byte 16.
  windowClass.cbWndExtra = 16;
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  EXPECT_EQ(RegisterClassA(&windowClass), 0) << "a class name is registered once";
  WNDCLASSA found{};
  // Class names match without regard to case, as the upper-case name on the next line shows again.
  EXPECT_TRUE(GetClassInfoA(HInstance, "kvnsubclasstest", &found));

  const HWND window =
      CreateWindowExA(0, "KVNSUBCLASSTEST", "", 0, 0, 0, 0, 0, nullptr, nullptr, HInstance, nullptr);
  ASSERT_NE(window, nullptr);
  SetWindowLongPtrA(window, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 1234);
  SetWindowLongPtrA(window, 8, -5);
  EXPECT_EQ(GetWindowLongPtrA(window, 8), -5);
  // Extra bytes that were never set read as 0.
  EXPECT_EQ(GetWindowLongPtrA(window, 0), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, 9), 0) << "beyond the extra bytes";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  // Setting GWLP_WNDPROC returns the old procedure, which SubclassProc then calls through
  // previousProc.
  previousProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
  EXPECT_EQ(previousProc, &BaseProc);
  EXPECT_EQ(SendMessageA(window, WM_TEST, 0, 0), 1);
  EXPECT_EQ(SendMessageA(window, WM_TEST + 1, 0, 0), 2);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassA("KvnSubclassTest", HInstance));
}

TEST(Messages, QuitComesAfterWhatWasPostedBefore) {
  TestWindow window([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
  PostMessageA(window.Handle(), WM_TEST, 0, 0);
  // The quit carries exit code 3 and queues behind WM_TEST, which was posted first.
  PostQuitMessage(3);
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_TEST);
  // GetMessageA returns FALSE for WM_QUIT, yet it still fills msg with the message and its wParam.
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(Messages, PeekFiltersByWindowAndRange) {
  TestWindow a([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
  TestWindow b([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); });
  PostMessageA(a.Handle(), WM_TEST, 1, 0);
  PostMessageA(b.Handle(), WM_TEST + 5, 2, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_TEST + 9, 3, 0);
  MSG msg;
  // A window filter skips a's earlier message, and PM_NOREMOVE leaves b's message queued.
  ASSERT_TRUE(PeekMessageA(&msg, b.Handle(), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // A message range picks the thread message, which has no window, ahead of the two window
  // messages posted before it.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_TEST + 9, WM_TEST + 9, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 3u);
  // With no filter, the remaining messages come out in the order they were posted.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
