#include "internet/ksDCErrors.h"

#include <algorithm>
#include <iterator>

#include "internet/ksWinInetErrors.h"

namespace tarvik {

namespace {

using enum TksFailureClass;

constexpr TksOwnError kOwnErrors[] = {
    {ksTimeoutErrorCode, SksRequestTimeout, fcRetry},
    // Raised when a second operation is asked of a busy item, never by an attempt.
    {ksInProgressErrorCode, SksOperationInProgress, fcGiveUp},
    // Another attempt would only add bytes of yet another version to the file; only a new
    // download from the information onwards can give a right one.
    {ksResourceChangedErrorCode, SksResourceChanged, fcGiveUp},
    // The next attempt asks for the rest from where the answer ended.
    {ksAnswerEndedEarlyErrorCode, SksAnswerEndedEarly, fcRetry},
    // A server or a cache in between may answer a range right the next time; a whole download
    // asks again without a range at all.
    {ksWholeResourceInsteadOfRangeErrorCode, SksWholeResourceInsteadOfRange, fcRetry},
    {ksRangeFromOtherPositionErrorCode, SksRangeFromOtherPosition, fcRetry},
    {ksNotThePartAskedForErrorCode, SksNotThePartAskedFor, fcRetry},
    // A stream that refused bytes is full or broken; the bytes would be refused again.
    {ksShortWriteErrorCode, SksShortWrite, fcGiveUp},
    // The server's choice of coding, of redirect and the user's header lines are the same on
    // every attempt.
    {ksUndecodableContentEncodingErrorCode, SksUndecodableContentEncoding, fcGiveUp},
    {ksRedirectNotFollowedErrorCode, SksRedirectNotFollowed, fcGiveUp},
    {ksInvalidRequestHeaderLineErrorCode, SksInvalidRequestHeaderLine, fcGiveUp},
    // Whichever length were taken, the saved file could be cut short or carry foreign bytes;
    // the server answers the same way every time.
    {ksConflictingContentLengthErrorCode, SksConflictingContentLength, fcGiveUp},
    // The time is up for every attempt to come as well.
    {ksTimeLimitErrorCode, SksTimeLimitReached, fcGiveUp},
    // A full disk or a folder without write permission stays so for the next attempt.
    {ksLocalFileErrorCode, SksLocalFileError, fcGiveUp},
};

// 401 and 407 get here only after the request has offered the credentials at hand, which were
// refused (or there were none to offer).
constexpr int32_t kPermanentHttpStatuses[] = {400, 401, 403, 404, 405, 407, 410, 414, 451, 501};

constexpr uint32_t kPermanentPlatformErrors[] = {
    ERROR_INTERNET_INVALID_URL,
    ERROR_INTERNET_UNRECOGNIZED_SCHEME,
    ERROR_INTERNET_NAME_NOT_RESOLVED,
    // The server redirects to the same plain URL every time.
    ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR,
    // Credentials a proxy refused are refused again.
    ERROR_INTERNET_INCORRECT_PASSWORD,
    // Too many redirects in a row, a loop among them: the server sends the same ones again.
    ERROR_HTTP_REDIRECT_FAILED,
    ERROR_INTERNET_SEC_CERT_DATE_INVALID,
    ERROR_INTERNET_SEC_CERT_CN_INVALID,
    ERROR_INTERNET_INVALID_CA,
    ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED,
    ERROR_INTERNET_SEC_CERT_ERRORS,
    ERROR_INTERNET_SEC_CERT_REVOKED,
};

template <typename T, size_t N>
bool Contains(const T (&list)[N], T value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

const TksOwnError* FindOwnError(int32_t code) {
  const auto found = std::find_if(std::begin(kOwnErrors), std::end(kOwnErrors),
                                  [code](const TksOwnError& error) { return error.Code == code; });
  return found != std::end(kOwnErrors) ? found : nullptr;
}

TksFailureClass FailureClass(int32_t code) {
  if (const TksOwnError* own = FindOwnError(code)) return own->Class;
  if (Contains(kPermanentHttpStatuses, code) ||
      Contains(kPermanentPlatformErrors, static_cast<uint32_t>(code)))
    return fcGiveUp;
  return fcRetry;
}

}  // namespace tarvik
