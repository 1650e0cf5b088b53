// What the transfer layer knows of a remote resource, and the error type that carries a
// platform or protocol error code.
#pragma once

#include <cstdint>
#include <string>

#include "internet/ksDCErrors.h"
#include "platform/SysUtils.h"

namespace tarvik {

// Texts that frame the codes of other layers in messages.
inline constexpr const char* SksUnknownError = "Unknown error, code = %d";
inline constexpr const char* SksAdditionalInfo = "Additional info";
inline constexpr const char* SksHttpResourceAccessError =
    "HTTP resource access error occured, code = %d";
inline constexpr const char* SksStatusCode = "Status Code";

// What is known of a remote resource. Worker threads fill it from server answers; an item
// keeps its own copy.
class TksResourceInfo {
 public:
  TksResourceInfo();
  virtual ~TksResourceInfo() = default;
  TksResourceInfo(const TksResourceInfo&) = default;
  TksResourceInfo& operator=(const TksResourceInfo&) = default;

  // Copies every field of source; without a source, resets every field to empty, 0 or false
  // (the date too, so an empty record is never mistaken for a fresh one).
  virtual void Assign(const TksResourceInfo* source);

  const std::string& Name() const { return FName; }
  TDateTime Date() const { return FDate; }
  // Size in bytes; 0 means unknown or not to be split.
  int64_t Size() const { return FSize; }
  const std::string& ContentType() const { return FContentType; }
  int32_t StatusCode() const { return FStatusCode; }
  // A byte range can only be asked for when the size is known, so the stored flag counts only
  // then.
  bool AllowsRandomAccess() const { return FSize > 0 && FAllowsRandomAccess; }
  const std::string& ContentDisposition() const { return FContentDisposition; }
  bool Compressed() const { return FCompressed; }
  // The validators of the answer the information came from, as the server wrote them; empty
  // when absent.
  const std::string& ETag() const { return FETag; }
  const std::string& LastModified() const { return FLastModified; }
  // HTTP: the URL the answer came from, after the redirects followed; empty when unknown.
  const std::string& FinalURL() const { return FFinalURL; }
  // What a ranged request sends as If-Range so that the server answers with the whole, current
  // resource when it changed: the ETag when it is a strong one (a weak one may not be used
  // there), else the Last-Modified text; empty when there is neither.
  std::string IfRangeValidator() const;

  // Used by the worker threads that read the resource's answer.
  void SetName(const std::string& value) { FName = value; }
  void SetDate(TDateTime value) { FDate = value; }
  void SetSize(int64_t value) { FSize = value; }
  void SetContentType(const std::string& value) { FContentType = value; }
  void SetStatusCode(int32_t value) { FStatusCode = value; }
  void SetAllowsRandomAccess(bool value) { FAllowsRandomAccess = value; }
  void SetContentDisposition(const std::string& value) { FContentDisposition = value; }
  void SetCompressed(bool value) { FCompressed = value; }
  void SetETag(const std::string& value) { FETag = value; }
  void SetLastModified(const std::string& value) { FLastModified = value; }
  void SetFinalURL(const std::string& value) { FFinalURL = value; }

 private:
  int64_t FSize = 0;
  std::string FName;
  TDateTime FDate;
  std::string FContentType;
  int32_t FStatusCode = 0;
  bool FAllowsRandomAccess = false;
  std::string FContentDisposition;
  bool FCompressed = false;
  std::string FETag;
  std::string FLastModified;
  std::string FFinalURL;
};

// The parts of a "Content-Range: bytes first-last/total" value; Total is -1 for "*" (unknown).
struct TksContentRange {
  int64_t First = 0;
  int64_t Last = 0;
  int64_t Total = -1;
};

// Parses the value of a Content-Range field ("bytes 0-99/1000"). False for anything else: another
// unit, a missing part, a number too large for 64 bits, a last position before the first or a
// range that does not lie inside its total.
bool ParseContentRange(const std::string& AValue, TksContentRange& ARange);

// An error of the transfer path. ErrorCode is a platform Internet API or system error code,
// an HTTP status (400 and above) or one of the own codes of ksDCErrors.
class EksInternetError : public Exception {
 public:
  EksInternetError(std::string errorText, int32_t errorCode)
      : Exception(std::move(errorText)), FErrorCode(errorCode) {}

  // The calling thread's last error, with its text.
  static EksInternetError CreateByLastError();

  int32_t ErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// A readable text for a platform Internet API or system error code. For the extended error
// the server's last answer on this thread is added, so call it on the thread that saw the
// error.
std::string GetInternetErrorText(int32_t code);

// The longest wait before a new attempt that a server's "Retry-After" may ask for.
inline constexpr int32_t ksMaxRetryAfterMs = 60000;

// The wait a "Retry-After" value asks for, in delay-seconds or as an HTTP date, at most
// ksMaxRetryAfterMs; -1 when the value is neither. A date already past asks for no wait.
int32_t RetryAfterDelay(const std::string& value, TDateTime now);

// Drops the line break, blanks and full stop that message tables end their texts with, since
// the texts are joined into longer messages.
std::string TrimErrorTextEnd(std::string text);

}  // namespace tarvik
