/*
 * Helpers of the transfer path: the wait a Retry-After value asks for, Content-Range parsing,
 * copying or resetting a resource record, and error texts. GetInternetErrorText tries the Internet
 * API's message table, then the system's, adds the server's last answer for the extended error and
 * restores the thread's last error, so callers can still read theirs.
 */
#include "internet/ksDCUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "internet/ksWinInetErrors.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// The server's last answer on this thread, asked for the way the Internet API wants it: first
// the length, then the text.
std::string LastResponseText() {
  uint32_t error = 0;
  uint32_t length = 0;
  // An empty text succeeds at once; a text fails with the size it needs, zero included.
  if (InternetGetLastResponseInfo(&error, nullptr, &length) || length <= 1) return {};
  // Sized by the first call; the second writes back the length it used.
  std::string text(length, '\0');
  if (!InternetGetLastResponseInfo(&error, text.data(), &length)) return {};
  text.resize(length);
  return text;
}

std::string PlatformErrorText(int32_t code) {
  std::string text = InternetErrorMessage(static_cast<uint32_t>(code));
  if (text.empty()) text = SysErrorMessage(code);
  return TrimErrorTextEnd(std::move(text));
}

// TDateTime counts days, so a difference of 0.5 is 43,200,000 ms.
constexpr int32_t kMillisecondsPerDay = 24 * 60 * 60 * 1000;

// ASCII digits only: a sign or an inner blank sends the value to the date parse instead.
bool IsDelaySeconds(const std::string& value) {
  return !value.empty() && std::all_of(value.begin(), value.end(),
                                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

int32_t RetryAfterDelay(const std::string& value, TDateTime now) {
  const std::string text = Trim(value);
  if (IsDelaySeconds(text)) {
    int64_t seconds = 0;
    // Checking seconds against 60 first keeps the product inside 32 bits: "120" gives the cap
    // 60000, "30" gives 30000; too many digits for 64 bits fail the parse and get the cap too.
    if (!TryParseDigits(text, seconds) || seconds > ksMaxRetryAfterMs / 1000)
      return ksMaxRetryAfterMs;
    return static_cast<int32_t>(seconds * 1000);
  }
  TDateTime at = 0;
  try {
    at = ParseHttpDateTime(text);
  } catch (const EConvertError&) {
    return -1;
  }
  if (at <= 0) return -1;
  // Rounded up, so any wait left is at least 1 ms; a past date goes negative and clamps to 0, and
  // clamping in double keeps the cast in range.
  const double milliseconds = std::ceil((at - now) * kMillisecondsPerDay);
  return static_cast<int32_t>(std::clamp(milliseconds, 0.0, double(ksMaxRetryAfterMs)));
}

std::string TrimErrorTextEnd(std::string text) {
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    // Any control character, blank or full stop goes: "Time-out.\r\n" becomes "Time-out".
    if (last > ' ' && last != '.') break;
    text.pop_back();
  }
  return text;
}

TksResourceInfo::TksResourceInfo() : FDate(Now()) {}

void TksResourceInfo::Assign(const TksResourceInfo* source) {
  if (!source) {
    FSize = 0;
    FName.clear();
    FDate = 0;
    FContentType.clear();
    FStatusCode = 0;
    FAllowsRandomAccess = false;
    FContentDisposition.clear();
    FCompressed = false;
    FETag.clear();
    FLastModified.clear();
    FFinalURL.clear();
    return;
  }
  FSize = source->FSize;
  FName = source->FName;
  FDate = source->FDate;
  FContentType = source->FContentType;
  FStatusCode = source->FStatusCode;
  // The getter, not the stored flag: a source of size 0 gives false even with its flag set.
  FAllowsRandomAccess = source->AllowsRandomAccess();
  FContentDisposition = source->FContentDisposition;
  FCompressed = source->FCompressed;
  FETag = source->FETag;
  FLastModified = source->FLastModified;
  FFinalURL = source->FFinalURL;
}

std::string TksResourceInfo::IfRangeValidator() const {
  // The prefix match is case-sensitive; a text shorter than two characters simply fails it. W/"a1"
  // yields the Last-Modified text.
  const bool weak = FETag.compare(0, 2, "W/") == 0;
  if (!FETag.empty() && !weak) return FETag;
  return FLastModified;
}

bool ParseContentRange(const std::string& AValue, TksContentRange& ARange) {
  const std::string value = Trim(AValue);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !SameText(value.substr(0, kUnit.size()), std::string(kUnit)))
    return false;
  const std::string_view range = std::string_view(value).substr(kUnit.size());
  const size_t dash = range.find('-');
  const size_t slash = range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return false;
  TksContentRange parsed;
  if (!TryParseDigits(Trim(std::string(range.substr(0, dash))), parsed.First) ||
      !TryParseDigits(Trim(std::string(range.substr(dash + 1, slash - dash - 1))), parsed.Last) ||
      parsed.Last < parsed.First)
    return false;
  const std::string total = Trim(std::string(range.substr(slash + 1)));
  // "bytes 0-99/1000" gives 0, 99 and 1000; "bytes 0-1000/1000" is refused, its last byte past the
  // end; "*" leaves Total at -1.
  if (total != "*" && (!TryParseDigits(total, parsed.Total) || parsed.Last >= parsed.Total))
    return false;
  ARange = parsed;
  return true;
}

EksInternetError EksInternetError::CreateByLastError() {
  // Read before anything else can overwrite the thread's last error.
  const auto code = static_cast<int32_t>(GetLastError());
  return EksInternetError(GetInternetErrorText(code), code);
}

std::string GetInternetErrorText(int32_t code) {
  // Asking for the response text sets the thread's last error; callers may still read theirs.
  const uint32_t lastError = GetLastError();
  std::string text = PlatformErrorText(code);
  // The server's own text follows as "<table text>; Additional info: <answer>", or alone when the
  // tables have none.
  if (code == static_cast<int32_t>(ERROR_INTERNET_EXTENDED_ERROR)) {
    const std::string response = LastResponseText();
    if (!response.empty()) {
      if (!text.empty()) text += std::string("; ") + SksAdditionalInfo + ": ";
      text += response;
    }
  }
  if (text.empty()) text = Format(SksUnknownError, code);
  SetLastError(lastError);
  return text;
}

}  // namespace tarvik
