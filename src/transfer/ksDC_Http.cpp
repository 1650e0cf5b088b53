// The request exchange that the threaders share (header lines, sending with certificate and
// authentication recovery, the status check) and the retrieval of a resource's information over
// HTTP and FTP.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "content/ksEncoder.h"
#include "transfer/ksDC.h"
#include "util/ksUtils.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// Values longer than this are taken as absent, as the answer's fields are read into buffers of
// this size.
constexpr uint32_t kHeaderValueBufferSize = 1024;
// Sends of one request, counting those repeated with credentials.
constexpr int kMaxSends = 4;
// Sends repeated because the Internet layer asked to send again.
constexpr int kMaxForcedRetries = 9;
constexpr uint32_t kErrorDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                       FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                       FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;

bool QueryText(HINTERNET request, uint32_t level, std::string& value) {
  std::string buffer(kHeaderValueBufferSize, '\0');
  uint32_t length = kHeaderValueBufferSize;
  if (!HttpQueryInfo(request, level, buffer.data(), &length, nullptr)) return false;
  buffer.resize(length);
  value = std::move(buffer);
  return true;
}

// A field of the answer by its name, as the server wrote it.
bool QueryNamedText(HINTERNET request, const std::string& name, std::string& value) {
  std::string buffer(std::max<size_t>(kHeaderValueBufferSize, name.size() + 1), '\0');
  name.copy(buffer.data(), name.size());
  auto length = static_cast<uint32_t>(buffer.size());
  if (!HttpQueryInfo(request, HTTP_QUERY_CUSTOM, buffer.data(), &length, nullptr)) return false;
  buffer.resize(length);
  value = Trim(buffer);
  return true;
}

bool QueryNumber(HINTERNET request, uint32_t level, uint32_t& value) {
  uint32_t length = sizeof value;
  return HttpQueryInfo(request, level | HTTP_QUERY_FLAG_NUMBER, &value, &length, nullptr);
}

// A size or position of the answer, 64 bits wide; false when absent or beyond what a file
// position holds.
bool QuerySize(HINTERNET request, uint32_t level, int64_t& value) {
  uint64_t number = 0;
  uint32_t length = sizeof number;
  if (!HttpQueryInfo(request, level | HTTP_QUERY_FLAG_NUMBER64, &number, &length, nullptr) ||
      number > static_cast<uint64_t>(INT64_MAX))
    return false;
  value = static_cast<int64_t>(number);
  return true;
}

// The local time of a UTC time; false when it falls outside the range of the date type (the
// last hours of 9999 east of UTC), which counts as no date at all.
bool TryUTCToLocal(TDateTime utc, TDateTime& local) {
  try {
    local = UTCToLocal(utc);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// A time of the answer, converted to local time; false when absent.
bool QueryTime(HINTERNET request, uint32_t level, bool& converts, TDateTime& local) {
  TSystemTime time;
  uint32_t length = sizeof time;
  if (!HttpQueryInfo(request, level | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &length, nullptr))
    return false;
  TDateTime date = 0;
  TDateTime clock = 0;
  converts = TryEncodeDate(time.wYear, time.wMonth, time.wDay, date) &&
             TryEncodeTime(time.wHour, time.wMinute, time.wSecond, time.wMilliseconds, clock) &&
             TryUTCToLocal(date + clock, local);
  return true;
}

// The content codings of a Content-Encoding value in the order they were applied, without
// "identity", which changes nothing.
std::vector<std::string> ContentCodings(const std::string& AValue) {
  std::vector<std::string> codings;
  const std::string value = LowerCase(AValue);
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    const std::string coding =
        Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!coding.empty() && coding != "identity") codings.push_back(coding);
    if (comma == std::string::npos) return codings;
    start = comma + 1;
  }
}

// "x-gzip" is the older name of the same coding.
bool IsGzipCoding(const std::string& ACoding) {
  return ACoding == "gzip" || ACoding == "x-gzip";
}

// The URL the answer came from, after the redirects followed; empty when it cannot be had.
std::string QueryAnsweredUrl(HINTERNET request) {
  uint32_t length = 0;
  if (InternetQueryOption(request, INTERNET_OPTION_URL, nullptr, &length) || length == 0) return {};
  std::string url(length, '\0');
  if (!InternetQueryOption(request, INTERNET_OPTION_URL, url.data(), &length)) return {};
  url.resize(length);
  return url;
}

// RFC 9110 section 8.6: a Content-Length that is a list of one value repeated is that value;
// different values leave the end of the body unknown. libcurl takes the last field, the
// information the first one, so the file would be cut short or padded with what follows.
void RefuseConflictingLengths(const TStrings& AHeader) {
  std::string first;
  std::string all;
  bool differ = false;
  for (int i = 0; i < AHeader.Count(); ++i) {
    const std::string& line = AHeader[i];
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !SameText(Trim(line.substr(0, colon)), "Content-Length"))
      continue;
    const std::string value = Trim(line.substr(colon + 1));
    all += all.empty() ? value : ", " + value;
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      const std::string length = Trim(value.substr(start, comma - start));
      if (first.empty()) first = length;
      differ = differ || length != first;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (differ)
    throw EksInternetError(Format(SksConflictingContentLength, all.c_str()),
                           ksConflictingContentLengthErrorCode);
}

bool SetTextOption(HINTERNET handle, uint32_t option, const std::string& text) {
  return InternetSetOption(handle, option, text.c_str(), static_cast<uint32_t>(text.size()));
}

}  // namespace

uint32_t TksCustomThreader::GetRequestFlags() const {
  uint32_t flags = INTERNET_FLAG_RELOAD;
  if (FKeepConnection) flags |= INTERNET_FLAG_KEEP_CONNECTION;
  if (FURLParser->UrlType() == utHTTPS) flags |= INTERNET_FLAG_SECURE;
  if (!FFollowRedirects) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  return flags;
}

void TksCustomThreader::SetRequestOptions(TksHttpOpenRequestAction& ARequest) {
  if (!FCAFile.empty() && !SetTextOption(ARequest.hResource(), KS_INTERNET_OPTION_CA_FILE, FCAFile))
    throw EksInternetError::CreateByLastError();
  const auto maxRedirects = static_cast<uint32_t>(FMaxRedirects);
  if (!InternetSetOption(ARequest.hResource(), KS_INTERNET_OPTION_MAX_REDIRECTS, &maxRedirects,
                         sizeof maxRedirects))
    throw EksInternetError::CreateByLastError();
  const uint32_t noDowngrade = FNoDowngrade ? 1 : 0;
  if (!InternetSetOption(ARequest.hResource(), KS_INTERNET_OPTION_NO_DOWNGRADE, &noDowngrade,
                         sizeof noDowngrade))
    throw EksInternetError::CreateByLastError();
}

// A redirect that reaches us was not followed (by choice, or it named no target): its body is
// not the resource. The same answer would come again, so it is not tried again.
void TksCustomThreader::RefuseUnfollowedRedirect(TksHttpOpenRequestAction& ARequest,
                                                 int32_t AStatus) {
  std::string location;
  QueryText(ARequest.hResource(), HTTP_QUERY_LOCATION, location);
  throw EksInternetError(Format(SksRedirectNotFollowed, AStatus, location.c_str()),
                         ksRedirectNotFollowedErrorCode);
}

// A line whose field is already there keeps the earlier value (the user's lines come first). A
// line that is not a header line fails the thread: sent without it, the request would not be
// the one the user asked for, and every attempt would send it the same way.
void TksCustomThreader::AddRequestHeader(TksHttpOpenRequestAction& ARequest,
                                         const std::string& lines) {
  if (HttpAddRequestHeaders(ARequest.hResource(), lines.c_str(),
                            static_cast<uint32_t>(lines.size()), HTTP_ADDREQ_FLAG_ADD_IF_NEW))
    return;
  if (GetLastError() == ERROR_HTTP_INVALID_HEADER)
    throw EksInternetError(Format(SksInvalidRequestHeaderLine, lines.c_str()),
                           ksInvalidRequestHeaderLineErrorCode);
}

// Credentials for a proxy are handed only to a proxy: a URL that goes direct never carries them.
// A SOCKS proxy takes them while connecting (PassSocksProxyCredentials); a header line would
// pass it and reach the server.
bool TksCustomThreader::SendsProxyCredentials() const {
  const TksUrlType type = FURLParser->UrlType();
  return FHttpProxySettings->AuthenticationType() == atBasic &&
         !IsSocksProxyServer(FHttpProxySettings->Server()) &&
         (!FHttpProxySettings->UserName().empty() || !FHttpProxySettings->Password().empty()) &&
         (type == utHTTP || type == utHTTPS) &&
         !ProxyForUrlType(type, *FHttpProxySettings, *FFtpProxySettings).empty();
}

void TksCustomThreader::AddRequestHeaders(TksHttpOpenRequestAction& ARequest) {
  // One line at a time, so that a bad line is named in the error.
  for (int i = 0; i < FRequestHeader->Count(); ++i) {
    const std::string line = Trim((*FRequestHeader)[i]);
    if (!line.empty()) AddRequestHeader(ARequest, line);
  }
  // Only what the item can decode is asked for.
  if (FAllowCompression) AddRequestHeader(ARequest, "Accept-Encoding: gzip");
  if (SendsProxyCredentials()) {
    const std::string& user = FHttpProxySettings->UserName();
    const std::string credentials =
        user.empty() ? FHttpProxySettings->Password() : user + ":" + FHttpProxySettings->Password();
    AddRequestHeader(ARequest, "Proxy-Authorization: Basic " +
                                   TksEncoder::EncodeToString(credentials, cmBase64));
  }
}

void TksCustomThreader::SendRequest(TksHttpOpenRequestAction& ARequest,
                                    const std::string& AHeaders) {
  TCredentialsOffered offered;
  for (int sends = 1;; ++sends) {
    {
      TksHttpSendRequestAction send(Connection(), ARequest.Internet(), ARequest.hResource(),
                                    AHeaders, nullptr, 0);
      SendRequestWithRecovery(ARequest, send);
    }
    try {
      ReadStatusCode(ARequest);
      return;
    } catch (...) {
      // The last allowed send must not end quietly: its answer is still a refusal, and reading
      // on would take the refusal's body for the resource.
      if (sends == kMaxSends || !AnswerCredentialDemand(ARequest, offered)) throw;
    }
    if (Terminated()) return;
  }
}

// Credentials refused once are refused again, so each kind is offered once; the error dialog
// may ask the user for other ones each time.
bool TksCustomThreader::AnswerCredentialDemand(TksHttpOpenRequestAction& ARequest,
                                               TCredentialsOffered& AOffered) {
  if (FResponseStatus == 401) {
    if (FUseInternetErrorDialog) {
      HandleRequestError(ARequest, 0);
      return true;
    }
    if (AOffered.Server || !HasServerCredentials()) return false;
    SetCredentials(ARequest);
    AOffered.Server = true;
    return true;
  }
  if (FResponseStatus == 407) {
    if (FUseInternetErrorDialog) {
      HandleRequestError(ARequest, 0);
      return true;
    }
    if (AOffered.Proxy || FHttpProxySettings->AuthenticationType() != atAutoDetect ||
        !HasProxyCredentials())
      return false;
    SetProxyCredentials(ARequest);
    AOffered.Proxy = true;
    return true;
  }
  return false;
}

bool TksCustomThreader::HasServerCredentials() const {
  return !FURLParser->UserName().empty() || !FURLParser->Password().empty();
}

bool TksCustomThreader::HasProxyCredentials() const {
  return !FHttpProxySettings->UserName().empty() || !FHttpProxySettings->Password().empty();
}

void TksCustomThreader::SendRequestWithRecovery(TksHttpOpenRequestAction& ARequest,
                                                TksHttpSendRequestAction& ASend) {
  int32_t lastCode = 0;
  int forcedRetries = 0;
  for (;;) {
    try {
      ASend.FireAction(AdjustTimeOut(FTimeOut));
      return;
    } catch (const EksTimeoutInternetError&) {
      throw;
    } catch (const EksInternetError& error) {
      if (error.ErrorCode() == static_cast<int32_t>(ERROR_INTERNET_FORCE_RETRY)) {
        if (++forcedRetries > kMaxForcedRetries) throw;
        continue;
      }
      forcedRetries = 0;
      // The same error twice in a row was not settled by the recovery.
      if (error.ErrorCode() == lastCode) throw;
      lastCode = error.ErrorCode();
      if (!HandleRequestError(ARequest, lastCode)) throw;
    }
  }
}

bool TksCustomThreader::HandleRequestError(TksHttpOpenRequestAction& ARequest, int32_t code) {
  if (FUseInternetErrorDialog) {
    // The dialog is the window's: it runs on the creating thread, which owns the window.
    uint32_t result = ERROR_CANCELLED;
    HINTERNET request = ARequest.hResource();
    Synchronize([&result, request, code] {
      result = InternetErrorDlg(nullptr, request, static_cast<uint32_t>(code), kErrorDialogFlags,
                                nullptr);
    });
    return result != ERROR_CANCELLED;
  }
  switch (static_cast<uint32_t>(code)) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
      SetSecurityFlags(ARequest);
      return true;
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
      SetClientCertificate(ARequest);
      return true;
    default:
      return false;
  }
}

void TksCustomThreader::SetCredentials(TksHttpOpenRequestAction& ARequest) {
  if (!FURLParser->UserName().empty())
    SetTextOption(ARequest.hResource(), INTERNET_OPTION_USERNAME, FURLParser->UserName());
  if (!FURLParser->Password().empty())
    SetTextOption(ARequest.hResource(), INTERNET_OPTION_PASSWORD, FURLParser->Password());
}

void TksCustomThreader::SetProxyCredentials(TksHttpOpenRequestAction& ARequest) {
  if (!FHttpProxySettings->UserName().empty()) {
    SetTextOption(ARequest.hResource(), INTERNET_OPTION_PROXY_USERNAME,
                  FHttpProxySettings->UserName());
  }
  if (!FHttpProxySettings->Password().empty()) {
    SetTextOption(ARequest.hResource(), INTERNET_OPTION_PROXY_PASSWORD,
                  FHttpProxySettings->Password());
  }
}

void TksCustomThreader::PassSocksProxyCredentials(TksInternetOpenAction& AOpenAction) {
  const TksFtpProxySettings& ftp = *FFtpProxySettings;
  const TksHttpProxySettings& http = *FHttpProxySettings;
  const bool isFtp = FURLParser->UrlType() == utFTP;
  if (!SetSocksProxyCredentials(AOpenAction.hResource(), isFtp ? ftp.Server() : http.Server(),
                                isFtp ? ftp.UserName() : http.UserName(),
                                isFtp ? ftp.Password() : http.Password()))
    throw EksInternetError::CreateByLastError();
}

void TksCustomThreader::SetSecurityFlags(TksHttpOpenRequestAction& ARequest) {
  if (FURLParser->UrlType() != utHTTPS) return;
  uint32_t flags = 0;
  uint32_t length = sizeof flags;
  if (!InternetQueryOption(ARequest.hResource(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &length))
    throw EksInternetError::CreateByLastError();
  const std::pair<TksCertificateVerifyFlag, uint32_t> ignored[] = {
      {cfIgnoreCommonNameInvalid, SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
      {cfIgnoreDateInvalid, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
      {cfIgnoreUnknownAuthority, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
      {cfIgnoreRevocation, SECURITY_FLAG_IGNORE_REVOCATION},
      {cfIgnoreWrongUsage, SECURITY_FLAG_IGNORE_WRONG_USAGE},
  };
  for (const auto& [flag, securityFlag] : ignored)
    if (FCertificateFlags.Contains(flag)) flags |= securityFlag;
  if (!InternetSetOption(ARequest.hResource(), INTERNET_OPTION_SECURITY_FLAGS, &flags,
                         sizeof flags))
    throw EksInternetError::CreateByLastError();
}

void TksCustomThreader::SetClientCertificate(TksHttpOpenRequestAction& ARequest) {
  FCertificate = nullptr;
  FCertificateHandled = false;
  {
    TksCertificateList extraCerts;
    DoGetCertificate(&extraCerts);
  }
  if (!FCertificateHandled) return;
  const bool chosen = FCertificate && !FCertificate->Empty();
  if (!InternetSetOption(ARequest.hResource(), INTERNET_OPTION_CLIENT_CERT_CONTEXT,
                         chosen ? &FCertificate->Context() : nullptr,
                         chosen ? static_cast<uint32_t>(sizeof(CERT_CONTEXT)) : 0))
    throw EksInternetError::CreateByLastError();
}

void TksCustomThreader::ReadResponseHeader(TksHttpOpenRequestAction& ARequest) {
  FResponseHeader->Clear();
  uint32_t length = 0;
  HttpQueryInfo(ARequest.hResource(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr);
  if (length == 0) return;
  std::string text(length, '\0');
  if (!HttpQueryInfo(ARequest.hResource(), HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &length,
                     nullptr))
    return;
  text.resize(length);
  FResponseHeader->SetText(text);
}

void TksCustomThreader::ReadStatusCode(TksHttpOpenRequestAction& ARequest) {
  ReadResponseHeader(ARequest);
  uint32_t status = 0;
  FResponseStatus = 0;
  if (!QueryNumber(ARequest.hResource(), HTTP_QUERY_STATUS_CODE, status)) {
    SetError("", SksStatusCode, 0);
    return;
  }
  FResponseStatus = static_cast<int32_t>(status);
  EnsureResourceInfo();
  const std::string finalUrl = QueryAnsweredUrl(ARequest.hResource());
  ChangeResourceInfo([status, &finalUrl](TksResourceInfo& info) {
    info.SetStatusCode(int32_t(status));
    info.SetFinalURL(finalUrl);
  });
  if (status >= 400)
    throw EksInternetError(Format(SksHttpResourceAccessError, int(status)), int32_t(status));
  if (status >= 300) RefuseUnfollowedRedirect(ARequest, static_cast<int32_t>(status));
  RefuseConflictingLengths(*FResponseHeader);
}

void TksCustomThreader::QueryResourceInfo(TksHttpOpenRequestAction& ARequest) {
  HINTERNET request = ARequest.hResource();
  EnsureResourceInfo();
  const auto resetSize = [this] {
    ChangeResourceInfo([](TksResourceInfo& info) { info.SetSize(0); });
  };
  int64_t length = 0;
  if (QuerySize(request, HTTP_QUERY_CONTENT_LENGTH, length)) {
    ChangeResourceInfo([length](TksResourceInfo& info) { info.SetSize(length); });
  }
  if (Terminated()) return;
  bool converts = false;
  TDateTime date = 0;
  if (QueryTime(request, HTTP_QUERY_LAST_MODIFIED, converts, date) ||
      QueryTime(request, HTTP_QUERY_DATE, converts, date)) {
    if (converts && date > 0)
      ChangeResourceInfo([date](TksResourceInfo& info) { info.SetDate(date); });
  } else {
    std::string acceptRanges;
    if (!QueryText(request, HTTP_QUERY_ACCEPT_RANGES, acceptRanges) ||
        !SameText(Trim(acceptRanges), "bytes"))
      resetSize();
  }
  if (Terminated()) return;
  std::string contentType;
  if (QueryText(request, HTTP_QUERY_CONTENT_TYPE, contentType))
    ChangeResourceInfo([&contentType](TksResourceInfo& info) { info.SetContentType(contentType); });
  else
    resetSize();
  QueryValidators(ARequest);
}

// Kept as the server wrote them, to be sent back and compared byte for byte.
void TksCustomThreader::QueryValidators(TksHttpOpenRequestAction& ARequest) {
  std::string eTag;
  std::string lastModified;
  QueryNamedText(ARequest.hResource(), "ETag", eTag);
  QueryNamedText(ARequest.hResource(), "Last-Modified", lastModified);
  ChangeResourceInfo([&eTag, &lastModified](TksResourceInfo& info) {
    info.SetETag(eTag);
    info.SetLastModified(lastModified);
  });
}

void TksCustomThreader::QueryResourceInfoExtra(TksHttpOpenRequestAction& ARequest) {
  HINTERNET request = ARequest.hResource();
  EnsureResourceInfo();
  std::string disposition;
  if (QueryText(request, HTTP_QUERY_CONTENT_DISPOSITION, disposition)) {
    ChangeResourceInfo(
        [&disposition](TksResourceInfo& info) { info.SetContentDisposition(disposition); });
  }
  if (Terminated()) return;
  std::string encoding;
  if (QueryText(request, HTTP_QUERY_CONTENT_ENCODING, encoding)) {
    const std::vector<std::string> codings = ContentCodings(encoding);
    // Bytes in any other coding would be saved as they came and the download would look fine.
    // The same answer comes again on every attempt, so this one is not tried again.
    if (codings.size() > 1 || (codings.size() == 1 && !IsGzipCoding(codings[0])))
      throw EksInternetError(Format(SksUndecodableContentEncoding, Trim(encoding).c_str()),
                             ksUndecodableContentEncodingErrorCode);
    const bool compressed = !codings.empty();
    ChangeResourceInfo([compressed](TksResourceInfo& info) { info.SetCompressed(compressed); });
  }
  int32_t high = 0;
  const uint32_t low = InternetSetFilePointer(request, 0, &high, FILE_END, 0);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return;
  const int64_t end =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  if (end > 0) {
    ChangeResourceInfo([end](TksResourceInfo& info) {
      if (info.Size() != 0)
        info.SetAllowsRandomAccess(true);
      else
        info.SetSize(end);
    });
  }
}

// A kept request still carries the verb and header lines of its earlier send, and lines can only
// be added to a request, never replaced: sent again, it would repeat the earlier "Range" (a retry
// would ask for the part from where the first attempt began) or even the earlier verb. So every
// send gets a fresh request over the kept server connection, which is what keeping saves.
TksHttpOpenRequestAction* TksCustomThreader::OpenHttpRequest(TksConnectAction& AConnectAction,
                                                             const std::string& AVerb) {
  // An information answer still open is one of the connection's requests too: freed here, it
  // is not freed again when the attempt ends.
  FInformationRequest.reset();
  delete Connection()->GetActionByClass<TksHttpOpenRequestAction>();
  auto* request = new TksHttpOpenRequestAction(
      Connection(), AConnectAction.Internet(), AConnectAction.hResource(), AVerb,
      FURLParser->Urlpath() + FURLParser->Extra(), "", FReferer, {}, GetRequestFlags());
  FireNewAction(*request);
  SetRequestOptions(*request);
  return request;
}

TksFtpOpenFileAction* TksCustomThreader::OpenFtpFile(TksConnectAction& AConnectAction,
                                                     bool& AReused) {
  auto* file = KeptAction<TksFtpOpenFileAction>();
  AReused = file != nullptr;
  if (AReused) return file;
  file = new TksFtpOpenFileAction(Connection(), AConnectAction.Internet(),
                                  AConnectAction.hResource(), FURLParser->DecodedUrlpath(),
                                  GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
  FireNewAction(*file);
  return file;
}

void TksCustomThreader::GetHttpResourceInfo(TksConnectAction* AConnectAction) {
  // The information request is never kept. Its body is read only by a thread that goes on with
  // the whole resource, and the Internet layer is told that it may not be, lest the server send
  // megabytes of it that are thrown away.
  FInformationRequest = std::make_unique<TksHttpOpenRequestAction>(
      Connection(), AConnectAction->Internet(), AConnectAction->hResource(), "GET",
      FURLParser->Urlpath() + FURLParser->Extra(), "", FReferer, std::vector<std::string>{},
      GetRequestFlags());
  TksHttpOpenRequestAction& request = *FInformationRequest;
  request.FireAction(AdjustTimeOut(FTimeOut));
  SetRequestOptions(request);
  const uint32_t headOnly = 1;
  InternetSetOption(request.hResource(), KS_INTERNET_OPTION_HEAD_ONLY, &headOnly, sizeof headOnly);
  AddRequestHeaders(request);
  SendRequest(request);
  if (Terminated()) return;
  QueryResourceInfo(request);
  QueryResourceInfoExtra(request);
}

bool TksCustomThreader::FtpFileRestartable(HINTERNET AFile) {
  uint32_t restartable = 0;
  uint32_t length = sizeof restartable;
  return InternetQueryOption(AFile, KS_INTERNET_OPTION_FTP_RESTARTABLE, &restartable, &length) &&
         restartable != 0;
}

std::string TksCustomThreader::FtpFileModified(HINTERNET AFile) {
  FILETIME modified{};
  uint32_t length = sizeof modified;
  if (!InternetQueryOption(AFile, KS_INTERNET_OPTION_FTP_MODIFIED_TIME, &modified, &length))
    return {};
  // FILETIME counts 100 ns ticks from 1601; Unix seconds from 1970.
  constexpr int64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const auto seconds = static_cast<time_t>(
      static_cast<int64_t>(FileTimeTicks(modified)) / kTicksPerSecond - kSecondsFrom1601To1970);
  std::tm utc{};
  if (!gmtime_r(&seconds, &utc) || utc.tm_year + 1900 > 9999) return {};
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                std::string(HttpMonthNames[static_cast<size_t>(utc.tm_mon)]).c_str(),
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

void TksCustomThreader::GetFtpResourceInfo(TksConnectAction* AConnectAction) {
  if (FResourceInfo) return;
  {
    bool reused = false;
    TksFtpOpenFileAction* file = OpenFtpFile(*AConnectAction, reused);
    const TReleaseOnExit releaseFile(*this, file);
    if (Terminated()) return;
    TksFtpGetFileSizeAction size(Connection(), AConnectAction->Internet(), file->hResource());
    size.FireAction(AdjustTimeOut(FTimeOut));
    EnsureResourceInfo();
    const int64_t fileSize = size.FileSize();
    const bool restartable = FtpFileRestartable(file->hResource());
    const std::string modified = FtpFileModified(file->hResource());
    ChangeResourceInfo([fileSize, restartable, &modified](TksResourceInfo& info) {
      info.SetSize(fileSize);
      // A file the server reads from any offset is fetched in segments and resumed like an
      // HTTP resource whose server takes ranges.
      info.SetAllowsRandomAccess(restartable);
      info.SetLastModified(modified);
    });
  }
  if (Terminated()) return;
  try {
    TksFtpFindFirstFileAction find(Connection(), AConnectAction->Internet(),
                                   AConnectAction->hResource(), FURLParser->DecodedUrlpath(),
                                   INTERNET_FLAG_RELOAD);
    find.FireAction(AdjustTimeOut(FTimeOut));
    const TDateTime date =
        FileTimeToLocalDateTime(FileTimeTicks(find.lpFindFileData().ftLastWriteTime));
    if (date > 0) ChangeResourceInfo([date](TksResourceInfo& info) { info.SetDate(date); });
  } catch (const EksInternetError&) {
    // Without the directory entry the date stays as it was.
  }
}

}  // namespace tarvik
