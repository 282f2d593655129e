// Dates and times as the program shows them, and the command line.
#include "platform/vcl/SysUtils.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/win/Process.h"

namespace vcl {

namespace {

// Days from 1 January of year 1 to 30 December 1899.
constexpr long kDelta = 693594;

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` must be 1 to 12; it indexes the table without a check.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// One set of formats shared by all threads; every read and write takes `lock`.
struct Formats {
  std::mutex lock;
  std::string shortDate = "m/d/yyyy";
  std::string longTime = "hh:nn:ss";
};

// A function-local static is built on first use, and that first build is thread-safe.
Formats& TheFormats() {
  static Formats formats;
  return formats;
}

// Stays empty until SetCommandLine is called.
std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// Adds zeros on the left up to `width` and never cuts: Pad(7, 2) is "07", Pad(2024, 2) is "2024".
std::string Pad(int value, int width) {
  std::string text = std::to_string(value);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
  return text;
}

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Index 0 is Sunday, matching the weekday that AppendFormatted computes.
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Only the text is lowercased, so `word` must be given in lowercase. Running past the end of `s`
// is no match.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* word) {
  for (size_t i = 0; word[i]; ++i)
    if (pos + i >= s.size() || std::tolower(static_cast<unsigned char>(s[pos + i])) != word[i])
      return false;
  return true;
}

// Formats `value` by `format`; `depth` guards against a format naming itself.
void AppendFormatted(std::string& out, const std::string& format, TDateTime value, int depth) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  // Day 0 was a Saturday. Adding 7 makes a negative remainder non-negative, and adding 6 moves day
  // 0 to index 6. Example: value 1 gives (1+7+6)%7 = 0, Sunday; value -1 gives (-1+7+6)%7 = 5,
  // Friday.
  const int weekDay = static_cast<int>((static_cast<long>(std::floor(value)) % 7 + 7 + 6) % 7);
  bool afterHour = false;
  bool twelveHour = false;
  // Scanned in advance, so hours use the 12-hour clock even when the am/pm marker comes after the
  // hour.
  for (size_t i = 0; i < format.size(); ++i)
    if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "ampm")) twelveHour = true;

  // `run` counts equal letters in a row regardless of case; "yyyy" gives 4. Each case below sets
  // how many of them it uses.
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t run = 1;
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == lower)
      ++run;
    // Quoted text is copied without its quotes; a quote that is never closed copies the rest of
    // the format.
    if (c == '"' || c == '\'') {
      const size_t end = format.find(c, i + 1);
      out += format.substr(i + 1, (end == std::string::npos ? format.size() : end) - i - 1);
      i = end == std::string::npos ? format.size() : end + 1;
      continue;
    }
    // The output case is fixed by the marker, not by how it is written: "am/pm" gives am or pm,
    // "ampm" gives AM or PM.
    if (lower == 'a' && StartsWithNoCase(format, i, "am/pm")) {
      out += hour < 12 ? "am" : "pm";
      i += 5;
      continue;
    }
    if (lower == 'a' && StartsWithNoCase(format, i, "ampm")) {
      out += hour < 12 ? "AM" : "PM";
      i += 4;
      continue;
    }
    switch (lower) {
      // Writes the short date, and also the long time unless the time is exactly midnight. Each
      // 'c' uses one letter. At depth 2 it writes nothing, which stops a format that contains 'c'
      // from expanding itself forever.
      case 'c':
        if (depth < 2) {
          AppendFormatted(out, ShortDateFormat(), value, depth + 1);
          if (hour || minute || second || ms) {
            out += ' ';
            AppendFormatted(out, LongTimeFormat(), value, depth + 1);
          }
        }
        run = 1;
        break;
      case 'y':
        // One or two letters give two digits, three or more give four, and the whole run is used.
        // Example: 2024 with "yy" gives "24".
        out += run <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
        break;
      case 'm':
        // Right after an hour (see afterHour below), "m" and "mm" mean minutes, so "hh:mm" shows
        // minutes. Three letters give the short month name and four the long one; a longer run
        // leaves the letters after the fourth for the next round.
        if (afterHour && run <= 2) {
          out += run == 1 ? std::to_string(minute) : Pad(minute, 2);
        } else if (run == 1 || run == 2) {
          out += run == 1 ? std::to_string(month) : Pad(month, 2);
        } else {
          out += run == 3 ? kShortMonths[month - 1] : kLongMonths[month - 1];
          run = std::min<size_t>(run, 4);
        }
        break;
      case 'd':
        // "d" and "dd" give the day of the month, "ddd" and "dddd" the weekday name.
        run = std::min<size_t>(run, 4);
        if (run <= 2)
          out += run == 1 ? std::to_string(day) : Pad(day, 2);
        else
          out += run == 3 ? kShortDays[weekDay] : kLongDays[weekDay];
        break;
      case 'h': {
        run = std::min<size_t>(run, 2);
        int shown = hour;
        // On the 12-hour clock, 0 and 12 both show as 12, and 13 shows as 1.
        if (twelveHour) shown = hour % 12 == 0 ? 12 : hour % 12;
        out += run == 1 ? std::to_string(shown) : Pad(shown, 2);
        break;
      }
      case 'n':
        run = std::min<size_t>(run, 2);
        out += run == 1 ? std::to_string(minute) : Pad(minute, 2);
        break;
      case 's':
        run = std::min<size_t>(run, 2);
        out += run == 1 ? std::to_string(second) : Pad(second, 2);
        break;
      case 'z':
        // A run of three or more prints three digits and uses three letters; a shorter run uses
        // one letter at a time.
        run = run >= 3 ? 3 : 1;
        out += run == 1 ? std::to_string(ms) : Pad(ms, 3);
        break;
      default:
        // Any other character, letters included, is copied as it stands, as many times as it
        // repeats.
        out.append(run, c);
        break;
    }
    // Punctuation between the hour and 'm' keeps afterHour set; any other letter clears it.
    if (lower == 'h') afterHour = true;
    else if (std::isalpha(static_cast<unsigned char>(c))) afterHour = false;
    i += run;
  }
}

}  // namespace

// Counts days from 1 January of year 1 on the Gregorian calendar, then subtracts kDelta. Example:
// 1900-01-01 gives 1 + 693595 - 693594 = 2. Month and day are not checked.
TDateTime EncodeDate(int year, int month, int day) {
  long days = day;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const long y = year - 1;
  days += y * 365 + y / 4 - y / 100 + y / 400;
  return static_cast<TDateTime>(days - kDelta);
}

// Returns a fraction of a day: 12:00 gives 0.5.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Civil date from a day count (days since 1970-01-01 based algorithm).
  long z = static_cast<long>(std::floor(value)) - 25569 + 719468;
  // Rounds down for negative z, so each era is a whole 400-year cycle of 146097 days.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // Years here start on 1 March, so the leap day is the last day of the year.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0; five months take 153 days.
  const long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  // Only the fraction of the day is used; for -0.25 the floor is -1, so the fraction is 0.75,
  // which is 18:00.
  const double fraction = value - std::floor(value);
  long ms = std::lround(fraction * 86400000.0);
  // Rounding could reach a full day just before midnight; it is held at 23:59:59.999 instead of
  // giving hour 24.
  if (ms >= 86400000) ms = 86399999;
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

TDateTime TimePointToDateTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // time_t holds whole seconds, so the milliseconds are carried separately. floor also rounds down
  // before 1970.
  const auto whole = floor<seconds>(time);
  const std::time_t seconds = system_clock::to_time_t(whole);
  const int ms = static_cast<int>(duration_cast<milliseconds>(time - whole).count());
  std::tm local{};
  // Converts to local time, so the result follows the time zone of the process.
  localtime_r(&seconds, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, ms);
}

TDateTime Now() { return TimePointToDateTime(std::chrono::system_clock::now()); }

// Midnight of today.
TDateTime Date() { return std::floor(Now()); }

std::string ShortDateFormat() {
  std::lock_guard<std::mutex> guard(TheFormats().lock);
  // Returns a copy taken under the lock, so later changes do not affect it.
  return TheFormats().shortDate;
}

void SetShortDateFormat(const std::string& format) {
  std::lock_guard<std::mutex> guard(TheFormats().lock);
  TheFormats().shortDate = format;
}

std::string LongTimeFormat() {
  std::lock_guard<std::mutex> guard(TheFormats().lock);
  return TheFormats().longTime;
}

void SetLongTimeFormat(const std::string& format) {
  std::lock_guard<std::mutex> guard(TheFormats().lock);
  TheFormats().longTime = format;
}

std::string FormatDateTime(const std::string& format, TDateTime value) {
  std::string out;
  // An empty format means "c", a date plus any time that is not midnight.
  AppendFormatted(out, format.empty() ? "c" : format, value, 0);
  return out;
}

std::string DateToStr(TDateTime value) { return FormatDateTime(ShortDateFormat(), value); }

std::string TimeToStr(TDateTime value) { return FormatDateTime(LongTimeFormat(), value); }

std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

// Stores argv[0] as well; ParamCount leaves it out.
void SetCommandLine(int argc, const char* const* argv) {
  Arguments().assign(argv, argv + argc);
}

int ParamCount() {
  return Arguments().empty() ? 0 : static_cast<int>(Arguments().size()) - 1;
}

std::string ParamStr(int index) {
  if (index == 0) {
    char path[4096];
    // A call that fails, or a path that fills the whole buffer and may be cut off, falls back to
    // argv[0].
    const auto length = win::GetModuleFileNameA(nullptr, path, sizeof(path));
    if (length > 0 && length < sizeof(path)) return std::string(path, length);
  }
  // An index out of range gives an empty string.
  if (index < 0 || index >= static_cast<int>(Arguments().size())) return "";
  return Arguments()[index];
}

}  // namespace vcl

#include "platform/vcl/Exceptions.h"

namespace vcl {

// Always throws. Known codes get their text; others get the number, such as "I/O error 32". The
// code is also kept in ErrorCode.
void RaiseInOutError(int code) {
  const char* text = nullptr;
  switch (code) {
    case 2: text = "File not found"; break;
    case 3: text = "Invalid filename"; break;
    case 4: text = "Too many open files"; break;
    case 5: text = "File access denied"; break;
    case 100: text = "Read beyond end of file"; break;
    case 101: text = "Disk full"; break;
    case 106: text = "Invalid numeric input"; break;
    default: break;
  }
  throw EInOutError(text ? text : "I/O error " + std::to_string(code), code);
}

}  // namespace vcl
