// The serial dispatcher's threads over a pseudo-terminal pair: input through
// notifications on the dispatch thread, output through the output thread
// (also when the pending bytes wrap around the ring), timer triggers without
// device events, and the start, flush and stop protocols.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <termios.h>

#include "errors/ErrorCodes.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "port/DispatcherThreads.h"
#include "port/SerialDispatcher.h"
#include "tests/support/port/DispatcherFixture.h"
#include "tests/support/MessagePump.h"
#include "tests/support/PtyPair.h"

namespace kvn7test {
namespace {

using namespace std::chrono_literals;
using Thread = TSerialDispatcher::TSerialThread;

constexpr int PortNumber = 5;
constexpr const char* PortName = "\\\\.\\COM5";
constexpr uint32_t DtrAndRts = 0x03;

using kvn7test::PumpUntil;

// Ends the test program when a step that must finish hangs instead.
class TWatchdog {
public:
  explicit TWatchdog(const char* What, std::chrono::seconds Limit = 10s)
      : thread_([this, What, Limit] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, Limit, [this] { return disarmed_; })) {
            std::fprintf(stderr, "hung: %s\n", What);
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  std::thread thread_;
};

// A method handler: takes what each avail notification offers and keeps it.
struct TReader {
  TBaseDispatcher* D = nullptr;
  std::mutex Lock;
  std::string Received;
  std::atomic<win::DWORD> ThreadId{0};
  std::atomic<int> Timers{0};
  std::atomic<uint32_t> TimerAtMs{0};
  std::atomic<win::WPARAM> LastTimer{0};

  void Handle(win::UINT Msg, win::WPARAM WParam, win::LPARAM) {
    ThreadId = win::GetCurrentThreadId();
    if (Msg == WM_TRIGGER_TIMER) {
      TimerAtMs = ClockMs();
      LastTimer = WParam;
      ++Timers;
    }
    if (Msg != WM_TRIGGER_AVAIL) return;
    std::string bytes(WParam, '\0');
    if (D->TakeBlock(bytes.data(), static_cast<uint32_t>(WParam)) < 0) return;
    std::lock_guard lock(Lock);
    Received += bytes;
  }
  std::string Text() {
    std::lock_guard lock(Lock);
    return Received;
  }
  TTriggerMethod Method() { return TTriggerMethod(this, &TReader::Handle); }
};

// The serial dispatcher with its output ring open to the test: a ring whose
// pending bytes wrap cannot be arranged by sending without racing the output
// thread, and no operation shows the ring's indices.
class TRingSerialDispatcher : public TSerialDispatcher {
public:
  using TSerialDispatcher::TSerialDispatcher;
  // Head, tail and the full mark; 0 once the ring has been emptied.
  uint32_t OutputIndices() {
    std::lock_guard lock(outputLock_);
    return outputHead_ * 65536 + outputTail_ + (outputFull_ ? 0x80000000u : 0);
  }
  // Bytes waiting from Tail on, wrapping to the ring's start, up to Head.
  void PlaceOutput(uint32_t Tail, uint32_t Head, const std::string& Bytes) {
    std::lock_guard lock(outputLock_);
    const size_t first = std::min<size_t>(Bytes.size(), outputSize_ - Tail);
    std::memcpy(outputBuffer_.get() + Tail, Bytes.data(), first);
    std::memcpy(outputBuffer_.get(), Bytes.data() + first, Bytes.size() - first);
    outputTail_ = Tail;
    outputHead_ = Head;
  }
  void WakeOutput() { OutputAdded(); }
  std::string OutputRing(uint32_t Count) {
    std::lock_guard lock(outputLock_);
    return std::string(reinterpret_cast<const char*>(outputBuffer_.get()), Count);
  }
};

class SerialThreadsTest : public DispatcherTest {
protected:
  SerialThreadsTest() {
    vcl::StartThreadSynchronization();
    Pty.MapComPort(PortNumber);
    Reader.D = &D;
  }
  ~SerialThreadsTest() override {
    TWatchdog watchdog("closing the dispatcher");
    D.ShutDevice();
    PumpUntil([this] { return !D.Dispatching(); });
    vcl::StopThreadSynchronization();
  }

  int32_t Open(uint32_t OutSize = 4096) {
    return D.OpenNamedDevice(PortName, 19200, 0, 8, 1, 4096, OutSize, DtrAndRts);
  }
  void Listen() {
    D.AddMethodHandler(Reader.Method());
    D.SetAvailLength(1);
  }
  uint32_t OutputIndices() { return D.OutputIndices(); }

  TPtyPair Pty;
  TRingSerialDispatcher D{nullptr};
  TReader Reader;
};

TEST_F(SerialThreadsTest, BytesFromThePeerAreOfferedOnTheDispatchThread) {
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(D.Dispatching());
  EXPECT_EQ(D.LiveThreadCount(), 3);
  Listen();
  Pty.Send("hello, ");
  Pty.Send("line\r\n");
  ASSERT_TRUE(PumpUntil([this] { return Reader.Text().size() >= 13; }));
  EXPECT_EQ(Reader.Text(), "hello, line\r\n");
  EXPECT_NE(Reader.ThreadId.load(), win::GetCurrentThreadId());
}

TEST_F(SerialThreadsTest, BytesSentArriveAtThePeerInOrder) {
  ASSERT_EQ(Open(), 0);
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    const std::string block = "block " + std::to_string(i) + ";";
    ASSERT_EQ(D.SendBlock(block.data(), static_cast<uint32_t>(block.size())), 0);
    expected += block;
  }
  EXPECT_EQ(Pty.Receive(expected.size()), expected);
  ASSERT_TRUE(PumpUntil([this] { return OutputIndices() == 0; }));
}

TEST_F(SerialThreadsTest, PendingOutputThatWrapsIsRotatedAndSentInOneWrite) {
  ASSERT_EQ(Open(16), 0);
  // Six bytes wait at the end of the ring and four more at its start.
  D.PlaceOutput(10, 4, "ABCDEFGHIJ");
  D.WakeOutput();
  EXPECT_EQ(Pty.Receive(10), "ABCDEFGHIJ");
  ASSERT_TRUE(PumpUntil([this] { return OutputIndices() == 0; }));
  // The bytes were moved to the start of the ring, in order, and written
  // from there.
  EXPECT_EQ(D.OutputRing(10), "ABCDEFGHIJ");
}

TEST_F(SerialThreadsTest, ARingFullOfOutputIsSent) {
  ASSERT_EQ(Open(16), 0);
  Pty.Clog();
  // The first block waits in the device; the second fills the ring to its
  // end, so that the head lands on 0 with the ring full.
  ASSERT_EQ(D.SendBlock("0123456789", 10), 0);
  ASSERT_EQ(D.SendBlock("abcdef", 6), 0);
  EXPECT_EQ(D.SendBlock("!", 1), ecOutputBufferTooSmall);
  const std::string arrived = Pty.Drain();
  ASSERT_GE(arrived.size(), 16u);
  EXPECT_EQ(arrived.substr(arrived.size() - 16), "0123456789abcdef");
  ASSERT_TRUE(PumpUntil([this] { return OutputIndices() == 0; }));
}

TEST_F(SerialThreadsTest, AnArmedTimerFiresWithoutDeviceEvents) {
  ASSERT_EQ(Open(), 0);
  Listen();
  const int32_t handle = D.AddTimer();
  ASSERT_GT(handle, 0);
  ASSERT_EQ(D.ArmTimer(handle, 2, true), 0);
  const int32_t expiry = Triggers(D).Timers.front().Timer.ExpireTicks;
  ASSERT_TRUE(PumpUntil([this] { return Reader.Timers > 0; }));
  // The timer is expired from the first millisecond of the tick after its
  // expiry tick; the dispatch thread looks at least every 50 ms.
  const int64_t expiredAt = (int64_t{expiry} + 1) * MsPerTick;
  const int64_t late = int64_t{Reader.TimerAtMs} - expiredAt;
  EXPECT_GE(late, 0);
  EXPECT_LT(late, 150) << "the dispatch thread checked the timers too late";
  // A timer armed now for twice as long fires after the first would have
  // fired again.
  const int32_t later = D.AddTimer();
  ASSERT_EQ(D.ArmTimer(later, 4, true), 0);
  ASSERT_TRUE(PumpUntil([&] { return Reader.LastTimer == static_cast<win::WPARAM>(later); }));
  EXPECT_EQ(Reader.Timers, 2) << "the first timer fired again";
}

TEST_F(SerialThreadsTest, StoppingWhileAWriteIsPendingCompletes) {
  ASSERT_EQ(Open(), 0);
  Pty.Clog();
  const std::string block(1000, 'w');
  ASSERT_EQ(D.SendBlock(block.data(), 1000), 0);
  ASSERT_TRUE(PumpUntil([this] { return D.OutputCount() > 0; }));
  {
    TWatchdog watchdog("stopping with a write pending");
    D.EndDispatching();
  }
  EXPECT_FALSE(D.ThreadRunning(Thread::Out));
  EXPECT_FALSE(D.ThreadRunning(Thread::Com));
  EXPECT_FALSE(D.ThreadRunning(Thread::Disp));
  EXPECT_FALSE(D.ThreadEventsOpen());
  ASSERT_TRUE(PumpUntil([this] { return !D.Dispatching(); }));
  EXPECT_EQ(D.LiveThreadCount(), 0);
}

TEST_F(SerialThreadsTest, AFlushWaitsForTheOutputThreadAndEmptiesTheRing) {
  ASSERT_EQ(Open(), 0);
  Pty.Clog();
  const std::string flushed(1000, 'f');
  ASSERT_EQ(D.SendBlock(flushed.data(), 1000), 0);
  ASSERT_EQ(D.SendBlock(flushed.data(), 500), 0);
  {
    TWatchdog watchdog("flushing");
    EXPECT_EQ(D.DiscardOutput(), 0);
  }
  EXPECT_EQ(OutputIndices(), 0u);
  EXPECT_EQ(D.OutputCount(), 0u);
  EXPECT_TRUE(D.ThreadRunning(Thread::Out));

  // The writer goes on with what comes next, and only with that.
  const std::string clog = Pty.Drain();
  ASSERT_EQ(D.SendBlock("after", 5), 0);
  const std::string after = Pty.Receive(5);
  EXPECT_EQ(after, "after");
  EXPECT_EQ(Pty.Drain(), "");
  EXPECT_EQ(clog.find('f'), std::string::npos);
}

TEST_F(SerialThreadsTest, ACloseInsideANotificationEndsTheDispatchThreadWhichReleasesTheBuffers) {
  ASSERT_EQ(Open(), 0);
  std::atomic<bool> keptDuringDelivery{false};
  D.AddMethodHandler(TTriggerMethod([&](win::UINT Msg, win::WPARAM, win::LPARAM) {
    if (Msg != WM_TRIGGER_AVAIL) return;
    D.ShutDevice();
    keptDuringDelivery = D.ClosePending() && D.BuffersAllocated();
  }));
  D.SetAvailLength(1);
  Pty.Send("x");
  ASSERT_TRUE(PumpUntil([this] { return !D.Dispatching(); }));
  EXPECT_TRUE(keptDuringDelivery);
  EXPECT_FALSE(D.ThreadRunning(Thread::Disp));
  EXPECT_FALSE(D.BuffersAllocated()) << "neither the dispatch ring nor the output ring is held";
  EXPECT_LT(D.DeviceHandle(), 0);
}

TEST_F(SerialThreadsTest, StartingTwiceIsRefused) {
  ASSERT_EQ(Open(), 0);
  try {
    D.BeginDispatching();
    FAIL() << "started twice";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Dispatcher already started");
  }
  EXPECT_EQ(D.LiveThreadCount(), 3);
}

TEST_F(SerialThreadsTest, AThreadEndedByAnExceptionShowsItAndStillLetsTheStopFinish) {
  ASSERT_EQ(Open(), 0);
  std::string shown;
  vcl::Application->OnException = vcl::TExceptionEvent(
      [&](vcl::TObject*, const std::exception& E) { shown = E.what(); });
  D.AddMethodHandler(TTriggerMethod([](win::UINT Msg, win::WPARAM, win::LPARAM) {
    if (Msg == WM_TRIGGER_AVAIL) throw std::runtime_error("handler failed");
  }));
  D.SetAvailLength(1);
  Pty.Send("x");
  ASSERT_TRUE(PumpUntil([this] { return !D.ThreadRunning(Thread::Disp); }));
  vcl::Application->OnException = nullptr;
  EXPECT_EQ(shown, "handler failed");
  EXPECT_EQ(D.LiveThreadCount(), 2);
  TWatchdog watchdog("stopping after a thread failed");
  D.EndDispatching();
  EXPECT_TRUE(PumpUntil([this] { return !D.Dispatching(); }));
}

TEST_F(SerialThreadsTest, ASynchronizedHandlerRunsOnTheMainThread) {
  ASSERT_EQ(Open(), 0);
  Listen();
  D.SynchronizeMethodHandler(Reader.Method());
  Pty.Send("sync");
  ASSERT_TRUE(PumpUntil([this] { return Reader.Text().size() >= 4; }));
  EXPECT_EQ(Reader.Text(), "sync");
  EXPECT_EQ(Reader.ThreadId.load(), win::GetCurrentThreadId());
}

TEST_F(SerialThreadsTest, APriorityBoostRaisesTheThreadsAndTheWriterMostInRs485Mode) {
  ASSERT_EQ(Open(), 0);
  D.SetRs485Mode(true);
  D.SetPriorityBoost(2);
  EXPECT_EQ(D.PriorityOf(Thread::Com), vcl::tpHighest);
  EXPECT_EQ(D.PriorityOf(Thread::Disp), vcl::tpHighest);
  EXPECT_EQ(D.PriorityOf(Thread::Out), vcl::tpTimeCritical);
  // Leaving RS-485 mode, and entering it again, moves the writer at once.
  D.SetRs485Mode(false);
  EXPECT_EQ(D.PriorityOf(Thread::Out), vcl::tpHighest);
  D.SetPriorityBoost(1);
  D.SetRs485Mode(true);
  EXPECT_EQ(D.PriorityOf(Thread::Out), vcl::tpHighest);
  D.SetPriorityBoost(200);
  EXPECT_EQ(D.PriorityOf(Thread::Com), vcl::tpTimeCritical);
}

TEST_F(SerialThreadsTest, OpenFailuresNameThePlatformError) {
  TSerialDispatcher second(nullptr);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(second.OpenNamedDevice(PortName, 19200, 0, 8, 1, 4096, 4096, 0),
            -static_cast<int32_t>(win::ERROR_ACCESS_DENIED));
  setenv("KVN7_COM6", "/nonexistent/tty", 1);
  EXPECT_EQ(second.OpenNamedDevice("\\\\.\\COM6", 19200, 0, 8, 1, 4096, 4096, 0),
            -static_cast<int32_t>(win::ERROR_FILE_NOT_FOUND));
  unsetenv("KVN7_COM6");
  EXPECT_FALSE(second.Dispatching());
  EXPECT_FALSE(second.BuffersAllocated());
}

TEST_F(SerialThreadsTest, LineSettingsReachTheTerminal) {
  ASSERT_EQ(Open(), 0);
  // A pseudo-terminal keeps the speed and the stop bits; it has no parity
  // and always eight data bits.
  ASSERT_EQ(D.SetLineParams(9600, 0, 8, 2), 0);
  uint32_t baud;
  uint8_t parity;
  uint16_t dataBits, stopBits;
  ASSERT_EQ(D.GetLineParams(baud, parity, dataBits, stopBits), 0);
  EXPECT_EQ(baud, 9600u);
  EXPECT_EQ(stopBits, 2);
  termios line{};
  ASSERT_EQ(tcgetattr(win::CommDescriptor(D.Comm()), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), B9600);
  EXPECT_TRUE(line.c_cflag & CSTOPB);
  // A speed the terminal cannot run at is refused, and nothing changes.
  EXPECT_EQ(D.SetLineParams(14400, 0, 8, 1), ecBadArgument);
  ASSERT_EQ(D.GetLineParams(baud, parity, dataBits, stopBits), 0);
  EXPECT_EQ(baud, 9600u);
}

}  // namespace
}  // namespace kvn7test
