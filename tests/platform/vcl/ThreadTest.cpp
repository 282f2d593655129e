// TThread: Execute on its own thread, free on terminate, Synchronize through
// the main thread's message loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "tests/support/MessagePump.h"

namespace {

using namespace std::chrono_literals;

// Runs a callable as Execute so that each test can write the thread's body inline; the optional
// flag reports destruction, which the free-on-terminate test polls.
class TLambdaThread : public vcl::TThread {
public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> Body,
                         std::atomic<bool>* Destroyed = nullptr)
      : body_(std::move(Body)), destroyed_(Destroyed) {}
  ~TLambdaThread() override {
    // WaitFor comes first, so a body that captures the test's locals has finished before the
    // object and those locals go away.
    WaitFor();
    if (destroyed_) *destroyed_ = true;
  }
  // ReturnValue is what WaitFor later returns, as the first test checks with 42.
  void SetResult(int Value) { ReturnValue = Value; }

protected:
  void Execute() override { body_(*this); }

private:
  std::function<void(TLambdaThread&)> body_;
  std::atomic<bool>* destroyed_;
};

using kvn7test::PumpUntil;

class ThreadTest : public ::testing::Test {
protected:
  // Every test runs with synchronization started and stops it afterwards; the stopping test
  // restarts it so that this stop stays paired.
  ThreadTest() { vcl::StartThreadSynchronization(); }
  ~ThreadTest() override { vcl::StopThreadSynchronization(); }
};

TEST_F(ThreadTest, ExecuteRunsOnItsOwnThreadAndKeepsWhatEndedIt) {
  std::atomic<win::DWORD> ranOn{0};
  TLambdaThread worker([&](TLambdaThread& self) {
    ranOn = win::GetCurrentThreadId();
    self.SetResult(42);
  });
  worker.Start();
  // WaitFor blocks until Execute returns and yields the value set through SetResult.
  EXPECT_EQ(worker.WaitFor(), 42);
  EXPECT_NE(ranOn.load(), 0u);
  EXPECT_NE(ranOn.load(), win::GetCurrentThreadId());
  EXPECT_FALSE(worker.FatalException());

  TLambdaThread failing([](TLambdaThread&) { throw std::runtime_error("broken"); });
  failing.Start();
  failing.WaitFor();
  // An exception that escapes Execute is kept rather than propagated; FatalException gives it back
  // as an exception_ptr that can be rethrown.
  ASSERT_TRUE(failing.FatalException());
  EXPECT_THROW(std::rethrow_exception(failing.FatalException()), std::runtime_error);
}

TEST_F(ThreadTest, SynchronizeWaitsForTheMainThreadsMessageLoop) {
  std::atomic<win::DWORD> syncedOn{0};
  std::atomic<bool> returned{false};
  TLambdaThread worker([&](TLambdaThread& self) {
    self.Synchronize([&] { syncedOn = win::GetCurrentThreadId(); });
    returned = true;
  });
  worker.Start();
  // Without the main thread handling messages the call cannot run.
  std::this_thread::sleep_for(100ms);
  // After 100 ms without pumping messages, the call has not run and the worker is still blocked
  // inside Synchronize.
  EXPECT_EQ(syncedOn.load(), 0u);
  EXPECT_FALSE(returned);
  // Pumping lets the queued call run on this thread, which releases the worker.
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  EXPECT_EQ(syncedOn.load(), win::GetCurrentThreadId());
  EXPECT_EQ(vcl::MainThreadID(), win::GetCurrentThreadId());
}

// An exception thrown by the synchronized method on the main thread is rethrown from Synchronize
// on the worker.
TEST_F(ThreadTest, SynchronizeRaisesTheMethodsExceptionInTheThread) {
  std::atomic<bool> caught{false};
  TLambdaThread worker([&](TLambdaThread& self) {
    try {
      self.Synchronize([] { throw vcl::Exception("on the main thread"); });
    } catch (const vcl::Exception& e) {
      caught = e.Message() == "on the main thread";
    }
  });
  worker.Start();
  ASSERT_TRUE(PumpUntil([&] { return caught.load(); }));
}

TEST_F(ThreadTest, SynchronizeOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TLambdaThread idle([](TLambdaThread&) {});
  // Called from the main thread, Synchronize runs the method at once, with no message pump; the
  // thread is never started.
  idle.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, AThreadFreedOnTerminateDeletesItself) {
  std::atomic<bool> destroyed{false};
  // Created with new, because with FreeOnTerminate set the thread deletes itself and the test must
  // not delete it.
  auto* worker = new TLambdaThread([](TLambdaThread&) {}, &destroyed);
  worker->SetFreeOnTerminate(true);
  worker->Start();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!destroyed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(destroyed);
}

TEST_F(ThreadTest, StoppingRunsTheCallsStillWaitingAndRefusesNewOnes) {
  std::atomic<bool> calling{false};
  std::atomic<bool> ran{false};
  std::atomic<bool> refused{false};
  TLambdaThread worker([&](TLambdaThread& self) {
    calling = true;
    self.Synchronize([&] { ran = true; });
    try {
      self.Synchronize([] {});
    } catch (const vcl::Exception&) {
      refused = true;
    }
  });
  worker.Start();
  // The first call waits, since this thread handles no messages; stopping
  // runs it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!calling && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The extra 50 ms gives the worker time to get from setting calling into the blocked
  // Synchronize.
  std::this_thread::sleep_for(50ms);
  // Stopping runs the call still waiting, and it makes the worker's second Synchronize throw.
  vcl::StopThreadSynchronization();
  worker.WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(refused);
  vcl::StartThreadSynchronization();  // for the fixture's stop
}

}  // namespace
