/*
 * Tests the resource info record (defaults, the random-access rule, copying and resetting with
 * Assign, the If-Range choice) and Content-Range parsing. It also covers error text lookup,
 * including the server answer added to the extended error, trimming of error text,
 * EksInternetError and the Retry-After delay. The error-text fixture clears the stored last
 * response after each test, because that answer is shared state read by later lookups.
 */
#include "internet/ksDCUtils.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "internet/ksWinInetErrors.h"

namespace tarvik {
namespace {

// Every field gets a value different from its default, so a field that Assign skips shows up as a
// default in the copy.
TksResourceInfo FilledInfo() {
  TksResourceInfo info;
  info.SetName("/files/a.zip");
  info.SetDate(45000.5);
  info.SetSize(12345);
  info.SetContentType("application/zip");
  info.SetStatusCode(206);
  info.SetAllowsRandomAccess(true);
  info.SetContentDisposition("attachment; filename=\"a.zip\"");
  info.SetCompressed(true);
  info.SetETag("\"abc\"");
  info.SetLastModified("Wed, 02 Jan 2019 03:04:05 GMT");
  return info;
}

TEST(ResourceInfo, StartsEmptyAtTheCurrentLocalTime) {
  // The exact construction time is unknown, so the date only has to lie between two clock readings
  // taken around the constructor.
  const TDateTime before = Now();
  TksResourceInfo info;
  const TDateTime after = Now();
  EXPECT_GE(info.Date(), before);
  EXPECT_LE(info.Date(), after);
  EXPECT_EQ(info.Size(), 0);
  EXPECT_EQ(info.Name(), "");
  EXPECT_EQ(info.ContentType(), "");
  EXPECT_EQ(info.StatusCode(), 0);
  EXPECT_FALSE(info.AllowsRandomAccess());
  EXPECT_EQ(info.ContentDisposition(), "");
  EXPECT_FALSE(info.Compressed());
}

TEST(ResourceInfo, RandomAccessNeedsAKnownSize) {
  struct Case {
    const char* name;
    int64_t size;
    bool storedFlag;
    bool expected;
  };
  // Random access is reported only when the flag is set and the size is above 0; a size of 0 or -1
  // cancels the flag.
  const Case cases[] = {
      {"size and flag", 100, true, true},
      {"size without flag", 100, false, false},
      {"flag with unknown size", 0, true, false},
      {"flag with negative size", -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksResourceInfo info;
    info.SetSize(c.size);
    info.SetAllowsRandomAccess(c.storedFlag);
    EXPECT_EQ(info.AllowsRandomAccess(), c.expected);

    // The copy stores the combined value, so a size learnt later does not revive the flag.
    TksResourceInfo copy;
    // Assign stores the combined result: with size 0 and the flag set the copy holds false, and
    // setting size 100 afterwards still reports false.
    copy.Assign(&info);
    copy.SetSize(100);
    EXPECT_EQ(copy.AllowsRandomAccess(), c.expected);
  }
}

TEST(ResourceInfo, AssignCopiesEveryField) {
  const TksResourceInfo source = FilledInfo();
  TksResourceInfo copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.Name(), "/files/a.zip");
  EXPECT_EQ(copy.Date(), 45000.5);
  EXPECT_EQ(copy.Size(), 12345);
  EXPECT_EQ(copy.ContentType(), "application/zip");
  EXPECT_EQ(copy.StatusCode(), 206);
  EXPECT_TRUE(copy.AllowsRandomAccess());
  EXPECT_EQ(copy.ContentDisposition(), "attachment; filename=\"a.zip\"");
  EXPECT_TRUE(copy.Compressed());
  EXPECT_EQ(copy.ETag(), "\"abc\"");
  EXPECT_EQ(copy.LastModified(), "Wed, 02 Jan 2019 03:04:05 GMT");
}

TEST(ResourceInfo, AssignWithoutSourceResetsEverythingIncludingTheDate) {
  TksResourceInfo info = FilledInfo();
  // A null source also sets the date to 0, unlike a new object, which takes the current time.
  info.Assign(nullptr);
  EXPECT_EQ(info.Date(), 0);
  EXPECT_EQ(info.Size(), 0);
  EXPECT_EQ(info.Name(), "");
  EXPECT_EQ(info.ContentType(), "");
  EXPECT_EQ(info.StatusCode(), 0);
  EXPECT_FALSE(info.Compressed());
  EXPECT_EQ(info.ContentDisposition(), "");
  EXPECT_EQ(info.ETag(), "");
  EXPECT_EQ(info.LastModified(), "");
  // The reset cleared the flag, so a later known size cannot turn random access on.
  info.SetSize(100);
  EXPECT_FALSE(info.AllowsRandomAccess());
}

TEST(ContentRange, ParsesFirstLastAndTotalWithoutOverflow) {
  struct TCase {
    const char* value;
    bool parses;
    int64_t first, last, total;
  };
  // Unit and blanks are read case-insensitively and trimmed; a total of * gives -1; last must not
  // be below first and must be below total, so 0-1000/1000 and 99-0/1000 fail. A value one above
  // the int64 maximum, or a leading +, is rejected.
  const TCase cases[] = {
      {"bytes 0-99/1000", true, 0, 99, 1000},
      {"  BYTES 100-199/200 ", true, 100, 199, 200},
      {"bytes 4294967296-5368709119/5368709120", true, 4294967296LL, 5368709119LL, 5368709120LL},
      {"bytes 0-9223372036854775806/9223372036854775807", true, 0, 9223372036854775806LL,
       9223372036854775807LL},
      {"bytes 5-9/*", true, 5, 9, -1},
      // Digits beyond 64 bits are a malformed answer, never a wrapped number.
      {"bytes 18446744073709551616-18446744073709551617/18446744073709551618", false, 0, 0, 0},
      {"bytes 0-99/9223372036854775808", false, 0, 0, 0},
      {"bytes 100/1000", false, 0, 0, 0},
      {"bytes 0-99", false, 0, 0, 0},
      {"bytes -99/1000", false, 0, 0, 0},
      {"bytes 0-/1000", false, 0, 0, 0},
      {"bytes 99-0/1000", false, 0, 0, 0},
      {"bytes 0-1000/1000", false, 0, 0, 0},
      {"bytes 0-99/", false, 0, 0, 0},
      {"bytes +1-99/1000", false, 0, 0, 0},
      {"items 0-99/1000", false, 0, 0, 0},
      {"bytes */1000", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    TksContentRange range;
    // ASSERT stops the test at the first row that parses wrongly, since its fields would not mean
    // anything.
    ASSERT_EQ(ParseContentRange(c.value, range), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(range.First, c.first);
    EXPECT_EQ(range.Last, c.last);
    EXPECT_EQ(range.Total, c.total);
  }
}

TEST(ResourceInfo, IfRangeTakesTheStrongETagElseTheDate) {
  struct TCase {
    const char* eTag;
    const char* lastModified;
    const char* expected;
  };
  // A weak ETag (W/ prefix) is never used; the date is used instead, and with no date the
  // validator is empty.
  const TCase cases[] = {
      {"\"v1\"", "Wed, 02 Jan 2019 03:04:05 GMT", "\"v1\""},
      {"W/\"v1\"", "Wed, 02 Jan 2019 03:04:05 GMT", "Wed, 02 Jan 2019 03:04:05 GMT"},
      {"W/\"v1\"", "", ""},
      {"", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.eTag);
    TksResourceInfo info;
    info.SetETag(c.eTag);
    info.SetLastModified(c.lastModified);
    EXPECT_EQ(info.IfRangeValidator(), c.expected);
  }
}

class InternetErrorText : public testing::Test {
 protected:
  // The last response text is shared between tests, so each test here clears it to keep an answer
  // from reaching the next one.
  void TearDown() override { ClearLastResponseInfo(); }
};

TEST_F(InternetErrorText, TakesTheTableTextOrFallsBack) {
  struct Case {
    const char* name;
    int32_t code;
    std::string expected;
  };
  // Unknown and negative codes get the fallback text with the code appended; a system code gets
  // the system text.
  const Case cases[] = {
      {"Internet layer code", 12002, "The operation timed out"},
      {"system code", ENOENT, "No such file or directory"},
      {"code nobody knows", 77777, "Unknown error, code = 77777"},
      {"negative code", -5, "Unknown error, code = -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetInternetErrorText(c.code), c.expected);
  }
}

TEST_F(InternetErrorText, ExtendedErrorAddsTheServersAnswer) {
  const std::string own = "The server returned extended information";
  EXPECT_EQ(GetInternetErrorText(12003), own);

  SetLastResponseInfo(12003, "550 No such file or directory.");
  // The stored answer follows "; Additional info: " only for the extended-error code; an empty
  // stored answer leaves the plain text.
  EXPECT_EQ(GetInternetErrorText(12003), own + "; Additional info: 550 No such file or directory.");

  // Only the extended error carries the answer.
  EXPECT_EQ(GetInternetErrorText(12002), "The operation timed out");

  SetLastResponseInfo(12003, "");
  EXPECT_EQ(GetInternetErrorText(12003), own);
}

TEST_F(InternetErrorText, LeavesTheCallersLastErrorAlone) {
  SetLastResponseInfo(12003, "530 Login incorrect.");
  SetLastError(12003);
  // Looking up the text must not overwrite the thread's last error, so a caller can format the
  // text and still read the code afterwards.
  GetInternetErrorText(12003);
  EXPECT_EQ(GetLastError(), 12003u);
}

TEST(TrimErrorTextEnd, DropsTrailingFullStopsBlanksAndControls) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Only the end is trimmed: an inner full stop as in 1.2 stays, and text made only of full stops
  // becomes empty.
  const Case cases[] = {
      {"The file was not found.\r\n", "The file was not found"},
      {"Ends in blanks . \t", "Ends in blanks"},
      {"Version 1.2 is old", "Version 1.2 is old"},
      {"...", ""},
      {"", ""},
      {"Bell\a", "Bell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(TrimErrorTextEnd(c.input), c.expected);
  }
}

TEST(EksInternetError, CarriesTextAndCode) {
  try {
    throw EksInternetError("Operation is in progress", -1);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Operation is in progress");
    const auto* internetError = dynamic_cast<const EksInternetError*>(&e);
    ASSERT_NE(internetError, nullptr);
    EXPECT_EQ(internetError->ErrorCode(), -1);
  }
}

TEST(EksInternetError, CreateByLastErrorTakesTheThreadsLastError) {
  struct Case {
    uint32_t lastError;
    int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {12029, 12029, "A connection to the server could not be established"},
      {ECONNREFUSED, ECONNREFUSED, "Connection refused"},
      {77777, 77777, "Unknown error, code = 77777"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // CreateByLastError takes the code set here and its text from the same lookup as
    // GetInternetErrorText, fallback included.
    SetLastError(c.lastError);
    const EksInternetError error = EksInternetError::CreateByLastError();
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_EQ(error.Message(), c.message);
  }
}

TEST(EksInternetError, CreateByLastErrorOfAnExtendedErrorIncludesTheAnswer) {
  SetLastResponseInfo(12003, "550 Permission denied.");
  SetLastError(12003);
  const EksInternetError error = EksInternetError::CreateByLastError();
  // The text was built at creation, so clearing the stored answer now does not change it and
  // leaves nothing for later tests.
  ClearLastResponseInfo();
  EXPECT_EQ(error.ErrorCode(), 12003);
  EXPECT_EQ(error.Message(),
            "The server returned extended information; Additional info: 550 Permission denied.");
}

struct TRetryAfterCase {
  const char* Value;
  int32_t Delay;
};

TEST(RetryAfterDelay, TakesSecondsOrADateUpToAMinute) {
  // Mon, 01 Jan 2024 12:00:00 GMT, as the local time the dates are compared in.
  const TDateTime now = UTCToLocal(EncodeDate(2024, 1, 1) + EncodeTime(12, 0, 0, 0));
  // Seconds become milliseconds and are capped at 60000 (61 s and a huge number both give 60000);
  // a date 10 s ahead gives 10000, a past date 0, and anything unreadable gives -1.
  const TRetryAfterCase cases[] = {
      {"1", 1000},
      {" 2 ", 2000},
      {"0", 0},
      {"60", 60000},
      {"61", 60000},
      {"99999999999999999999", 60000},
      {"Mon, 01 Jan 2024 12:00:10 GMT", 10000},
      {"Mon, 01 Jan 2024 13:00:00 GMT", 60000},
      {"Mon, 01 Jan 2024 11:00:00 GMT", 0},
      {"-5", -1},
      {"1.5", -1},
      {"soon", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(RetryAfterDelay(c.Value, now), c.Delay);
  }
}

}  // namespace
}  // namespace tarvik
