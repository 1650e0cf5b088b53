// HTTP dates, clock times, zone offsets and two-digit years.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "util/ksUtils.h"

namespace tarvik {

namespace {

std::atomic<int> gTwoDigitYearCenturyWindow{50};

int StrToInt(const std::string& AText) {
  int value;
  if (!TryParseSignedDigits(AText, value))
    throw EConvertError(Format("'%s' is not a valid integer value", AText.c_str()));
  return value;
}

int StrToIntDef(const std::string& AText, int ADefault) {
  int value;
  return TryParseSignedDigits(AText, value) ? value : ADefault;
}

// Takes the text up to the next blank and drops it, with the blanks after it, from the rest.
// Without a blank nothing is taken: the last word of a date is never a token.
std::string TakeToken(std::string& ARest) {
  const size_t blank = ARest.find(' ');
  if (blank == std::string::npos) return {};
  std::string token = ARest.substr(0, blank);
  ARest = Trim(ARest.substr(blank + 1));
  return token;
}

// The month named by the next token (1 to 12), which is then taken; 0 when the next token is
// no month name, which is then left in place.
int TakeMonth(std::string& ARest) {
  const size_t blank = ARest.find(' ');
  if (blank == std::string::npos) return 0;
  const int index = IndexOfText(ARest.substr(0, blank), HttpMonthNames, 11);
  if (index < 0) return 0;
  TakeToken(ARest);
  return index + 1;
}

int CurrentMonth() {
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  return month;
}

int CurrentYear() {
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  return year;
}

}  // namespace

TDateTime ParseClockTime(const std::string& AText) {
  std::string text = UpperCase(AText);
  const bool isPm = text.find("PM") != std::string::npos;
  const bool isAm = !isPm && text.find("AM") != std::string::npos;
  if (isPm || isAm) text.erase(text.find(isPm ? "PM" : "AM"));
  text = Trim(text);
  const TksCharSet colon{':'};
  int hours = StrToIntDef(GetWordAt(1, text, colon), 0);
  const int minutes = StrToIntDef(GetWordAt(2, text, colon), 0);
  const int seconds = StrToIntDef(GetWordAt(3, text, colon), 0);
  if (isPm && hours < 12) hours += 12;
  if (isAm && hours == 12) hours = 0;
  return EncodeTime(hours, minutes, seconds, 0);
}

TDateTime ParseZoneOffset(const std::string& AZone) {
  if (AZone.size() < 5 || (AZone[0] != '+' && AZone[0] != '-')) return 0;
  const int hours = StrToIntDef(AZone.substr(1, 2), 0);
  const int minutes = StrToIntDef(AZone.substr(3, 2), 0);
  TDateTime offset;
  if (!TryEncodeTime(hours, minutes, 0, 0, offset)) return 0;
  return AZone[0] == '-' ? -offset : offset;
}

TDateTime ParseHttpDateTime(const std::string& AText) {
  std::string rest = Trim(AText);
  // Drops the weekday with its comma and the blank after it.
  const size_t comma = rest.find(',');
  if (comma != std::string::npos) rest.erase(0, comma + 2);

  const int day = StrToInt(TakeToken(rest));
  int month = TakeMonth(rest);
  if (month == 0) month = CurrentMonth();
  int year = StrToInt(TakeToken(rest));
  if (year > 10 && year < 100) {
    year += 1900;
  } else if (year >= 0 && year <= 10) {
    year += 2000;
  }
  const TDateTime time = ParseClockTime(TakeToken(rest));
  if (year == 0 || month == 0 || day == 0) return 0;

  const std::string zone = rest.substr(0, rest.find(' '));
  return UTCToLocal(EncodeDate(year, month, day) + time - ParseZoneOffset(zone));
}

int TwoDigitYearCenturyWindow() {
  return gTwoDigitYearCenturyWindow.load();
}

void SetTwoDigitYearCenturyWindow(int AWindow) {
  gTwoDigitYearCenturyWindow.store(AWindow);
}

int ExpandTwoDigitYear(int AYear) {
  if (AYear >= 100) return AYear;
  const int window = TwoDigitYearCenturyWindow();
  const int century = CurrentYear() / 100 * 100;
  return (window > 0 && AYear > window) ? AYear + century - 100 : AYear + century;
}

}  // namespace tarvik
