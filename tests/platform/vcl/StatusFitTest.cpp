// A status too long for its bar: the details give way before what counts
// most, and the Parts' own text stays at the start.

#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/StatusFit.h"

namespace {

using vcl::FittedStatus;

// One pixel for each character ("·" is one).
double Width(const std::string& text) {
  double width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

TEST(StatusFit, DetailsGiveWayFromTheSecondPartOn) {
  const std::string progress = "a.exe Downloading...32769 (27%) · 32 KiB of 120 KiB · 16 KiB/s · 6 s left";
  const struct {
    double width;
    const char* shown;
  } kCases[] = {
      {200, "a.exe Downloading...32769 (27%) · 32 KiB of 120 KiB · 16 KiB/s · 6 s left"},
      {73, "a.exe Downloading...32769 (27%) · 32 KiB of 120 KiB · 16 KiB/s · 6 s left"},
      // The amount received goes first, then the speed; the time left stays.
      {72, "a.exe Downloading...32769 (27%) · 16 KiB/s · 6 s left"},
      {53, "a.exe Downloading...32769 (27%) · 16 KiB/s · 6 s left"},
      {52, "a.exe Downloading...32769 (27%) · 6 s left"},
      {42, "a.exe Downloading...32769 (27%) · 6 s left"},
      // Then the first part is shortened before the last one.
      {41, "a.exe Downloading...32769 (... · 6 s left"},
      {16, "a.... · 6 s left"},
      // With too little room for the last part, the whole is shortened.
      {13, "a.exe Down..."},
  };
  for (const auto& c : kCases) EXPECT_EQ(FittedStatus(progress, c.width, Width), c.shown) << c.width;
}

TEST(StatusFit, AStallIsShownWholeAndACountdownStays) {
  EXPECT_EQ(FittedStatus("stall.bin 下载中...60000 (60%) · 59 KiB / 98 KiB · 已 12 秒未收到数据", 41, Width),
            "stall.bin 下载中...60000 (60%) · 已 12 秒未收到数据");
  EXPECT_EQ(FittedStatus("The server at 127.0.0.1:2121 does not accept connections – trying again (1 of 3) · in 1 s",
                         40, Width),
            "The server at 127.0.0.1:2121... · in 1 s");
}

TEST(StatusFit, ATextWithoutPartsEndsInAnEllipsisAtACharactersEnd) {
  EXPECT_EQ(FittedStatus("已下载 3 个档案 (共 4 个); b.bin 失败", 12, Width), "已下载 3 个档案...");
  EXPECT_EQ(FittedStatus("short", 12, Width), "short");
}

}  // namespace
