// The request head the client sends and the response head it reads.
#include <charconv>

#include "http/ksHttp.h"
#include "http/ksHttp_Fields.h"

namespace tarvik {

namespace fields = http_fields;

namespace {

// A line such as "GET / HTTP/1.1": a blank comes before any colon.
bool IsRequestLine(const std::string& ALine) {
  const size_t blank = ALine.find(' ');
  return blank != std::string::npos && blank < ALine.find(':');
}

void DropOldRequestLineAndTrailingEmptyLines(TStrings& AHeader) {
  if (AHeader.Count() > 0 && IsRequestLine(AHeader[0])) AHeader.Delete(0);
  while (AHeader.Count() > 0 && AHeader[AHeader.Count() - 1].empty())
    AHeader.Delete(AHeader.Count() - 1);
}

// A Content-Length is digits only; anything else would leave the end of the body unknown.
bool ParseLength(const std::string& AText, int64_t& ALength) {
  if (AText.empty()) return false;
  const char* end = AText.data() + AText.size();
  const auto [ptr, ec] = std::from_chars(AText.data(), end, ALength);
  return ec == std::errc() && ptr == end && ALength >= 0;
}

// 1xx heads other than 101 are interim: the final answer follows them.
bool IsInterimStatus(int AStatus) {
  return AStatus >= 100 && AStatus < 200 && AStatus != 101;
}

}  // namespace

void TksHttp::BuildRequestHeader(TTunnelMode AMode, TStrings& AHeader, int64_t ABodySize) {
  DropOldRequestLineAndTrailingEmptyLines(AHeader);

  std::string target;
  switch (AMode) {
    case TTunnelMode::Connect:
      target = Format("%s:%d", FUrl->Host().c_str(), FUrl->Port());
      break;
    case TTunnelMode::ThroughProxy:
      target = FUrl->AbsoluteUri();
      break;
    case TTunnelMode::Direct:
    case TTunnelMode::InTunnel:
      target = FUrl->AbsolutePath();
      break;
  }
  if (target.empty()) target = "/";
  const char* version = FHttpVersion == hvHttp1_0 ? "HTTP/1.0" : "HTTP/1.1";

  // Inside a tunnel the peer is the server itself: the proxy's credentials are not its business.
  if (AMode == TTunnelMode::InTunnel) fields::RemoveAll(AHeader, "Proxy-Authorization");

  fields::RemoveAll(AHeader, "Host");
  // Only gzip is asked for: it is the coding the body reader decodes.
  if (FAllowCompression && !fields::Has(AHeader, "Accept-Encoding"))
    AddHeaderField(AHeader, "Accept-Encoding", "gzip");
  std::string host = FUrl->Host().empty() ? Server() : FUrl->Host();
  const int port = FUrl->Host().empty() ? Port() : FUrl->Port();
  if (port != 80 && port != 443) host += ":" + std::to_string(port);
  AddHeaderField(AHeader, "Host", host);

  if (!fields::Has(AHeader, "User-Agent")) AddHeaderField(AHeader, "User-Agent", FUserAgent);

  int64_t announced = 0;
  if (ParseLength(Trim(fields::Value(AHeader, "Content-Length")), announced) && announced > 0 &&
      ABodySize <= 0) {
    // The body was dropped (a redirect turned a POST into a GET): so is what described it.
    fields::RemoveAll(AHeader, "Content-Length");
    fields::RemoveAll(AHeader, "Content-Type");
  } else if (!fields::Has(AHeader, "Content-Length") &&
             (ABodySize > 0 || AMode == TTunnelMode::Connect)) {
    AddHeaderField(AHeader, "Content-Length", std::to_string(std::max<int64_t>(ABodySize, 0)));
  }

  if (!FAllowCaching) {
    const char* name = FHttpVersion == hvHttp1_0 ? "Pragma" : "Cache-Control";
    if (!fields::Has(AHeader, name)) AddHeaderField(AHeader, name, "no-cache");
  }

  if (FKeepConnection) {
    const bool toProxy = AMode == TTunnelMode::Connect || AMode == TTunnelMode::ThroughProxy;
    const char* name = toProxy ? "Proxy-Connection" : "Connection";
    if (!fields::Has(AHeader, name)) AddHeaderField(AHeader, name, "Keep-Alive");
  }

  if (FAllowCookies) AddRequestCookies(AHeader);

  AHeader.Insert(0, Format("%s %s %s", FMethod.c_str(), target.c_str(), version));
  AHeader.Add("");
}

int64_t TksHttp::ReceiveMore() {
  if (!Active()) RaiseSocketError(WSAECONNABORTED);
  TMemoryStream received;
  Connection()->ReadData(received, kReceiveChunkSize);
  const int64_t count = received.Size();
  FReceiveBuffer.append(reinterpret_cast<const char*>(received.Memory()),
                        static_cast<size_t>(count));
  return count;
}

bool TksHttp::FindFinalResponseHead(int64_t& AHeadEnd, size_t& AScanned) {
  for (;;) {
    // An empty line may have begun in bytes already scanned: the search backs up over them.
    const size_t from = AScanned < 3 ? 0 : AScanned - 3;
    AScanned = FReceiveBuffer.size();
    const size_t crlf = FReceiveBuffer.find("\r\n\r\n", from);
    const size_t lf = FReceiveBuffer.find("\n\n", from);
    size_t end = std::string::npos;
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      end = crlf + 4;
    } else if (lf != std::string::npos) {
      end = lf + 2;
    }
    if (end == std::string::npos) {
      if (static_cast<int64_t>(FReceiveBuffer.size()) > kMaxResponseHeaderSize) {
        throw EksHttpError("Response header too long", ksHttpHeaderTooLong);
      }
      return false;
    }
    if (static_cast<int64_t>(end) > kMaxResponseHeaderSize) {
      throw EksHttpError("Response header too long", ksHttpHeaderTooLong);
    }
    const std::string statusLine = FReceiveBuffer.substr(0, FReceiveBuffer.find_first_of("\r\n"));
    const size_t blank = statusLine.find(' ');
    int status = 0;
    if (blank != std::string::npos) {
      const std::string code = statusLine.substr(blank + 1, 3);
      const auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
      if (ec != std::errc() || ptr != code.data() + code.size()) status = 0;
    }
    // Waiting for another head after an unreadable one would only wait for the time-out.
    if (status < 100 || status > 999) {
      throw EksHttpError("Invalid status line: " + statusLine, ksHttpInvalidStatusLine);
    }
    if (IsInterimStatus(status)) {
      FReceiveBuffer.erase(0, end);
      AScanned = 0;
      continue;
    }
    FStatusCode = status;
    FStatusLine = statusLine;
    const std::string version = UpperCase(statusLine.substr(0, blank));
    if (version == "HTTP/1.0") FResponseVersion = hvHttp1_0;
    if (version == "HTTP/1.1") FResponseVersion = hvHttp1_1;
    AHeadEnd = static_cast<int64_t>(end);
    return true;
  }
}

bool TksHttp::ReadResponseHeader(TStrings& AResponseHeader) {
  FReceiveBuffer.clear();
  FStatusCode = 0;
  FStatusLine.clear();
  FResponseVersion = FHttpVersion;
  int64_t headEnd = 0;
  size_t scanned = 0;
  while (!FindFinalResponseHead(headEnd, scanned)) {
    if (ReceiveMore() == 0) RaiseSocketError(WSAECONNABORTED);
  }
  AResponseHeader.SetText(FReceiveBuffer.substr(0, static_cast<size_t>(headEnd)));
  FReceiveBuffer.erase(0, static_cast<size_t>(headEnd));
  FResponseLines.Assign(AResponseHeader);
  FResponseHeader->ParseHeader(AResponseHeader);
  CollectResponseCookies(AResponseHeader);
  bool cancel = false;
  if (OnReceiveHeader) {
    OnReceiveHeader(this, FMethod, FUrl->AbsoluteUri(), AResponseHeader, *FResponseCookies, cancel);
  }
  return !cancel;
}

int64_t TksHttp::GetResponseLength() const {
  if (FMethod == "CONNECT" && FStatusCode / 100 == 2) return 0;
  if (FMethod == "HEAD" || FStatusCode == 204 || FStatusCode == 304) return 0;
  const std::string text = Trim(FResponseHeader->ContentLength());
  // Without a length the body lasts until the server closes, whatever the status: reading it
  // as empty would leave its bytes to be taken for the next response's head.
  if (text.empty()) return -1;
  int64_t length = 0;
  if (!ParseLength(text, length)) {
    throw EksHttpError("Invalid Content-Length: " + text, ksHttpInvalidContentLength);
  }
  return length;
}

bool TksHttp::IsKeepAlive() const {
  if (!FKeepConnection) return false;
  if (!IsChunked() && GetResponseLength() < 0) return false;
  const bool toProxy = IsProxyUsed() && !(IsHttps() && FMethod != "CONNECT");
  const std::string& field =
      toProxy ? FResponseHeader->ProxyConnection() : FResponseHeader->Connection();
  // Proxies often answer with a plain Connection field; its "close" counts as well.
  if (SameText(FResponseHeader->Connection(), "close")) return false;
  if (FHttpVersion == hvHttp1_1 && FResponseVersion == hvHttp1_1) return !SameText(field, "close");
  return SameText(field, "Keep-Alive");
}

bool TksHttp::IsChunked() const {
  return SameText(Trim(FResponseHeader->TransferEncoding()), "chunked");
}

}  // namespace tarvik
