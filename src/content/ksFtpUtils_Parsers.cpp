// Directory entries of FTP listings: the record, the parser registry, the MS-DOS, Unix and
// AS/400 line layouts, and the date and time readers they share.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "content/ksFtpUtils.h"
#include "util/ksUtils.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

const TksCharSet kWordDelimiters{' '};

// The regional time separator of the platform, fixed here.
constexpr char kTimeSeparator = ':';

// The longest AS/400 object name kept, in characters.
constexpr size_t kMaxAs400NameLength = 10000;

// --- Words and numbers ---

std::string Word(int N, const std::string& ALine) {
  return GetWordAt(N, ALine, kWordDelimiters);
}

int WordCount(const std::string& ALine) {
  return CountWords(ALine, kWordDelimiters);
}

// The text from the first character of word N to the end of the line; empty without word N.
std::string RestFromWord(int N, const std::string& ALine) {
  const int start = FindWordStart(N, ALine, kWordDelimiters);
  return start > 0 ? ALine.substr(start - 1) : std::string();
}

int TextToIntDef(const std::string& AText, int ADefault) {
  int value;
  return TryParseSignedDigits(AText, value) ? value : ADefault;
}

int64_t TextToInt64Def(const std::string& AText, int64_t ADefault) {
  int64_t value;
  return TryParseSignedDigits(AText, value) ? value : ADefault;
}

// --- Dates ---

// The separator of a date or time text: the first character that is not a digit. A text of
// digits only has none, and is then one part.
TksCharSet SeparatorOf(const std::string& AText) {
  const auto found = std::find_if(AText.begin(), AText.end(), [](char c) {
    return !std::isdigit(static_cast<unsigned char>(c));
  });
  if (found == AText.end()) return {};
  return TksCharSet{static_cast<unsigned char>(*found)};
}

struct TDateParts {
  int First = 0;
  int Second = 0;
  int Third = 0;
};

// The three numbers of a date text, 0 for a part that is not a number; false with fewer than
// three parts.
bool SplitDate(const std::string& AText, TDateParts& AParts) {
  const TksCharSet separator = SeparatorOf(AText);
  if (CountWords(AText, separator) < 3) return false;
  AParts.First = TextToIntDef(GetWordAt(1, AText, separator), 0);
  AParts.Second = TextToIntDef(GetWordAt(2, AText, separator), 0);
  AParts.Third = TextToIntDef(GetWordAt(3, AText, separator), 0);
  return true;
}

TDateTime DateOrZero(int AYear, int AMonth, int ADay) {
  TDateTime date;
  return TryEncodeDate(AYear, AMonth, ADay, date) ? date : 0;
}

// The date with the time added, or 0, which means no date, when the date is invalid.
TDateTime DateWithTime(TDateTime ADate, const std::string& ATimeText) {
  return ADate > 0 ? ADate + ReadFtpTime(ATimeText) : 0;
}

struct TCalendarDay {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

TCalendarDay CalendarDayOf(TDateTime AValue) {
  TCalendarDay day;
  DecodeDate(AValue, day.Year, day.Month, day.Day);
  return day;
}

TCalendarDay Today() {
  return CalendarDayOf(Now());
}

bool IsAfterInYear(int AMonth, int ADay, const TCalendarDay& AToday) {
  return AMonth > AToday.Month || (AMonth == AToday.Month && ADay > AToday.Day);
}

// The same day of the month AMonths months earlier, on the last day of that month when it is
// shorter.
TDateTime MonthsBefore(const TCalendarDay& ADay, int AMonths) {
  int months = ADay.Year * 12 + (ADay.Month - 1) - AMonths;
  const int year = months / 12;
  const int month = months % 12 + 1;
  return DateOrZero(year, month, std::min(ADay.Day, DaysInMonth(year, month)));
}

// --- Unix layout ---

// Month name ("Jan", any case) or month number; 0 for neither.
int UnixMonthOf(const std::string& AWord) {
  const int index = IndexOfText(AWord, HttpMonthNames, 11);
  return index >= 0 ? index + 1 : TextToIntDef(AWord, 0);
}

// "rwx", "r-x", ...: the three places of one class of users in the mode word.
TksFtpFilePermissions PermissionsAt(const std::string& AMode, size_t AStart) {
  const auto at = [&AMode](size_t index) { return index < AMode.size() ? AMode[index] : '\0'; };
  TksFtpFilePermissions permissions;
  if (at(AStart) == 'r') permissions.Include(fpRead);
  if (at(AStart + 1) == 'w') permissions.Include(fpWrite);
  if (at(AStart + 2) == 'x') permissions.Include(fpExecute);
  return permissions;
}

void ReadUnixMode(TksFtpFileInfo& AFileInfo, const std::string& AMode) {
  const std::string mode = UpperCase(AMode);
  AFileInfo.SetIsDirectory(mode.starts_with('D'));
  AFileInfo.SetIsLink(mode.starts_with('L'));
  AFileInfo.SetIsReadOnly(mode.find('W') == std::string::npos);
  if (AMode.size() <= 8) return;
  const std::string places = LowerCase(AMode);
  AFileInfo.SetOwner(PermissionsAt(places, 1));
  AFileInfo.SetGroup(PermissionsAt(places, 4));
  AFileInfo.SetOther(PermissionsAt(places, 7));
}

// "13:45" in a line of the last twelve months: the moment lies in the current year unless its
// day is still to come this year.
bool TryReadUnixTimeOfDay(const std::string& AWord, int AMonth, int ADay,
                          const TCalendarDay& AToday, int& AYear, TDateTime& ATime) {
  const TksCharSet colon{':'};
  const int hours = TextToIntDef(GetWordAt(1, AWord, colon), 0);
  const int minutes = TextToIntDef(GetWordAt(2, AWord, colon), 0);
  AYear = IsAfterInYear(AMonth, ADay, AToday) ? AToday.Year - 1 : AToday.Year;
  return TryEncodeTime(hours, minutes, 0, 0, ATime);
}

// One reading of the line with the size in word ASizeWord. Fails as soon as a conversion
// fails; the fields set until then keep their values.
bool TryReadUnixFields(TksFtpFileInfo& AFileInfo, const std::string& ALine, int ASizeWord,
                       const TCalendarDay& AToday) {
  int64_t size;
  if (!TryParseSignedDigits(Word(ASizeWord, ALine), size)) return false;
  AFileInfo.SetSize(size);
  const int month = UnixMonthOf(Word(ASizeWord + 1, ALine));
  const int day = TextToIntDef(Word(ASizeWord + 2, ALine), 1);
  const std::string yearOrTime = Word(ASizeWord + 3, ALine);
  int year = AToday.Year;
  TDateTime time = 0;
  if (yearOrTime.find(':') == std::string::npos) {
    year = TextToIntDef(yearOrTime, AToday.Year);
  } else if (!TryReadUnixTimeOfDay(yearOrTime, month, day, AToday, year, time)) {
    return false;
  }
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  AFileInfo.SetModifiedDate(date + time);

  const int nameWord = ASizeWord + 4;
  if (WordCount(ALine) < nameWord) return true;
  std::string name = Trim(RestFromWord(nameWord, ALine));
  const size_t arrow = name.find("->");
  if (AFileInfo.IsLink() && arrow != std::string::npos) name = TrimRight(name.substr(0, arrow));
  AFileInfo.SetFileName(name);
  return true;
}

// Listings show the permissions of three classes; without any, a read-only entry shows r-x and
// any other rwx for all three.
std::string UnixPermissionText(TksFtpFilePermissions APermissions) {
  std::string text = "---";
  if (APermissions.Contains(fpRead)) text[0] = 'r';
  if (APermissions.Contains(fpWrite)) text[1] = 'w';
  if (APermissions.Contains(fpExecute)) text[2] = 'x';
  return text;
}

std::string UnixModeText(const TksFtpFileInfo& AFileInfo) {
  std::string mode = AFileInfo.IsDirectory() ? "d" : "-";
  if (AFileInfo.Owner().Empty() && AFileInfo.Group().Empty() && AFileInfo.Other().Empty()) {
    const std::string triple = AFileInfo.IsReadOnly() ? "r-x" : "rwx";
    return mode + triple + triple + triple;
  }
  return mode + UnixPermissionText(AFileInfo.Owner()) + UnixPermissionText(AFileInfo.Group()) +
         UnixPermissionText(AFileInfo.Other());
}

std::string_view MonthName(int AMonth) {
  return AMonth >= 1 && AMonth <= 12 ? HttpMonthNames[AMonth - 1] : std::string_view("???");
}

// "Dec 11 19:30" for a date of the last six months (or a later one), "Dec 11  2019" otherwise,
// as ls writes it.
std::string UnixDateText(TDateTime ADate) {
  const TCalendarDay day = CalendarDayOf(ADate);
  std::string text = std::string(MonthName(day.Month)) + Format(" %02d", day.Day);
  if (std::floor(ADate) >= MonthsBefore(Today(), 6)) {
    int hours, minutes, seconds, msec;
    DecodeTime(ADate, hours, minutes, seconds, msec);
    return text + Format(" %02d%c%02d", hours, kTimeSeparator, minutes);
  }
  return text + Format(" %04d", day.Year);
}

// --- AS/400 layout ---

bool IsAs400Directory(const std::string& AObjectType) {
  return AObjectType == "*FILE" || AObjectType == "*DIR" || AObjectType == "DIR";
}

bool IsAs400ObjectType(const std::string& AWord) {
  return AWord.starts_with('*') || AWord == "DIR";
}

std::string As400Name(const std::string& ALine, int AWord) {
  const std::string name = RestFromWord(AWord, ALine);
  return name.substr(0, Utf8PrefixForUtf16Units(name, kMaxAs400NameLength));
}

// --- Registry ---

using TksFtpFileInfoParserList = std::vector<std::unique_ptr<TksFtpFileInfoParser>>;

// The parsers in the order in which they try a line.
const TksFtpFileInfoParserList& RegisteredParsers() {
  static const TksFtpFileInfoParserList parsers = [] {
    TksFtpFileInfoParserList list;
    list.push_back(std::make_unique<TksMsDosFileInfoParser>());
    list.push_back(std::make_unique<TksUnixFileInfoParser>());
    list.push_back(std::make_unique<TksAs400FileInfoParser>());
    return list;
  }();
  return parsers;
}

}  // namespace

// --- Dates and times ---

TDateTime ReadFtpTime(const std::string& AText) {
  std::string text = UpperCase(AText);
  const size_t pm = text.find("PM");
  const size_t am = text.find("AM");
  text = Trim(text.substr(0, std::min(pm, am)));
  const TksCharSet separator = SeparatorOf(text);
  int hours = TextToIntDef(GetWordAt(1, text, separator), 0);
  const int minutes = TextToIntDef(GetWordAt(2, text, separator), 0);
  const int seconds =
      CountWords(text, separator) > 2 ? TextToIntDef(GetWordAt(3, text, separator), 0) : 0;
  if (pm != std::string::npos && hours < 12) hours += 12;
  if (am != std::string::npos && hours == 12) hours = 0;
  TDateTime time;
  return TryEncodeTime(hours, minutes, seconds, 0, time) ? time : 0;
}

TDateTime ReadMsDosDate(const std::string& AText) {
  TDateParts parts;
  if (!SplitDate(AText, parts)) return 0;
  const int month = parts.First;
  const int day = parts.Second;
  const int year = month > 0 && day > 0 ? ExpandTwoDigitYear(parts.Third) : parts.Third;
  return DateOrZero(year, month, day);
}

TDateTime ReadAs400Date(const std::string& AText) {
  TDateParts parts;
  if (!SplitDate(AText, parts)) return 0;
  int day = parts.First;
  int month = parts.Second;
  if (month > 12) std::swap(day, month);
  if (day >= 32) return 0;
  return DateOrZero(ExpandTwoDigitYear(parts.Third), month, day);
}

// --- Record ---

void TksFtpFileInfo::Assign(const TksFtpFileInfo* Source) {
  *this = Source ? *Source : TksFtpFileInfo();
}

void TksFtpFileInfo::Parse(const std::string& ASource) {
  Assign(nullptr);
  if (ASource.empty() || ASource.size() > kMaxFtpListingLineLength) return;
  for (const auto& parser : RegisteredParsers()) {
    if (parser->Check(ASource)) {
      parser->Parse(*this, ASource);
      return;
    }
  }
}

std::string TksFtpFileInfo::Build(TksDirListingStyle AStyle) const {
  switch (AStyle) {
    case lsMsDos:
      return TksMsDosFileInfoParser().Build(*this);
    case lsUnix:
      return TksUnixFileInfoParser().Build(*this);
  }
  return FFileName;
}

// --- MS-DOS layout ---

bool TksMsDosFileInfoParser::Check(const std::string& ASource) const {
  return WordCount(ASource) >= 4 &&
         DateWithTime(ReadMsDosDate(Word(1, ASource)), Word(2, ASource)) > 0;
}

void TksMsDosFileInfoParser::Parse(TksFtpFileInfo& AFileInfo, const std::string& ASource) const {
  if (WordCount(ASource) <= 3) return;
  AFileInfo.SetModifiedDate(DateWithTime(ReadMsDosDate(Word(1, ASource)), Word(2, ASource)));
  const std::string sizeOrMarker = Word(3, ASource);
  if (SameText(sizeOrMarker, "<DIR>")) {
    AFileInfo.SetIsDirectory(true);
  } else {
    AFileInfo.SetSize(TextToInt64Def(sizeOrMarker, 0));
  }
  AFileInfo.SetFileName(Trim(RestFromWord(4, ASource)));
}

std::string TksMsDosFileInfoParser::Build(const TksFtpFileInfo& AFileInfo) const {
  const TCalendarDay day = CalendarDayOf(AFileInfo.ModifiedDate());
  int hours, minutes, seconds, msec;
  DecodeTime(AFileInfo.ModifiedDate(), hours, minutes, seconds, msec);
  const int hours12 = hours % 12 == 0 ? 12 : hours % 12;
  std::string line = Format("%02d-%02d-%02d  %02d%c%02d%s", day.Month, day.Day, day.Year % 100,
                            hours12, kTimeSeparator, minutes, hours < 12 ? "AM" : "PM");
  line += AFileInfo.IsDirectory() ? std::string("       <DIR>         ")
                                  : Format("%21lld", static_cast<long long>(AFileInfo.Size()));
  return line + " " + AFileInfo.FileName();
}

// --- Unix layout ---

bool TksUnixFileInfoParser::Check(const std::string& ASource) const {
  if (ASource.empty()) return false;
  const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(ASource[0])));
  if (kind != '-' && kind != 'C' && kind != 'D' && kind != 'L') return false;
  TksFtpFileInfo probe;
  Parse(probe, ASource);
  return !probe.FileName().empty() && probe.ModifiedDate() > 0;
}

// Servers differ in the columns before the size: owner and group, the owner alone, or neither.
// Each reading places the size one word further left.
void TksUnixFileInfoParser::Parse(TksFtpFileInfo& AFileInfo, const std::string& ASource) const {
  if (WordCount(ASource) <= 5) return;
  ReadUnixMode(AFileInfo, Word(1, ASource));
  const TCalendarDay today = Today();
  for (int sizeWord = 5; sizeWord >= 2; --sizeWord) {
    if (TryReadUnixFields(AFileInfo, ASource, sizeWord, today)) return;
  }
}

std::string TksUnixFileInfoParser::Build(const TksFtpFileInfo& AFileInfo) const {
  const int64_t size = AFileInfo.IsDirectory() ? 512 : AFileInfo.Size();
  return UnixModeText(AFileInfo) +
         Format("   1 %8s %8s     %8lld ", "owner   ", "group   ", static_cast<long long>(size)) +
         UnixDateText(AFileInfo.ModifiedDate()) + " " + AFileInfo.FileName();
}

// --- AS/400 layout ---

bool TksAs400FileInfoParser::Check(const std::string& ASource) const {
  const int words = WordCount(ASource);
  if (words >= 6) return IsAs400ObjectType(Word(5, ASource));
  if (words >= 3) return IsAs400ObjectType(Word(2, ASource));
  return false;
}

void TksAs400FileInfoParser::Parse(TksFtpFileInfo& AFileInfo, const std::string& ASource) const {
  const int words = WordCount(ASource);
  if (words > 5) {
    AFileInfo.SetSize(TextToInt64Def(Word(2, ASource), 0));
    AFileInfo.SetModifiedDate(DateWithTime(ReadAs400Date(Word(3, ASource)), Word(4, ASource)));
    AFileInfo.SetIsDirectory(IsAs400Directory(Word(5, ASource)));
    AFileInfo.SetFileName(As400Name(ASource, 6));
  } else if (words >= 3) {
    AFileInfo.SetIsDirectory(IsAs400Directory(Word(2, ASource)));
    AFileInfo.SetFileName(As400Name(ASource, 3));
  }
}

std::string TksAs400FileInfoParser::Build(const TksFtpFileInfo&) const {
  return {};
}

}  // namespace tarvik
