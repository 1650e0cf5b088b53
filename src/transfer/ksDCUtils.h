// What the transfer layer knows of a remote resource, and the error type that carries a
// platform or protocol error code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SysUtils.h"

namespace tarvik {

// Texts of the transfer layer's own errors.
inline constexpr const char* SksUnknownError = "Unknown error, code = %d";
inline constexpr const char* SksAdditionalInfo = "Additional info";
inline constexpr const char* SksHttpResourceAccessError =
    "HTTP resource access error occured, code = %d";
inline constexpr const char* SksStatusCode = "Status Code";
inline constexpr const char* SksRequestTimeout = "Request timeout";
inline constexpr const char* SksOperationInProgress = "Operation is in progress";

// Codes carried by errors that do not come from the platform or the server.
inline constexpr int32_t ksTimeoutErrorCode = 258;
inline constexpr int32_t ksInProgressErrorCode = -1;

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

  // Used by the worker threads that read the resource's answer.
  void SetName(const std::string& value) { FName = value; }
  void SetDate(TDateTime value) { FDate = value; }
  void SetSize(int64_t value) { FSize = value; }
  void SetContentType(const std::string& value) { FContentType = value; }
  void SetStatusCode(int32_t value) { FStatusCode = value; }
  void SetAllowsRandomAccess(bool value) { FAllowsRandomAccess = value; }
  void SetContentDisposition(const std::string& value) { FContentDisposition = value; }
  void SetCompressed(bool value) { FCompressed = value; }

 private:
  int64_t FSize = 0;
  std::string FName;
  TDateTime FDate;
  std::string FContentType;
  int32_t FStatusCode = 0;
  bool FAllowsRandomAccess = false;
  std::string FContentDisposition;
  bool FCompressed = false;
};

// An error of the transfer path. ErrorCode is a platform Internet API or system error code,
// an HTTP status (400 and above), ksTimeoutErrorCode or ksInProgressErrorCode.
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

// Whether a failure comes back the same on every attempt: a refusal of the server that does not
// depend on the moment, a name that does not resolve, a URL or certificate that cannot be used.
// Trying again would only cost time and requests, so such a failure ends the work at once.
bool IsPermanentFailure(int32_t code);

// The longest wait before a new attempt that a server's "Retry-After" may ask for.
inline constexpr int32_t ksMaxRetryAfterMs = 60000;

// The wait a "Retry-After" value asks for, in delay-seconds or as an HTTP date, at most
// ksMaxRetryAfterMs; -1 when the value is neither. A date already past asks for no wait.
int32_t RetryAfterDelay(const std::string& value, TDateTime now);

// Drops the line break, blanks and full stop that message tables end their texts with, since
// the texts are joined into longer messages.
std::string TrimErrorTextEnd(std::string text);

}  // namespace tarvik
