// The readable progress of a transfer.
#include "app/ProgressView.h"

#include <algorithm>
#include <cstdio>

namespace {

using Seconds = std::chrono::duration<double>;

// The speed is told once the samples span this much.
constexpr auto kShortestSpan = std::chrono::milliseconds(500);

}  // namespace

// The integer division truncates, so 255 of 1000 gives 25. A Done above Size is capped at 100 by
// min. A Size of 0 or below gives -1.
int PercentDone(int64_t Done, int64_t Size) {
  return Size > 0 ? static_cast<int>(std::min<int64_t>(100, Done * 100 / Size)) : -1;
}

// Counts under 1024 are shown exactly. Larger ones are divided by 1024 until below 1024. For
// example, 1536 becomes "1.5 KiB" and 10240 becomes "10 KiB".
std::string ReadableSize(int64_t Bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (Bytes < 1024) return std::to_string(Bytes) + " B";
  double value = static_cast<double>(Bytes) / 1024;
  int unit = 0;
  // The unit stops at TiB, so 2048 TiB is shown as "2048 TiB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // A value that rounds to 10.0 is shown whole, as every larger one.
  if (value < 9.95)
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  return text;
}

// Below a minute only seconds are shown. 185 gives "3 min 5 s". 3720 gives "1 h 2 min". 3600 gives
// "1 h", because a rest of 0 adds nothing.
std::string ReadableDuration(int64_t Seconds, bool Chinese) {
  const std::string s = Chinese ? " 秒" : " s", min = Chinese ? " 分" : " min", h = Chinese ? " 小时" : " h";
  if (Seconds < 60) return std::to_string(Seconds) + s;
  // Appended part by part: the larger unit, then the rest, if any, in the smaller.
  const bool hours = Seconds >= 3600;
  // In hours the seconds left over after whole minutes are dropped: 3725 still reads "1 h 2 min".
  const int64_t rest = hours ? Seconds % 3600 / 60 : Seconds % 60;
  std::string text = std::to_string(hours ? Seconds / 3600 : Seconds / 60);
  text += hours ? h : min;
  if (rest) {
    text += ' ';
    text += std::to_string(rest);
    text += hours ? min : s;
  }
  return text;
}

std::string SilenceText(int64_t Seconds, bool Chinese) {
  return Chinese ? "已 " + std::to_string(Seconds) + " 秒未收到数据" : "no data for " + std::to_string(Seconds) + " s";
}

// Clearing the samples makes Rate count only from this start. Setting lastByte_ makes Silence
// count from here too.
void TProgressView::Start(int64_t Done, Clock::time_point Now) {
  samples_.clear();
  samples_.push_back({Now, Done});
  lastByte_ = Now;
}

void TProgressView::Arrived(int64_t Done, Clock::time_point Now) {
  // lastByte_ moves only when the count changes. Repeated calls with the same Done therefore add
  // to the silence.
  if (samples_.empty() || Done != samples_.back().done) lastByte_ = Now;
  // For samples at 0, 2, 6 and 7 s with Now at 7, the first one goes because samples_[1] is 5 s
  // old. Then samples_[1] is at 6 and stays, so the span starts at 2. At least two samples always
  // remain.
  samples_.push_back({Now, Done});
  // One sample older than the window stays: the span then covers it whole.
  while (samples_.size() > 2 && Now - samples_[1].at >= kWindow) samples_.pop_front();
}

// The bytes between the oldest kept sample and the newest are divided by the time from the oldest
// to Now, not to the newest. A growing silence therefore lowers the rate. For example, 2 MiB over
// 4 s gives 524288 B/s.
double TProgressView::Rate(Clock::time_point Now) const {
  if (samples_.empty()) return -1;
  const Sample& first = samples_.front();
  const auto span = Now - first.at;
  if (span < kShortestSpan) return -1;
  return static_cast<double>(samples_.back().done - first.done) / Seconds(span).count();
}

int64_t TProgressView::Silence(Clock::time_point Now) const {
  return std::chrono::duration_cast<std::chrono::seconds>(Now - lastByte_).count();
}

std::string TProgressView::Text(int64_t Done, int64_t Size, int Percent, Clock::time_point Now,
                                    bool Chinese) const {
  std::string text = std::to_string(Done);
  if (Percent >= 0) text += " (" + std::to_string(Percent) + "%)";
  text += " · " + ReadableSize(Done);
  if (Size > 0) text += (Chinese ? " / " : " of ") + ReadableSize(Size);
  const int64_t silence = Silence(Now);
  // Before Start there are no samples and no silence is told. After it, a silence of kStall or
  // more replaces both the speed and the time left.
  if (!samples_.empty() && silence >= kStall.count()) return text + " · " + SilenceText(silence, Chinese);
  const double rate = Rate(Now);
  if (rate < 0) return text;
  text += " · " + ReadableSize(static_cast<int64_t>(rate)) + (Chinese ? "/秒" : "/s");
  // A rate under 1 B/s, or a size not above Done, shows no time left.
  if (Size > Done && rate >= 1) {
    // The time left is rounded to the nearest second: 786432 bytes at 524288 B/s is 1.5 + 0.5,
    // which gives 2 s.
    const auto left = static_cast<int64_t>(static_cast<double>(Size - Done) / rate + 0.5);
    text += " · " + (Chinese ? "剩余 " + ReadableDuration(left, true) : ReadableDuration(left, false) + " left");
  }
  return text;
}
