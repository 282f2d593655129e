// The readable progress of a transfer: amounts with units, the speed over
// the last seconds only, the time left, and a silence counted up.

#include "app/ProgressView.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = TProgressView::Clock;

TEST(ReadableSize, UnitsBySizeWithOneDecimalBelowTen) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},         {1023, "1023 B"},          {1024, "1.0 KiB"},          {10178, "9.9 KiB"},
      {10189, "10 KiB"},  {262144, "256 KiB"},       {1048575, "1024 KiB"},      {1048576, "1.0 MiB"},
      {2202009, "2.1 MiB"}, {int64_t{12} << 30, "12 GiB"}, {int64_t{5} << 40, "5.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableSize(c.bytes), c.text) << c.bytes;
}

TEST(ReadableDuration, SecondsMinutesHoursInBothLanguages) {
  EXPECT_EQ(ReadableDuration(8, false), "8 s");
  EXPECT_EQ(ReadableDuration(60, false), "1 min");
  EXPECT_EQ(ReadableDuration(185, false), "3 min 5 s");
  EXPECT_EQ(ReadableDuration(3720, false), "1 h 2 min");
  EXPECT_EQ(ReadableDuration(185, true), "3 分 5 秒");
  EXPECT_EQ(ReadableDuration(7200, true), "2 小时");
}

TEST(ProgressView, TellsAmountSpeedAndTimeLeftOnceTheSpeedIsKnown) {
  TProgressView view;
  const Clock::time_point t0{};
  view.Start(0, t0);
  view.Arrived(65536, t0 + 100ms);
  // Too early to tell a speed.
  EXPECT_EQ(view.Text(65536, 1048576, 6, t0 + 100ms, false), "65536 (6%) · 64 KiB of 1.0 MiB");
  view.Arrived(262144, t0 + 2s);
  EXPECT_EQ(view.Text(262144, 1048576, 25, t0 + 2s, false), "262144 (25%) · 256 KiB of 1.0 MiB · 128 KiB/s · 6 s left");
  EXPECT_EQ(view.Text(262144, 1048576, 25, t0 + 2s, true), "262144 (25%) · 256 KiB / 1.0 MiB · 128 KiB/秒 · 剩余 6 秒");
  // Size unknown: the amount and the speed.
  EXPECT_EQ(view.Text(262144, -1, -1, t0 + 2s, false), "262144 · 256 KiB · 128 KiB/s");
}

// A resumed transfer's speed counts only the bytes of this attempt.
TEST(ProgressView, AResumedTransferCountsFromItsStart) {
  TProgressView view;
  const Clock::time_point t0{};
  view.Start(500000, t0);
  view.Arrived(500000 + 102400, t0 + 1s);
  EXPECT_EQ(view.Text(602400, -1, -1, t0 + 1s, false), "602400 · 588 KiB · 100 KiB/s");
}

// A fast start and then a slow stream: after some seconds the speed is the
// slow one.
TEST(ProgressView, TheSpeedIsAveragedOverTheLastSecondsOnly) {
  TProgressView view;
  const Clock::time_point t0{};
  view.Start(0, t0);
  int64_t done = 10 << 20;
  view.Arrived(done, t0 + 1s);
  for (int second = 2; second <= 12; ++second) view.Arrived(done += 102400, t0 + second * 1s);
  EXPECT_NEAR(view.Rate(t0 + 12s), 102400, 1);
}

TEST(ProgressView, FiveSecondsWithoutAByteAreToldAndCountedUp) {
  TProgressView view;
  const Clock::time_point t0{};
  view.Start(0, t0);
  view.Arrived(300000, t0 + 1s);
  view.Arrived(300000, t0 + 3s);  // a count that did not move is no byte
  EXPECT_EQ(view.Silence(t0 + 5900ms), 4);
  EXPECT_EQ(view.Text(300000, 1048576, 28, t0 + 5900ms, false).find("no data"), std::string::npos);
  EXPECT_EQ(view.Text(300000, 1048576, 28, t0 + 6s, false), "300000 (28%) · 293 KiB of 1.0 MiB · no data for 5 s");
  EXPECT_EQ(view.Text(300000, 1048576, 28, t0 + 13s, false), "300000 (28%) · 293 KiB of 1.0 MiB · no data for 12 s");
  EXPECT_EQ(view.Text(300000, 1048576, 28, t0 + 13s, true), "300000 (28%) · 293 KiB / 1.0 MiB · 已 12 秒未收到数据");
  view.Arrived(300001, t0 + 14s);
  EXPECT_EQ(view.Text(300001, 1048576, 28, t0 + 14s, false).find("no data"), std::string::npos);
}

}  // namespace
