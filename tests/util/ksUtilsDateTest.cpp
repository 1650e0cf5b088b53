// HTTP dates, clock times, two-digit years and file times, in a fixed local time zone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "util/ksUtils.h"
#include "util/ksWUtils.h"

namespace tarvik {
namespace {

// Half a millisecond, in days: date-times are compared to the millisecond.
constexpr double kMsecTolerance = 0.5 / MSecsPerDay;

// US Eastern time with the 1987-2006 rules, so that local and UTC differ by 5 hours in
// winter and 4 in summer; given as a rule, so no time zone database is needed.
class EasternTimeZone : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) FSavedTz = tz;
    FHadTz = getenv("TZ") != nullptr;
    setenv("TZ", "EST5EDT,M4.1.0,M10.5.0", 1);
    tzset();
  }
  void TearDown() override {
    if (FHadTz) {
      setenv("TZ", FSavedTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool FHadTz = false;
  std::string FSavedTz;
};

TDateTime At(int year, int month, int day, int hour, int minute, int second) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

using ksUtilsDateTest = EasternTimeZone;

TEST_F(ksUtilsDateTest, ParseHttpDateTimeGivesLocalTime) {
  struct Case {
    const char* name;
    std::string text;
    TDateTime local;
  } cases[] = {
      {"RFC 1123", "Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 3, 49, 37)},
      {"summer time", "Wed, 15 Jun 1994 12:00:00 GMT", At(1994, 6, 15, 8, 0, 0)},
      {"surrounding blanks", "  Sun, 06 Nov 1994 08:49:37 GMT  ", At(1994, 11, 6, 3, 49, 37)},
      {"no weekday", "06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 3, 49, 37)},
      {"two-digit year above 10", "06 Nov 94 08:49:37 GMT", At(1994, 11, 6, 3, 49, 37)},
      {"two-digit year up to 10", "06 Nov 05 08:49:37 GMT", At(2005, 11, 6, 3, 49, 37)},
      {"month ignores case", "06 NOV 1994 08:49:37 GMT", At(1994, 11, 6, 3, 49, 37)},
      {"positive zone", "06 Nov 1994 08:49:37 +0200", At(1994, 11, 6, 1, 49, 37)},
      {"negative zone with minutes", "06 Nov 1994 08:49:37 -0130", At(1994, 11, 6, 5, 19, 37)},
      {"zone followed by more", "06 Nov 1994 08:49:37 +0100 (CET)", At(1994, 11, 6, 2, 49, 37)},
      {"invalid zone counts as 0", "06 Nov 1994 08:49:37 +2500", At(1994, 11, 6, 3, 49, 37)},
      {"short zone counts as 0", "06 Nov 1994 08:49:37 +01", At(1994, 11, 6, 3, 49, 37)},
      {"time without blank after it is lost", "06 Nov 1994 08:49:37", At(1994, 11, 5, 19, 0, 0)},
      {"PM", "06 Nov 1994 08:49:37PM GMT", At(1994, 11, 6, 15, 49, 37)},
      {"12 AM is midnight", "07 Nov 1994 12:49:37am GMT", At(1994, 11, 6, 19, 49, 37)},
      {"marker after a blank is the zone", "06 Nov 1994 12:00:00 PM", At(1994, 11, 6, 7, 0, 0)},
      {"missing seconds", "06 Nov 1994 08:49 GMT", At(1994, 11, 6, 3, 49, 0)},
      {"day zero is incomplete", "00 Nov 1994 08:49:37 GMT", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ParseHttpDateTime(c.text), c.local, kMsecTolerance);
  }
}

TEST_F(ksUtilsDateTest, ParseHttpDateTimeRaisesConversionErrors) {
  const char* cases[] = {
      "06-Nov-1994 08:49:37 GMT",       // RFC 850 day token is not a number
      "Sun Nov  6 08:49:37 1994",       // asctime: the weekday is taken as the day
      "Sun, xx Nov 1994 08:49:37 GMT",  // day not a number
      "06 Foo 1994 08:49:37 GMT",       // no month: the year step meets "Foo"
      "06 Nov 1994x 08:49:37 GMT",      // year not a number
      "06 Nov 1994 24:00:00 GMT",       // hour out of range
      "06 Nov 1994 08:60:00 GMT",       // minute out of range
      "31 Feb 1994 08:49:37 GMT",       // no such day
      "06 Nov",                         // no year token
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseHttpDateTime(text), EConvertError);
  }
}

TEST(ksUtilsClockTest, ClockTimesAndZoneOffsets) {
  struct Case {
    const char* name;
    std::string text;
    TDateTime time;
  } cases[] = {
      {"full", "08:49:37", EncodeTime(8, 49, 37, 0)},
      {"not numbers count 0", "x:49:y", EncodeTime(0, 49, 0, 0)},
      {"empty", "", 0},
      {"PM with blank", "1:05 pm", EncodeTime(13, 5, 0, 0)},
      {"12 AM", "12:30 AM", EncodeTime(0, 30, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ParseClockTime(c.text), c.time, kMsecTolerance);
  }
  EXPECT_THROW(ParseClockTime("24:00"), EConvertError);
  EXPECT_THROW(ParseClockTime("-1:00"), EConvertError);

  EXPECT_NEAR(ParseZoneOffset("+0230"), EncodeTime(2, 30, 0, 0), kMsecTolerance);
  EXPECT_NEAR(ParseZoneOffset("-0500"), -EncodeTime(5, 0, 0, 0), kMsecTolerance);
  for (const char* zone : {"GMT", "UTC", "EST", "", "0200", "+0099", "+2400"})
    EXPECT_EQ(ParseZoneOffset(zone), 0) << zone;
}

TEST(ksUtilsClockTest, ExpandTwoDigitYearUsesTheCenturyWindow) {
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  const int century = year / 100 * 100;
  struct Case {
    const char* name;
    int window, year, expected;
  } cases[] = {
      {"above the window", 50, 97, century - 100 + 97},
      {"at the window", 50, 50, century + 50},
      {"just above the window", 50, 51, century - 100 + 51},
      {"zero", 50, 0, century},
      {"three digits unchanged", 50, 100, 100},
      {"four digits unchanged", 50, 1999, 1999},
      {"window 0 keeps the current century", 0, 97, century + 97},
  };
  const int savedWindow = TwoDigitYearCenturyWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetTwoDigitYearCenturyWindow(c.window);
    EXPECT_EQ(ExpandTwoDigitYear(c.year), c.expected);
  }
  SetTwoDigitYearCenturyWindow(savedWindow);
}

// 100-nanosecond ticks from 1601 to 1970.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

TEST_F(ksUtilsDateTest, FileTimeToLocalDateTime) {
  const uint64_t ticks = kUnixEpochTicks + 784111777ull * 10000000ull + 5000000ull;
  EXPECT_NEAR(FileTimeToLocalDateTime(ticks), At(1994, 11, 6, 3, 49, 37) + 500 / MSecsPerDay,
              kMsecTolerance);
  EXPECT_EQ(FileTimeToLocalDateTime(0x8000000000000000ull), 0);
  EXPECT_EQ(FileTimeToLocalDateTime(0xFFFFFFFFFFFFFFFFull), 0);
}

TEST_F(ksUtilsDateTest, SetLocalFileTimeSetsAccessAndModificationTime) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("ksutils-time-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string file = (folder / "f.bin").string();

  // A missing file is created; local 03:49:37.250 EST is 08:49:37.250 UTC.
  SetLocalFileTime(file, At(1994, 11, 6, 3, 49, 37) + 250 / MSecsPerDay);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 784111777);
  EXPECT_EQ(info.st_mtim.tv_nsec, 250000000);
  EXPECT_EQ(info.st_atim.tv_sec, 784111777);
  EXPECT_EQ(info.st_size, 0);

  // Before 1970 the seconds are negative and the fraction still counts forward.
  SetLocalFileTime(file, At(1969, 12, 31, 18, 59, 58) + 500 / MSecsPerDay);
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, -2);
  EXPECT_EQ(info.st_mtim.tv_nsec, 500000000);

  // A file in a missing folder cannot be opened: nothing happens.
  SetLocalFileTime((folder / "missing" / "f.bin").string(), At(1994, 11, 6, 0, 0, 0));
  EXPECT_FALSE(fs::exists(folder / "missing"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tarvik
