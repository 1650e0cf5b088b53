// Runtime basics: the exception root, date-time values and small text helpers.
#pragma once

#include <charconv>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvik {

// Root of every exception the system raises; carries the message text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Reads a number written as decimal digits alone (no sign, space or anything after) into value
// when it fits the type; false, with value untouched, for anything else. Every place that takes a
// count, a port or a position from outside text uses this one reading.
template <class T>
bool TryParseDigits(std::string_view text, T& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  T parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// Decimal digits with an optional leading "+" or "-", within the range of the type.
template <class T>
bool TryParseSignedDigits(std::string_view text, T& value) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits =
      !text.empty() && (negative || text[0] == '+') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  T parsed{};
  const char* first = negative ? text.data() : digits.data();
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// Days since 30 December 1899; the fraction is the time of day. Local time unless a function
// says UTC.
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
// Days between 30 December 1899 and the Unix epoch.
constexpr double UnixDateDelta = 25569.0;

struct TSystemTime {
  uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
  uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Returns false for a date or time outside the valid ranges.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// Raise EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// The C library's broken-down time of value, for strftime and mktime; tm_isdst is -1 (unknown).
std::tm DateTimeToTm(TDateTime value);

TDateTime SystemTimeToDateTime(const TSystemTime& st);
TSystemTime DateTimeToSystemTime(TDateTime value);

TDateTime Now();
TDateTime NowUTC();
// Conversions between UTC and the local time zone, using the zone rules of the given moment.
TDateTime UTCToLocal(TDateTime utc);
TDateTime LocalToUTC(TDateTime local);
// Unix seconds (UTC) to and from a UTC date-time value.
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime utc);

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The calling thread's last error code, set by failed platform calls (operating-system errno
// values and the Internet API's own codes share this one slot, as callers read it the same way).
uint32_t GetLastError();
void SetLastError(uint32_t code);
// The operating system's text for an errno value; empty when the system has none.
std::string SysErrorMessage(int code);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string IntToStr(int64_t value);
std::string UpperCase(std::string text);                    // ASCII letters only
std::string LowerCase(std::string text);                    // ASCII letters only
bool SameText(const std::string& a, const std::string& b);  // ASCII case-insensitive
int CompareText(const std::string& a, const std::string& b);
std::string Trim(const std::string& text);  // drops bytes <= ' ' at both ends
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
// Every occurrence of from replaced by to, left to right; replaced text is not searched again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace tarvik
