/*
 * Helpers for the Internet API tests: opening root, connection and request handles that close
 * themselves, reading query results and bodies into strings, and a one-connection loopback HTTP
 * server. The server's constructor binds, learns its port and starts a thread running Serve, which
 * answers one request. The test reads the recorded request, or the streamed byte count, through
 * atomic flags that Serve sets. The destructor stops and joins that thread. Before any test runs,
 * proxy variables are removed from the environment so requests go straight to loopback.
 */
#include "internet/WinInetTestHelpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/Waiting.h"

namespace tarvik::testing {

namespace {

// The tests talk to loopback servers only; a proxy from the environment must not get between.
const bool kProxyEnvironmentCleared = [] {
  // The lambda runs once during static initialisation, so the variables are gone before the first
  // test creates a handle; both lower- and upper-case spellings are removed.
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

}  // namespace

UniqueInternet OpenDirect() {
  return UniqueInternet(
      InternetOpen("tarvik-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
}

UniqueInternet ConnectHttp(HINTERNET root, const std::string& host, uint16_t port) {
  return UniqueInternet(
      InternetConnect(root, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
}

UniqueInternet OpenRequest(HINTERNET connection, const char* verb, const std::string& path,
                           uint32_t flags, const std::string& headers) {
  UniqueInternet request(
      HttpOpenRequest(connection, verb, path.c_str(), nullptr, nullptr, nullptr, flags, 0));
  // A null handle is returned as it is without adding headers; a failed add only marks the test
  // failed and still returns the open request.
  if (request && !headers.empty()) {
    EXPECT_TRUE(HttpAddRequestHeaders(request.get(), headers.c_str(), 0xFFFFFFFF,
                                      HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  }
  return request;
}

std::string QueryText(HINTERNET request, uint32_t level) {
  uint32_t length = 0;
  // The first call has no buffer only to learn the size; success here means there is nothing to
  // copy, so the result is empty.
  if (HttpQueryInfo(request, level, nullptr, &length, nullptr)) return {};
  // Any failure other than a too-small buffer means the item is missing or the handle is bad, and
  // both give an empty string.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  std::string text(length, '\0');
  if (!HttpQueryInfo(request, level, text.data(), &length, nullptr)) return {};
  // The second call stores in length the count it wrote, and the string is cut to that count.
  text.resize(length);
  return text;
}

uint32_t QueryStatus(HINTERNET request) {
  uint32_t status = 0;
  // HTTP_QUERY_FLAG_NUMBER asks for the status as a number in this 4-byte variable instead of as
  // text.
  uint32_t length = sizeof(status);
  if (!HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                     nullptr)) {
    // 0 is not a valid HTTP status, so callers can tell a failed query from a real status.
    return 0;
  }
  return status;
}

std::string ReadAll(HINTERNET file, uint32_t chunk) {
  std::string content;
  std::vector<char> buffer(chunk);
  // The cap stops a body that never ends from looping forever; a read of 0 bytes is the normal
  // end, so a chunk of 1 over 5 bytes takes 6 calls.
  for (int reads = 0; reads < 10'000'000; ++reads) {
    uint32_t read = 0;
    if (!InternetReadFile(file, buffer.data(), chunk, &read)) {
      ADD_FAILURE() << "InternetReadFile failed with " << GetLastError();
      break;
    }
    EXPECT_LE(read, chunk);
    if (read == 0) break;
    content.append(buffer.data(), read);
  }
  return content;
}

std::string LastResponseText() {
  uint32_t error = 0;
  uint32_t length = 0;
  // Success with no buffer means there is no stored answer text.
  if (InternetGetLastResponseInfo(&error, nullptr, &length)) return {};
  std::string text(length, '\0');
  if (!InternetGetLastResponseInfo(&error, text.data(), &length)) return {};
  text.resize(length);
  return text;
}

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    // A fixed seed and a fixed step make every call of the same size return the same bytes, so two
    // buffers can be compared byte for byte.
    state = state * 1103515245 + 12345;
    // The cast keeps only the low 8 bits of the shifted value, i.e. bits 16 to 23 of the state.
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

ScriptedHttpServer::ScriptedHttpServer(std::string answer, AfterAnswer after)
    : FAnswer(std::move(answer)), FAfter(after) {
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves port 0, so bind takes any free port, and getsockname then reads back
  // which one it got.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (FListener < 0 ||
      ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(FListener, 4) != 0 ||
      ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on loopback";
    // On failure no thread starts and Port() stays 0, so the test fails instead of hanging.
    return;
  }
  FPort = ntohs(address.sin_port);
  // The thread starts last, after FPort is set, because Serve reads the members set above.
  FThread = std::thread([this] { Serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Setting FStop before the join is needed, because every wait loop in Serve checks it at least
  // every 50 ms.
  FStop = true;
  if (FThread.joinable()) FThread.join();
  // The listener is closed only after the join, so Serve never polls or accepts on a closed
  // descriptor.
  if (FListener >= 0) ::close(FListener);
}

void ScriptedHttpServer::Serve() {
  pollfd waitForClient{FListener, POLLIN, 0};
  // Short polls let the thread notice FStop while no client has connected yet.
  while (!FStop && ::poll(&waitForClient, 1, 50) == 0) {
  }
  if (FStop) return;
  const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  std::string request;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  // Reading stops at the blank line that ends the head, on stop, on end of stream, or at the
  // kGenerousWait deadline.
  while (request.find("\r\n\r\n") == std::string::npos && !FStop &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  FRequest = request.substr(0, request.find("\r\n\r\n") + 4);
  ::send(client, FAnswer.data(), FAnswer.size(), MSG_NOSIGNAL);
  // FRequest is written before this atomic store, so a reader that saw FAnswered true also sees
  // the finished request.
  FAnswered = true;
  // The 64 KiB blocks are sent without blocking until the peer has taken nothing for 500 ms, which
  // shows that its receive buffers are full.
  if (FAfter == AfterAnswer::kStreamUntilBlocked) {
    const std::string block(64 * 1024, 'z');
    auto lastProgress = std::chrono::steady_clock::now();
    while (!FStop &&
           std::chrono::steady_clock::now() - lastProgress < std::chrono::milliseconds(500)) {
      pollfd writable{client, POLLOUT, 0};
      if (::poll(&writable, 1, 50) <= 0) continue;
      const ssize_t sent = ::send(client, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EAGAIN) continue;
      if (sent <= 0) break;
      FStreamed += static_cast<uint64_t>(sent);
      lastProgress = std::chrono::steady_clock::now();
    }
    // Stopping while still streaming does not count as blocked, so StreamedUntilBlocked then
    // reports 0.
    FBlocked = !FStop;
  }
  if (FAfter != AfterAnswer::kClose) {
    while (!FStop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(client);
}

std::string ScriptedHttpServer::Request() {
  // If WaitUntil gives up before the answer was sent, the request is reported as empty.
  if (!WaitUntil([this] { return FAnswered.load(); })) return {};
  return FRequest;
}

uint64_t ScriptedHttpServer::StreamedUntilBlocked() {
  if (!WaitUntil([this] { return FBlocked.load(); })) return 0;
  return FStreamed;
}

}  // namespace tarvik::testing
