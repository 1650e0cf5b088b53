// HTTP and HTTPS requests: opening, request headers, sending, header queries, reading.
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "internet/ksWinInet.h"
#include "internet/ksWinInetCookies.h"
#include "internet/ksWinInet_Handles.h"
#include "internet/ksWinInet_Operations.h"
#include "internet/ksWinInet_Tls.h"

namespace tarvik {

using namespace wininet;

namespace wininet {

namespace {

constexpr uint32_t kZeroTerminated = 0xFFFFFFFF;

// RFC 9110 section 5.6.2: a token (method and field names).
bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  }
  return true;
}

std::string TextArgument(const char* text, uint32_t length) {
  if (!text) return {};
  return length == kZeroTerminated ? std::string(text) : std::string(text, length);
}

// A control character other than a tab would end the line early or corrupt it on the wire.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < ' ' && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// Splits header text into lines; false when a line is not "Name: value". CR and LF both end a
// line, so a value can never carry one of them into the request.
bool ParseHeaderLines(const std::string& text, std::vector<HttpHeaderLine>& lines) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (!IsToken(name) || HasControlCharacter(value)) return false;
    lines.push_back({name, name + ": " + value});
  }
  return true;
}

bool HasHeader(const std::vector<HttpHeaderLine>& headers, const char* name) {
  for (const HttpHeaderLine& header : headers) {
    if (SameText(header.name, name)) return true;
  }
  return false;
}

// Bytes that may not appear in a request target are sent percent-encoded.
std::string EscapeRequestTarget(const std::string& object) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  if (object.empty() || object[0] != '/') escaped += '/';
  for (unsigned char c : object) {
    if (c <= ' ' || c >= 0x7F) {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

std::string RequestUrl(const HttpRequestHandle& request) {
  const HttpConnectionHandle& connection = request.Connection();
  const bool secure = (request.Flags & INTERNET_FLAG_SECURE) != 0;
  const INTERNET_PORT port =
      connection.Port() != INTERNET_INVALID_PORT_NUMBER
          ? connection.Port()
          : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  return std::string(secure ? "https://" : "http://") + HostForUrl(connection.Host()) + ":" +
         std::to_string(port) + EscapeRequestTarget(request.ObjectName);
}

bool RefusesDowngrade(const HttpRequestHandle& request) {
  return request.NoDowngrade && (request.Flags & INTERNET_FLAG_SECURE) != 0;
}

// Proxy-Authorization and the other Proxy- fields go to the proxy only, never to the server
// (also not through a CONNECT tunnel), so proxy credentials do not reach the wrong peer.
bool IsProxyField(const std::string& name) {
  return name.size() > 6 && strncasecmp(name.c_str(), "Proxy-", 6) == 0;
}

void SetMethod(CurlEngine& engine, const std::string& verb, const std::string& body) {
  if (!body.empty() || verb == "POST") {
    engine.SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    engine.SetOption(CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (verb != "POST") engine.SetOption(CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb == "HEAD") {
    engine.SetOption(CURLOPT_NOBODY, 1L);
  } else if (verb == "GET") {
    engine.SetOption(CURLOPT_HTTPGET, 1L);
  } else {
    engine.SetOption(CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
}

void BuildHeaderLists(HttpRequestHandle& request, const std::vector<HttpHeaderLine>& extra,
                      const std::string& url, bool hasBody) {
  std::vector<HttpHeaderLine> all = request.Headers;
  all.insert(all.end(), extra.begin(), extra.end());
  if (!request.AcceptTypes.empty() && !HasHeader(all, "Accept")) {
    all.push_back({"Accept", "Accept: " + request.AcceptTypes});
  }
  // The store's cookies go through libcurl's cookie option rather than as a header line: it
  // can be changed for each hop of a redirect, and a header line given here by the caller
  // takes its place.
  const std::string cookies = CookieHeaderForUrl(url);
  if (!cookies.empty()) request.Engine().SetOption(CURLOPT_COOKIE, cookies.c_str());
  for (const HttpHeaderLine& header : all) {
    curl_slist*& list =
        IsProxyField(header.name) ? request.ProxyHeaderList : request.ServerHeaderList;
    list = curl_slist_append(list, header.line.c_str());
  }
  // libcurl would otherwise add a form content type and "Expect: 100-continue" of its own.
  if (hasBody && !HasHeader(all, "Content-Type")) {
    request.ServerHeaderList = curl_slist_append(request.ServerHeaderList, "Content-Type:");
  }
  request.ServerHeaderList = curl_slist_append(request.ServerHeaderList, "Expect:");
}

// The value of the index-th header line named name, if there is one.
bool FieldValue(const std::vector<std::string>& head, const std::string& name, uint32_t index,
                std::string& value) {
  for (size_t i = 1; i < head.size(); ++i) {
    const std::string& line = head[i];
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && index-- == 0) {
      value = Trim(line.substr(name.size() + 1));
      return true;
    }
  }
  return false;
}

// The absolute URL a redirect's Location leads to from the URL that was asked; empty when it
// cannot be resolved.
std::string RedirectTarget(const char* from, const std::string& location) {
  std::string target;
  CURLU* url = curl_url();
  if (!url) return target;
  char* resolved = nullptr;
  if (curl_url_set(url, CURLUPART_URL, from, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
    target = resolved;
  }
  curl_free(resolved);
  curl_url_cleanup(url);
  return target;
}

bool IsRedirect(const std::string& statusLine) {
  const size_t space = statusLine.find(' ');
  return space != std::string::npos && statusLine.compare(space + 1, 1, "3") == 0;
}

// Called with the head of every answer, redirects included. Its cookies are kept for the URL it
// came from; a redirect that libcurl follows then carries the cookies of the URL it leads to,
// those it just set included, and no others.
void OnAnswerHead(CurlEngine& engine, const std::vector<std::string>& head) {
  CURL* easy = engine.Easy();
  static constexpr char kField[] = "Set-Cookie:";
  constexpr size_t kFieldLength = sizeof(kField) - 1;
  const char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return;
  for (size_t i = 1; i < head.size(); ++i) {
    if (head[i].size() > kFieldLength && strncasecmp(head[i].c_str(), kField, kFieldLength) == 0)
      StoreCookieFromHeader(url, Trim(head[i].substr(kFieldLength)));
  }
  std::string location;
  if (head.empty() || !IsRedirect(head.front()) || !FieldValue(head, "Location", 0, location))
    return;
  const std::string cookies = CookieHeaderForUrl(RedirectTarget(url, location));
  // Left as it was, the option would send the cookies of this answer's server to the next one.
  if (!engine.SetOption(CURLOPT_COOKIE, cookies.empty() ? nullptr : cookies.c_str()))
    throw std::runtime_error("The cookies for the redirect target could not be set");
}

void FreeHeaderLists(HttpRequestHandle& request) {
  curl_slist_free_all(request.ServerHeaderList);
  curl_slist_free_all(request.ProxyHeaderList);
  request.ServerHeaderList = request.ProxyHeaderList = nullptr;
}

unsigned long AuthSchemeBit(const std::string& name) {
  static const std::pair<const char*, unsigned long> kSchemes[] = {
      {"Basic", CURLAUTH_BASIC},
      {"Digest", CURLAUTH_DIGEST},
      {"NTLM", CURLAUTH_NTLM},
      {"Negotiate", CURLAUTH_NEGOTIATE},
  };
  for (const auto& [scheme, bit] : kSchemes)
    if (SameText(name, scheme)) return bit;
  return 0;
}

// The schemes a refusal with the given status offered in its challenge fields, as libcurl's
// bits; CURLAUTH_ANY when the head is no such refusal or names none of them. Told that only
// Basic is offered, libcurl sends the credentials at once instead of first asking the server
// again what it accepts.
unsigned long OfferedAuthSchemes(const std::vector<std::string>& head, const std::string& status,
                                 const std::string& field) {
  const size_t space = head.empty() ? std::string::npos : head.front().find(' ');
  if (space == std::string::npos || head.front().compare(space + 1, status.size(), status) != 0)
    return CURLAUTH_ANY;
  unsigned long schemes = 0;
  for (size_t i = 1; i < head.size(); ++i) {
    const std::string& line = head[i];
    if (line.size() <= field.size() || line[field.size()] != ':' ||
        strncasecmp(line.c_str(), field.c_str(), field.size()) != 0)
      continue;
    // Challenges and their parameters share the commas; a challenge starts with a bare name.
    size_t start = field.size() + 1;
    while (start < line.size()) {
      size_t comma = line.find(',', start);
      if (comma == std::string::npos) comma = line.size();
      const std::string piece = Trim(line.substr(start, comma - start));
      const std::string name = piece.substr(0, piece.find(' '));
      if (name.find('=') == std::string::npos) schemes |= AuthSchemeBit(name);
      start = comma + 1;
    }
  }
  return schemes ? schemes : CURLAUTH_ANY;
}

// Scheme, host and port of a URL, the scheme's port filled in; empty when it cannot be parsed.
std::string OriginOf(const char* url) {
  std::string origin;
  CURLU* parsed = curl_url();
  if (!parsed) return origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (url && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = LowerCase(std::string(scheme) + "://" + host + ":" + port);
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return origin;
}

// True when the last answer came from the server the request is for, not from the target of a
// redirect.
bool AnsweredByRequestedServer(CURL* easy, const std::string& url) {
  const char* answeredUrl = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &answeredUrl) != CURLE_OK || !answeredUrl)
    return false;
  const std::string answered = OriginOf(answeredUrl);
  return !answered.empty() && answered == OriginOf(url.c_str());
}

void ConfigureRequest(HttpRequestHandle& request, const std::vector<HttpHeaderLine>& extra,
                      const std::string& body) {
  CurlEngine& engine = request.Engine();
  const std::string url = RequestUrl(request);
  // Sent again after a refusal, the request answers the challenge that refusal made. A refusal
  // from a redirect's target says nothing of what the requested server accepts: told only
  // "Basic" there, libcurl would send the credentials to a server that never asked for them.
  const unsigned long serverSchemes =
      AnsweredByRequestedServer(engine.Easy(), url)
          ? OfferedAuthSchemes(engine.HeadLines(), "401", "WWW-Authenticate")
          : CURLAUTH_ANY;
  const unsigned long proxySchemes =
      OfferedAuthSchemes(engine.HeadLines(), "407", "Proxy-Authenticate");
  engine.PrepareTransfer();
  FreeHeaderLists(request);
  const HttpConnectionHandle& connection = request.Connection();
  engine.SetOption(CURLOPT_URL, url.c_str());
  engine.SetOption(CURLOPT_PROTOCOLS_STR, "http,https");
  engine.SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  engine.SetOption(CURLOPT_PATH_AS_IS, 1L);
  engine.SetOption(CURLOPT_HTTP_VERSION,
                   request.Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // Content codings reach the caller as sent; decoding them is the caller's choice.
  engine.SetOption(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  const std::string& agent = connection.Root().Agent();
  if (!agent.empty()) engine.SetOption(CURLOPT_USERAGENT, agent.c_str());
  if (!request.Referrer.empty()) engine.SetOption(CURLOPT_REFERER, request.Referrer.c_str());
  const bool follow = (request.Flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  if (follow) {
    engine.SetOption(CURLOPT_FOLLOWLOCATION, 1L);
    engine.SetOption(CURLOPT_MAXREDIRS, static_cast<long>(request.MaxRedirects));
    if (RefusesDowngrade(request)) engine.SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  SetMethod(engine, request.Verb, body);

  BuildHeaderLists(request, extra, url, !body.empty());
  engine.SetOption(CURLOPT_HTTPHEADER, request.ServerHeaderList);
  engine.SetOption(CURLOPT_PROXYHEADER, request.ProxyHeaderList);
  engine.SetOption(CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);

  const bool secure = (request.Flags & INTERNET_FLAG_SECURE) != 0;
  if (auto proxy = connection.Root().ProxyFor(secure ? "https" : "http", connection.Host())) {
    engine.SetOption(CURLOPT_PROXY, proxy->c_str());
    // An https request reaches its server through a CONNECT tunnel of an HTTP proxy, the TLS
    // handshake inside; a SOCKS proxy relays the connection without one.
    if (secure && !IsSocksProxyUrl(*proxy)) engine.SetOption(CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  engine.SetOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const std::string user = request.Credential(INTERNET_OPTION_USERNAME);
  const std::string password = request.Credential(INTERNET_OPTION_PASSWORD);
  const bool serverCredentials = !user.empty() || !password.empty();
  if (serverCredentials) {
    engine.SetOption(CURLOPT_USERNAME, user.c_str());
    engine.SetOption(CURLOPT_PASSWORD, password.c_str());
    engine.SetOption(CURLOPT_HTTPAUTH, serverSchemes);
  }
  const std::string proxyUser = request.Credential(INTERNET_OPTION_PROXY_USERNAME);
  const std::string proxyPassword = request.Credential(INTERNET_OPTION_PROXY_PASSWORD);
  const bool proxyCredentials = !proxyUser.empty() || !proxyPassword.empty();
  if (proxyCredentials) {
    engine.SetOption(CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    engine.SetOption(CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    engine.SetOption(CURLOPT_PROXYAUTH, proxySchemes);
  }
  ApplyTlsOptions(engine, request.SecurityFlags, request.ClientCertificate, request.CAFile);
  engine.SetHeadRules(follow, serverCredentials, proxyCredentials);
  engine.SetHeadOnly(request.HeadOnly);
  engine.SetHeadObserver(&OnAnswerHead);
}

// The status line's parts: "HTTP/1.1", "200", "OK".
std::string StatusLinePart(const std::string& statusLine, int part) {
  size_t start = 0;
  for (int i = 0; i < part; ++i) {
    start = statusLine.find(' ', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  if (part == 2) return statusLine.substr(start);
  return statusLine.substr(start, statusLine.find(' ', start) - start);
}

const char* FieldOfQuery(uint32_t level) {
  switch (level) {
    case HTTP_QUERY_CONTENT_TYPE:
      return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH:
      return "Content-Length";
    case HTTP_QUERY_DATE:
      return "Date";
    case HTTP_QUERY_LAST_MODIFIED:
      return "Last-Modified";
    case HTTP_QUERY_CONTENT_ENCODING:
      return "Content-Encoding";
    case HTTP_QUERY_LOCATION:
      return "Location";
    case HTTP_QUERY_ACCEPT_RANGES:
      return "Accept-Ranges";
    case HTTP_QUERY_SET_COOKIE:
      return "Set-Cookie";
    case HTTP_QUERY_CONTENT_DISPOSITION:
      return "Content-Disposition";
    default:
      return nullptr;
  }
}

std::string RawHead(const std::vector<std::string>& head, char separator) {
  std::string raw;
  for (const std::string& line : head) {
    raw += line;
    if (separator == '\n')
      raw += "\r\n";
    else
      raw += '\0';
  }
  if (separator == '\n') raw += "\r\n";
  return raw;
}

// Looks up the text a query asks for; false with the last error set when there is none.
bool QueryText(const std::vector<std::string>& head, uint32_t level, const void* customName,
               uint32_t index, std::string& value) {
  const bool fromStatusLine = level == HTTP_QUERY_STATUS_CODE || level == HTTP_QUERY_STATUS_TEXT ||
                              level == HTTP_QUERY_VERSION || level == HTTP_QUERY_RAW_HEADERS ||
                              level == HTTP_QUERY_RAW_HEADERS_CRLF;
  if (fromStatusLine) {
    if (index > 0 || head.empty()) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    switch (level) {
      case HTTP_QUERY_VERSION:
        value = StatusLinePart(head.front(), 0);
        return true;
      case HTTP_QUERY_STATUS_CODE:
        value = StatusLinePart(head.front(), 1);
        return true;
      case HTTP_QUERY_STATUS_TEXT:
        value = StatusLinePart(head.front(), 2);
        return true;
      case HTTP_QUERY_RAW_HEADERS:
        value = RawHead(head, '\0');
        return true;
      default:
        value = RawHead(head, '\n');
        return true;
    }
  }
  std::string name;
  if (level == HTTP_QUERY_CUSTOM) {
    if (!customName) return Fail(ERROR_INVALID_PARAMETER);
    name = static_cast<const char*>(customName);
  } else if (const char* field = FieldOfQuery(level)) {
    name = field;
  } else {
    return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  }
  if (!FieldValue(head, name, index, value)) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  return true;
}

enum class NumberText { kNumber, kNotANumber, kTooLarge };

// Decimal digits only. A value beyond 64 bits is reported, never wrapped.
NumberText ParseNumber(const std::string& text, uint64_t& number) {
  if (text.empty()) return NumberText::kNotANumber;
  number = 0;
  bool tooLarge = false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return NumberText::kNotANumber;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) tooLarge = true;
    number = number * 10 + digit;
  }
  return tooLarge ? NumberText::kTooLarge : NumberText::kNumber;
}

// A number that does not fit the type asked for fails as a value that does not fit the buffer
// does; a size cut to 32 bits would look like a valid, wrong size.
bool WriteNumber(const std::string& text, uint32_t modifiers, void* buffer,
                 uint32_t* bufferLength) {
  uint64_t number = 0;
  switch (ParseNumber(text, number)) {
    case NumberText::kNotANumber:
      return Fail(ERROR_HTTP_INVALID_HEADER);
    case NumberText::kTooLarge:
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    case NumberText::kNumber:
      break;
  }
  if (modifiers & HTTP_QUERY_FLAG_NUMBER64) {
    return WriteValue(&number, sizeof(number), buffer, bufferLength);
  }
  if (number > UINT32_MAX) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const auto small = static_cast<uint32_t>(number);
  return WriteValue(&small, sizeof(small), buffer, bufferLength);
}

bool WriteQueryResult(const std::string& text, uint32_t modifiers, void* buffer,
                      uint32_t* bufferLength) {
  if (modifiers & HTTP_QUERY_FLAG_SYSTEMTIME) {
    const time_t seconds = curl_getdate(text.c_str(), nullptr);
    if (seconds == -1) return Fail(ERROR_HTTP_INVALID_HEADER);
    const TSystemTime time = DateTimeToSystemTime(UnixToDateTime(seconds));
    return WriteValue(&time, sizeof(time), buffer, bufferLength);
  }
  if (modifiers & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) {
    return WriteNumber(text, modifiers, buffer, bufferLength);
  }
  return WriteText(text, buffer, bufferLength);
}

// A proxy that refuses the CONNECT tunnel answers in libcurl's error only; the caller sees it
// as the answer to its request, as a proxy's refusal of a plain request would be.
bool TakeRefusedTunnelAsAnswer(HttpRequestHandle& request) {
  long code = 0;
  curl_easy_getinfo(request.Engine().Easy(), CURLINFO_HTTP_CONNECTCODE, &code);
  if (code < 400) return false;
  request.Engine().SetHeadLines({"HTTP/1.1 " + std::to_string(code) + " Tunnel refused"});
  request.AnswerHasNoBody = true;
  return true;
}

// Only a redirect can lead a request whose own URL is https to another scheme, and with
// RefusesDowngrade only https is followed: libcurl's refusal is the refused downgrade.
uint32_t SendError(const HttpRequestHandle& request, CurlEngine& engine) {
  if (engine.Result() == CURLE_UNSUPPORTED_PROTOCOL && RefusesDowngrade(request))
    return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
  return ErrorFromTransfer(engine.Easy(), engine.Result(), engine.ErrorDetail(), 0);
}

bool SendAndWaitForHead(HttpRequestHandle& request, const std::vector<HttpHeaderLine>& extra,
                        const std::string& body, uint32_t& sentBytes, uint32_t& headBytes) {
  std::lock_guard<std::mutex> lock(request.CallLock());
  if (request.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  request.Sent = false;
  request.AnswerHasNoBody = false;
  request.Position = 0;
  ConfigureRequest(request, extra, body);
  CurlEngine& engine = request.Engine();
  if (!engine.StartTransfer()) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  const DriveResult outcome = engine.Drive(WaitFor::kHead, request.ClosedFlag());
  if (outcome == DriveResult::kCancelled) {
    engine.StopTransfer();
    return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  }
  if (outcome == DriveResult::kFinished && engine.Result() != CURLE_OK &&
      !TakeRefusedTunnelAsAnswer(request)) {
    if (engine.HeadTooLong()) return Fail(ERROR_HTTP_HEADER_SIZE_OVERFLOW);
    return Fail(SendError(request, engine));
  }
  request.Sent = true;
  long requestSize = 0;
  if (curl_easy_getinfo(engine.Easy(), CURLINFO_REQUEST_SIZE, &requestSize) == CURLE_OK) {
    sentBytes = static_cast<uint32_t>(requestSize);
  }
  headBytes = static_cast<uint32_t>(RawHead(engine.HeadLines(), '\n').size());
  return true;
}

}  // namespace

// Requests name their port always; a URL for people shows it only when it is not the scheme's.
std::string AnsweredHttpUrl(HttpRequestHandle& request) {
  std::lock_guard<std::mutex> lock(request.CallLock());
  const char* answered = nullptr;
  std::string url = RequestUrl(request);
  if (request.Sent &&
      curl_easy_getinfo(request.Engine().Easy(), CURLINFO_EFFECTIVE_URL, &answered) == CURLE_OK &&
      answered)
    url = answered;
  CURLU* parsed = curl_url();
  char* shown = nullptr;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &shown, CURLU_NO_DEFAULT_PORT) == CURLUE_OK)
    url = shown;
  curl_free(shown);
  curl_url_cleanup(parsed);
  return url;
}

bool ReadHttpAnswer(HttpRequestHandle& request, void* buffer, uint32_t size, uint32_t* read,
                    bool wait) {
  std::lock_guard<std::mutex> lock(request.CallLock());
  if (request.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  if (!request.Sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (request.AnswerHasNoBody) return true;
  DriveResult outcome = DriveResult::kReady;
  CurlEngine& engine = request.Engine();
  const size_t got =
      wait ? engine.ReadBody(static_cast<char*>(buffer), size, request.ClosedFlag(), outcome)
           : engine.ReadArrivedBody(static_cast<char*>(buffer), size);
  if (got > 0 || size == 0 || !wait) {
    *read = static_cast<uint32_t>(got);
    request.Position += static_cast<int64_t>(got);
    return true;
  }
  if (outcome == DriveResult::kCancelled) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  if (engine.Result() == CURLE_OK) return true;
  return Fail(ErrorFromTransfer(engine.Easy(), engine.Result(), engine.ErrorDetail(), 0));
}

uint32_t SetHttpFilePointer(HttpRequestHandle& request, int64_t distance, uint32_t moveMethod,
                            int32_t* distanceHigh) {
  std::lock_guard<std::mutex> lock(request.CallLock());
  if (!request.Sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, INVALID_SET_FILE_POINTER);
  std::string lengthText;
  uint64_t length = 0;
  const bool lengthKnown =
      FieldValue(request.Engine().HeadLines(), "Content-Length", 0, lengthText) &&
      ParseNumber(lengthText, length) == NumberText::kNumber && length <= INT64_MAX;
  int64_t target = 0;
  if (!TargetPosition(request.Position, lengthKnown ? static_cast<int64_t>(length) : -1, distance,
                      moveMethod, target)) {
    return INVALID_SET_FILE_POINTER;
  }
  // The answer is a stream: a move to the end only measures it, and the read position can only
  // "move" to where it already is.
  if (moveMethod != FILE_END && target != request.Position) {
    return Fail(ERROR_INTERNET_INVALID_OPERATION, INVALID_SET_FILE_POINTER);
  }
  return ReportPosition(target, distanceHigh);
}

HttpRequestHandle::~HttpRequestHandle() {
  Engine().StopTransfer();
  FreeHeaderLists(*this);
}

}  // namespace wininet

HINTERNET HttpOpenRequest(HINTERNET hConnect, const char* lpszVerb, const char* lpszObjectName,
                          const char* lpszVersion, const char* lpszReferrer,
                          const char** lplpszAcceptTypes, uint32_t dwFlags, uintptr_t dwContext) {
  auto connection = FindHandleAs<HttpConnectionHandle>(hConnect, {HandleKind::kHttpConnection});
  if (!connection) return nullptr;
  const std::string verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
  const std::string object = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
  const std::string referrer = TextOf(lpszReferrer);
  if (!IsToken(verb) || HasLineBreakOrZero(object) || HasLineBreakOrZero(referrer)) {
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  }
  auto request = std::make_shared<HttpRequestHandle>(connection, dwContext);
  request->Verb = verb;
  request->ObjectName = object;
  request->Http10 = lpszVersion && std::strcmp(lpszVersion, "HTTP/1.0") == 0;
  request->Referrer = referrer;
  for (const char** type = lplpszAcceptTypes; type && *type; ++type) {
    if (HasLineBreakOrZero(*type)) return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
    if (!request->AcceptTypes.empty()) request->AcceptTypes += ", ";
    request->AcceptTypes += *type;
  }
  request->Flags = dwFlags;
  if (!request->Register()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED, HINTERNET{});
  request->NotifyCreated();
  return request->Value();
}

bool HttpAddRequestHeaders(HINTERNET hRequest, const char* lpszHeaders, uint32_t dwHeadersLength,
                           uint32_t dwModifiers) {
  auto request = FindHandleAs<HttpRequestHandle>(hRequest, {HandleKind::kHttpRequest});
  if (!request) return false;
  if (!lpszHeaders) return Fail(ERROR_INVALID_PARAMETER);
  const uint32_t mode = dwModifiers & 0xFFFF0000;
  if (mode != 0 && mode != HTTP_ADDREQ_FLAG_ADD && mode != HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<HttpHeaderLine> lines;
  if (!ParseHeaderLines(TextArgument(lpszHeaders, dwHeadersLength), lines)) {
    return Fail(ERROR_HTTP_INVALID_HEADER);
  }
  std::lock_guard<std::mutex> lock(request->CallLock());
  bool skipped = false;
  for (HttpHeaderLine& line : lines) {
    if (mode == HTTP_ADDREQ_FLAG_ADD_IF_NEW && HasHeader(request->Headers, line.name.c_str())) {
      skipped = true;
      continue;
    }
    request->Headers.push_back(std::move(line));
  }
  return skipped ? Fail(ERROR_HTTP_HEADER_ALREADY_EXISTS) : true;
}

bool HttpSendRequest(HINTERNET hRequest, const char* lpszHeaders, uint32_t dwHeadersLength,
                     const void* lpOptional, uint32_t dwOptionalLength) {
  auto request = FindHandleAs<HttpRequestHandle>(hRequest, {HandleKind::kHttpRequest});
  if (!request) return false;
  if (!lpOptional && dwOptionalLength > 0) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<HttpHeaderLine> extra;
  if (!ParseHeaderLines(TextArgument(lpszHeaders, dwHeadersLength), extra)) {
    return Fail(ERROR_HTTP_INVALID_HEADER);
  }
  const std::string body(static_cast<const char*>(lpOptional), lpOptional ? dwOptionalLength : 0);
  // Status callbacks run outside the call lock, so a callback may query the request.
  request->Notify(INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
  uint32_t sentBytes = 0;
  uint32_t headBytes = 0;
  if (!SendAndWaitForHead(*request, extra, body, sentBytes, headBytes)) return false;
  request->Notify(INTERNET_STATUS_REQUEST_SENT, &sentBytes, sizeof(sentBytes));
  request->Notify(INTERNET_STATUS_RESPONSE_RECEIVED, &headBytes, sizeof(headBytes));
  return true;
}

bool HttpQueryInfo(HINTERNET hRequest, uint32_t dwInfoLevel, void* lpBuffer,
                   uint32_t* lpdwBufferLength, uint32_t* lpdwIndex) {
  auto request = FindHandleAs<HttpRequestHandle>(hRequest, {HandleKind::kHttpRequest});
  if (!request) return false;
  if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
  const uint32_t level = dwInfoLevel & 0xFFFF;
  const uint32_t modifiers = dwInfoLevel & 0xFFFF0000;
  constexpr uint32_t kKnownModifiers =
      HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64 | HTTP_QUERY_FLAG_SYSTEMTIME;
  if (modifiers & ~kKnownModifiers) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  std::lock_guard<std::mutex> lock(request->CallLock());
  if (!request->Sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  const uint32_t index = lpdwIndex ? *lpdwIndex : 0;
  std::string text;
  if (!QueryText(request->Engine().HeadLines(), level, lpBuffer, index, text)) return false;
  if (!WriteQueryResult(text, modifiers, lpBuffer, lpdwBufferLength)) return false;
  if (lpdwIndex) ++*lpdwIndex;
  return true;
}

}  // namespace tarvik
