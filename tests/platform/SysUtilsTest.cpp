/*
 * Checks date and text helpers. Dates are day counts from 30 December 1899, with the time of day
 * as the fraction of a day. The tests exercise conversions to Unix seconds and local time, text
 * comparison, per-thread error codes and digit parsing against fixed expected values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "platform/SysUtils.h"

namespace tarvik {
namespace {

struct DateCase {
  const char* name;
  int year, month, day;
  double serial;
};

TEST(SysUtilsTest, EncodeAndDecodeDates) {
  // Day 0 is 1899-12-30, so 1970-01-01 is 25569 days later; the range runs from year 1 at a
  // negative serial to 9999-12-31, and each serial must decode back to its own fields.
  const DateCase cases[] = {
      {"day zero", 1899, 12, 30, 0},         {"day one", 1899, 12, 31, 1},
      {"before zero", 1899, 12, 29, -1},     {"unix epoch", 1970, 1, 1, 25569},
      {"leap day 2000", 2000, 2, 29, 36585}, {"first day", 1, 1, 1, -693593},
      {"last day", 9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(EncodeDate(c.year, c.month, c.day), c.serial);
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
}

TEST(SysUtilsTest, InvalidDatesAndTimesAreRefused) {
  TDateTime t;
  // 1900 is a century year not divisible by 400, so it has no 29 February.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, t));
  EXPECT_FALSE(TryEncodeDate(2023, 13, 1, t));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
  // Year 0 lies below the supported range; EncodeDate throws where TryEncodeDate returns false.
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
}

TEST(SysUtilsTest, TimeOfDayRoundsToMilliseconds) {
  const TDateTime value = EncodeDate(2024, 3, 10) + EncodeTime(23, 59, 59, 999);
  int h, m, s, ms;
  DecodeTime(value, h, m, s, ms);
  // Packs the fields as HHMMSSmmm: 23, 59, 59 and 999 give 235959999, so no rounding pushed the
  // last millisecond into the next day.
  EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 235959999);
  // DayOfWeek numbers Sunday as 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 10)), 1);  // a Sunday
}

TEST(SysUtilsTest, UnixSecondsRoundTrip) {
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0)), 784111777);
  const TDateTime utc = EncodeDate(2024, 7, 1) + EncodeTime(12, 0, 0, 0);
  // Converting to local time and back must land within one second, whatever the machine's time
  // zone.
  EXPECT_NEAR(LocalToUTC(UTCToLocal(utc)), utc, 1.0 / SecsPerDay);
}

TEST(SysUtilsTest, TextHelpers) {
  EXPECT_EQ(Format("%s=%d", "a", 5), "a=5");
  EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  // Only ASCII letters change; the two UTF-8 bytes of the accented letter pass through as they
  // are.
  EXPECT_EQ(UpperCase("aZ\xc3\xa9"), "AZ\xc3\xa9");
}

TEST(SysUtilsTest, LastErrorIsPerThread) {
  SetLastError(12002);
  uint32_t seenByOther = 1;
  // A fresh thread starts with error 0, and setting the error here does not reach it.
  std::thread([&] { seenByOther = GetLastError(); }).join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), 12002u);
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  // An unknown code yields an empty string rather than a generic message.
  EXPECT_EQ(SysErrorMessage(77777), "");
}

TEST(SysUtils, NumbersAreReadFromDigitsAloneAndNeverWrap) {
  struct Case {
    const char* text;
    std::optional<int64_t> digits;  // TryParseDigits into int64_t
    std::optional<int64_t> signedDigits;
    std::optional<uint16_t> small;  // the same text into a 16-bit type
  };
  // Each text is read three ways: unsigned into int64_t, signed into int64_t and unsigned into
  // uint16_t, where nullopt means refused. 65536 fits int64_t but not 16 bits, one past INT64_MAX
  // fails, only the signed parser takes a sign, and spaces, letters or a hex prefix fail all
  // three.
  const std::vector<Case> cases = {
      {"0", 0, 0, 0},
      {"65535", 65535, 65535, 65535},
      {"65536", 65536, 65536, std::nullopt},
      {"007", 7, 7, 7},
      {"9223372036854775807", INT64_MAX, INT64_MAX, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"-5", std::nullopt, -5, std::nullopt},
      {"+5", std::nullopt, 5, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = -1;
    EXPECT_EQ(TryParseDigits(c.text, value) ? std::optional<int64_t>(value) : std::nullopt,
              c.digits);
    EXPECT_EQ(TryParseSignedDigits(c.text, value) ? std::optional<int64_t>(value) : std::nullopt,
              c.signedDigits);
    uint16_t small = 1;
    EXPECT_EQ(TryParseDigits(c.text, small) ? std::optional<uint16_t>(small) : std::nullopt,
              c.small);
  }
}

}  // namespace
}  // namespace tarvik
