// Shared by the Internet API tests: handles that close themselves, request shortcuts, and a
// scripted one-connection HTTP server for answers real servers do not give on demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "internet/ksWinInet.h"

namespace tarvik::testing {

struct InternetCloser {
  void operator()(void* handle) const {
    if (handle) InternetCloseHandle(handle);
  }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// A root handle going direct, with the user agent "tarvik-test".
UniqueInternet OpenDirect();
UniqueInternet ConnectHttp(HINTERNET root, const std::string& host, uint16_t port);
// Opens a request and adds the header lines (may be empty) with the add-if-new mode.
UniqueInternet OpenRequest(HINTERNET connection, const char* verb, const std::string& path,
                           uint32_t flags = INTERNET_FLAG_RELOAD, const std::string& headers = {});

std::string QueryText(HINTERNET request, uint32_t level);
uint32_t QueryStatus(HINTERNET request);
// Reads to the end in reads of chunk bytes; fails the test when a read returns more than asked.
std::string ReadAll(HINTERNET file, uint32_t chunk);
std::string LastResponseText();

// A repeatable byte pattern of the given size, so a wrong offset shows in the bytes.
std::string PatternBytes(size_t size);

// Accepts one connection on a free loopback port, records the request head, writes the given
// answer and then closes, keeps the connection open until the server is destroyed, or keeps
// sending body bytes until the peer stops taking them for half a second.
class ScriptedHttpServer {
 public:
  enum class AfterAnswer { kClose, kKeepOpen, kStreamUntilBlocked };
  ScriptedHttpServer(std::string answer, AfterAnswer after = AfterAnswer::kClose);
  ~ScriptedHttpServer();

  uint16_t Port() const { return FPort; }
  // The request head as received, once the answer has been written (empty when it never was).
  std::string Request();
  // With kStreamUntilBlocked: the body bytes sent after the answer, once sending has blocked
  // (0 when it never blocked).
  uint64_t StreamedUntilBlocked();

 private:
  void Serve();

  int FListener = -1;
  uint16_t FPort = 0;
  std::string FAnswer;
  AfterAnswer FAfter;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FAnswered{false};
  std::atomic<bool> FBlocked{false};
  std::atomic<uint64_t> FStreamed{0};
  std::string FRequest;
  std::thread FThread;
};

}  // namespace tarvik::testing
