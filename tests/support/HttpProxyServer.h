// An HTTP proxy on a free loopback port (tinyproxy) that asks for basic credentials, for tests.
//
//   HttpProxyServer proxy;                    // started here, stopped when destroyed
//   ASSERT_TRUE(proxy.Started()) << proxy.Log();
//   // proxy text "http=http://127.0.0.1:<proxy.Port()>", credentials kUser / kPassword
//
// Without credentials it answers 407; it forwards plain requests and opens CONNECT tunnels to
// any port. Log() shows every request it saw.
#pragma once

#include <cstdint>
#include <string>

#include "support/ChildProcess.h"

namespace tarvik::testing {

class HttpProxyServer {
 public:
  static constexpr const char* kUser = "proxyuser";
  static constexpr const char* kPassword = "proxysecret";

  HttpProxyServer();
  ~HttpProxyServer();
  HttpProxyServer(const HttpProxyServer&) = delete;
  HttpProxyServer& operator=(const HttpProxyServer&) = delete;

  bool Started() const { return FStarted; }
  uint16_t Port() const { return FPort; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  std::string Log() const;

 private:
  bool StartOnce();

  TempDir FDir{"proxy"};
  ChildProcess FProcess;
  uint16_t FPort = 0;
  bool FStarted = false;
};

}  // namespace tarvik::testing
