#include "transfer/ksDCUtils.h"

#include "internet/ksWinInetErrors.h"

namespace tarvik {

namespace {

// The server's last answer on this thread, asked for the way the Internet API wants it: first
// the length, then the text.
std::string LastResponseText() {
  uint32_t error = 0;
  uint32_t length = 0;
  // An empty text succeeds at once; a text fails with the size it needs, zero included.
  if (InternetGetLastResponseInfo(&error, nullptr, &length) || length <= 1) return {};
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

}  // namespace

std::string TrimErrorTextEnd(std::string text) {
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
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
    return;
  }
  FSize = source->FSize;
  FName = source->FName;
  FDate = source->FDate;
  FContentType = source->FContentType;
  FStatusCode = source->FStatusCode;
  FAllowsRandomAccess = source->AllowsRandomAccess();
  FContentDisposition = source->FContentDisposition;
  FCompressed = source->FCompressed;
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
