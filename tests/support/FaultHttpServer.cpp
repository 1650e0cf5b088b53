/*
 * Serves scripted HTTP/1.1 answers on a loopback port from one poll-driven thread, so tests can
 * make a client meet drops, stalls, wrong ranges, malformed heads and authentication. Test threads
 * register resources and read recorded requests and stall counts under FLock, with FChanged waking
 * waiters; connections belong to the server thread alone. For each connection, Pump alternates
 * between flushing the pending answer (a head in Out, then a slice of a shared body) and parsing
 * the next request from In. Answer turns that request into a reply using the route's script step
 * for its request count. After each answer the connection is kept, closed or stalled.
 */
#include "support/FaultHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace tarvik::testing {

namespace {

// A request head larger than this is refused; nothing a test sends comes near it.
constexpr size_t kMaxRequestHead = 64 * 1024;
// Connections beyond this wait in the listen backlog until one closes.
constexpr size_t kMaxConnections = 128;
// Bytes taken by one recv; level-triggered poll reports the socket again while more are waiting.
constexpr size_t kReadChunk = 16 * 1024;

std::string LowerAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Standard Base64 with padding: each 3 bytes give 4 characters. With 4 input bytes the loop ends
// at i = 3, so i + 1 == size takes the one-byte branch, giving two characters and ==.
std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t n =
        (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
            kAlphabet[n & 63]};
  }
  if (i + 1 == data.size()) {
    const uint32_t n = uint8_t(data[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == data.size()) {
    const uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// Codes missing here still get a valid status line, with the reason Unknown.
const char* ReasonPhrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// Accepts only plain non-negative decimal digits: "", "+5", "12x", "-3" and values beyond int64_t
// all give nullopt.
std::optional<int64_t> ParseNumber(std::string_view text) {
  int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// First and last byte asked for; nullopt when the request has no single byte range this server
// understands, which real servers answer with the whole body.
struct TByteRange {
  // Ignored when Suffix is set, since AnswerPartial then counts back from the end.
  int64_t First;
  std::optional<int64_t> Last;    // none: to the end
  std::optional<int64_t> Suffix;  // "bytes=-n": the last n bytes
};

// Examples: "bytes=100-" gives First 100 and no Last, and "bytes=-500" gives Suffix 500.
// "bytes=5-3", lists with a comma, and "bytes=-" give nullopt. The unit is matched without regard
// to case.
std::optional<TByteRange> ParseRange(const std::string& header) {
  std::string_view text = TrimBlanks(header);
  constexpr std::string_view kPrefix = "bytes=";
  if (text.size() < kPrefix.size() || LowerAscii(text.substr(0, kPrefix.size())) != kPrefix)
    return std::nullopt;
  text.remove_prefix(kPrefix.size());
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = TrimBlanks(text.substr(0, dash));
  const std::string_view last = TrimBlanks(text.substr(dash + 1));
  if (first.empty()) {
    const auto suffix = ParseNumber(last);
    if (!suffix) return std::nullopt;
    return TByteRange{0, std::nullopt, suffix};
  }
  const auto from = ParseNumber(first);
  if (!from) return std::nullopt;
  if (last.empty()) return TByteRange{*from, std::nullopt, std::nullopt};
  const auto to = ParseNumber(last);
  if (!to || *to < *from) return std::nullopt;
  return TByteRange{*from, to, std::nullopt};
}

// The path of a request target; a proxy is sent the absolute form "http://host:port/path?query".
std::string PathOfTarget(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos && path.find('/') > scheme) {
    const size_t pathStart = path.find('/', scheme + 3);
    path = pathStart == std::string::npos ? "/" : path.substr(pathStart);
  }
  return path;
}

// The request line needs two blanks; the version is whatever follows the second. Header lines end
// at a blank line or the end of the head, and the CR of CRLF is trimmed away. Duplicates are kept
// in order, and one line without a colon makes the whole request unreadable.
std::optional<FaultRequest> ParseRequestHead(std::string_view head) {
  FaultRequest request;
  size_t lineEnd = head.find('\n');
  request.RequestLine = std::string(TrimBlanks(head.substr(0, lineEnd)));
  const size_t firstBlank = request.RequestLine.find(' ');
  const size_t secondBlank = request.RequestLine.find(' ', firstBlank + 1);
  if (firstBlank == std::string::npos || secondBlank == std::string::npos) return std::nullopt;
  request.Method = request.RequestLine.substr(0, firstBlank);
  request.Target = request.RequestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  request.Path = PathOfTarget(request.Target);
  while (lineEnd != std::string_view::npos && lineEnd + 1 < head.size()) {
    const size_t start = lineEnd + 1;
    lineEnd = head.find('\n', start);
    const std::string_view line = TrimBlanks(head.substr(start, lineEnd - start));
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.Headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                                 std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return request;
}

// HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open unless it asks
// to close.
bool WantsClose(const FaultRequest& request) {
  const std::string connection = LowerAscii(request.Header("Connection"));
  if (request.RequestLine.ends_with("HTTP/1.0")) return connection != "keep-alive";
  return connection == "close";
}

}  // namespace

// Returns the first match by case-insensitive name. An absent header gives an empty string, the
// same as an empty value, so HasHeader is the way to tell them apart.
std::string FaultRequest::Header(std::string_view name) const {
  const std::string wanted = LowerAscii(name);
  for (const auto& [field, value] : Headers)
    if (LowerAscii(field) == wanted) return value;
  return {};
}

bool FaultRequest::HasHeader(std::string_view name) const {
  const std::string wanted = LowerAscii(name);
  return std::any_of(Headers.begin(), Headers.end(),
                     [&](const auto& header) { return LowerAscii(header.first) == wanted; });
}

// Each factory sets Kind and only the fields that kind reads; the rest keep their defaults.
FaultStep FaultStep::DropAfter(size_t bodyBytes) {
  FaultStep step;
  step.Kind = kDropAfter;
  step.Bytes = bodyBytes;
  return step;
}

FaultStep FaultStep::StallAfter(size_t bodyBytes) {
  FaultStep step;
  step.Kind = kStallAfter;
  step.Bytes = bodyBytes;
  return step;
}

FaultStep FaultStep::StallBeforeAnswer() {
  FaultStep step;
  step.Kind = kStallBeforeAnswer;
  return step;
}

FaultStep FaultStep::IgnoreRange() {
  FaultStep step;
  step.Kind = kIgnoreRange;
  return step;
}

FaultStep FaultStep::WrongRange(int64_t answeredPosition) {
  FaultStep step;
  step.Kind = kWrongRange;
  step.Position = answeredPosition;
  return step;
}

FaultStep FaultStep::MalformedStatusLine(std::string line) {
  FaultStep step;
  step.Kind = kMalformedStatusLine;
  step.Text = std::move(line);
  return step;
}

FaultStep FaultStep::Status(int code, std::vector<std::string> headers, std::string body) {
  FaultStep step;
  step.Kind = kStatus;
  step.Code = code;
  step.Headers = std::move(headers);
  step.Text = std::move(body);
  return step;
}

FaultStep FaultStep::RequireBasicAuth(std::string user, std::string password, int thenCode,
                                      std::vector<std::string> thenHeaders) {
  FaultStep step;
  step.Kind = kRequireBasicAuth;
  step.User = std::move(user);
  step.Password = std::move(password);
  step.Code = thenCode;
  step.Headers = std::move(thenHeaders);
  return step;
}

FaultStep FaultStep::RequireNtlm(std::string user) {
  FaultStep step;
  step.Kind = kRequireNtlm;
  step.User = std::move(user);
  return step;
}

FaultStep FaultStep::AnnounceLength(std::string contentLength) {
  FaultStep step;
  step.Kind = kAnnounceLength;
  step.Text = std::move(contentLength);
  return step;
}

// Just a Status step: a 407 carrying a Basic proxy challenge, with no route logic of its own.
FaultStep FaultStep::ProxyAuthRequired() {
  return Status(407, {"Proxy-Authenticate: Basic realm=\"fault proxy\""}, "proxy credentials");
}

// The state of one client connection, touched only by the server thread.
struct FaultHttpServer::TConnection {
  // What Pump does once the current answer is fully sent: read the next request, close, or stall.
  enum TAfterAnswer { kKeepAlive, kClose, kStall };

  int Fd = -1;
  // Received bytes not yet consumed as a request head or skipped as a request body.
  std::string In;
  std::string Out;  // the answer's head, or a whole small answer
  size_t OutSent = 0;
  std::shared_ptr<const std::string> Body;  // the slice [BodyPos, BodyEnd) follows Out
  size_t BodyPos = 0;
  size_t BodyEnd = 0;
  TAfterAnswer After = kKeepAlive;
  bool Stalled = false;
  // Bytes of the last request's body still to be discarded; bodies are counted by Content-Length
  // and never read.
  size_t RequestBodyLeft = 0;
  // NTLM authenticates a connection, not a request: the challenge and the answer to it must
  // arrive on the same one.
  bool NtlmChallenged = false;
  bool NtlmAuthenticated = false;

  // True while any of the head or the body slice remains unsent.
  bool Sending() const { return OutSent < Out.size() || BodyPos < BodyEnd; }
};

// Binding port 0 lets the kernel choose. The listener is non-blocking, so AcceptConnections can
// drain it until accept4 fails. The thread starts last, once every descriptor it polls exists.
FaultHttpServer::FaultHttpServer() {
  FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw std::runtime_error("fault server: socket failed");
  const int on = 1;
  setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(FListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(FListenFd, 64) != 0 ||
      getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(FListenFd);
    throw std::runtime_error("fault server: cannot listen on loopback");
  }
  FPort = ntohs(address.sin_port);
  FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWakeFd < 0) {
    close(FListenFd);
    throw std::runtime_error("fault server: eventfd failed");
  }
  FThread = std::thread([this] { Run(); });
}

// The eventfd write makes poll report the wake descriptor and Run returns. The descriptors are
// closed only after join, so the thread never polls a closed one.
FaultHttpServer::~FaultHttpServer() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(FWakeFd, &one, sizeof one);
  FThread.join();
  for (auto& connection : FConnections) close(connection->Fd);
  close(FListenFd);
  close(FWakeFd);
}

std::string FaultHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(path);
}

// Bodies move into shared strings, so an answer still being sent keeps the bytes it points at even
// if the route is replaced. The stored resource keeps everything else, with its bodies emptied.
// Replacing a route discards the old one's count of requests seen.
void FaultHttpServer::SetResource(const std::string& path, FaultResource resource) {
  TRoute route;
  route.Body = std::make_shared<const std::string>(std::move(resource.Body));
  resource.Body.clear();
  for (FaultVersion& version : resource.Versions) {
    route.VersionBodies.push_back(std::make_shared<const std::string>(std::move(version.Body)));
    version.Body.clear();
  }
  route.Resource = std::move(resource);
  std::lock_guard lock(FLock);
  FRoutes.insert_or_assign(path, std::move(route));
}

std::vector<FaultRequest> FaultHttpServer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

std::vector<FaultRequest> FaultHttpServer::RequestsFor(std::string_view path) const {
  std::lock_guard lock(FLock);
  std::vector<FaultRequest> result;
  for (const auto& request : FRequests)
    if (request.Path == path) result.push_back(request);
  return result;
}

size_t FaultHttpServer::StallCount() const {
  std::lock_guard lock(FLock);
  return FStalls;
}

// Counts every recorded request, whatever its path; the result is the predicate's value when the
// wait ends.
bool FaultHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

bool FaultHttpServer::WaitForStalls(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, timeout, [&] { return FStalls >= count; });
}

// Rebuilds the poll set each round: slot 0 is the wake eventfd, slot 1 the listener, and slot i +
// 2 connection i. At the connection cap the listener is polled for nothing, so new clients wait in
// the backlog.
void FaultHttpServer::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({FWakeFd, POLLIN, 0});
    const bool accepting = FConnections.size() < kMaxConnections;
    fds.push_back({FListenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
    for (const auto& connection : FConnections) {
      short events = POLLIN;
      if (connection->Sending()) events |= POLLOUT;
      fds.push_back({connection->Fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than EINTR ends the thread silently; the destructor still joins and
      // closes.
      return;
    }
    // Any event on the wake descriptor means shutdown; open connections are closed by the
    // destructor.
    if (fds[0].revents != 0) return;
    // Walk the connections polled this round; new ones are appended after them.
    const size_t polled = FConnections.size();
    std::vector<bool> keep(polled, true);
    for (size_t i = 0; i < polled; ++i) {
      TConnection& connection = *FConnections[i];
      const short revents = fds[i + 2].revents;
      // POLLHUP and POLLERR go through ReadFrom, so the hang-up or error surfaces through recv.
      // Writing is tried only if reading kept the connection.
      if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadFrom(connection)) keep[i] = false;
      if (keep[i] && (revents & POLLOUT) != 0 && !Pump(connection)) keep[i] = false;
    }
    // Erasing from the back keeps the indexes of the remaining entries in keep valid.
    for (size_t i = polled; i-- > 0;) {
      if (keep[i]) continue;
      close(FConnections[i]->Fd);
      FConnections.erase(FConnections.begin() + static_cast<ptrdiff_t>(i));
    }
    // Accepting after the walk keeps new connections out of this round's fds indexing.
    if ((fds[1].revents & POLLIN) != 0) AcceptConnections();
  }
}

void FaultHttpServer::AcceptConnections() {
  // Stops at the cap or when accept4 fails, which on this non-blocking listener includes having no
  // client waiting.
  while (FConnections.size() < kMaxConnections) {
    const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto connection = std::make_unique<TConnection>();
    connection->Fd = fd;
    FConnections.push_back(std::move(connection));
  }
}

// False means close the connection, on end of stream or a real error. Bytes that arrive while an
// answer is still going out only queue in In; Pump answers them after the flush, in order.
bool FaultHttpServer::ReadFrom(TConnection& connection) {
  char buffer[kReadChunk];
  const ssize_t received = recv(connection.Fd, buffer, sizeof buffer, 0);
  if (received == 0) return false;
  if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // A stalled connection only waits for its peer to give up.
  if (connection.Stalled) return true;
  connection.In.append(buffer, static_cast<size_t>(received));
  return connection.Sending() || Pump(connection);
}

// First discards the previous request's body. For example, Content-Length 10 with 4 body bytes
// received skips 4, leaves 6 and waits. A head ends at CRLFCRLF or a bare LFLF; without either,
// more than 64 KiB gets a 431 and a close. A Content-Length that ParseNumber rejects counts as no
// body.
FaultHttpServer::TNextRequest FaultHttpServer::AnswerNextRequest(TConnection& connection) {
  const size_t skipped = std::min(connection.RequestBodyLeft, connection.In.size());
  connection.In.erase(0, skipped);
  connection.RequestBodyLeft -= skipped;
  if (connection.RequestBodyLeft > 0) return kNeedMore;
  size_t headEnd = connection.In.find("\r\n\r\n");
  size_t separator = 4;
  if (headEnd == std::string::npos) {
    headEnd = connection.In.find("\n\n");
    separator = 2;
  }
  if (headEnd == std::string::npos) {
    if (connection.In.size() <= kMaxRequestHead) return kNeedMore;
    connection.Out =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    connection.After = TConnection::kClose;
    return kAnswered;
  }
  const std::optional<FaultRequest> request =
      ParseRequestHead(std::string_view(connection.In).substr(0, headEnd));
  connection.In.erase(0, headEnd + separator);
  if (!request) return kUnreadable;
  if (const auto length = ParseNumber(request->Header("Content-Length")))
    connection.RequestBodyLeft = static_cast<size_t>(*length);
  Answer(connection, *request);
  return kAnswered;
}

// Handles pipelined requests one at a time, flushing the current answer before parsing the next;
// false asks Run to close the connection.
bool FaultHttpServer::Pump(TConnection& connection) {
  for (;;) {
    if (connection.Sending()) {
      switch (Flush(connection)) {
        case kFlushFailed:
          return false;
        case kFlushBlocked:
          return true;
        case kFlushDone:
          break;
      }
      // Closing only after a full flush makes a DropAfter answer deliver exactly its truncated
      // bytes before the connection ends.
      if (connection.After == TConnection::kClose) return false;
      if (connection.After == TConnection::kStall) MarkStalled(connection);
    }
    if (connection.Stalled) return true;
    switch (AnswerNextRequest(connection)) {
      case kNeedMore:
        return true;
      case kUnreadable:
        return false;
      case kAnswered:
        break;
    }
  }
}

namespace {

struct TAnswer {
  int Code = 200;
  std::vector<std::string> Headers;
  std::string SmallBody;                    // used when Body is not set
  std::shared_ptr<const std::string> Body;  // the slice [First, First + Length) is the body
  size_t First = 0;
  size_t Length = 0;
};

void AddResourceHeaders(const FaultResource& resource, TAnswer& answer) {
  if (!resource.ContentType.empty())
    answer.Headers.push_back("Content-Type: " + resource.ContentType);
  if (!resource.LastModified.empty())
    answer.Headers.push_back("Last-Modified: " + resource.LastModified);
  if (!resource.Date.empty()) answer.Headers.push_back("Date: " + resource.Date);
  if (resource.AcceptRanges) answer.Headers.push_back("Accept-Ranges: bytes");
  for (const auto& line : resource.ExtraHeaders) answer.Headers.push_back(line);
}

void AnswerWhole(const std::shared_ptr<const std::string>& body, TAnswer& answer) {
  answer.Code = 200;
  answer.Body = body;
  answer.Length = body->size();
}

// Places the answered slice, starting at answeredFirst (the asked position, or another one to
// play a server that misplaces its range).
void AnswerPartial(const std::shared_ptr<const std::string>& body, const TByteRange& range,
                   std::optional<int64_t> answeredFirst, TAnswer& answer) {
  const auto size = static_cast<int64_t>(body->size());
  int64_t first = range.First;
  int64_t last = range.Last ? std::min(*range.Last, size - 1) : size - 1;
  if (range.Suffix) {
    first = std::max<int64_t>(0, size - *range.Suffix);
    last = size - 1;
  }
  if (first >= size || size == 0) {
    answer.Code = 416;
    answer.Headers.push_back("Content-Range: bytes */" + std::to_string(size));
    return;
  }
  if (answeredFirst) {
    const int64_t length = last - first + 1;
    first = std::clamp<int64_t>(*answeredFirst, 0, size - 1);
    last = std::min(first + length - 1, size - 1);
  }
  answer.Code = 206;
  answer.Headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                           std::to_string(last) + "/" + std::to_string(size));
  answer.Body = body;
  answer.First = static_cast<size_t>(first);
  answer.Length = static_cast<size_t>(last - first + 1);
}

// Stops at the first =, rejects any character outside the alphabet, and drops leftover bits short
// of a byte, so "TWFu" gives 24 bits, three bytes. The NUL test is needed because strchr also
// finds the alphabet's terminator.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* found = std::strchr(alphabet, c);
    if (!found || c == '\0') return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(found - alphabet);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

uint32_t LittleEndian(const std::string& data, size_t at, size_t bytes) {
  uint32_t value = 0;
  // Callers must keep at + bytes within data. Bytes 0x34 0x12 give 0x1234.
  for (size_t i = 0; i < bytes; ++i) value |= uint32_t(uint8_t(data[at + i])) << (8 * i);
  return value;
}

// The NTLM message of the given type (1, 2 or 3) that the request's "Authorization: NTLM ..."
// carries: "NTLMSSP\0" and the type as 32 bits, little-endian (MS-NLMP section 2.2).
std::optional<std::string> NtlmMessage(const FaultRequest& request, uint32_t type) {
  const std::string value = request.Header("Authorization");
  // A case-sensitive prefix test for the scheme name followed by a blank.
  if (value.rfind("NTLM ", 0) != 0) return std::nullopt;
  std::optional<std::string> message = DecodeBase64(TrimBlanks(value.substr(5)));
  if (!message || message->size() < 12 ||
      message->compare(0, 8, std::string("NTLMSSP\0", 8)) != 0 ||
      LittleEndian(*message, 8, 4) != type)
    return std::nullopt;
  return message;
}

// The user name field of a Type 3 message, in UTF-16LE when the challenge asked for Unicode;
// only ASCII names are compared.
std::string NtlmUserName(const std::string& message) {
  if (message.size() < 44) return {};
  const size_t length = LittleEndian(message, 36, 2);
  const size_t offset = LittleEndian(message, 40, 4);
  if (offset > message.size() || length > message.size() - offset) return {};
  std::string name;
  // Takes the first byte of each pair, the low byte of a UTF-16LE unit, so the bytes u, 0, s, 0
  // give "us". The bounds check is written as a subtraction so offset + length cannot overflow.
  for (size_t i = offset; i + 1 < offset + length; i += 2) name += message[i];
  return name;
}

// A Type 2 challenge: Unicode and NTLM negotiated, a fixed server challenge, no target name
// and no target information.
std::string NtlmChallenge() {
  // The fixed part is 48 bytes: signature 8, type 4, target name field 8, flags 4, challenge 8,
  // reserved 8 and target information field 8. Both empty fields therefore point at offset 48, the
  // end.
  std::string message("NTLMSSP\0", 8);
  const auto put = [&message](uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) message += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto putEmptyField = [&put] {  // length, room, and an offset at the message's end
    put(0, 2);
    put(0, 2);
    put(48, 4);
  };
  put(2, 4);
  putEmptyField();     // target name
  put(0x00000201, 4);  // NEGOTIATE_UNICODE | NEGOTIATE_NTLM
  message += "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
  put(0, 4);  // reserved, 8 bytes
  put(0, 4);
  putEmptyField();  // target information
  return message;
}

// A per-connection state machine. A Type 1 message gets the challenge and marks the connection
// challenged. A Type 3 on a challenged connection naming the user authenticates it, and every
// later request on it is served with no headers checked. Anything else clears the challenge and
// gets a bare 401, so a new connection starts over.
FaultStep NtlmStep(bool& challenged, bool& authenticated, const FaultRequest& request,
                   const std::string& user) {
  if (authenticated) return FaultStep::Serve();
  if (NtlmMessage(request, 1)) {
    challenged = true;
    return FaultStep::Status(401, {"WWW-Authenticate: NTLM " + Base64(NtlmChallenge())},
                             "challenge");
  }
  const std::optional<std::string> answer = NtlmMessage(request, 3);
  if (challenged && answer && NtlmUserName(*answer) == user) {
    authenticated = true;
    return FaultStep::Serve();
  }
  challenged = false;
  return FaultStep::Status(401, {"WWW-Authenticate: NTLM"}, "credentials needed");
}

}  // namespace

// Every parsed request is recorded first, even one answered with a 404 or a stall. The route is
// read under FLock into local copies, and the answer is built without the lock.
void FaultHttpServer::Answer(TConnection& connection, const FaultRequest& request) {
  RecordRequest(request);
  std::shared_ptr<const std::string> body;
  FaultResource resource;
  FaultStep step = FaultStep::Status(404, {}, "no such resource");
  std::string eTag;
  {
    std::lock_guard lock(FLock);
    if (auto route = FRoutes.find(request.Path); route != FRoutes.end()) {
      TRoute& found = route->second;
      body = found.Body;
      resource = found.Resource;
      const auto& script = found.Resource.Script;
      // The step is the script entry at the route's request count, capped at the last: with three
      // steps, the fifth request gets the third. Versions are chosen the same way.
      step = script.empty() ? FaultStep::Serve()
                            : script[std::min(found.RequestsSeen, script.size() - 1)];
      if (!found.VersionBodies.empty()) {
        const size_t version = std::min(found.RequestsSeen, found.VersionBodies.size() - 1);
        body = found.VersionBodies[version];
        eTag = found.Resource.Versions[version].ETag;
        if (!found.Resource.Versions[version].LastModified.empty())
          resource.LastModified = found.Resource.Versions[version].LastModified;
      }
      ++found.RequestsSeen;
    }
  }

  connection.After = WantsClose(request) ? TConnection::kClose : TConnection::kKeepAlive;
  // Nothing is ever sent; the connection only counts as a stall.
  if (step.Kind == FaultStep::kStallBeforeAnswer) {
    MarkStalled(connection);
    return;
  }
  if (step.Kind == FaultStep::kMalformedStatusLine) {
    // The given text and a blank line are the whole answer, then the connection closes.
    connection.Out = step.Text + "\r\n\r\n";
    connection.OutSent = 0;
    connection.After = TConnection::kClose;
    return;
  }
  // A real head with the given Content-Length text and no body at all, then a close.
  if (step.Kind == FaultStep::kAnnounceLength) {
    TAnswer head;
    AddResourceHeaders(resource, head);
    connection.Out = "HTTP/1.1 200 OK\r\n";
    for (const auto& line : head.Headers) connection.Out += line + "\r\n";
    connection.Out += "Content-Length: " + step.Text + "\r\nConnection: close\r\n\r\n";
    connection.OutSent = 0;
    connection.After = TConnection::kClose;
    return;
  }
  // A wrong or missing Authorization gets a 401 with a Basic challenge. The right one gets
  // thenCode with thenHeaders, or the resource itself when thenCode is 200.
  if (step.Kind == FaultStep::kRequireBasicAuth) {
    const std::string expected = "Basic " + Base64(step.User + ":" + step.Password);
    if (request.Header("Authorization") != expected)
      step =
          FaultStep::Status(401, {"WWW-Authenticate: Basic realm=\"fault\""}, "credentials needed");
    else if (step.Code != 200)
      step = FaultStep::Status(step.Code, step.Headers, "authorized");
    else
      step = FaultStep::Serve();
  }
  if (step.Kind == FaultStep::kRequireNtlm)
    step = NtlmStep(connection.NtlmChallenged, connection.NtlmAuthenticated, request, step.User);

  TAnswer answer;
  if (step.Kind == FaultStep::kStatus) {
    answer.Code = step.Code;
    answer.Headers = step.Headers;
    answer.SmallBody = step.Text;
  } else {
    AddResourceHeaders(resource, answer);
    if (!eTag.empty()) answer.Headers.push_back("ETag: " + eTag);
    const std::string ifRange = request.Header("If-Range");
    // The range is used when there is no If-Range, when the resource ignores If-Range, or when
    // If-Range matches the current ETag or Last-Modified. Otherwise the whole body comes back with
    // 200, as for a changed resource.
    const bool sameVersion = ifRange.empty() || !resource.HonoursIfRange || ifRange == eTag ||
                             ifRange == resource.LastModified;
    const std::optional<TByteRange> range =
        sameVersion ? ParseRange(request.Header("Range")) : std::nullopt;
    // WrongRange needs no Range header: without one it still answers 206, sending from Position,
    // clamped into the body, to the end.
    if (step.Kind == FaultStep::kIgnoreRange || !range) {
      if (step.Kind == FaultStep::kWrongRange)
        AnswerPartial(body, TByteRange{0, std::nullopt, std::nullopt}, step.Position, answer);
      else
        AnswerWhole(body, answer);
    } else {
      const std::optional<int64_t> answeredFirst =
          step.Kind == FaultStep::kWrongRange ? std::optional(step.Position) : std::nullopt;
      AnswerPartial(body, *range, answeredFirst, answer);
    }
  }

  // Content-Length is the real length even for HEAD, whose body is then left out.
  const size_t bodyLength = answer.Body ? answer.Length : answer.SmallBody.size();
  std::string head =
      "HTTP/1.1 " + std::to_string(answer.Code) + " " + ReasonPhrase(answer.Code) + "\r\n";
  for (const auto& line : answer.Headers) head += line + "\r\n";
  head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  if (connection.After == TConnection::kClose) head += "Connection: close\r\n";
  head += "\r\n";
  const bool headOnly = request.Method == "HEAD";
  if (!headOnly && !answer.Body) head += answer.SmallBody;
  connection.Out = std::move(head);
  connection.OutSent = 0;
  connection.Body.reset();
  connection.BodyPos = connection.BodyEnd = 0;
  if (!headOnly && answer.Body) {
    connection.Body = answer.Body;
    connection.BodyPos = answer.First;
    connection.BodyEnd = answer.First + answer.Length;
  }
  // DropAfter and StallAfter cut the slice after Bytes while the head keeps the full
  // Content-Length. A 1000-byte body with DropAfter(100) announces 1000, sends 100 and closes.
  if (step.Kind == FaultStep::kDropAfter || step.Kind == FaultStep::kStallAfter) {
    connection.BodyEnd = std::min(connection.BodyEnd, connection.BodyPos + step.Bytes);
    connection.After =
        step.Kind == FaultStep::kDropAfter ? TConnection::kClose : TConnection::kStall;
  }
}

// Sends the head, then the body slice, advancing past partial sends. MSG_NOSIGNAL turns a departed
// peer into an EPIPE failure instead of SIGPIPE. A full socket returns kFlushBlocked, and Run
// resumes on POLLOUT. Once done, the shared body is released.
FaultHttpServer::TFlushResult FaultHttpServer::Flush(TConnection& connection) {
  while (connection.Sending()) {
    const char* data;
    size_t length;
    if (connection.OutSent < connection.Out.size()) {
      data = connection.Out.data() + connection.OutSent;
      length = connection.Out.size() - connection.OutSent;
    } else {
      data = connection.Body->data() + connection.BodyPos;
      length = connection.BodyEnd - connection.BodyPos;
    }
    const ssize_t sent = send(connection.Fd, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kFlushBlocked
                                                                       : kFlushFailed;
    }
    if (connection.OutSent < connection.Out.size())
      connection.OutSent += static_cast<size_t>(sent);
    else
      connection.BodyPos += static_cast<size_t>(sent);
  }
  connection.Out.clear();
  connection.OutSent = 0;
  connection.Body.reset();
  connection.BodyPos = connection.BodyEnd = 0;
  return kFlushDone;
}

// Clears In so bytes already received are never answered; ReadFrom drops later ones. The count
// changes under FLock so WaitForStalls sees it.
void FaultHttpServer::MarkStalled(TConnection& connection) {
  connection.Stalled = true;
  connection.In.clear();
  std::lock_guard lock(FLock);
  ++FStalls;
  FChanged.notify_all();
}

// Waiters in WaitForRequests and WaitForStalls recheck their predicates on each notify.
void FaultHttpServer::RecordRequest(const FaultRequest& request) {
  std::lock_guard lock(FLock);
  FRequests.push_back(request);
  FChanged.notify_all();
}

}  // namespace tarvik::testing
