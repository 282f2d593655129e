#pragma once
// Dates and times as the program shows them, and the command line.
//
// A TDateTime counts days since 30 December 1899 in local time; its
// fraction is the time of day.

#include <chrono>
#include <string>

namespace vcl {

using TDateTime = double;

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

TDateTime Now();
// Today at midnight.
TDateTime Date();
// A point in time (a file's modification time) as local date and time.
TDateTime TimePointToDateTime(std::chrono::system_clock::time_point time);

// The process-wide formats: the short date format ("yyyy/mm/dd" once the
// program has started; "m/d/yyyy" before) and the long time format
// ("hh:nn:ss").
std::string ShortDateFormat();
void SetShortDateFormat(const std::string& format);
std::string LongTimeFormat();
void SetLongTimeFormat(const std::string& format);

// Formats with the letters d, dd, ddd, dddd, m, mm, mmm, mmmm, yy, yyyy, h,
// hh, n, nn, s, ss, z, zzz, am/pm, ampm and c (short date, then long time
// unless the time is midnight); m right after an hour means minutes. Text in
// quotes is copied.
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// The short date, then the long time unless the time is midnight.
std::string DateTimeToStr(TDateTime value);

// The command line: ParamStr(0) is the program's own file, 1 to ParamCount()
// the arguments.
void SetCommandLine(int argc, const char* const* argv);
int ParamCount();
std::string ParamStr(int index);

}  // namespace vcl

namespace vcl {

// Raises EInOutError for a run-time input/output error number, with its
// text ("File not found", "I/O error 123").
[[noreturn]] void RaiseInOutError(int code);

}  // namespace vcl
