/*
 * Date and time arithmetic on TDateTime, a double that counts days from 30 December 1899 and holds
 * the time of day in its fraction. It converts to and from calendar parts, TSystemTime, std::tm,
 * Unix seconds and local time, plus a per-thread last-error code and byte-wise ASCII string
 * helpers. Every decoding step first goes through SplitDateTime, so days and time of day always
 * round the same way. Local and UTC conversion go through the C library's localtime_r and mktime,
 * so they follow the process's time zone.
 */
#include "platform/SysUtils.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarvik {

namespace {

// The row is picked by IsLeapYear's result, 0 or 1, and the column by month - 1.
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Only ASCII letters change, whatever the locale; bytes above 127 pass through as they are.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Splits a date-time into whole days and milliseconds of the day, rounding to the nearest
// millisecond; negative values count their time of day away from zero, as the value's
// fraction is always a time of day.
void SplitDateTime(TDateTime value, int64_t& days, int64_t& msecOfDay) {
  const double wholeDays = std::trunc(value);
  // A fraction close enough to a whole day rounds up to MSecsPerDay, and the check below carries
  // that into days. For example, -1.25 splits into days -1 and a quarter day (06:00).
  int64_t msec = std::llround(std::fabs(value - wholeDays) * MSecsPerDay);
  days = static_cast<int64_t>(wholeDays);
  if (msec >= static_cast<int64_t>(MSecsPerDay)) {
    msec -= static_cast<int64_t>(MSecsPerDay);
    days += value < 0 ? -1 : 1;
  }
  msecOfDay = msec;
}

TDateTime FromTm(const std::tm& tm, int msec) {
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, msec);
}

double FractionOfSecond(TDateTime value) {
  int h, m, s, ms;
  DecodeTime(value, h, m, s, ms);
  return ms / 1000.0;
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  return kMonthDays[IsLeapYear(year)][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  // day becomes the day of the year. For example, 1 March 2024 gives 31 + 29 + 1 = 61.
  for (int m = 1; m < month; ++m) day += DaysInMonth(year, m);
  const int y = year - 1;
  // This counts days from 1 January 0001 as day 1, adding the leap days of the y whole years
  // before. For 1 January 1900: 693135 + 474 - 18 + 4 + 1 = 693596, which becomes TDateTime 2.
  const int64_t days = int64_t{y} * 365 + y / 4 - y / 100 + y / 400 + day;
  // 693594 days lie between 1 January 0001 and 30 December 1899.
  result = static_cast<double>(days - 693594);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError(Format("Invalid argument to date encode: %d-%d-%d", year, month, day));
  return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, msec, result))
    throw EConvertError(
        Format("Invalid argument to time encode: %d:%d:%d.%d", hour, minute, second, msec));
  return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t days, msec;
  SplitDateTime(value, days, msec);
  // Days since 1 January 0001 (day 1), then the Gregorian 400/100/4/1-year cycles.
  int64_t t = days + 693594;
  // Dates before 1 January 0001 decode as 0-0-0.
  if (t <= 0) {
    year = month = day = 0;
    return;
  }
  --t;
  int64_t y = 1;
  y += (t / 146097) * 400;
  t %= 146097;
  int64_t c = t / 36524;
  // The last day of a 400-year cycle (t = 146096) would give c = 4. Clamping it to 3 keeps it as
  // the leap day of the cycle's fourth century.
  if (c == 4) c = 3;
  y += c * 100;
  t -= c * 36524;
  y += (t / 1461) * 4;
  t %= 1461;
  int64_t n = t / 365;
  // Likewise, day 1460 of a 4-year cycle is day 366 of its leap year, not a fifth year.
  if (n == 4) n = 3;
  y += n;
  t -= n * 365;
  year = static_cast<int>(y);
  month = 1;
  // t is now the zero-based day of the year.
  while (t >= DaysInMonth(year, month)) {
    t -= DaysInMonth(year, month);
    ++month;
  }
  day = static_cast<int>(t) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int64_t days, ms;
  SplitDateTime(value, days, ms);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  int64_t days, ms;
  SplitDateTime(value, days, ms);
  // 30 December 1899 was a Saturday (7).
  return static_cast<int>(((days - 1) % 7 + 7) % 7) + 1;
}

TDateTime SystemTimeToDateTime(const TSystemTime& st) {
  return EncodeDate(st.wYear, st.wMonth, st.wDay) +
         EncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}

TSystemTime DateTimeToSystemTime(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  TSystemTime st;
  st.wYear = static_cast<uint16_t>(y);
  st.wMonth = static_cast<uint16_t>(mo);
  st.wDay = static_cast<uint16_t>(d);
  // TSystemTime counts weekdays from 0, for Sunday.
  st.wDayOfWeek = static_cast<uint16_t>(DayOfWeek(value) - 1);
  st.wHour = static_cast<uint16_t>(h);
  st.wMinute = static_cast<uint16_t>(mi);
  st.wSecond = static_cast<uint16_t>(s);
  st.wMilliseconds = static_cast<uint16_t>(ms);
  return st;
}

TDateTime NowUTC() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // The microseconds are cut down to whole milliseconds before they are added.
  return UnixToDateTime(tv.tv_sec) + (tv.tv_usec / 1000) / MSecsPerDay;
}

TDateTime Now() {
  return UTCToLocal(NowUTC());
}

TDateTime UTCToLocal(TDateTime utc) {
  const time_t t = static_cast<time_t>(DateTimeToUnix(utc));
  std::tm tm{};
  localtime_r(&t, &tm);
  // DateTimeToUnix drops the milliseconds, so FromTm builds whole seconds and the fraction of utc
  // is added back.
  return FromTm(tm, 0) + FractionOfSecond(utc) / SecsPerDay;
}

std::tm DateTimeToTm(TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_wday = DayOfWeek(value) - 1;
  // With -1, mktime works out itself whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return tm;
}

TDateTime LocalToUTC(TDateTime local) {
  std::tm tm = DateTimeToTm(local);
  const time_t t = mktime(&tm);
  return UnixToDateTime(t) + FractionOfSecond(local) / SecsPerDay;
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
  return UnixDateDelta + static_cast<double>(unixSeconds) / SecsPerDay;
}

int64_t DateTimeToUnix(TDateTime utc) {
  // The half-millisecond added keeps a value stored just below a whole second, through double
  // rounding, from flooring to the second before.
  return static_cast<int64_t>(std::floor((utc - UnixDateDelta) * SecsPerDay + 0.0005));
}

namespace {
// Each thread keeps its own code, so one thread never sees another's error.
thread_local uint32_t tLastError = 0;
}

uint32_t GetLastError() {
  return tLastError;
}

void SetLastError(uint32_t code) {
  tLastError = code;
}

std::string SysErrorMessage(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // A null result becomes an empty text.
  std::string result = text ? text : "";
  // glibc answers unknown codes with a made-up "Unknown error N": that is no text of its own.
  if (result.rfind("Unknown error", 0) == 0) result.clear();
  return result;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, on a copy, because vsnprintf uses up the va_list. A negative
  // length, from an encoding error, yields an empty string. The second pass may write size + 1
  // bytes, since the string's buffer holds room for its terminator.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(result.data(), result.size() + 1, format, args);
  va_end(args);
  return result;
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), AsciiUpper);
  return text;
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), AsciiLower);
  return text;
}

int CompareText(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Comparing as unsigned char puts bytes above 127 after every ASCII character.
    const unsigned char ca = AsciiLower(a[i]), cb = AsciiLower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(const std::string& a, const std::string& b) {
  // Texts of different lengths can never match, so they are rejected before any character is
  // compared.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string TrimLeft(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  return text.substr(i);
}

std::string TrimRight(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  return text.substr(0, n);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    // The search continues after the inserted text, so a to that contains from is not replaced
    // again. For example, "aa" with "a" → "aa" gives "aaaa", not an endless loop.
    pos += to.size();
  }
  return text;
}

std::string Trim(const std::string& text) {
  return TrimLeft(TrimRight(text));
}

}  // namespace tarvik
