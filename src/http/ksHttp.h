// The socket HTTP client: HTTP/1.0 and HTTP/1.1 spoken over the TCP client, with redirects,
// authentication challenges, kept-alive connections, CONNECT tunnels through an HTTP proxy and
// bodies decoded from the chunked and gzip codings.
//
// One request runs at a time, in the calling thread; every event is raised in that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "content/ksHttpHeader.h"
#include "content/ksHttpRequest.h"
#include "http/ksCookies.h"
#include "http/ksTcpClient.h"
#include "internet/ksHttpUtils.h"
#include "internet/ksUriUtils.h"
#include "platform/Classes.h"
#include "util/ksUtils.h"

namespace tarvik {

// The client's own failures, beside the status codes an EksHttpError carries.
inline constexpr int ksHttpHeaderTooLong = -201;
inline constexpr int ksHttpInvalidContentLength = -202;
inline constexpr int ksHttpBodyIncomplete = -203;
inline constexpr int ksHttpInvalidUrl = -204;
inline constexpr int ksHttpInvalidStatusLine = -205;
inline constexpr int ksHttpPageTooLarge = -206;

enum TksHttpVersion { hvHttp1_0, hvHttp1_1 };

// A status the client does not go past (from 400 on, a refused or endless redirect, a challenge
// it cannot answer), or a response it cannot read. The message is the status line.
class EksHttpError : public EksSocketError {
 public:
  EksHttpError(std::string AStatusLine, int AErrorCode, std::string AResponseText = {})
      : EksSocketError(std::move(AStatusLine), AErrorCode),
        FResponseText(std::move(AResponseText)) {}
  const std::string& ResponseText() const { return FResponseText; }

 private:
  std::string FResponseText;
};

using TksHttpRequestEvent =
    std::function<void(TObject* Sender, const std::string& AMethod, const std::string& AUrl,
                       const TStrings& ARequestHeader)>;
// ACookies: the cookies the response sets.
using TksHttpHeaderEvent = std::function<void(
    TObject* Sender, const std::string& AMethod, const std::string& AUrl,
    const TStrings& AResponseHeader, const TksCookieList& ACookies, bool& Cancel)>;
using TksHttpResponseEvent =
    std::function<void(TObject* Sender, const std::string& AMethod, const std::string& AUrl,
                       const TStrings& AResponseHeader, const TksCookieList& ACookies)>;
using TksHttpRedirectEvent =
    std::function<void(TObject* Sender, const TStrings& ARequestHeader, int AStatusCode,
                       const TStrings& AResponseHeader, const std::string& AResponseText,
                       std::string& AMethod, bool& CanRedirect, bool& Handled)>;
using TksHttpAuthenticateEvent =
    std::function<void(TObject* Sender, const std::string& AUrl, const std::string& AMethod,
                       const std::string& AUserName, const std::string& APassword,
                       const TStrings& AuthChallenge, std::string& AuthorizationValue)>;

class TksHttp : public TksTcpClient {
 public:
  // The longest response head read; a peer that sends more is not answering HTTP.
  static constexpr int64_t kMaxResponseHeaderSize = 64 * 1024;
  // The most of an error's or a redirect's body kept as its text; the rest is read and dropped.
  static constexpr int64_t kMaxResponseTextSize = 1024 * 1024;
  // The most one read takes from the connection: a head is checked against its limit, and a
  // body handed on, after every read, however fast the server sends.
  static constexpr int64_t kReceiveChunkSize = 64 * 1024;
  // The largest page read whole into memory (the lines of Get and Post, the page of a form),
  // counted after decoding, so that a small gzip body cannot unpack into gigabytes.
  static constexpr int64_t kMaxPageSize = 16 * 1024 * 1024;

  explicit TksHttp(TComponent* AOwner = nullptr);
  ~TksHttp() override;

  // AResponseHeader receives the raw header lines and AResponseBody the decoded body; either
  // may be null.
  void SendRequest(const std::string& AMethod, const std::string& AUrl,
                   const TStrings& ARequestHeader, TStream* ARequestBody, TStrings* AResponseHeader,
                   TStream* AResponseBody);
  void SendRequest(const std::string& AMethod, const std::string& AUrl, TksHttpRequest& ARequest,
                   TStrings* AResponseHeader, TStream* AResponseBody);

  // ARequest null: Request() or the own request. Its body, as text, becomes the URL's query.
  void Get(const std::string& AUrl, TStream* AResponseBody, TStrings* AResponseHeader = nullptr,
           TksHttpRequest* ARequest = nullptr);
  void Get(const std::string& AUrl, TStrings& AResponseLines, TStrings* AResponseHeader = nullptr,
           TksHttpRequest* ARequest = nullptr);
  void Head(const std::string& AUrl, TStrings* AResponseHeader = nullptr);
  void Post(const std::string& AUrl, TksHttpRequest* ARequest, TStream* AResponseBody,
            TStrings* AResponseHeader = nullptr);
  void Post(const std::string& AUrl, TksHttpRequest* ARequest, TStrings& AResponseLines,
            TStrings* AResponseHeader = nullptr);
  void Put(const std::string& AUrl, TStream& ASource, TStream* AResponseBody = nullptr,
           TStrings* AResponseHeader = nullptr);
  void Put(const std::string& AUrl, const TStrings& ASource, TStream* AResponseBody = nullptr,
           TStrings* AResponseHeader = nullptr);
  void Delete(const std::string& AUrl, TStrings* AResponseHeader = nullptr);

  TksHttpVersion HttpVersion() const { return FHttpVersion; }
  void SetHttpVersion(TksHttpVersion AValue) { FHttpVersion = AValue; }
  // Server credentials; when empty, those in the URL.
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  int StatusCode() const { return FStatusCode; }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::string& AValue) { FUserAgent = AValue; }
  // atBasic sends Basic credentials with the first request instead of waiting for a challenge.
  TksAuthenticationType AuthenticationType() const { return FAuthenticationType; }
  void SetAuthenticationType(TksAuthenticationType AValue) { FAuthenticationType = AValue; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool AValue) { FKeepConnection = AValue; }
  bool AllowCaching() const { return FAllowCaching; }
  void SetAllowCaching(bool AValue) { FAllowCaching = AValue; }
  bool AllowRedirects() const { return FAllowRedirects; }
  void SetAllowRedirects(bool AValue) { FAllowRedirects = AValue; }
  // A non-empty Server means that requests go through this HTTP proxy.
  TksHttpProxySettings& ProxySettings() { return *FProxySettings; }
  void SetProxySettings(const TksHttpProxySettings& AValue) { FProxySettings->Assign(AValue); }
  // 0 or less: no limit.
  int MaxRedirects() const { return FMaxRedirects; }
  void SetMaxRedirects(int AValue) { FMaxRedirects = AValue; }
  int MaxAuthRetries() const { return FMaxAuthRetries; }
  void SetMaxAuthRetries(int AValue) { FMaxAuthRetries = AValue; }
  // Names of request fields meant only for the origin (scheme, host and port) a request was
  // sent to: a redirect to another origin drops them, as it drops Authorization.
  TStrings& OriginBoundFields() { return FOriginBoundFields; }
  // A borrowed cookie store shared with others; without one the client keeps its own, made on
  // first use.
  TksCookieManager* CookieManager();
  void SetCookieManager(TksCookieManager* AValue) { FCookieManager = AValue; }
  bool AllowCookies() const { return FAllowCookies; }
  void SetAllowCookies(bool AValue) { FAllowCookies = AValue; }
  bool AllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool AValue) { FAllowCompression = AValue; }
  // A borrowed request used when an operation is given none; null: the own one.
  TksHttpRequest* Request() const { return FRequest; }
  void SetRequest(TksHttpRequest* AValue) { FRequest = AValue; }
  const TksHttpResponseHeader& ResponseHeader() const { return *FResponseHeader; }
  TksHttpVersion ResponseVersion() const { return FResponseVersion; }
  // The cookies the last response set.
  const TksCookieList& ResponseCookies() const { return *FResponseCookies; }
  // The URL of the last request, after the redirects it followed.
  std::string Url() const { return FUrl->AbsoluteUri(); }

  TksHttpRequestEvent OnSendRequest;
  TksHttpHeaderEvent OnReceiveHeader;
  TksHttpResponseEvent OnReceiveResponse;
  TksProgressEvent OnSendProgress;
  TksProgressEvent OnReceiveProgress;
  TksHttpRedirectEvent OnRedirect;
  TksHttpAuthenticateEvent OnAuthenticate;

 protected:
  void GetServerToConnect(std::string& AServer, int& APort) const override;

  // How a request reaches its server: directly, as the CONNECT that opens a tunnel through the
  // proxy, inside such a tunnel, or as a plain request to the proxy.
  enum class TTunnelMode { Direct, Connect, InTunnel, ThroughProxy };

  void PerformRequest(const std::string& AMethod, const TStrings& ARequestHeader,
                      TStream* ARequestBody, TStrings& AResponseHeader, TStream& AResponseBody);
  void OpenConnection(TTunnelMode AMode);
  void OpenTunnel();
  void BuildRequestHeader(TTunnelMode AMode, TStrings& AHeader, int64_t ABodySize);
  // False when OnReceiveHeader cancelled the request.
  bool ReadResponseHeader(TStrings& AResponseHeader);
  // The body length the head announces: 0 when there is none, -1 when the body lasts until the
  // server closes the connection.
  int64_t GetResponseLength() const;
  void ReadResponseBody(TStream& ADestination);
  bool IsKeepAlive() const;
  bool ProcessRedirect(TStrings& ARequestHeader, const std::string& AResponseText,
                       std::string& AMethod);
  // Puts the authorization field for the challenges into the header. False when no scheme
  // answers them; ANewConnection tells whether the answer needs a connection of its own.
  bool Authorize(const std::string& AUserName, const std::string& APassword,
                 const TStrings& AChallenges, const std::string& AFieldName,
                 TStrings& ARequestHeader, bool& ANewConnection);

 private:
  class TSettingsKeeper;

  bool IsProxyUsed() const { return !FProxySettings->Server().empty(); }
  bool IsHttps() const { return FUrl->UrlType() == utHTTPS; }
  TTunnelMode TunnelMode(const std::string& AMethod) const;
  void ParseUrl(const std::string& AUrl);
  TksHttpRequest& ChooseRequest(TksHttpRequest* ARequest);
  TksHttpRequest& OwnRequest();
  void AddAdvanceAuthorization(TStrings& AHeader);
  std::string ServerUserName() const;
  std::string ServerPassword() const;
  // Sends one request and reads its head; false when the head event cancelled it.
  bool SendAndReceiveHead(TTunnelMode AMode, const TStrings& AHeader, TStream* ABody,
                          int64_t ABodyStart, TStrings& AResponseHeader);
  void SendBody(TStream& ABody, int64_t AStart);
  // The body, decoded, without the response event.
  void ReadBodyInto(TStream& ADestination);
  bool IsChunked() const;
  void CollectResponseCookies(const TStrings& AResponseHeader);
  void AddRequestCookies(TStrings& AHeader);
  // Reads the body of a response the client will not deliver, as text for the error or event.
  std::string ReadResponseText();
  [[noreturn]] void RaiseStatusError(const std::string& AResponseText) const;
  // Scans the receive buffer for the end of a final response head; false when more is needed.
  // AScanned: how much of the buffer earlier calls searched, so that a head arriving in many
  // small pieces is not searched again from its start each time.
  bool FindFinalResponseHead(int64_t& AHeadEnd, size_t& AScanned);
  // Appends what arrives to the receive buffer, at most kReceiveChunkSize bytes; 0 when the
  // server closed.
  int64_t ReceiveMore();
  // The lower-cased URL up to its last "/", and its origin (scheme, host and port).
  static std::string UrlFolder(const TksUrlParser& AUrl);
  static bool IsSameOrigin(const TksUrlParser& A, const TksUrlParser& B);

  std::unique_ptr<TksUrlParser> FUrl;
  // Where the request that the caller made went first: the credentials belong to that origin.
  std::unique_ptr<TksUrlParser> FOriginalUrl;
  TksHttpVersion FHttpVersion = hvHttp1_1;
  std::string FUserName;
  std::string FPassword;
  int FStatusCode = 0;
  std::string FUserAgent = "Mozilla/4.0 (compatible; Korvane Internet Suite)";
  TksAuthenticationType FAuthenticationType = atAutoDetect;
  bool FKeepConnection = true;
  bool FAllowCaching = true;
  bool FAllowRedirects = true;
  std::unique_ptr<TksHttpProxySettings> FProxySettings;
  int FMaxRedirects = 15;
  int FMaxAuthRetries = 5;
  TStringList FOriginBoundFields;
  TksCookieManager* FCookieManager = nullptr;
  std::unique_ptr<TksCookieManager> FOwnCookieManager;
  bool FAllowCookies = true;
  bool FAllowCompression = true;
  TksHttpRequest* FRequest = nullptr;
  std::unique_ptr<TksHttpRequest> FOwnRequest;
  std::unique_ptr<TksHttpResponseHeader> FResponseHeader;
  std::string FMethod;
  TksHttpVersion FResponseVersion = hvHttp1_1;
  bool FProgressHandled = false;
  std::unique_ptr<TksCookieList> FResponseCookies;
  std::string FOldProxyServer;
  int FOldProxyPort = 0;
  std::string FStatusLine;
  TStringList FResponseLines;
  // Bytes received and not yet consumed: after ReadResponseHeader, the start of the body.
  std::string FReceiveBuffer;
};

// A page read whole into memory. Past TksHttp::kMaxPageSize bytes a write raises EksHttpError
// with ksHttpPageTooLarge, which ends the request and closes its connection.
class TksHttpPageStream : public TMemoryStream {
 public:
  int64_t Write(const void* Buffer, int64_t Count) override;
};

// Fetches the page at AUrl with AHttp and fills ARequest from its form, which the request's
// OnGetHtmlForm may choose (else the first). Returns the form's action resolved against the
// page's address after redirects; "" when the page has no form. The request's own method cannot
// do this: the request is built below the client that fetches the page.
std::string BuildFormPostRequest(TksHttpRequest& ARequest, TksHttp& AHttp, const std::string& AUrl);

}  // namespace tarvik
