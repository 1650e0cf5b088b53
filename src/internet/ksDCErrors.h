// The transfer path's own errors: the failures that neither the Internet API nor the server
// reports by a code of its own, each with the code it is recorded with, its text and whether
// another attempt may help. The Internet API's codes and texts are in ksWinInetErrors.
//
// Own codes lie outside the ranges the other codes of an EksInternetError come from (HTTP
// statuses 100-599, the Internet API's 12000-12200, errno values): they are negative, except
// ksTimeoutErrorCode, which keeps the number of the platform's wait time-out. Codes are stored
// with an item's errors, so a code once given is never reused for another error.
#pragma once

#include <cstdint>

namespace tarvik {

// What the threader does after a failed attempt.
enum class TksFailureClass {
  // The next attempt may pass: a dropped connection, a busy server, a time-out.
  fcRetry,
  // The same failure would come back on every attempt, or another attempt would do harm.
  fcGiveUp,
};

inline constexpr int32_t ksTimeoutErrorCode = 258;
inline constexpr int32_t ksInProgressErrorCode = -1;
// The server's answer belongs to another version of the resource than the one being assembled.
inline constexpr int32_t ksResourceChangedErrorCode = -2;
inline constexpr int32_t ksAnswerEndedEarlyErrorCode = -3;
inline constexpr int32_t ksWholeResourceInsteadOfRangeErrorCode = -4;
inline constexpr int32_t ksRangeFromOtherPositionErrorCode = -5;
inline constexpr int32_t ksNotThePartAskedForErrorCode = -6;
inline constexpr int32_t ksShortWriteErrorCode = -7;
inline constexpr int32_t ksUndecodableContentEncodingErrorCode = -8;
inline constexpr int32_t ksRedirectNotFollowedErrorCode = -9;
inline constexpr int32_t ksInvalidRequestHeaderLineErrorCode = -10;
// The answer names more than one length, so where its body ends is not known.
inline constexpr int32_t ksConflictingContentLengthErrorCode = -11;
// The time allowed for the whole download has passed.
inline constexpr int32_t ksTimeLimitErrorCode = -12;
// The local file could not be opened, reserved, written or flushed; the error's own text says
// which and why.
inline constexpr int32_t ksLocalFileErrorCode = -13;

// The texts of the own errors, printf formats where the error names a value.
inline constexpr const char* SksRequestTimeout = "Request timeout";
inline constexpr const char* SksOperationInProgress = "Operation is in progress";
inline constexpr const char* SksResourceChanged =
    "The resource changed on the server during the download";
inline constexpr const char* SksAnswerEndedEarly =
    "The answer ended %lld bytes before the end of the requested part";
inline constexpr const char* SksWholeResourceInsteadOfRange =
    "The server sent the whole resource instead of the part from byte %lld";
inline constexpr const char* SksRangeFromOtherPosition =
    "The server sent the part from byte %lld instead of the part from byte %lld";
inline constexpr const char* SksNotThePartAskedFor =
    "The server's answer is not the requested part of the resource";
inline constexpr const char* SksShortWrite = "The data stream took only %lld of %lld bytes";
inline constexpr const char* SksUndecodableContentEncoding =
    "The server sent the resource in an encoding that cannot be decoded: %s";
inline constexpr const char* SksRedirectNotFollowed =
    "The server answered with the redirect %d to \"%s\", which was not followed";
inline constexpr const char* SksInvalidRequestHeaderLine =
    "The request header line \"%s\" is not a valid header line";
inline constexpr const char* SksConflictingContentLength =
    "The server's answer names different lengths: %s";
inline constexpr const char* SksTimeLimitReached =
    "The download did not end within the time allowed for it";
inline constexpr const char* SksLocalFileError = "The local file cannot be written";

struct TksOwnError {
  int32_t Code;
  const char* Text;
  TksFailureClass Class;
};

// The entry of an own error code; null for every other code.
const TksOwnError* FindOwnError(int32_t code);

// Whether a failed attempt with this code is worth another one: an own error by its entry, an
// HTTP status or an Internet API code by the lists of those that come back the same. Every
// code not known to last is tried again.
TksFailureClass FailureClass(int32_t code);

}  // namespace tarvik
