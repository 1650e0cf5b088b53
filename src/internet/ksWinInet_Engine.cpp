#include "internet/ksWinInet_Engine.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace tarvik::wininet {

namespace {

// A wait in curl_multi_poll ends at the latest after this long; cancellation does not depend
// on it (Wakeup interrupts the wait), it only bounds a wait on a quiet connection.
constexpr int kPollTimeoutMs = 1000;
// libcurl 7.88 does not always report the socket of a passive FTP data connection it is
// opening, so a wait before the transfer has started would sit out the whole timeout
// (seen in about one transfer of ten on loopback). Until then it waits in short steps.
constexpr int kFtpSetupPollTimeoutMs = 10;
// libcurl hands at most this much to the body callback at once with our read size.
constexpr long kReceiveBufferSize = 64 * 1024;
// Caps on what the server controls: the size of one answer's head and of one FTP reply.
constexpr size_t kMaxHeadBytes = 256 * 1024;
constexpr size_t kMaxReplyBytes = 64 * 1024;

// Transfers run with CURLOPT_NOSIGNAL, since they run on many threads, and libcurl then leaves
// SIGPIPE alone: a TLS write to a peer that has just closed would end the whole process. With
// the signal ignored that write fails with EPIPE, which the transfer reports as a dropped
// connection. A handler the program installed itself is kept.
void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    signal(SIGPIPE, SIG_IGN);
}

std::string WithoutLineEnd(const char* data, size_t length) {
  while (length > 0 && (data[length - 1] == '\n' || data[length - 1] == '\r')) --length;
  return std::string(data, length);
}

bool StartsWithDigits(const std::string& line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2]));
}

int StatusCodeOf(const std::string& statusLine) {
  const size_t space = statusLine.find(' ');
  if (space == std::string::npos) return 0;
  int code = 0;
  for (size_t i = space + 1; i < statusLine.size() && i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) return 0;
    code = code * 10 + (statusLine[i] - '0');
  }
  return code;
}

bool HasField(const std::vector<std::string>& head, const char* name) {
  const size_t length = std::strlen(name);
  for (size_t i = 1; i < head.size(); ++i) {
    if (head[i].size() > length && head[i][length] == ':' &&
        strncasecmp(head[i].c_str(), name, length) == 0) {
      return true;
    }
  }
  return false;
}

// Set before connecting, they are announced to the server: a server's send buffer grows with the
// segment size it may use, and what it can push past it with our receive window. Both values
// still carry any answer's head. Measured against nginx on loopback, an answer left unread after
// its head then costs the server about 40 KB sent instead of about 4 MB.
constexpr int kHeadOnlyReceiveBuffer = 2048;
constexpr int kHeadOnlySegmentSize = 1024;

void KeepWindowSmall(int socket) {
  // Both are hints the kernel may round; a socket that refuses them still works.
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &kHeadOnlyReceiveBuffer, sizeof kHeadOnlyReceiveBuffer);
  setsockopt(socket, IPPROTO_TCP, TCP_MAXSEG, &kHeadOnlySegmentSize, sizeof kHeadOnlySegmentSize);
}

// A socket's receive buffer and window once a head-only answer's body is read after all; the
// kernel caps the buffer at its own limit for unprivileged programs.
constexpr int kBodyReceiveBuffer = 4 * 1024 * 1024;

void WidenWindow(int socket) {
  // Setting the buffer switches off its automatic growth, so it is set as large as allowed, and
  // the window clamp, fixed from the small buffer when the connection was made, is raised too.
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &kBodyReceiveBuffer, sizeof kBodyReceiveBuffer);
  setsockopt(socket, IPPROTO_TCP, TCP_WINDOW_CLAMP, &kBodyReceiveBuffer, sizeof kBodyReceiveBuffer);
}

}  // namespace

void EnsureCurlInitialized() {
  static const bool initialized = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    IgnoreBrokenPipes();
    return true;
  }();
  (void)initialized;
}

CurlEngine::CurlEngine(EngineProtocol protocol) : FProtocol(protocol) {
  EnsureCurlInitialized();
  FMulti = curl_multi_init();
  FEasy = curl_easy_init();
  if (!FMulti || !FEasy) {
    if (FEasy) curl_easy_cleanup(FEasy);
    if (FMulti) curl_multi_cleanup(FMulti);
    throw std::bad_alloc();
  }
  ApplyCommonOptions();
}

CurlEngine::~CurlEngine() {
  for (curl_socket_t socket : FSockets) shutdown(socket, SHUT_RDWR);
  if (FActive) curl_multi_remove_handle(FMulti, FEasy);
  curl_easy_cleanup(FEasy);
  curl_multi_cleanup(FMulti);
}

void CurlEngine::ApplyCommonOptions() {
  SetOption(CURLOPT_NOSIGNAL, 1L);
  SetOption(CURLOPT_QUICK_EXIT, 1L);
  SetOption(CURLOPT_ERRORBUFFER, FErrorBuffer);
  SetOption(CURLOPT_WRITEFUNCTION, &CurlEngine::OnBody);
  SetOption(CURLOPT_WRITEDATA, this);
  SetOption(CURLOPT_HEADERFUNCTION, &CurlEngine::OnHeader);
  SetOption(CURLOPT_HEADERDATA, this);
  SetOption(CURLOPT_OPENSOCKETFUNCTION, &CurlEngine::OnOpenSocket);
  SetOption(CURLOPT_OPENSOCKETDATA, this);
  SetOption(CURLOPT_CLOSESOCKETFUNCTION, &CurlEngine::OnCloseSocket);
  SetOption(CURLOPT_CLOSESOCKETDATA, this);
  SetOption(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  SetOption(CURLOPT_TCP_KEEPALIVE, 1L);
}

void CurlEngine::PrepareTransfer() {
  StopTransfer();
  curl_easy_reset(FEasy);
  FRefusedOption = {};
  ApplyCommonOptions();
  FFollowRedirects = FServerAuthMayRetry = FProxyAuthMayRetry = FHeadOnly = false;
}

bool CurlEngine::StartTransfer() {
  ClearTransferState();
  if (FRefusedOption.result != CURLE_OK) {
    FFinished = true;
    FResult = FRefusedOption.result;
    const curl_easyoption* known = curl_easy_option_by_id(FRefusedOption.option);
    std::snprintf(FErrorBuffer, sizeof FErrorBuffer, "libcurl refused the option %s: %s",
                  known ? known->name : std::to_string(int(FRefusedOption.option)).c_str(),
                  curl_easy_strerror(FRefusedOption.result));
    return false;
  }
  if (curl_multi_add_handle(FMulti, FEasy) != CURLM_OK) {
    // Reads must not take a transfer that never ran for one that ended well.
    FFinished = true;
    FResult = CURLE_FAILED_INIT;
    return false;
  }
  FActive = true;
  return true;
}

void CurlEngine::StopTransfer() {
  if (FActive) curl_multi_remove_handle(FMulti, FEasy);
  FActive = false;
  FPaused = false;
  FBufferStart = FBufferEnd = 0;
}

void CurlEngine::ClearTransferState() {
  FFinished = false;
  FPaused = false;
  FResult = CURLE_OK;
  FErrorBuffer[0] = '\0';
  FBufferStart = FBufferEnd = 0;
  FHeadLines.clear();
  FHeadBytes = 0;
  FHeadComplete = false;
  FTransferStarted = false;
  FReplyCode.clear();
  FReplyText.clear();
}

void CurlEngine::ClearReplies() {
  FLastReply = FtpReply{};
  FRestartAccepted = false;
}

void CurlEngine::Wakeup() {
  curl_multi_wakeup(FMulti);
}

void CurlEngine::SetHeadLines(std::vector<std::string> lines) {
  FHeadLines = std::move(lines);
  FHeadComplete = true;
}

void CurlEngine::SetHeadRules(bool followRedirects, bool serverAuthMayRetry,
                              bool proxyAuthMayRetry) {
  FFollowRedirects = followRedirects;
  FServerAuthMayRetry = serverAuthMayRetry;
  FProxyAuthMayRetry = proxyAuthMayRetry;
}

void CurlEngine::WantBody() {
  if (!FHeadOnly) return;
  FHeadOnly = false;
  for (curl_socket_t socket : FSockets) WidenWindow(socket);
}

bool CurlEngine::Satisfied(WaitFor what) const {
  switch (what) {
    case WaitFor::kHead:
      return FHeadComplete;
    case WaitFor::kBody:
      return FPendingFilled > 0 || Buffered() > 0;
    case WaitFor::kTransferStart:
      return FTransferStarted || Buffered() > 0;
    case WaitFor::kEnd:
      return false;
  }
  return false;
}

DriveResult CurlEngine::Drive(WaitFor what, const std::atomic<bool>& cancelled) {
  for (;;) {
    if (cancelled.load(std::memory_order_acquire)) return DriveResult::kCancelled;
    if (Satisfied(what)) return DriveResult::kReady;
    if (FFinished || !FActive) return DriveResult::kFinished;
    if (FPaused && Buffered() == 0) {
      Resume();
      continue;
    }
    PerformOnce();
    if (Satisfied(what) || FFinished || cancelled.load(std::memory_order_acquire)) continue;
    const bool ftpSetup = FProtocol == EngineProtocol::kFtp && !FTransferStarted;
    curl_multi_poll(FMulti, nullptr, 0, ftpSetup ? kFtpSetupPollTimeoutMs : kPollTimeoutMs,
                    nullptr);
  }
}

bool CurlEngine::HeadTooLong() const {
  return !FHeadComplete && (FResult == CURLE_OUT_OF_MEMORY || FHeadBytes > kMaxHeadBytes);
}

void CurlEngine::PerformOnce() {
  int running = 0;
  if (curl_multi_perform(FMulti, &running) != CURLM_OK) {
    FFinished = true;
    FResult = CURLE_OUT_OF_MEMORY;
    return;
  }
  CollectFinished();
}

void CurlEngine::Resume() {
  FPaused = false;
  curl_easy_pause(FEasy, CURLPAUSE_CONT);
}

void CurlEngine::CollectFinished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(FMulti, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == FEasy) {
      FFinished = true;
      FResult = message->data.result;
      // A transfer that ended well ended with its final answer, even when that answer's head
      // looked like one libcurl might have answered itself.
      if (FResult == CURLE_OK) FHeadComplete = true;
    }
  }
}

template <class Receive>
size_t CurlEngine::ReceiveInto(char* destination, size_t size, Receive receive) {
  FPendingDestination = destination;
  FPendingSize = size;
  FPendingFilled = 0;
  receive();
  size_t filled = FPendingFilled;
  FPendingDestination = nullptr;
  FPendingSize = FPendingFilled = 0;
  if (filled < size && Buffered() > 0) {
    filled += TakeFromBuffer(destination + filled, size - filled);
  }
  return filled;
}

size_t CurlEngine::ReadBody(char* destination, size_t size, const std::atomic<bool>& cancelled,
                            DriveResult& outcome) {
  outcome = DriveResult::kReady;
  if (size == 0) return 0;
  if (Buffered() > 0) return TakeFromBuffer(destination, size);
  return ReceiveInto(destination, size, [&] { outcome = Drive(WaitFor::kBody, cancelled); });
}

size_t CurlEngine::ReadArrivedBody(char* destination, size_t size) {
  if (size == 0) return 0;
  if (Buffered() > 0) return TakeFromBuffer(destination, size);
  if (FFinished || !FActive) return 0;
  return ReceiveInto(destination, size, [&] {
    // A paused transfer hands over what it holds as soon as it resumes.
    if (FPaused) Resume();
    PerformOnce();
  });
}

size_t CurlEngine::TakeFromBuffer(char* destination, size_t size) {
  const size_t count = std::min(size, Buffered());
  std::memcpy(destination, FBuffer.get() + FBufferStart, count);
  FBufferStart += count;
  if (FBufferStart == FBufferEnd) FBufferStart = FBufferEnd = 0;
  return count;
}

void CurlEngine::AppendToBuffer(const char* data, size_t length) {
  if (FBufferEnd + length > FBufferCapacity && FBufferStart > 0) {
    std::memmove(FBuffer.get(), FBuffer.get() + FBufferStart, Buffered());
    FBufferEnd -= FBufferStart;
    FBufferStart = 0;
  }
  if (FBufferEnd + length > FBufferCapacity) GrowBuffer(FBufferEnd + length);
  std::memcpy(FBuffer.get() + FBufferEnd, data, length);
  FBufferEnd += length;
}

// Most reads take their bytes straight from libcurl, and an answer's first bytes wait here only
// until the first read: the buffer is made when bytes first have to wait, and left uncleared,
// so that only the pages bytes are written to cost anything.
void CurlEngine::GrowBuffer(size_t needed) {
  const size_t capacity = std::max(needed, kBodyBufferLimit + CURL_MAX_WRITE_SIZE);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (FBufferEnd > 0) std::memcpy(grown.get(), FBuffer.get(), FBufferEnd);
  FBuffer = std::move(grown);
  FBufferCapacity = capacity;
}

size_t CurlEngine::AcceptBody(const char* data, size_t length) {
  const size_t pendingRoom = FPendingDestination ? FPendingSize - FPendingFilled : 0;
  // Body bytes end the head; of a head-only answer they stay with libcurl until a read.
  if (FHeadOnly && pendingRoom == 0) {
    FHeadComplete = true;
    FTransferStarted = true;
    FPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // libcurl takes a chunk whole or not at all, so the decision to pause comes first.
  if (pendingRoom == 0 && Buffered() > 0 && Buffered() + length > kBodyBufferLimit) {
    FPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  FHeadComplete = true;
  FTransferStarted = true;
  const size_t direct = std::min(pendingRoom, length);
  if (direct > 0) {
    std::memcpy(FPendingDestination + FPendingFilled, data, direct);
    FPendingFilled += direct;
  }
  if (length > direct) AppendToBuffer(data + direct, length - direct);
  return length;
}

// libcurl's callbacks are called from C frames that an exception must never cross: each one
// catches everything and answers with its way of failing the transfer.
size_t CurlEngine::OnBody(char* data, size_t size, size_t count, void* self) noexcept {
  try {
    return static_cast<CurlEngine*>(self)->AcceptBody(data, size * count);
  } catch (...) {
    return 0;  // fails the transfer with CURLE_WRITE_ERROR
  }
}

size_t CurlEngine::OnHeader(char* data, size_t size, size_t count, void* self) noexcept {
  try {
    return static_cast<CurlEngine*>(self)->AcceptHeaderLine(data, size * count);
  } catch (...) {
    return 0;  // fails the transfer with CURLE_WRITE_ERROR
  }
}

size_t CurlEngine::AcceptHeaderLine(const char* data, size_t length) {
  if (FProtocol == EngineProtocol::kFtp) {
    OnFtpReplyLine(WithoutLineEnd(data, length));
    return length;
  }
  FHeadBytes += length;
  // Refusing the line fails the transfer with CURLE_WRITE_ERROR.
  if (FHeadBytes > kMaxHeadBytes) return 0;
  OnHttpHeaderLine(WithoutLineEnd(data, length));
  return length;
}

void CurlEngine::OnHttpHeaderLine(std::string line) {
  if (line.compare(0, 5, "HTTP/") == 0) {
    FHeadLines.clear();
    FHeadLines.push_back(std::move(line));
    FHeadComplete = false;
    return;
  }
  // Trailers of a chunked body and anything before a status line are not part of the head.
  if (FHeadComplete || FHeadLines.empty()) return;
  if (line.empty()) {
    OnHeadEnd();
    return;
  }
  if ((line[0] == ' ' || line[0] == '\t') && FHeadLines.size() > 1) {
    // A folded continuation adds its text to the field before it; one of blanks only adds
    // nothing.
    const size_t text = line.find_first_not_of(" \t");
    if (text != std::string::npos) {
      FHeadLines.back() += ' ';
      FHeadLines.back() += line.substr(text);
    }
    return;
  }
  FHeadLines.push_back(std::move(line));
}

void CurlEngine::OnHeadEnd() {
  if (FHeadObserver) FHeadObserver(*this, FHeadLines);
  const int code = StatusCodeOf(FHeadLines.front());
  if (code >= 100 && code < 200) return;
  const bool followed =
      FFollowRedirects && code >= 300 && code < 400 && HasField(FHeadLines, "Location");
  const bool authRetried =
      (code == 401 && FServerAuthMayRetry) || (code == 407 && FProxyAuthMayRetry);
  // An answer libcurl may still replace (by following it or by authenticating) becomes final
  // only when its body starts or the transfer ends.
  if (!followed && !authRetried) FHeadComplete = true;
}

void CurlEngine::OnFtpReplyLine(const std::string& line) {
  if (!FReplyCode.empty()) {
    if (FReplyText.size() < kMaxReplyBytes) FReplyText += "\r\n" + line;
    if (line.size() >= 4 && line.compare(0, 3, FReplyCode) == 0 && line[3] == ' ') {
      FLastReply = FtpReply{std::stoi(FReplyCode), FReplyText};
      if (FLastReply.code == 350) FRestartAccepted = true;
      if (FReplyCode[0] == '1') FTransferStarted = true;
      FReplyCode.clear();
    }
    return;
  }
  // libcurl also reports made-up header lines here (such as "Content-Length:"); only numbered
  // lines are the server's.
  if (!StartsWithDigits(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) return;
  const std::string code = line.substr(0, 3);
  if (line.size() > 3 && line[3] == '-') {
    FReplyCode = code;
    FReplyText = line.substr(0, kMaxReplyBytes);
    return;
  }
  FLastReply = FtpReply{std::stoi(code), line.substr(0, kMaxReplyBytes)};
  if (FLastReply.code == 350) FRestartAccepted = true;
  if (code[0] == '1') FTransferStarted = true;
}

curl_socket_t CurlEngine::OnOpenSocket(void* self, curlsocktype /*purpose*/,
                                       curl_sockaddr* address) noexcept {
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket < 0) return CURL_SOCKET_BAD;
  if (static_cast<CurlEngine*>(self)->FHeadOnly) KeepWindowSmall(socket);
  try {
    static_cast<CurlEngine*>(self)->FSockets.insert(socket);
  } catch (...) {
    // A socket the engine cannot track could not be shut down when the handle closes.
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int CurlEngine::OnCloseSocket(void* self, curl_socket_t socket) noexcept {
  static_cast<CurlEngine*>(self)->FSockets.erase(socket);
  return ::close(socket);
}

}  // namespace tarvik::wininet
