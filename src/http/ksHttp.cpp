/*
 * Runs HTTP requests over the TCP client, either directly, through an HTTP proxy, or inside a
 * CONNECT tunnel for HTTPS through a proxy. Each verb copies its request header and picks an
 * optional body; SendRequest parses the URL and hands over to PerformRequest, which loops until a
 * final answer, following redirects, answering server and proxy challenges and retrying once on a
 * kept-alive connection found closed. Each round goes through SendAndReceiveHead, which opens or
 * reuses the connection through OpenConnection and leaves the status and response head in members
 * that the loop then reads. OpenTunnel runs a CONNECT through the same PerformRequest before TLS
 * starts on the tunnel. Any failure closes the connection.
 */
#include "http/ksHttp.h"

namespace tarvik {

namespace {

bool IsRedirectStatus(int AStatus) {
  // A 3xx status other than 304 and 305; for example, 302 counts and 304 does not.
  return AStatus >= 300 && AStatus < 400 && AStatus != 304 && AStatus != 305;
}

TStringList CopyLines(const TStrings& ALines) {
  TStringList copy;
  copy.Assign(ALines);
  return copy;
}

bool IsAboveLimit(int ACount, int ALimit) {
  // A limit of zero or below means no limit; with a limit of 5, the sixth redirect fails.
  return ALimit > 0 && ACount > ALimit;
}

// A kept-alive connection that the server closed meanwhile fails the next exchange with one of
// these; the request is then worth one more try on a new connection. A server that closes with
// the request unread resets the connection, hence the third code.
bool IsStaleConnectionError(const EksSocketError& AError) {
  // An HTTP error concerns the answer, not the connection, so it is never retried.
  if (dynamic_cast<const EksHttpError*>(&AError)) return false;
  const int code = AError.ErrorCode();
  return code == WSAECONNABORTED || code == WSAENOTSOCK || code == WSAECONNRESET;
}

}  // namespace

// Opening a tunnel is a request of its own, sent with the settings a proxy understands; the
// caller's settings come back whatever happens.
class TksHttp::TSettingsKeeper {
 public:
  explicit TSettingsKeeper(TksHttp& AHttp)
      : FHttp(AHttp),
        FVersion(AHttp.FHttpVersion),
        FKeepConnection(AHttp.FKeepConnection),
        FAllowCompression(AHttp.FAllowCompression),
        FAllowCaching(AHttp.FAllowCaching),
        FAllowCookies(AHttp.FAllowCookies),
        FMethod(AHttp.FMethod) {}
  ~TSettingsKeeper() {
    FHttp.FHttpVersion = FVersion;
    FHttp.FKeepConnection = FKeepConnection;
    FHttp.FAllowCompression = FAllowCompression;
    FHttp.FAllowCaching = FAllowCaching;
    FHttp.FAllowCookies = FAllowCookies;
    FHttp.FMethod = FMethod;
  }
  TSettingsKeeper(const TSettingsKeeper&) = delete;
  TSettingsKeeper& operator=(const TSettingsKeeper&) = delete;

 private:
  TksHttp& FHttp;
  TksHttpVersion FVersion;
  bool FKeepConnection, FAllowCompression, FAllowCaching, FAllowCookies;
  std::string FMethod;
};

TksHttp::TksHttp(TComponent* AOwner)
    : TksTcpClient(AOwner, 80),
      FUrl(std::make_unique<TksUrlParser>()),
      FOriginalUrl(std::make_unique<TksUrlParser>()),
      FProxySettings(std::make_unique<TksHttpProxySettings>()),
      FResponseHeader(std::make_unique<TksHttpResponseHeader>()),
      FResponseCookies(std::make_unique<TksCookieList>()) {}

TksHttp::~TksHttp() = default;

TksCookieManager* TksHttp::CookieManager() {
  // An assigned manager wins; otherwise a private one is made on first use and kept for the
  // client's lifetime.
  if (FCookieManager) return FCookieManager;
  if (!FOwnCookieManager) FOwnCookieManager = std::make_unique<TksCookieManager>(nullptr);
  return FOwnCookieManager.get();
}

void TksHttp::GetServerToConnect(std::string& AServer, int& APort) const {
  // Through a proxy the socket goes to the proxy's server and port, not to the URL's host.
  if (IsProxyUsed()) {
    AServer = FProxySettings->Server();
    APort = FProxySettings->Port();
  } else {
    TksTcpClient::GetServerToConnect(AServer, APort);
  }
}

void TksHttp::ParseUrl(const std::string& AUrl) {
  // An empty parse result or a scheme other than http and https raises ksHttpInvalidUrl.
  if (FUrl->Parse(AUrl).empty() || (FUrl->UrlType() != utHTTP && FUrl->UrlType() != utHTTPS)) {
    throw EksHttpError("Invalid HTTP URL: " + AUrl, ksHttpInvalidUrl);
  }
}

TksHttpRequest& TksHttp::OwnRequest() {
  if (!FOwnRequest) FOwnRequest = std::make_unique<TksHttpRequest>();
  // Cleared on every call, so it carries nothing over from an earlier request.
  FOwnRequest->Clear();
  return *FOwnRequest;
}

TksHttpRequest& TksHttp::ChooseRequest(TksHttpRequest* ARequest) {
  // The argument comes first, then an assigned request, then the cleared own request.
  if (ARequest) return *ARequest;
  if (FRequest) return *FRequest;
  return OwnRequest();
}

void TksHttp::SendRequest(const std::string& AMethod, const std::string& AUrl,
                          const TStrings& ARequestHeader, TStream* ARequestBody,
                          TStrings* AResponseHeader, TStream* AResponseBody) {
  // These stand in when the caller passes null, so PerformRequest always has somewhere to put the
  // head and body.
  TStringList responseHeader;
  TksNullStream discarded;
  ParseUrl(AUrl);
  // Keeps the URL as requested, apart from FUrl.
  FOriginalUrl->Assign(*FUrl);
  PerformRequest(AMethod, ARequestHeader, ARequestBody,
                 AResponseHeader ? *AResponseHeader : responseHeader,
                 AResponseBody ? *AResponseBody : discarded);
}

void TksHttp::SendRequest(const std::string& AMethod, const std::string& AUrl,
                          TksHttpRequest& ARequest, TStrings* AResponseHeader,
                          TStream* AResponseBody) {
  const TStringList header = CopyLines(ARequest.HeaderSource());
  // The body stream is owned here and is destroyed after the send.
  std::unique_ptr<TStream> body = ARequest.RequestStream();
  SendRequest(AMethod, AUrl, header, body.get(), AResponseHeader, AResponseBody);
}

void TksHttp::Get(const std::string& AUrl, TStream* AResponseBody, TStrings* AResponseHeader,
                  TksHttpRequest* ARequest) {
  TksHttpRequest& request = ChooseRequest(ARequest);
  std::string url = AUrl;
  const std::string query = Trim(request.RequestSource().Text());
  // The form text becomes the query: "?" starts it, or "&" joins it to an existing one, so
  // "/a?x=1" with "y=2" becomes "/a?x=1&y=2".
  if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + query;
  const TStringList header = CopyLines(request.HeaderSource());
  SendRequest("GET", url, header, nullptr, AResponseHeader, AResponseBody);
}

void TksHttp::Get(const std::string& AUrl, TStrings& AResponseLines, TStrings* AResponseHeader,
                  TksHttpRequest* ARequest) {
  TksHttpPageStream body;
  Get(AUrl, &body, AResponseHeader, ARequest);
  // Reading the response left the position at the end.
  body.SetPosition(0);
  AResponseLines.LoadFromStream(body);
}

void TksHttp::Head(const std::string& AUrl, TStrings* AResponseHeader) {
  const TStringList header = CopyLines(OwnRequest().HeaderSource());
  SendRequest("HEAD", AUrl, header, nullptr, AResponseHeader, nullptr);
}

void TksHttp::Post(const std::string& AUrl, TksHttpRequest* ARequest, TStream* AResponseBody,
                   TStrings* AResponseHeader) {
  SendRequest("POST", AUrl, ChooseRequest(ARequest), AResponseHeader, AResponseBody);
}

void TksHttp::Post(const std::string& AUrl, TksHttpRequest* ARequest, TStrings& AResponseLines,
                   TStrings* AResponseHeader) {
  TksHttpPageStream body;
  Post(AUrl, ARequest, &body, AResponseHeader);
  body.SetPosition(0);
  AResponseLines.LoadFromStream(body);
}

void TksHttp::Put(const std::string& AUrl, TStream& ASource, TStream* AResponseBody,
                  TStrings* AResponseHeader) {
  TksHttpRequest& request = OwnRequest();
  request.Header().SetAccept("");
  const TStringList header = CopyLines(request.HeaderSource());
  SendRequest("PUT", AUrl, header, &ASource, AResponseHeader, AResponseBody);
}

void TksHttp::Put(const std::string& AUrl, const TStrings& ASource, TStream* AResponseBody,
                  TStrings* AResponseHeader) {
  TMemoryStream source;
  ASource.SaveToStream(source);
  // PerformRequest sends the body from its current position, so the stream is rewound after
  // writing.
  source.SetPosition(0);
  Put(AUrl, source, AResponseBody, AResponseHeader);
}

void TksHttp::Delete(const std::string& AUrl, TStrings* AResponseHeader) {
  const TStringList header = CopyLines(OwnRequest().HeaderSource());
  SendRequest("DELETE", AUrl, header, nullptr, AResponseHeader, nullptr);
}

TksHttp::TTunnelMode TksHttp::TunnelMode(const std::string& AMethod) const {
  // Without a proxy the mode is Direct; plain HTTP through a proxy is ThroughProxy; HTTPS through
  // a proxy is Connect for the CONNECT request itself and InTunnel for everything else.
  if (!IsProxyUsed()) return TTunnelMode::Direct;
  if (!IsHttps()) return TTunnelMode::ThroughProxy;
  return AMethod == "CONNECT" ? TTunnelMode::Connect : TTunnelMode::InTunnel;
}

void TksHttp::PerformRequest(const std::string& AMethod, const TStrings& ARequestHeader,
                             TStream* ARequestBody, TStrings& AResponseHeader,
                             TStream& AResponseBody) {
  FMethod = AMethod;
  TStringList header;
  header.Assign(ARequestHeader);
  AddAdvanceAuthorization(header);
  // Each resend after a retry, redirect or challenge sends the body from this same position, and
  // its size is measured from here.
  const int64_t bodyStart = ARequestBody ? ARequestBody->Position() : 0;
  TStream* body = ARequestBody;
  std::string method = AMethod;
  int redirects = 0, serverChallenges = 0, proxyChallenges = 0;
  TTunnelMode mode = TunnelMode(method);
  try {
    for (;;) {
      // Recomputed each round because ProcessRedirect may change the method.
      mode = TunnelMode(method);
      FMethod = method;
      // Only a connection that was open before this round can have gone stale; a failure on a
      // fresh one propagates.
      const bool wasOpen = Active();
      bool proceed = false;
      try {
        proceed = SendAndReceiveHead(mode, header, body, bodyStart, AResponseHeader);
      } catch (const EksSocketError& error) {
        if (!wasOpen || !IsStaleConnectionError(error)) throw;
        Close();
        // One retry on a new connection; a second failure propagates.
        proceed = SendAndReceiveHead(mode, header, body, bodyStart, AResponseHeader);
      }
      if (!proceed) {
        Close();
        return;
      }
      // Follows the keep-alive answer of the response just read.
      bool closeAfter = !IsKeepAlive();
      const int status = FStatusCode;
      if (IsRedirectStatus(status)) {
        ++redirects;
        // The redirect's body is read so that the connection is free and its text can go into an
        // error.
        const std::string text = ReadResponseText();
        if (IsAboveLimit(redirects, FMaxRedirects)) RaiseStatusError(text);
        if (!FAllowRedirects || !ProcessRedirect(header, text, method)) RaiseStatusError(text);
        // Once the method is GET, the request body is no longer sent.
        if (method == "GET") body = nullptr;
        if (IsProxyUsed()) closeAfter = true;
      } else if (status == 401 || status == 407) {
        const bool proxy = status == 407;
        // Server and proxy challenges are counted apart, each against FMaxAuthRetries.
        int& count = proxy ? proxyChallenges : serverChallenges;
        ++count;
        const std::string text = ReadResponseText();
        if (IsAboveLimit(count, FMaxAuthRetries)) RaiseStatusError(text);
        bool newConnection = false;
        const bool answered =
            proxy ? Authorize(FProxySettings->UserName(), FProxySettings->Password(),
                              FResponseHeader->ProxyAuthenticate(), "Proxy-Authorization", header,
                              newConnection)
                  : Authorize(ServerUserName(), ServerPassword(), FResponseHeader->Authenticate(),
                              "Authorization", header, newConnection);
        if (!answered) RaiseStatusError(text);
        // Only on the first challenge does a request for a new connection close this one.
        if (count == 1 && newConnection) closeAfter = true;
      } else {
        // Any other status of 400 or more raises with the response text.
        if (status >= 400) RaiseStatusError(ReadResponseText());
        if (method != "HEAD") ReadResponseBody(AResponseBody);
        // A CONNECT's connection is the tunnel now, whatever its head said about keep-alive.
        if (closeAfter && mode != TTunnelMode::Connect) Close();
        return;
      }
      if (closeAfter) Close();
    }
  } catch (...) {
    Close();
    throw;
  }
}

bool TksHttp::SendAndReceiveHead(TTunnelMode AMode, const TStrings& AHeader, TStream* ABody,
                                 int64_t ABodyStart, TStrings& AResponseHeader) {
  OpenConnection(AMode);
  TStringList lines;
  // Works on a copy, so the fields BuildRequestHeader adds do not pile up over rounds.
  lines.Assign(AHeader);
  // For example, a 1000-byte body starting at 200 sends 800 bytes.
  const int64_t bodySize = ABody ? ABody->Size() - ABodyStart : 0;
  BuildRequestHeader(AMode, lines, bodySize);
  Connection()->WriteString(lines.Text());
  if (ABody) SendBody(*ABody, ABodyStart);
  if (OnSendRequest) OnSendRequest(this, FMethod, FUrl->AbsoluteUri(), lines);
  return ReadResponseHeader(AResponseHeader);
}

void TksHttp::OpenConnection(TTunnelMode AMode) {
  if (IsProxyUsed()) {
    // A changed proxy server or port forces a new connection.
    if (FProxySettings->Server() != FOldProxyServer || FProxySettings->Port() != FOldProxyPort) {
      Close();
    }
    FOldProxyServer = FProxySettings->Server();
    FOldProxyPort = FProxySettings->Port();
  }
  // An empty host or "*" keeps the current server; a different host or port closes the old
  // connection.
  if (!FUrl->Host().empty() && FUrl->Host() != "*") {
    if (!SameText(FUrl->Host(), Server()) || FUrl->Port() != Port()) Close();
    SetServer(FUrl->Host());
    SetPort(FUrl->Port());
  }
  // An open connection here is already the TLS tunnel and is reused; otherwise CONNECT opens the
  // tunnel and TLS starts over it.
  if (IsProxyUsed() && IsHttps() && AMode != TTunnelMode::Connect) {
    if (Active()) return;
    OpenTunnel();
    StartTls();
    return;
  }
  // Implicit TLS is used only for direct HTTPS; through a proxy, the connection starts plain.
  SetUseTLS(IsHttps() && !IsProxyUsed() ? ctImplicit : ctNone);
  Open();
}

void TksHttp::OpenTunnel() {
  TSettingsKeeper keeper(*this);
  // The CONNECT goes out as HTTP/1.0 and keeps its connection, since that connection becomes the
  // tunnel, with compression, caching and cookies turned off.
  FHttpVersion = hvHttp1_0;
  FKeepConnection = true;
  FAllowCompression = false;
  FAllowCaching = false;
  FAllowCookies = false;
  SetUseTLS(ctNone);
  TStringList emptyHeader, responseHeader;
  TksNullStream noBody;
  // In Connect mode, a successful answer leaves the connection open.
  PerformRequest("CONNECT", emptyHeader, nullptr, responseHeader, noBody);
}

void TksHttp::RaiseStatusError(const std::string& AResponseText) const {
  // The error carries the status line, the code and the response text.
  throw EksHttpError(FStatusLine, FStatusCode, AResponseText);
}

}  // namespace tarvik
