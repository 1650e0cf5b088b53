#include "cli/CliFailure.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "control/ksMultiDownLoader.h"
#include "internet/ksDCErrors.h"
#include "internet/ksUriUtils.h"
#include "internet/ksWinInetErrors.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

struct TStatusPhrase {
  int32_t Status;
  const char* Phrase;
};

// RFC 9110 section 15, and the statuses of RFC 6585 that servers and proxies send.
constexpr TStatusPhrase kStatusPhrases[] = {
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {511, "Network Authentication Required"},
};

constexpr uint32_t kCertificateErrors[] = {
    ERROR_INTERNET_SEC_CERT_DATE_INVALID,
    ERROR_INTERNET_SEC_CERT_CN_INVALID,
    ERROR_INTERNET_INVALID_CA,
    ERROR_INTERNET_SEC_CERT_ERRORS,
    ERROR_INTERNET_SEC_CERT_REVOKED,
    ERROR_INTERNET_SEC_CERT_WRONG_USAGE,
    ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED,
};

// The server said no: to the credentials, or (for FTP, whose replies come as the extended
// error) to the command.
constexpr uint32_t kRefusalErrors[] = {
    ERROR_INTERNET_INCORRECT_USER_NAME,
    ERROR_INTERNET_INCORRECT_PASSWORD,
    ERROR_INTERNET_LOGIN_FAILURE,
    ERROR_INTERNET_EXTENDED_ERROR,
};

// Failures on the way to a proxy, or of its answer to the credentials, that name the proxy when
// one is in use: the request never reached the server.
constexpr uint32_t kProxyStepErrors[] = {
    ERROR_INTERNET_CANNOT_CONNECT,
    ERROR_INTERNET_NAME_NOT_RESOLVED,
    ERROR_INTERNET_INCORRECT_PASSWORD,
};

constexpr int32_t kProxyAuthenticationRequired = 407;

template <typename T, size_t N>
bool Contains(const T (&AList)[N], T AValue) {
  return std::find(std::begin(AList), std::end(AList), AValue) != std::end(AList);
}

bool IsHttpStatus(int32_t ACode) {
  return ACode >= 400 && ACode <= 599;
}

bool IsInternetLayerCode(int32_t ACode) {
  return ACode >= 12000 && ACode < 13000;
}

// The host patterns of --proxy-bypass: "*" and "?" as wildcards, without regard to case, and
// "<local>" for every host name without a dot, as the Internet layer reads them.
bool Bypassed(const TCliOptions& AOptions, const std::string& AHost) {
  if (!AOptions.ProxyBypass) return false;
  for (const std::string& pattern : *AOptions.ProxyBypass) {
    if (pattern == "<local>" ? AHost.find('.') == std::string::npos
                             : fnmatch(pattern.c_str(), AHost.c_str(), FNM_CASEFOLD) == 0)
      return true;
  }
  return false;
}

std::string FolderOf(const std::string& AFile) {
  const size_t separator = AFile.rfind('/');
  if (separator == std::string::npos) return ".";
  return separator == 0 ? "/" : AFile.substr(0, separator);
}

// The reason the folder of a local file cannot take a new file; empty when it can.
std::string UnwritableFolderReason(const std::string& ALocalFile) {
  if (ALocalFile.empty() || access(FolderOf(ALocalFile).c_str(), W_OK | X_OK) == 0) return {};
  return std::strerror(errno);
}

// A failure of the local file, or one without a code (the file could not be made before the
// data phase's only thread took over, which reports it without one) while the file's folder
// refuses new files.
bool IsLocalFileFailure(int32_t ACode, const std::string& ALocalFile) {
  if (FailureOfCode(ACode) == TCliFailure::cfLocalFile) return true;
  return ACode == 0 && !UnwritableFolderReason(ALocalFile).empty();
}

}  // namespace

TCliFailure FailureOfCode(int32_t ACode) {
  if (ACode == ksLocalFileErrorCode || ACode == ksShortWriteErrorCode)
    return TCliFailure::cfLocalFile;
  if (ACode >= 400 && ACode <= 499) return TCliFailure::cfServerRefused;
  if (ACode >= 500 && ACode <= 599) return TCliFailure::cfNetwork;
  const auto code = static_cast<uint32_t>(ACode);
  if (Contains(kCertificateErrors, code)) return TCliFailure::cfCertificate;
  if (Contains(kRefusalErrors, code)) return TCliFailure::cfServerRefused;
  // The user's own header line, and redirects that the options say not to follow: none of
  // them is the network's fault, and trying again changes nothing.
  if (ACode == 0 || ACode == ksInvalidRequestHeaderLineErrorCode ||
      ACode == ksRedirectNotFollowedErrorCode || code == ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR ||
      code == ERROR_HTTP_REDIRECT_FAILED)
    return TCliFailure::cfOther;
  // The remaining codes of the Internet layer and the own errors of the transfers are those of
  // connections and answers that failed on the way.
  if (IsInternetLayerCode(ACode) || FindOwnError(ACode) != nullptr) return TCliFailure::cfNetwork;
  return TCliFailure::cfOther;
}

TCliFailure FailureOfItem(const TksDownLoadItem& AItem) {
  if (AItem.ChecksumState() == csNotVerified) return TCliFailure::cfChecksum;
  const TksErrorList& errors = AItem.Errors();
  if (errors.Count() == 0) return TCliFailure::cfOther;
  const int32_t code = errors.ErrorCodes(errors.Count() - 1);
  return IsLocalFileFailure(code, AItem.LocalFile()) ? TCliFailure::cfLocalFile
                                                     : FailureOfCode(code);
}

int ExitStatusOf(TCliFailure AFailure) {
  switch (AFailure) {
    case TCliFailure::cfNetwork:
      return kCliExitNetwork;
    case TCliFailure::cfServerRefused:
      return kCliExitServerRefused;
    case TCliFailure::cfCertificate:
      return kCliExitCertificate;
    case TCliFailure::cfChecksum:
      return kCliExitChecksum;
    case TCliFailure::cfLocalFile:
      return kCliExitLocalFile;
    case TCliFailure::cfOther:
      break;
  }
  return kCliExitFailure;
}

int TCliRunStatus::ExitStatus() const {
  constexpr int kSignalBase = 128;
  if (FSignal != 0) return kSignalBase + FSignal;
  if (FFailures.empty()) return kCliExitSuccess;
  if (FFailures.size() > 1) return kCliExitFailure;
  return ExitStatusOf(*FFailures.begin());
}

std::string HttpStatusText(int32_t AStatus) {
  for (const TStatusPhrase& entry : kStatusPhrases) {
    if (entry.Status == AStatus) return Format("%d %s", AStatus, entry.Phrase);
  }
  return Format("%d (%s)", AStatus, AStatus < 500 ? "a client error" : "a server error");
}

std::string ProxyForUrl(const TCliOptions& AOptions, const std::string& AURL) {
  TksUrlParser parser;
  if (parser.Parse(AURL).empty()) return {};
  const std::optional<TCliProxy>& proxy =
      parser.UrlType() == utFTP ? AOptions.FtpProxy : AOptions.HttpProxy;
  if (!proxy || Bypassed(AOptions, parser.Host())) return {};
  return Format("%s:%d", proxy->Server.c_str(), proxy->Port);
}

std::string ErrorWords(const TCliOptions& AOptions, const std::string& AURL,
                       const std::string& ALocalFile, const std::string& AText, int32_t ACode) {
  if (ACode == kProxyAuthenticationRequired ||
      Contains(kProxyStepErrors, static_cast<uint32_t>(ACode))) {
    const std::string proxy = ProxyForUrl(AOptions, AURL);
    if (!proxy.empty()) {
      const std::string what =
          ACode == kProxyAuthenticationRequired ? HttpStatusText(ACode) : AText;
      return "the proxy " + proxy + " failed: " + what;
    }
  }
  if (IsHttpStatus(ACode)) return HttpStatusText(ACode);
  if (IsLocalFileFailure(ACode, ALocalFile)) {
    const std::string reason = UnwritableFolderReason(ALocalFile);
    if (!reason.empty())
      return "the folder " + FolderOf(ALocalFile) + " cannot be written: " + reason;
  }
  return AText;
}

}  // namespace tarvik
