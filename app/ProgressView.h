#pragma once
// What a person reads of a transfer: amounts with units, the speed over the
// last few seconds, the time left, and how long no byte has come.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

// How much of a file of Size bytes Done is, in percent (at most 100); -1
// when the size is not known.
int PercentDone(int64_t Done, int64_t Size);
// 900 B, 9.5 KiB, 256 KiB, 1.0 MiB, 12 GiB: one decimal below 10.
std::string ReadableSize(int64_t Bytes);
// "no data for 12 s": nothing has come for that long.
std::string SilenceText(int64_t Seconds, bool Chinese);
// 8 s, 3 min 5 s, 1 h 2 min; in Chinese 8 秒, 3 分 5 秒, 1 小时 2 分.
std::string ReadableDuration(int64_t Seconds, bool Chinese);

class TProgressView {
public:
  using Clock = std::chrono::steady_clock;

  // A transfer starts (again) at `Done` bytes; nothing has come yet.
  void Start(int64_t Done, Clock::time_point Now);
  // `Done` bytes have arrived by `Now`.
  void Arrived(int64_t Done, Clock::time_point Now);
  // Bytes have been counted since the start.
  bool Begun() const { return samples_.size() > 1; }
  // Bytes per second over the last few seconds; -1 until there is enough to tell.
  double Rate(Clock::time_point Now) const;
  // Whole seconds since the last byte (or the start).
  int64_t Silence(Clock::time_point Now) const;

  // "262144 (25%) · 256 KiB of 1.0 MiB · 2.1 MiB/s · 8 s left": the count
  // in decimal as it always was, the percentage when Percent >= 0, then
  // the same with units (Size > 0), "262144 · 256 KiB · 2.1 MiB/s" when the
  // size is unknown; after kStall without a byte, "... · no data for 12 s"
  // in place of the speed.
  std::string Text(int64_t Done, int64_t Size, int Percent, Clock::time_point Now, bool Chinese) const;

  static constexpr std::chrono::seconds kStall{5};
  static constexpr std::chrono::seconds kWindow{5};

private:
  struct Sample {
    Clock::time_point at;
    int64_t done;
  };
  std::deque<Sample> samples_;
  Clock::time_point lastByte_{};
};
