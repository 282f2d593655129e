// The dispatch ring, the output path, opening and shutting, and the list of
// dispatchers, over the in-memory device.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "errors/ErrorCodes.h"
#include "port/Dispatcher.h"
#include "tests/support/port/DispatcherFixture.h"
#include "tests/support/port/MemoryDispatcher.h"

namespace kvn7test {
namespace {

// Byte i is (i * 7 + Seed) & 0xFF, so Pattern(3, 3) gives 3, 10, 17. The sequence repeats only
// every 256 bytes, so a comparison of long blocks also catches bytes that come back out of order,
// and a different Seed tells one block from another.
std::string Pattern(size_t Size, int Seed = 0) {
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<char>((i * 7 + Seed) & 0xFF);
  return bytes;
}

// A complete take returns the bytes. Any other result is rendered as the number in angle brackets,
// such as "<-3007>", so a failed or short take never compares equal to real data.
std::string Take(TBaseDispatcher& D, uint32_t Count) {
  std::string bytes(Count, '\0');
  const int32_t result = D.TakeBlock(bytes.data(), Count);
  return result == static_cast<int32_t>(Count) ? bytes : "<" + std::to_string(result) + ">";
}

// Whether output was sent since the output-sent status trigger last fired:
// a new such trigger, armed, fires once for it.
bool OutputSentFires(TBaseDispatcher& D) {
  // The trigger is added and removed within the call, so repeated checks leave the trigger list as
  // they found it; only the CheckStatusTriggers answer is kept.
  const auto handle = static_cast<uint32_t>(D.AddStatusTrigger(skOutSent));
  D.SetStatusTrigger(handle, 0, true);
  const bool fired = D.CheckStatusTriggers();
  D.RemoveTriggerHandle(handle);
  return fired;
}

// Every test starts with D opened with an 8192-byte dispatch ring and an output size of 100; if
// Open fails, SetUp stops the test before it runs.
class DispatcherBufferTest : public DispatcherTest {
protected:
  void SetUp() override { ASSERT_EQ(D.Open(8192, 100), 0); }
  TMemoryDispatcher D;
};

// 8193 bytes wait in the device, one more than the ring holds. A single fill stores exactly 8192,
// and the extra "x" stays behind.
TEST_F(DispatcherBufferTest, ExactlyFullRingHoldsEveryByteAndReadsNoMore) {
  const std::string bytes = Pattern(8192);
  D.Receive(bytes + "x");
  ASSERT_TRUE(D.FillDispatchBuffer());
  EXPECT_EQ(D.InputCount(), 8192u) << "head and tail meet: only a full ring counts 8192";
  EXPECT_EQ(D.Input, "x");

  // Counting device reads shows that a fill into a full ring makes no read at all, rather than a
  // read of zero bytes.
  const size_t reads = D.ReadSizes.size();
  EXPECT_TRUE(D.FillDispatchBuffer());
  EXPECT_EQ(D.ReadSizes.size(), reads) << "a full ring must leave input in the device";
  EXPECT_EQ(D.Input, "x");

  EXPECT_EQ(Take(D, 8192), bytes);
  EXPECT_EQ(D.InputCount(), 0u) << "head and tail meet: the ring is no longer full";
}

// After 8000 bytes pass through, head and tail both sit at 8000, so 8192 - 8000 = 192 bytes fit
// before the end and the remaining 10 wrap to index 0.
TEST_F(DispatcherBufferTest, InputWrapsAroundTheEndAndATakeEndingThereLeavesTheTailAtZero) {
  D.Receive(Pattern(8000));
  D.FillDispatchBuffer();
  ASSERT_EQ(Take(D, 8000), Pattern(8000));

  // 202 bytes arrive: 192 fit before the end, 10 go to the start.
  const std::string bytes = Pattern(202, 3);
  D.Receive(bytes);
  // The list is cleared so that only this fill's reads are compared; the fill makes one read per
  // contiguous free span.
  D.ReadSizes.clear();
  EXPECT_TRUE(D.FillDispatchBuffer());
  EXPECT_EQ(D.ReadSizes, (std::vector<uint32_t>{192, 10}));
  EXPECT_EQ(D.InputCount(), 202u);

  EXPECT_EQ(Take(D, 192), bytes.substr(0, 192));
  // A take ending exactly at index 8192 leaves the tail at 0, not at 8192.
  EXPECT_EQ(TailIndex(D), 0u);
  EXPECT_EQ(Take(D, 10), bytes.substr(192));
  EXPECT_EQ(D.InputCount(), 0u);
}

// After 8190 bytes are taken, "abcdef" lands at 8190 and 8191 and then at 0 through 3. Peeking 4
// bytes from offset 1 reads 8191, 0, 1 and 2, giving "bcde" with end index 3. Peeking 2 bytes from
// offset 0 ends at 8192, which wraps to 0.
TEST_F(DispatcherBufferTest, PeekAcrossTheEndReportsTheIndexAfterTheLastByte) {
  D.Receive(Pattern(8190));
  D.FillDispatchBuffer();
  Take(D, 8190);
  D.Receive("abcdef");
  D.FillDispatchBuffer();

  char bytes[4] = {};
  // 99 is a sentinel, so the checks prove that PeekAt writes the end index.
  uint32_t end = 99;
  EXPECT_EQ(D.PeekAt(bytes, 1, 4, &end), 4);
  EXPECT_EQ(std::string(bytes, 4), "bcde");
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(D.PeekAt(bytes, 0, 2, &end), 2);
  EXPECT_EQ(end, 0u) << "the end of the buffer is index 0";
  // Offset 5 plus 2 bytes reaches past the 6 held, and offset 7 lies beyond them even with a
  // length of 0. Both are refused, and peeks never change the count.
  EXPECT_EQ(D.PeekAt(bytes, 5, 2), ecBufferIsEmpty);
  EXPECT_EQ(D.PeekAt(bytes, 7, 0), ecBufferIsEmpty);
  EXPECT_EQ(D.InputCount(), 6u);
}

// A take of 11 from 10 fails as a whole: the tail and the count stay unchanged, and all 10 bytes
// can still be taken afterwards.
TEST_F(DispatcherBufferTest, TakingOneByteTooManyTakesNothing) {
  D.Receive("0123456789");
  D.FillDispatchBuffer();
  EXPECT_EQ(Take(D, 11), "<-3007>");
  EXPECT_EQ(TailIndex(D), 0u);
  EXPECT_EQ(D.InputCount(), 10u);
  EXPECT_EQ(Take(D, 10), "0123456789");
}

// A failed read still lets the fill return true. Nothing is stored, the in-memory device records
// one ClearEvents call, and the bytes stay in the device for the next fill.
TEST_F(DispatcherBufferTest, FailedDeviceReadCountsAsNothingRead) {
  D.Receive("abc");
  D.ReadFailure = -1;
  EXPECT_TRUE(D.FillDispatchBuffer());
  EXPECT_EQ(D.InputCount(), 0u);
  EXPECT_EQ(D.ClearEvents, 1);
  D.ReadFailure = 0;
  D.FillDispatchBuffer();
  EXPECT_EQ(Take(D, 3), "abc");
}

TEST_F(DispatcherBufferTest, SendBlockChecksTheFreeOutputSpaceFirst) {
  // With 60 bytes free, 61 is refused before anything is written. No full-output flag is set and
  // no output-sent status is raised.
  D.Unsent = 40;  // OutputSize 100: 60 bytes free
  EXPECT_EQ(D.SendBlock(Pattern(61).data(), 61), ecOutputBufferTooSmall);
  EXPECT_EQ(D.Written, "");
  EXPECT_FALSE(D.OutputFull());
  EXPECT_FALSE(OutputSentFires(D));

  // Exactly 60 bytes fit, which fills the output and raises output-sent. A later zero-length send
  // returns 0 and writes nothing.
  EXPECT_EQ(D.SendBlock(Pattern(60).data(), 60), 0);
  EXPECT_EQ(D.Written, Pattern(60));
  EXPECT_TRUE(D.OutputFull());
  EXPECT_TRUE(OutputSentFires(D));

  EXPECT_EQ(D.SendBlock("x", 0), 0);
  EXPECT_EQ(D.Written.size(), 60u);
}

TEST_F(DispatcherBufferTest, WriteThatAcceptsNothingFailsWithPutBlockFail) {
  D.StartLog(1000);
  // A negative write result means the device accepted nothing.
  D.WriteResult = -10054;
  D.ErrorWord = 0x08;
  EXPECT_EQ(D.SendBlock("abc", 3), ecPutBlockFail);
  // The device's error word (framing, 0x08) and nothing else.
  EXPECT_EQ(D.TakeLineError(), 4);
  EXPECT_FALSE(D.TakeLineBreak());
  EXPECT_TRUE(OutputSentFires(D));

  // The failure's magnitude is logged, but never more data than the block.
  TLogEntryHeader header;
  const uint8_t* data;
  ASSERT_TRUE(D.TakeLogEntry(header, data));
  EXPECT_EQ(header.Value, 10054);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), header.Length), "abc");
}

// After "abX", the first match slot of the "XY" trigger holds 1, one byte of a partial match.
// Discarding empties the ring, resets that slot and flushes the device's input queue.
TEST_F(DispatcherBufferTest, DiscardInputDropsUntakenBytesAndPartialMatches) {
  const int32_t handle = D.AddDataTrigger("XY", false);
  ASSERT_GT(handle, 0);
  D.Receive("abX");
  D.FillDispatchBuffer();
  D.CheckDataTriggers();
  ASSERT_EQ(Triggers(D).Data[0].Matches[0], 1u);

  EXPECT_EQ(D.DiscardInput(), 0);
  EXPECT_EQ(D.InputCount(), 0u);
  EXPECT_EQ(Triggers(D).Data[0].Matches[0], 0u);
  EXPECT_EQ(D.Flushes.back(), FlushInputQueue);
}

// Shutting flushes output before input, closes once, ends dispatching, releases the ring and sets
// the handle to -1. A take then fails and the count reads 0.
TEST_F(DispatcherBufferTest, ShutFlushesClosesAndReleasesTheBuffers) {
  D.Receive("abc");
  D.FillDispatchBuffer();
  D.ShutDevice();
  EXPECT_EQ(D.Flushes, (std::vector<int32_t>{FlushOutputQueue, FlushInputQueue}));
  EXPECT_EQ(D.Closes, 1);
  EXPECT_EQ(D.Ends, 1);
  EXPECT_FALSE(D.Dispatching());
  EXPECT_FALSE(D.BuffersAllocated());
  EXPECT_EQ(D.DeviceHandle(), -1);
  EXPECT_EQ(Take(D, 1), "<-3007>");
  EXPECT_EQ(D.InputCount(), 0u);

  D.ShutDevice();
  EXPECT_EQ(D.Closes, 1) << "a shut device is not closed twice";
}

// Four failures: a dispatcher that never opened, an Open error returned as-is without any close or
// Begin, and a failed set-up closing the device and returning the negated error word (10061
// becomes -10061). The last case shows a failed set-up with no error word still returns a negative
// result.
TEST(DispatcherOpenTest, FailedOpensShutTheDeviceAndReportWhy) {
  TDispatcherPieces pieces;
  {
    TMemoryDispatcher d;
    d.ShutDevice();
    EXPECT_EQ(d.Closes, 0) << "a dispatcher that never opened has no device to close";
  }
  {
    TMemoryDispatcher d;
    d.OpenResult = ecOutOfMemory;
    EXPECT_EQ(d.Open(), ecOutOfMemory);
    EXPECT_EQ(d.Closes, 0);
    EXPECT_EQ(d.Begins, 0);
  }
  {
    TMemoryDispatcher d;
    d.SetupResult = false;
    d.ErrorWord = 10061;
    EXPECT_EQ(d.Open(), -10061);
    EXPECT_EQ(d.Closes, 1);
    EXPECT_EQ(d.Begins, 0);
    EXPECT_FALSE(d.BuffersAllocated());
  }
  {
    TMemoryDispatcher d;
    d.SetupResult = false;
    EXPECT_LT(d.Open(), 0) << "a failed set-up without an error word still fails";
  }
}

// Handles are slot indexes. Freeing slot 1 leaves the count at 3 because slot 2 is still used, and
// indexes past the end give nullptr. Dropping c trims the empty tail to a count of 1, and the next
// dispatcher takes the lowest free slot, 1.
TEST(DispatcherListTest, HandlesAreSlotsReusedLowestFirst) {
  TDispatcherPieces pieces;
  auto a = std::make_unique<TMemoryDispatcher>();
  auto b = std::make_unique<TMemoryDispatcher>();
  auto c = std::make_unique<TMemoryDispatcher>();
  EXPECT_EQ(a->DispatcherHandle(), 0);
  EXPECT_EQ(b->DispatcherHandle(), 1);
  EXPECT_EQ(c->DispatcherHandle(), 2);

  b.reset();
  {
    // The count and slot lookups are read while the list lock is held.
    TDispatcherListLock lock;
    EXPECT_EQ(DispatcherCount(), 3);
    EXPECT_EQ(DispatcherAt(1), nullptr);
    EXPECT_EQ(DispatcherAt(2), c.get());
    EXPECT_EQ(DispatcherAt(3), nullptr);
  }
  c.reset();
  {
    TDispatcherListLock lock;
    EXPECT_EQ(DispatcherCount(), 1) << "empty slots at the end are dropped";
  }
  TMemoryDispatcher d;
  EXPECT_EQ(d.DispatcherHandle(), 1);
}

TEST(DispatcherListTest, FindByDeviceCachesAndForgetsADestroyedDispatcher) {
  TDispatcherPieces pieces;
  auto a = std::make_unique<TMemoryDispatcher>();
  auto b = std::make_unique<TMemoryDispatcher>();
  // A non-error OpenResult becomes the device handle that the lookups search for.
  a->OpenResult = 11;
  b->OpenResult = 12;
  ASSERT_EQ(a->Open(), 0);
  ASSERT_EQ(b->Open(), 0);

  EXPECT_EQ(FindDispatcherByDevice<TMemoryDispatcher>(12), b.get());
  // The repeated lookup of 12 follows the cached path and must still give b.
  EXPECT_EQ(FindDispatcherByDevice<TMemoryDispatcher>(12), b.get());
  EXPECT_EQ(FindDispatcherByDevice<TMemoryDispatcher>(11), a.get());
  EXPECT_EQ(FindDispatcherByDevice<TMemoryDispatcher>(13), nullptr);

  a.reset();
  EXPECT_EQ(FindDispatcherByDevice<TMemoryDispatcher>(11), nullptr);

  // A shut device's handle no longer finds its dispatcher, even from the cache.
  EXPECT_EQ(FindDispatcherByDevice<TMemoryDispatcher>(12), b.get());
  b->ShutDevice();
  EXPECT_EQ(FindDispatcherByDevice<TMemoryDispatcher>(12), nullptr);
}

}  // namespace
}  // namespace kvn7test
