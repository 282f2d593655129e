// Dates, times and their formats, and the command line.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/vcl/SysUtils.h"

namespace {

// A TDateTime counts days, with 1899-12-30 as day 0; the fraction is the time of day, which
// DecodeDate ignores, so 42534.75 still decodes to 13 June 2016.
TEST(DateTime, DaysCountFromTheEndOf1899) {
  EXPECT_EQ(vcl::EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(vcl::EncodeDate(2016, 6, 13), 42534.0);
  EXPECT_EQ(vcl::EncodeDate(2000, 3, 1) - vcl::EncodeDate(2000, 2, 28), 2.0);  // leap day
  int y, m, d;
  vcl::DecodeDate(42534.75, y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2016, 6, 13}));
  // 1900 is not a leap year, so one day after 28 February is 1 March.
  vcl::DecodeDate(vcl::EncodeDate(1900, 2, 28) + 1, y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1900, 3, 1}));
}

// The formats read the process-wide short date format, so the test saves it and restores it at the
// end; only EXPECT checks come before, so the restore always runs.
TEST(DateTime, FormatsByTheProcessWideSettings) {
  const std::string saved = vcl::ShortDateFormat();
  vcl::SetShortDateFormat("yyyy/mm/dd");
  const vcl::TDateTime morning = vcl::EncodeDate(2016, 6, 1) + vcl::EncodeTime(9, 5, 7, 0);
  const vcl::TDateTime midnight = vcl::EncodeDate(2016, 6, 1);
  struct Case {
    const char* format;
    vcl::TDateTime value;
    const char* text;
  };
  // The "c" format is the short date format followed by the time, and the time is left out when it
  // is exactly midnight, as the midnight cases show.
  const Case cases[] = {
      {"yyyy/mm/dd", morning, "2016/06/01"},
      {"d.m.yy", morning, "1.6.16"},
      {"hh:nn:ss", morning, "09:05:07"},
      {"h:mm", morning, "9:05"},  // m after an hour means minutes
      {"dddd d mmmm", morning, "Wednesday 1 June"},
      {"ddd mmm", morning, "Wed Jun"},
      {"h am/pm", morning + 0.5, "9 pm"},
      {"'at' hh\"h\"", morning, "at 09h"},
      {"c", morning, "2016/06/01 09:05:07"},
      {"c", midnight, "2016/06/01"},
  };
  for (const Case& c : cases) EXPECT_EQ(vcl::FormatDateTime(c.format, c.value), c.text) << c.format;
  EXPECT_EQ(vcl::DateToStr(morning), "2016/06/01");
  EXPECT_EQ(vcl::DateTimeToStr(morning), "2016/06/01 09:05:07");
  EXPECT_EQ(vcl::DateTimeToStr(midnight), "2016/06/01");
  vcl::SetShortDateFormat(saved);
}

TEST(DateTime, ATimePointBecomesLocalDateAndTime) {
  std::tm local{};
  local.tm_year = 2016 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 1;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  // mktime reads the fields as local time, so the expectation holds whatever the machine's time
  // zone.
  const auto point = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(250);
  EXPECT_DOUBLE_EQ(vcl::TimePointToDateTime(point),
                   vcl::EncodeDate(2016, 6, 1) + vcl::EncodeTime(23, 59, 59, 250));
  // Date() is Now() with its fraction cut off, which is today at midnight.
  EXPECT_EQ(vcl::Date(), static_cast<double>(static_cast<long>(vcl::Now())));
}

TEST(CommandLine, ArgumentsByNumber) {
  const char* argv[] = {"kvn7setup", "ABC", "C"};
  vcl::SetCommandLine(3, argv);
  EXPECT_EQ(vcl::ParamCount(), 2);
  EXPECT_EQ(vcl::ParamStr(1), "ABC");
  EXPECT_EQ(vcl::ParamStr(2), "C");
  // An index past ParamCount gives an empty string rather than failing.
  EXPECT_EQ(vcl::ParamStr(3), "");
  EXPECT_NE(vcl::ParamStr(0).find("test_vcl"), std::string::npos);  // the program's own file
  // A zero count with no argv clears the arguments that were set above.
  vcl::SetCommandLine(0, nullptr);
  EXPECT_EQ(vcl::ParamCount(), 0);
}

}  // namespace
