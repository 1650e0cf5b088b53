/*
 * Checks how FailureClass sorts failure codes into retry and give-up across own codes, HTTP
 * statuses, Internet API codes, errno values and zero. It also checks that the own error codes are
 * distinct, negative except for the time-out code, and each found by FindOwnError with a non-empty
 * text, while codes from other ranges are not found.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "internet/ksDCErrors.h"
#include "internet/ksWinInetErrors.h"

namespace tarvik {
namespace {

using enum TksFailureClass;

// One table row: a label for the failure trace, the code to classify and the class it must get.
struct TClassCase {
  const char* Name;
  int32_t Code;
  TksFailureClass Class;
};

TEST(FailureClassTest, EachCodeIsTriedAgainOrGivenUpAsItsKindOfFailureAsks) {
  // The rows show that the same numeric kind can fall either way: 401 and 404 give up while 408,
  // 429, 503 and 409 retry, and the code 0 is retried.
  const TClassCase cases[] = {
      // Own errors.
      {"time-out", ksTimeoutErrorCode, fcRetry},
      {"answer ended early", ksAnswerEndedEarlyErrorCode, fcRetry},
      {"whole resource instead of a range", ksWholeResourceInsteadOfRangeErrorCode, fcRetry},
      {"range from another position", ksRangeFromOtherPositionErrorCode, fcRetry},
      {"not the part asked for", ksNotThePartAskedForErrorCode, fcRetry},
      {"operation in progress", ksInProgressErrorCode, fcGiveUp},
      {"resource changed", ksResourceChangedErrorCode, fcGiveUp},
      {"short write", ksShortWriteErrorCode, fcGiveUp},
      {"undecodable content encoding", ksUndecodableContentEncodingErrorCode, fcGiveUp},
      {"redirect not followed", ksRedirectNotFollowedErrorCode, fcGiveUp},
      {"invalid request header line", ksInvalidRequestHeaderLineErrorCode, fcGiveUp},
      {"conflicting lengths", ksConflictingContentLengthErrorCode, fcGiveUp},
      {"time limit reached", ksTimeLimitErrorCode, fcGiveUp},
      {"local file", ksLocalFileErrorCode, fcGiveUp},
      // HTTP statuses.
      {"404", 404, fcGiveUp},
      {"401 after the credentials at hand", 401, fcGiveUp},
      {"407 after the credentials at hand", 407, fcGiveUp},
      {"501", 501, fcGiveUp},
      {"408", 408, fcRetry},
      {"429", 429, fcRetry},
      {"503", 503, fcRetry},
      {"a status not known to last", 409, fcRetry},
      // Internet API codes.
      {"name not resolved", int32_t(ERROR_INTERNET_NAME_NOT_RESOLVED), fcGiveUp},
      {"untrusted authority", int32_t(ERROR_INTERNET_INVALID_CA), fcGiveUp},
      {"revoked certificate", int32_t(ERROR_INTERNET_SEC_CERT_REVOKED), fcGiveUp},
      {"too many redirects", int32_t(ERROR_HTTP_REDIRECT_FAILED), fcGiveUp},
      {"cannot connect", int32_t(ERROR_INTERNET_CANNOT_CONNECT), fcRetry},
      {"connection aborted", int32_t(ERROR_INTERNET_CONNECTION_ABORTED), fcRetry},
      {"invalid server answer", int32_t(ERROR_HTTP_INVALID_SERVER_RESPONSE), fcRetry},
      {"Internet layer time-out", int32_t(ERROR_INTERNET_TIMEOUT), fcRetry},
      // A system error, and no code at all.
      {"connection refused errno", ECONNREFUSED, fcRetry},
      {"no code", 0, fcRetry},
  };
  for (const auto& c : cases) {
    // The trace labels each row, so a failure inside the shared loop names the case that broke.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FailureClass(c.Code), c.Class);
  }
}

// An own code that fell into another range would be read as that range's error (a status, an
// Internet API code or an errno value) by whoever shows or stores it.
TEST(OwnErrorsTest, CodesAreUniqueOutsideTheOtherRangesAndHaveTheirTexts) {
  // Each own code is listed once; adding a code to the library without adding it here leaves its
  // checks out.
  const int32_t codes[] = {ksTimeoutErrorCode,
                           ksInProgressErrorCode,
                           ksResourceChangedErrorCode,
                           ksAnswerEndedEarlyErrorCode,
                           ksWholeResourceInsteadOfRangeErrorCode,
                           ksRangeFromOtherPositionErrorCode,
                           ksNotThePartAskedForErrorCode,
                           ksShortWriteErrorCode,
                           ksUndecodableContentEncodingErrorCode,
                           ksRedirectNotFollowedErrorCode,
                           ksInvalidRequestHeaderLineErrorCode,
                           ksConflictingContentLengthErrorCode,
                           ksTimeLimitErrorCode,
                           ksLocalFileErrorCode};
  std::set<int32_t> seen;
  for (const int32_t code : codes) {
    SCOPED_TRACE(code);
    // insert returns false in .second when the value is already in the set, which catches two
    // names sharing one code.
    EXPECT_TRUE(seen.insert(code).second) << "code given twice";
    // The time-out code is the only one not held to the negative range.
    if (code != ksTimeoutErrorCode) {
      EXPECT_LT(code, 0);
    }
    const TksOwnError* own = FindOwnError(code);
    // ASSERT leaves the whole test at the first code without an entry, because the lines below
    // would dereference null.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Code, code);
    ASSERT_NE(own->Text, nullptr);
    EXPECT_FALSE(std::string(own->Text).empty());
  }
  // A status, an Internet API code and zero must not be taken for own errors.
  EXPECT_EQ(FindOwnError(404), nullptr);
  EXPECT_EQ(FindOwnError(int32_t(ERROR_INTERNET_TIMEOUT)), nullptr);
  EXPECT_EQ(FindOwnError(0), nullptr);
}

}  // namespace
}  // namespace tarvik
