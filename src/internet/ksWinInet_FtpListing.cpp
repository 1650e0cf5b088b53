/*
 * Turns an FTP directory listing, fed in pieces split anywhere, into packed directory entries.
 * FtpListingReader::Add cuts the bytes at each LF and keeps an unfinished line in FLine across
 * calls. ReadLine strips a trailing CR and parses the line: with the MLSD parser, or for LIST with
 * the Unix parser and then the DOS parser. A parsed line becomes a WIN32_FIND_DATA through
 * MakeEntry and, unless it is "." or "..", is pushed onto FtpEntryQueue. The queue stores each
 * entry as seven-bit variable-length numbers followed by the name. Finish must follow the last
 * piece so that a final line without a break is read.
 */
#include "internet/ksWinInet_FtpListing.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/SysUtils.h"

namespace tarvik::wininet {

namespace {

// Seconds between 1 January 1601 and 1 January 1970.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
// A FILETIME counts 100-nanosecond ticks, so one second is ten million of them.
constexpr int64_t kTicksPerSecond = 10000000;

// end lets a name containing spaces be cut from the raw line instead of rebuilt from later tokens.
struct Token {
  std::string text;
  size_t end;  // position just past the token in its line
};

// Splits on spaces and tabs only, and a run of them yields no empty token; "a  b" gives "a" with
// end 1 and "b" with end 4.
std::vector<Token> Tokenize(const std::string& line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) tokens.push_back({line.substr(start, i - start), i});
  }
  return tokens;
}

// Empty text is not a number, so a missing field never passes as one.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// At most 19 digits always fits in uint64_t (19 nines is below 1.8e19), so stoull cannot go out of
// range; a 20-digit value counts as not a number.
std::optional<uint64_t> NumberOf(const std::string& text) {
  if (!AllDigits(text) || text.size() > 19) return std::nullopt;
  return std::stoull(text);
}

// Gives 1 for "jan" through 12 for "dec", compared with SameText; 0 means the text is no month
// name.
int MonthOf(const std::string& text) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i) {
    if (SameText(text, kMonths[i])) return i + 1;
  }
  return 0;
}

// Impossible dates such as February 30 fail in TryEncodeDate or TryEncodeTime and give nullopt;
// otherwise the date and time parts are added into one TDateTime.
std::optional<int64_t> UnixTimeOf(int year, int month, int day, int hour, int minute, int second) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) {
    return std::nullopt;
  }
  return DateTimeToUnix(date + time);
}

// "HH:MM" with an optional AM/PM suffix.
bool ParseClock(const std::string& text, int& hour, int& minute) {
  // Requires two digits, a colon and two digits; the hour range is left to UnixTimeOf to reject.
  if (text.size() < 5 || text[2] != ':' || !AllDigits(text.substr(0, 2)) ||
      !AllDigits(text.substr(3, 2))) {
    return false;
  }
  hour = std::stoi(text.substr(0, 2));
  minute = std::stoi(text.substr(3, 2));
  // "01:45PM" gives 13:45, "12:10AM" gives 0:10, "12:30PM" stays 12:30, and any other suffix such
  // as "XM" rejects the text.
  const std::string suffix = UpperCase(text.substr(5));
  if (suffix == "PM" && hour < 12)
    hour += 12;
  else if (suffix == "AM" && hour == 12)
    hour = 0;
  else if (!suffix.empty() && suffix != "AM" && suffix != "PM")
    return false;
  return true;
}

// Skips the separator, then keeps the rest as it stands, so spaces inside and after the name stay
// part of it.
std::string NameAfter(const std::string& line, size_t position) {
  while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) ++position;
  return line.substr(position);
}

// The 64-bit size is split into two 32-bit halves, and only the last write time is set here, when
// a time was parsed.
WIN32_FIND_DATA MakeEntry(std::string name, bool directory, uint64_t size,
                          std::optional<int64_t> modified) {
  WIN32_FIND_DATA entry;
  entry.cFileName = std::move(name);
  entry.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  entry.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  entry.nFileSizeLow = static_cast<uint32_t>(size);
  if (modified) entry.ftLastWriteTime = FileTimeFromUnix(*modified);
  return entry;
}

// Reverses the split of a size or file time: high 1 and low 5 give 4294967301.
uint64_t Join(uint32_t high, uint32_t low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

bool IsDotEntry(const std::string& name) {
  return name == "." || name == "..";
}

// The first token must look like a mode string of at least ten characters whose first letter is a
// file type.
std::optional<WIN32_FIND_DATA> ParseUnixLine(const std::string& line, int64_t now) {
  const std::vector<Token> tokens = Tokenize(line);
  if (tokens.size() < 6 || tokens[0].text.size() < 10 ||
      !std::strchr("-dlbcps", tokens[0].text[0])) {
    return std::nullopt;
  }
  // Owner and group columns vary, so the date is found by its month name after a size.
  for (size_t m = 2; m + 2 < tokens.size(); ++m) {
    // For "-rw-r--r-- 1 owner group 1234 Jan 02 13:45 name", m runs 2..6 and matches at 5: size
    // 1234 before it, day 02 after it, and the clock after that.
    const int month = MonthOf(tokens[m].text);
    const auto size = NumberOf(tokens[m - 1].text);
    // A month name is accepted only with a number before it and a one- or two-digit day after it,
    // so owner or group names that look like months are passed over.
    if (month == 0 || !size || !AllDigits(tokens[m + 1].text) || tokens[m + 1].text.size() > 2) {
      continue;
    }
    const int day = std::stoi(tokens[m + 1].text);
    const std::string& yearOrClock = tokens[m + 2].text;
    int hour = 0, minute = 0;
    std::optional<int64_t> modified;
    if (ParseClock(yearOrClock, hour, minute)) {
      int year = 0, unusedMonth = 0, unusedDay = 0;
      DecodeDate(UnixToDateTime(now), year, unusedMonth, unusedDay);
      // The extra day of grace keeps a date up to 24 hours after now in the current year; with now
      // in March 2024, "Dec 20 10:00" lies past it and becomes December 2023.
      modified = UnixTimeOf(year, month, day, hour, minute, 0);
      // Without a year the date lies in the last twelve months.
      if (modified && *modified > now + 86400)
        modified = UnixTimeOf(year - 1, month, day, hour, minute, 0);
    } else if (AllDigits(yearOrClock) && yearOrClock.size() == 4) {
      // A year without a time is taken as midnight of that day.
      modified = UnixTimeOf(std::stoi(yearOrClock), month, day, 0, 0, 0);
    } else {
      // The token after the day is neither a clock nor a four-digit year, so the search tries
      // later positions.
      continue;
    }
    // The name starts after the year or clock token, taken from the raw line.
    std::string name = NameAfter(line, tokens[m + 2].end);
    // A link's "name -> target" is cut at the first " -> "; only 'd' marks a directory, so a link
    // to a directory counts as a file.
    if (tokens[0].text[0] == 'l') {
      const size_t arrow = name.find(" -> ");
      if (arrow != std::string::npos) name.resize(arrow);
    }
    // An empty name rejects the line without trying later positions.
    if (name.empty()) return std::nullopt;
    return MakeEntry(std::move(name), tokens[0].text[0] == 'd', *size, modified);
  }
  return std::nullopt;
}

// Accepts "MM-DD-YY" or "MM-DD-YYYY"; the length test comes first, so indexes 2 and 5 exist.
std::optional<WIN32_FIND_DATA> ParseDosLine(const std::string& line) {
  const std::vector<Token> tokens = Tokenize(line);
  if (tokens.size() < 4) return std::nullopt;
  const std::string& date = tokens[0].text;
  if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-') {
    return std::nullopt;
  }
  if (!AllDigits(date.substr(0, 2)) || !AllDigits(date.substr(3, 2)) ||
      !AllDigits(date.substr(6))) {
    return std::nullopt;
  }
  int year = std::stoi(date.substr(6));
  // Two-digit years below 70 are 2000s: "24" gives 2024 and "98" gives 1998.
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;
  int hour = 0, minute = 0;
  if (!ParseClock(tokens[1].text, hour, minute)) return std::nullopt;
  const bool directory = SameText(tokens[2].text, "<DIR>");
  // "<DIR>" gives size 0; otherwise the third token must be a number.
  const auto size = directory ? std::optional<uint64_t>(0) : NumberOf(tokens[2].text);
  if (!size) return std::nullopt;
  std::string name = NameAfter(line, tokens[2].end);
  if (name.empty()) return std::nullopt;
  // A date that UnixTimeOf rejects still yields an entry, only without a write time.
  return MakeEntry(std::move(name), directory, *size,
                   UnixTimeOf(year, std::stoi(date.substr(0, 2)), std::stoi(date.substr(3, 2)),
                              hour, minute, 0));
}

// "YYYYMMDDHHMMSS" with optional fractions, UTC.
std::optional<int64_t> ParseMlsdTime(const std::string& text) {
  // Digits after the fourteenth are ignored: "20240102134500.123" gives 2024-01-02 13:45:00.
  if (text.size() < 14 || !AllDigits(text.substr(0, 14))) return std::nullopt;
  auto part = [&text](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
  return UnixTimeOf(part(0, 4), part(4, 2), part(6, 2), part(8, 2), part(10, 2), part(12, 2));
}

// Facts come before the first space, separated by ';', and the name is everything after that
// space, spaces included. In "type=file;size=1234;modify=20240102134500; a b" the name is "a b".
// Fact names ignore case, unknown facts are ignored, and a missing or non-numeric size gives 0.
std::optional<WIN32_FIND_DATA> ParseMlsdLine(const std::string& line) {
  const size_t space = line.find(' ');
  // No space, or nothing after it, means the line has no name.
  if (space == std::string::npos || space + 1 >= line.size()) return std::nullopt;
  std::string type;
  uint64_t size = 0;
  std::optional<int64_t> modified;
  size_t start = 0;
  while (start < space) {
    size_t end = line.find(';', start);
    // The last fact usually ends with ';' just before the space; if it does not, the space ends
    // it.
    if (end == std::string::npos || end > space) end = space;
    const std::string fact = line.substr(start, end - start);
    start = end + 1;
    const size_t equals = fact.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = LowerCase(fact.substr(0, equals));
    const std::string value = fact.substr(equals + 1);
    if (name == "type")
      type = LowerCase(value);
    else if (name == "size")
      size = NumberOf(value).value_or(0);
    else if (name == "modify")
      modified = ParseMlsdTime(value);
  }
  // cdir and pdir describe the listed directory and its parent, so they are skipped whatever name
  // they carry.
  if (type == "cdir" || type == "pdir") return std::nullopt;
  std::string name = line.substr(space + 1);
  if (IsDotEntry(name)) return std::nullopt;
  // Only type "dir" marks a directory; every other type is reported as a file.
  return MakeEntry(std::move(name), type == "dir", size, modified);
}

}  // namespace

// Moves the count from 1970 to 1601 and scales it to ticks; Unix time 0 gives 116444736000000000
// ticks, split into low and high halves.
FILETIME FileTimeFromUnix(int64_t unixSeconds) {
  // A file time cannot hold a moment before 1601: such a listing date counts as none.
  if (unixSeconds < -kFileTimeEpochOffset) return FILETIME{};
  const auto ticks = static_cast<uint64_t>((unixSeconds + kFileTimeEpochOffset) * kTicksPerSecond);
  return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last: 300
// is written as 0xAC 0x02, and any value below 128 takes a single byte.
void FtpEntryQueue::PutNumber(uint64_t value) {
  while (value >= 0x80) {
    FData += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  FData += static_cast<char>(value);
}

// Reads what PutNumber wrote, in the same order; Pop calls it only while an entry remains, so the
// bytes are there.
uint64_t FtpEntryQueue::TakeNumber() {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(FData[FReadPosition++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

// Field order is attributes, three file times, size, name length, name; Pop reads them back in
// exactly this order.
void FtpEntryQueue::Push(const WIN32_FIND_DATA& entry) {
  PutNumber(entry.dwFileAttributes);
  for (const FILETIME* time :
       {&entry.ftCreationTime, &entry.ftLastAccessTime, &entry.ftLastWriteTime})
    PutNumber(Join(time->dwHighDateTime, time->dwLowDateTime));
  PutNumber(Join(entry.nFileSizeHigh, entry.nFileSizeLow));
  PutNumber(entry.cFileName.size());
  FData += entry.cFileName;
  ++FCount;
}

bool FtpEntryQueue::Pop(WIN32_FIND_DATA& entry) {
  if (FCount == 0) return false;
  entry.dwFileAttributes = static_cast<uint32_t>(TakeNumber());
  for (FILETIME* time : {&entry.ftCreationTime, &entry.ftLastAccessTime, &entry.ftLastWriteTime}) {
    const uint64_t value = TakeNumber();
    *time = FILETIME{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
  }
  const uint64_t size = TakeNumber();
  entry.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  entry.nFileSizeLow = static_cast<uint32_t>(size);
  const auto nameLength = static_cast<size_t>(TakeNumber());
  entry.cFileName.assign(FData, FReadPosition, nameLength);
  FReadPosition += nameLength;
  // Entries are taken one by one from the front; the bytes of those taken are given back once
  // they make up half of what is held.
  if (--FCount == 0) {
    // Once the last entry is taken, the buffer's storage is released entirely.
    std::string().swap(FData);
    FReadPosition = 0;
  } else if (FReadPosition > FData.size() / 2) {
    // Erasing only after the read position passes half the buffer means each erase moves fewer
    // bytes than have already been consumed.
    FData.erase(0, FReadPosition);
    FData.shrink_to_fit();
    FReadPosition = 0;
  }
  return true;
}

FtpListingReader::FtpListingReader(FtpListingFormat format, int64_t nowUnixSeconds)
    : FFormat(format), FNow(nowUnixSeconds) {}

// A piece without LF only grows FLine; a line that spans pieces is assembled there, and a zero
// length does nothing.
void FtpListingReader::Add(const char* data, size_t length) {
  size_t start = 0;
  while (start < length) {
    const void* found = std::memchr(data + start, '\n', length - start);
    if (!found) {
      FLine.append(data + start, length - start);
      return;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(found) - data);
    FLine.append(data + start, end - start);
    ReadLine();
    start = end + 1;
  }
}

// Reads a final line that had no break, then frees FLine's storage.
void FtpListingReader::Finish() {
  if (!FLine.empty()) ReadLine();
  std::string().swap(FLine);
}

void FtpListingReader::ReadLine() {
  // A CR that came at the end of the previous piece still belongs to this line's break.
  if (!FLine.empty() && FLine.back() == '\r') FLine.pop_back();
  // Any line that neither parser accepts, such as a "total" header, is dropped without error.
  std::optional<WIN32_FIND_DATA> entry;
  if (FFormat == FtpListingFormat::kMlsd) {
    entry = ParseMlsdLine(FLine);
  } else {
    entry = ParseUnixLine(FLine, FNow);
    if (!entry) entry = ParseDosLine(FLine);
  }
  // Cleared before the push, keeping its capacity for the next line.
  FLine.clear();
  // Dot entries are filtered here as well because the Unix and DOS parsers keep them.
  if (entry && !IsDotEntry(entry->cFileName)) FEntries.Push(*entry);
}

}  // namespace tarvik::wininet
