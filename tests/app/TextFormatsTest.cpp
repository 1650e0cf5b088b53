/*
 * Checks the text helpers for sizes, times and task captions, each against a table of named cases
 * that SCOPED_TRACE tags on failure. Sizes are divided by 1024 into b, Kb or Mb, with two decimals
 * and the locale's separators. Times break into days, hours, minutes and seconds. A blank URL
 * reads as Undefined.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/TextFormats.h"

namespace tarvik {
namespace {

TEST(GetBytesText, UnitsDecimalsAndSeparators) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  struct Case {
    const char* name;
    double bytes;
    const QLocale& locale;
    const char* expected;
  };
  // 1048575 / 1024 = 1023.999, which rounds to 1,024.00 while still in Kb. 5 GiB is 5,120 Mb
  // because Mb is the largest unit. 1536.5 / 1024 = 1.5005, which shows as 1.50.
  const Case cases[] = {
      {"nothing", 0, english, "0.00 b"},
      {"largest byte count", 1023, english, "1,023.00 b"},
      {"one kilobyte", 1024, english, "1.00 Kb"},
      {"just below a megabyte rounds up in Kb", 1048575, english, "1,024.00 Kb"},
      {"one megabyte", 1048576, english, "1.00 Mb"},
      {"no unit above Mb", 5.0 * 1024 * 1024 * 1024, english, "5,120.00 Mb"},
      {"the locale's separators", 1023, german, "1.023,00 b"},
      {"a speed with a fraction", 1536.5, english, "1.50 Kb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetBytesText(c.bytes, c.locale).toStdString(), c.expected);
  }
}

TEST(GetTimeText, DaysHoursMinutesSeconds) {
  struct Case {
    const char* name;
    double seconds;
    const char* expected;
  };
  // 65535 minutes = 45 days (64800 minutes) + 735 minutes, which is 12 h 15 m. One minute more
  // wraps the count to 0, leaving only the 5 seconds.
  const Case cases[] = {
      {"zero", 0, "0 m 0 s"},
      {"fractions are cut", 59.9, "0 m 59 s"},
      {"hours appear once there are any", 3725, "1 h 2 m 5 s"},
      {"a day shows its zero hours", 86400, "1 d 0 h 0 m 0 s"},
      {"a day and an hour", 90000, "1 d 1 h 0 m 0 s"},
      {"the last minute before the 16-bit count wraps", 65535 * 60.0 + 59, "45 d 12 h 15 m 59 s"},
      {"65,536 minutes wrap to 0", 65536 * 60.0 + 5, "0 m 5 s"},
      {"an unknown time reads as 0", std::numeric_limits<double>::quiet_NaN(), "0 m 0 s"},
      {"a negative time reads as 0", -5, "0 m 0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetTimeText(c.seconds).toStdString(), c.expected);
  }
}

TEST(GetItemCaption, BlankURLsAreUndefined) {
  EXPECT_EQ(GetItemCaption("").toStdString(), "Undefined");
  EXPECT_EQ(GetItemCaption(" \t ").toStdString(), "Undefined");
  // Only blank text becomes Undefined; any other text comes back untrimmed.
  EXPECT_EQ(GetItemCaption(" http://a/b ").toStdString(), " http://a/b ");
}

}  // namespace
}  // namespace tarvik
