// Pixels of a window on an X display, for tests that measure what the
// window shows, and PNG files of them for people to look at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <vector>

namespace kvn7test {

struct Rect {
  int left, top, width, height;
  int Right() const { return left + width; }    // one past the last column
  int Bottom() const { return top + height; }   // one past the last row
  bool Contains(int x, int y) const { return x >= left && x < Right() && y >= top && y < Bottom(); }
};

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

class Screenshot {
 public:
  // The pixels of window `windowId` (decimal, as xdotool gives it, or
  // "root" for the whole screen) on `display`; nothing when the display or
  // the window cannot be read.
  static std::optional<Screenshot> OfWindow(const std::string& display, const std::string& windowId);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgb At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

  // Pixels of `area` (clipped to the image) for which `test` holds.
  template <class Test>
  int Count(const Rect& area, Test test) const {
    int count = 0;
    for (int y = std::max(area.top, 0); y < std::min(area.Bottom(), height_); ++y)
      for (int x = std::max(area.left, 0); x < std::min(area.Right(), width_); ++x)
        if (test(At(x, y))) ++count;
    return count;
  }
  // The smallest rectangle around the pixels of `area` for which `test`
  // holds; nothing when there are none.
  template <class Test>
  std::optional<Rect> Bounds(const Rect& area, Test test) const {
    int left = width_, top = height_, right = -1, bottom = -1;
    for (int y = std::max(area.top, 0); y < std::min(area.Bottom(), height_); ++y)
      for (int x = std::max(area.left, 0); x < std::min(area.Right(), width_); ++x)
        if (test(At(x, y))) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
  }
  // The pixels of `area` as one list, for comparing two shots.
  std::vector<Rgb> Crop(const Rect& area) const;

  // Writes a PNG file; false when it cannot.
  bool SavePng(const std::string& path) const;
  // Writes a PNG into the folder named by KVN7_SCREENSHOTS, when it is set,
  // so that a failed test can be looked at.
  void Keep(const std::string& name) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Rgb> pixels_;
};

}  // namespace kvn7test
