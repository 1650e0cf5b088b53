// Directory entries of FTP listings: lines as pyftpdlib (the test FTP server) writes them for
// LIST, and the MS-DOS, Unix and AS/400 layouts other servers use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "content/ksFtpUtils.h"
#include "util/ksUtils.h"

namespace tarvik {
namespace {

// Years of listing lines that give only a time of day: the line is from the last twelve
// months, so a day still to come this year is last year's.
constexpr int kRecent = -1;

// Year, month and day of one calendar date, filled by DecodeDate.
struct CalendarDay {
  int year, month, day;
};

// Today's date, taken from Now() and split into fields, so that expected years for time-only lines
// can be worked out at run time.
CalendarDay Today() {
  CalendarDay today{};
  DecodeDate(Now(), today.year, today.month, today.day);
  return today;
}

// Gives the year a Unix line that shows only a time must carry for this month and day. It is this
// year unless the day is still to come, and then it is last year. With today on 15 June, Dec 3 is
// later and gives last year, and Mar 7 gives this year. 15 June itself stays this year, because
// only a strictly later day moves back.
int RecentYear(int month, int day) {
  const CalendarDay today = Today();
  const bool later = month > today.month || (month == today.month && day > today.day);
  return later ? today.year - 1 : today.year;
}

// Writes a time stamp to the second, so that two dates compare as text and a mismatch prints
// readably. 0, the value of a record with no date, prints as none, which lets the expected and the
// parsed side agree on a missing date. Milliseconds are dropped.
std::string DateText(TDateTime value) {
  if (value == 0) return "none";
  int year, month, day, hours, minutes, seconds, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hours, minutes, seconds, msec);
  return Format("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hours, minutes, seconds);
}

// One rwx triple for a permission set. Each letter stands in its slot only when the set holds that
// right, and a dash stands there otherwise, so {fpRead, fpExecute} gives r-x.
std::string PermissionText(TksFtpFilePermissions permissions) {
  std::string text = "---";
  if (permissions.Contains(fpRead)) text[0] = 'r';
  if (permissions.Contains(fpWrite)) text[1] = 'w';
  if (permissions.Contains(fpExecute)) text[2] = 'x';
  return text;
}

// Owner, group and others as "rw-/r--/r--"; empty when none is set.
std::string PermissionsOf(const TksFtpFileInfo& info) {
  // All three sets empty is how records from MS-DOS and AS/400 lines come out, as the table's
  // expected texts show. Printing ---/---/--- there would make them look like a Unix line that
  // grants no rights.
  if (info.Owner().Empty() && info.Group().Empty() && info.Other().Empty()) return "";
  return PermissionText(info.Owner()) + "/" + PermissionText(info.Group()) + "/" +
         PermissionText(info.Other());
}

// The fields of the record as one text, so that a failing row shows all of them at once.
std::string DescribeFields(const TksFtpFileInfo& info) {
  // Size is cast to long long to match %lld whatever the width of the record's size type. The
  // flags print as 0 or 1.
  return Format("name=[%s] size=%lld dir=%d link=%d ro=%d date=%s", info.FileName().c_str(),
                static_cast<long long>(info.Size()), info.IsDirectory(), info.IsLink(),
                info.IsReadOnly(), DateText(info.ModifiedDate()).c_str());
}

// Full description of a record, the form that every comparison in this file uses.
std::string Describe(const TksFtpFileInfo& info) {
  return DescribeFields(info) + " perms=" + PermissionsOf(info);
}

// One listing line and every field the parser is expected to read from it.
struct LineCase {
  const char* name;
  std::string line;
  std::string fileName;
  int64_t size;
  bool isDirectory, isLink, isReadOnly;
  int year, month, day, hours, minutes, seconds;  // year 0: no date
  std::string permissions;                        // as PermissionsOf gives them
};

// Builds the expected description through the record's own setters and DescribeFields, so both
// sides share one format. Only the permissions text comes straight from the case. Year 0 leaves
// the date unset, which prints as none. kRecent is resolved against today's date, so the table's
// recent rows stay valid whenever the test runs.
std::string Expected(const LineCase& t) {
  TksFtpFileInfo info;
  info.SetFileName(t.fileName);
  info.SetSize(t.size);
  info.SetIsDirectory(t.isDirectory);
  info.SetIsLink(t.isLink);
  info.SetIsReadOnly(t.isReadOnly);
  if (t.year != 0) {
    // kRecent is resolved to the twelve-month window; any other nonzero year is taken as written.
    const int year = t.year == kRecent ? RecentYear(t.month, t.day) : t.year;
    info.SetModifiedDate(EncodeDate(year, t.month, t.day) +
                         EncodeTime(t.hours, t.minutes, t.seconds, 0));
  }
  return DescribeFields(info) + " perms=" + t.permissions;
}

// Runs one parse for each row of the table below, with the row's name as the test name.
class FtpListingLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(FtpListingLineTest, ReadsEveryField) {
  const LineCase& t = GetParam();
  TksFtpFileInfo info;
  // A fresh record, so nothing but the line under test sets its fields.
  info.Parse(t.line);
  // The line is streamed on failure, since the row name alone does not show the text that was
  // read.
  EXPECT_EQ(Describe(info), Expected(t)) << t.line;
}

// The rows cover a name with a blank, and a link arrow that is cut off or, without blanks in a
// plain file, kept in the name. They cover both date forms of Unix lines, a missing group column,
// a w missing from the owner making the file read-only, and two-digit and four-digit MS-DOS years.
// They also cover both AS/400 date orders, *DIR and *FILE as directories but *STMF and *MEM not,
// the short AS/400 form without size or date, and an AS/400 date that cannot exist, which leaves
// only the date unset.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FtpListingLineTest,
    testing::Values(
        // pyftpdlib, the test server: owner and group, a time for the last six months.
        LineCase{"PyftpdlibFile", "-rw-r--r--   1 root     root            5 Dec 03 13:45 a.txt",
                 "a.txt", 5, false, false, false, kRecent, 12, 3, 13, 45, 0, "rw-/r--/r--"},
        LineCase{"PyftpdlibNameWithBlank",
                 "-rw-r--r--   1 root     root         1234 Dec 13 06:17 b c.txt", "b c.txt", 1234,
                 false, false, false, kRecent, 12, 13, 6, 17, 0, "rw-/r--/r--"},
        LineCase{"PyftpdlibLinkKeepsOnlyItsName",
                 "lrwxrwxrwx   1 root     root            5 Dec 13 06:17 link -> a.txt", "link", 5,
                 false, true, false, kRecent, 12, 13, 6, 17, 0, "rwx/rwx/rwx"},
        LineCase{"PyftpdlibOldFileHasAYear",
                 "-rw-r--r--   1 root     root            0 Mar 07  2019 old.bin", "old.bin", 0,
                 false, false, false, 2019, 3, 7, 0, 0, 0, "rw-/r--/r--"},
        LineCase{"PyftpdlibFolder", "drwxr-xr-x   2 root     root         4096 Dec 13 06:17 sub",
                 "sub", 4096, true, false, false, kRecent, 12, 13, 6, 17, 0, "rwx/r-x/r-x"},
        LineCase{"UnixWithoutGroupColumn",
                 "-rw-r--r--   1 ftp        1234 Mar 07  2019 nogroup.txt", "nogroup.txt", 1234,
                 false, false, false, 2019, 3, 7, 0, 0, 0, "rw-/r--/r--"},
        LineCase{"UnixReadOnly", "-r--r-----   1 owner group 10 jan 2 2020 ro.txt", "ro.txt", 10,
                 false, false, true, 2020, 1, 2, 0, 0, 0, "r--/r--/---"},
        LineCase{"UnixLinkWithBlanksAroundArrow",
                 "lrwxrwxrwx 1 o g 11 Feb 28 2021 my link  ->  /srv/target", "my link", 11, false,
                 true, false, 2021, 2, 28, 0, 0, 0, "rwx/rwx/rwx"},
        LineCase{"UnixArrowInAFileNameStays", "-rw-r--r-- 1 o g 3 Feb 28 2021 a->b", "a->b", 3,
                 false, false, false, 2021, 2, 28, 0, 0, 0, "rw-/r--/r--"},
        LineCase{"MsDosFile", "12-11-26  07:30PM                 1234 a.txt", "a.txt", 1234, false,
                 false, false, 2026, 12, 11, 19, 30, 0, ""},
        LineCase{"MsDosLowerCaseDirMarker", "03-04-97  12:05AM       <dir>          Old Stuff",
                 "Old Stuff", 0, true, false, false, 1997, 3, 4, 0, 5, 0, ""},
        LineCase{"MsDosYear05", "01-02-05  12:59PM  42 report.doc", "report.doc", 42, false, false,
                 false, 2005, 1, 2, 12, 59, 0, ""},
        LineCase{"MsDosFourDigitYearAndSeconds", "12/31/2024 23:59:58 7 x y ", "x y", 7, false,
                 false, false, 2024, 12, 31, 23, 59, 58, ""},
        LineCase{"As400MonthFirst", "QPGMR   4096 05/17/12 08:00:01 *STMF  notes.txt", "notes.txt",
                 4096, false, false, false, 2012, 5, 17, 8, 0, 1, ""},
        LineCase{"As400DayFirst", "QPGMR   4096 17.05.12 08:00:01 *FILE  QGPL/QCLSRC",
                 "QGPL/QCLSRC", 4096, true, false, false, 2012, 5, 17, 8, 0, 1, ""},
        LineCase{"As400Directory", "QSYS           77824 02/23/00 15:09:55 *DIR       QSYS/",
                 "QSYS/", 77824, true, false, false, 2000, 2, 23, 15, 9, 55, ""},
        LineCase{"As400ShortForm", "QSYS  *MEM  QSYS/QSYS.LIB/X.MBR", "QSYS/QSYS.LIB/X.MBR", 0,
                 false, false, false, 0, 0, 0, 0, 0, 0, ""},
        LineCase{"As400InvalidDateLeavesNoDate", "QPGMR 1 40.05.12 08:00 *STMF x", "x", 1, false,
                 false, false, 0, 0, 0, 0, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtpListingLine, ATimeOfDayDatesTheLineWithinTheLastYear) {
  // Day 28 of every month: whatever today is, some months lie before it this year and (except
  // at the very end of December) some after it, which belong to last year.
  for (int month = 1; month <= 12; ++month) {
    // HttpMonthNames is indexed from 0, so month 1 takes its first entry.
    const std::string line =
        Format("-rw-r--r-- 1 o g 1 %s 28 10:00 f", std::string(HttpMonthNames[month - 1]).c_str());
    TksFtpFileInfo info;
    info.Parse(line);
    // Compared as text to the second, so a wrong year shows as a one-year difference in the
    // message.
    EXPECT_EQ(DateText(info.ModifiedDate()),
              DateText(EncodeDate(RecentYear(month, 28), month, 28) + EncodeTime(10, 0, 0, 0)))
        << line;
  }
}

// Each line is parsed into a record that already holds a directory entry. A parser that only
// writes fields on success, without resetting first, would leave "before" behind and fail. The
// inputs are lines of no entry, lines cut short, sizes that are not numbers or overflow 64 bits,
// an impossible day, hour and month, huge runs of blanks, words and non-text bytes, and a valid
// MS-DOS line longer than kMaxFtpListingLineLength.
TEST(FtpListingLine, LinesOfNoKnownLayoutLeaveTheRecordReset) {
  const std::vector<std::string> lines = {
      "",
      "total 12",
      "drwxr-xr-x 2 root root",
      "-rw-r--r-- 1 o g notanumber Jan 01 2020 f",
      "-rw-r--r-- 1 o g 5 Jan 01 2020",  // no name
      "-rw-r--r-- 1 o g 5 Jan 32 2020 f",
      "-rw-r--r-- 1 o g 5 Jan 01 25:00 f",
      "13-45-99  10:00AM  1 x",
      "12-11-26  07:30PM",
      "-rw-r--r-- 1 o g 99999999999999999999 Jan 01 2020 f",
      std::string(16000, ' '),
      [] {
        std::string words;
        for (int i = 0; i < 8000; ++i) words += "1 ";
        return words;
      }(),
      std::string(5000, '\xff') + " " + std::string(5000, '\0'),
      // A valid MS-DOS line, but longer than any real entry.
      "12-11-26  07:30PM  1 " + std::string(kMaxFtpListingLineLength, 'n'),
  };
  // Description of a default-constructed record: the state that every rejected line must leave.
  const std::string reset = Describe(TksFtpFileInfo());
  for (const std::string& line : lines) {
    TksFtpFileInfo info;
    // An MS-DOS line with <DIR>, so the name and directory flag differ from the reset state before
    // the line under test is read.
    info.Parse("12-11-26  07:30PM  <DIR>  before");
    info.Parse(line);
    // Only the first 80 characters go into the message, since some lines run to thousands.
    EXPECT_EQ(Describe(info), reset) << line.substr(0, 80);
  }
}

// Every prefix of every layout's lines: a parser that reads past a word that is not there, or
// converts what is not a number, fails here.
TEST(FtpListingLine, EveryCutOfALineIsReadSafely) {
  // One line per layout, including the link arrow and the Unix form without a group column, so
  // that each reader's word-by-word path is cut at every point.
  const std::vector<std::string> lines = {
      "lrwxrwxrwx   1 root     root            5 Dec 13 06:17 link -> a.txt",
      "-rw-r--r--   1 ftp        1234 Mar 07  2019 nogroup.txt",
      "03-04-97  12:05AM       <dir>          Old Stuff",
      "QSYS           77824 02/23/00 15:09:55 *DIR       QSYS/",
  };
  for (const std::string& line : lines) {
    // Length runs from 0 to the full size inclusive, so the empty line and the whole line are both
    // read.
    for (size_t length = 0; length <= line.size(); ++length) {
      TksFtpFileInfo info;
      info.Parse(line.substr(0, length));
      // No cut can give a name longer than its source. What this loop mainly shows is that Parse
      // returns on every prefix; a read past the text would show as a crash or a sanitizer report.
      EXPECT_LE(info.FileName().size(), line.size());
    }
  }
}

TEST(FtpListingLine, As400NamesAreCutAtTenThousandCharacters) {
  TksFtpFileInfo info;
  // A name of 12000 characters, 2000 more than the record keeps.
  info.Parse("QSYS *STMF " + std::string(12000, 'n'));
  EXPECT_EQ(info.FileName(), std::string(10000, 'n'));
}

struct TimeCase {
  std::string text;
  int hours, minutes, seconds;  // -1: no time (0)
};

// Times from each layout: 24-hour, AM/PM with and without a blank and in lower case, and dotted
// times with seconds. 12:00AM is midnight and 12:30PM stays 12:30. A text without a separator,
// with hour 25 or minute 61, or an empty text reads as 0. A bare PM reads as noon.
TEST(FtpDateTimeReaders, ReadTimesOfEveryLayout) {
  const TimeCase cases[] = {
      {"19:30", 19, 30, 0},   {"07:30PM", 19, 30, 0}, {"7:30 pm", 19, 30, 0},  {"12:00AM", 0, 0, 0},
      {"12:30PM", 12, 30, 0}, {"11:59AM", 11, 59, 0}, {"08.15.42", 8, 15, 42}, {"0815", -1, 0, 0},
      {"25:00", -1, 0, 0},    {"10:61", -1, 0, 0},    {"", -1, 0, 0},          {"PM", 12, 0, 0},
  };
  for (const TimeCase& t : cases) {
    // hours -1 marks a text with no time, expected as 0. The other cases are encoded to the
    // second, and EXPECT_DOUBLE_EQ compares the fractions of a day.
    const TDateTime expected = t.hours < 0 ? 0 : EncodeTime(t.hours, t.minutes, t.seconds, 0);
    EXPECT_DOUBLE_EQ(ReadFtpTime(t.text), expected) << "[" << t.text << "]";
  }
}

struct DateCase {
  std::string text;
  int year, month, day;  // year 0: no date
};

// MS-DOS dates are month-day-year with - or /. A two-digit year 26 reads as 2026, 97 as 1997 and
// 05 as 2005, and a four-digit year reads as written. 29 February counts in a leap year. 30
// February, month 13, a missing part, letters or digits run together all read as 0.
TEST(FtpDateTimeReaders, ReadMsDosDates) {
  const DateCase cases[] = {
      {"12-11-26", 2026, 12, 11},  {"03-04-97", 1997, 3, 4}, {"01/02/05", 2005, 1, 2},
      {"02-29-2024", 2024, 2, 29}, {"02-30-26", 0, 0, 0},    {"13-01-26", 0, 0, 0},
      {"12-11", 0, 0, 0},          {"x-y-z", 0, 0, 0},       {"20261211", 0, 0, 0},
  };
  for (const DateCase& t : cases) {
    const TDateTime expected = t.year == 0 ? 0 : EncodeDate(t.year, t.month, t.day);
    EXPECT_DOUBLE_EQ(ReadMsDosDate(t.text), expected) << t.text;
  }
}

// The separator picks the order: slashes mean month/day/year and dots mean day.month.year, so
// 05.06.97 is 5 June 1997, not 6 May. Day 32, month 13 and a missing year all read as 0.
TEST(FtpDateTimeReaders, ReadAs400DatesInBothOrders) {
  const DateCase cases[] = {
      {"05/17/12", 2012, 5, 17}, {"17.05.12", 2012, 5, 17}, {"05.06.97", 1997, 6, 5},
      {"32.01.12", 0, 0, 0},     {"13/13/12", 0, 0, 0},     {"17.05", 0, 0, 0},
  };
  for (const DateCase& t : cases) {
    const TDateTime expected = t.year == 0 ? 0 : EncodeDate(t.year, t.month, t.day);
    EXPECT_DOUBLE_EQ(ReadAs400Date(t.text), expected) << t.text;
  }
}

// A record with only name, size, directory flag and date set. Permission sets stay empty and
// read-only stays false, and Build works from that state.
TksFtpFileInfo Entry(const std::string& name, int64_t size, bool isDirectory, TDateTime date) {
  TksFtpFileInfo info;
  info.SetFileName(name);
  info.SetSize(size);
  info.SetIsDirectory(isDirectory);
  info.SetModifiedDate(date);
  return info;
}

// The date and 12-hour time open the line. The size stands right-aligned in a fixed column before
// the name, and a directory gets <DIR> in place of its size. 00:05 is written as 12:05AM and noon
// as 12:00PM.
TEST(FtpListingBuild, WritesMsDosLines) {
  const TDateTime evening = EncodeDate(2026, 12, 11) + EncodeTime(19, 30, 0, 0);
  // 17 blanks before 1234 fill the size column, which the <DIR> line below fills with its mark
  // instead.
  EXPECT_EQ(Entry("a.txt", 1234, false, evening).Build(lsMsDos),
            "12-11-26  07:30PM" + std::string(17, ' ') + "1234 a.txt");
  EXPECT_EQ(Entry("sub", 1234, true, evening).Build(lsMsDos),
            "12-11-26  07:30PM       <DIR>          sub");
  EXPECT_EQ(Entry("m", 0, false, EncodeDate(1997, 3, 4) + EncodeTime(0, 5, 0, 0))
                .Build(lsMsDos)
                .substr(0, 17),
            "03-04-97  12:05AM");
  EXPECT_EQ(Entry("n", 0, false, EncodeDate(2005, 1, 2) + EncodeTime(12, 0, 0, 0))
                .Build(lsMsDos)
                .substr(0, 17),
            "01-02-05  12:00PM");
}

// The same day of the month some months before today, clamped to the month's length.
TDateTime MonthsAgo(int months) {
  const CalendarDay today = Today();
  // Counting months from year 0 lets the subtraction carry into the year. With today on 31 March
  // and six months back, the index is 12*year+2-6, which is month 9 of the year before, and day 31
  // is clamped to 30.
  const int index = today.year * 12 + today.month - 1 - months;
  const int year = index / 12;
  const int month = index % 12 + 1;
  return EncodeDate(year, month, std::min(today.day, DaysInMonth(year, month)));
}

// Month name and zero-padded day, as in Mar 07.
std::string UnixDate(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  return Format("%s %02d", std::string(HttpMonthNames[month - 1]).c_str(), day);
}

TEST(FtpListingBuild, WritesUnixLines) {
  // floor(Now()) - 1 + 19.5/24 is yesterday at 19:30, recent enough for the time column; the 2019
  // date below is old enough for the year column.
  TksFtpFileInfo file = Entry("a.txt", 1234, false, std::floor(Now()) - 1 + 19.5 / 24);
  file.SetOwner({fpRead, fpWrite, fpExecute});
  file.SetGroup({fpRead, fpExecute});
  file.SetOther({fpRead, fpExecute});
  // Owner and group are written as the fixed words owner and group in padded columns.
  EXPECT_EQ(file.Build(lsUnix), "-rwxr-xr-x   1 owner    group            1234 " +
                                    UnixDate(file.ModifiedDate()) + " 19:30 a.txt");

  const TDateTime old = EncodeDate(2019, 3, 7) + EncodeTime(10, 0, 0, 0);
  // A record with no permission sets is written with rwx everywhere. A directory's size 99 becomes
  // 512.
  EXPECT_EQ(Entry("sub", 99, true, old).Build(lsUnix),
            "drwxrwxrwx   1 owner    group             512 Mar 07 2019 sub");
  TksFtpFileInfo readOnly = Entry("ro", 5, false, old);
  // Read-only takes every w away, giving -r-xr-xr-x.
  readOnly.SetIsReadOnly(true);
  EXPECT_EQ(readOnly.Build(lsUnix), "-r-xr-xr-x   1 owner    group               5 Mar 07 2019 ro");

  // Six months back to the day still shows the time; the day before shows the year.
  const TDateTime edge = MonthsAgo(6);
  // substr(46) skips the fixed-width columns before the date. edge + 0.5 is noon on the day
  // exactly six months back, which is still written with its time.
  EXPECT_EQ(Entry("e", 1, false, edge + 0.5).Build(lsUnix).substr(46), UnixDate(edge) + " 12:00 e");
  int year, month, day;
  // The day before the edge is decoded on its own, because its year, which may be earlier than the
  // edge's, is what the line must show.
  DecodeDate(edge - 1, year, month, day);
  // Noon of the day before the edge: written with the year instead of a time.
  EXPECT_EQ(Entry("e", 1, false, edge - 0.5).Build(lsUnix).substr(46),
            UnixDate(edge - 1) + Format(" %04d e", year));
}

TEST(FtpListingBuild, OtherStylesGiveTheBareName) {
  // 7 names no style the builder writes, so the bare name comes back. The AS/400 parser below
  // writes no line at all.
  EXPECT_EQ(Entry("plain.txt", 1, false, 0).Build(static_cast<TksDirListingStyle>(7)), "plain.txt");
  EXPECT_EQ(TksAs400FileInfoParser().Build(Entry("x", 1, false, 0)), "");
}

TEST(FtpListingBuild, WrittenLinesReadBack) {
  // Three days ago at 08:05, written with its time by the Unix form. The 2019 midnight date is
  // written with its year only, so it reads back as the same time. Size 123456789012 does not fit
  // 32 bits.
  const TDateTime recent = std::floor(Now()) - 3 + EncodeTime(8, 5, 0, 0);
  const TDateTime old = EncodeDate(2019, 3, 7);
  for (const TksDirListingStyle style : {lsMsDos, lsUnix}) {
    for (const TksFtpFileInfo& entry :
         {Entry("a b.txt", 123456789012, false, recent), Entry("folder", 0, true, old)}) {
      TksFtpFileInfo read;
      read.Parse(entry.Build(style));
      EXPECT_EQ(read.FileName(), entry.FileName()) << entry.Build(style);
      EXPECT_EQ(read.IsDirectory(), entry.IsDirectory()) << entry.Build(style);
      EXPECT_EQ(DateText(read.ModifiedDate()), DateText(entry.ModifiedDate()))
          << entry.Build(style);
      // A directory's size is not compared, since MS-DOS writes <DIR> and Unix 512 in its place.
      if (!entry.IsDirectory()) {
        EXPECT_EQ(read.Size(), entry.Size()) << entry.Build(style);
      }
    }
  }
}

TEST(FtpFileInfo, AssignCopiesEverythingAndNothingResets) {
  TksFtpFileInfo source;
  source.Parse("lrwxrwxrwx   1 root     root            5 Dec 13 06:17 link -> a.txt");
  TksFtpFileInfo copy;
  // Assign copies every field from a parsed link, the link flag and the permissions included.
  copy.Assign(&source);
  EXPECT_EQ(Describe(copy), Describe(source));
  // Assign(nullptr) returns the record to its default state rather than keeping the copied fields.
  copy.Assign(nullptr);
  EXPECT_EQ(Describe(copy), Describe(TksFtpFileInfo()));
}

}  // namespace
}  // namespace tarvik
