// SOCKS firewalls on free loopback ports for the TCP client's tests.
//
//   MicrosocksServer socks5("joe", "secret");   // SOCKS 5, with user name and password
//   if (!socks5.Available()) GTEST_SKIP() << ...;
//   ASSERT_TRUE(socks5.Started());
//
//   Socks4Server socks4;                         // SOCKS 4 and 4A, in-process
//   ... socks4.Requests() holds the request bytes of every connection ...
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

namespace tarvik::testing {

// microsocks (Debian package "microsocks"), a real SOCKS 5 server; with a user name it accepts
// only that user and password.
class MicrosocksServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/microsocks";

  explicit MicrosocksServer(const std::string& user = {}, const std::string& password = {});
  ~MicrosocksServer();
  MicrosocksServer(const MicrosocksServer&) = delete;
  MicrosocksServer& operator=(const MicrosocksServer&) = delete;

  // False when the program is not installed.
  static bool Available();
  bool Started() const { return FStarted; }
  uint16_t Port() const { return FPort; }
  std::string Output() const;

 private:
  TempDir FDir{"microsocks"};
  ChildProcess FProcess;
  uint16_t FPort = 0;
  bool FStarted = false;
};

// A SOCKS 4 and 4A server that grants every connect request to a loopback target and relays
// the bytes both ways. It records each request as it arrived.
class Socks4Server {
 public:
  Socks4Server();
  ~Socks4Server();
  Socks4Server(const Socks4Server&) = delete;
  Socks4Server& operator=(const Socks4Server&) = delete;

  uint16_t Port() const { return FPort; }
  std::vector<std::vector<uint8_t>> Requests() const;

 private:
  void Serve();
  void Relay(int client);

  int FListener = -1;
  int FStopPipe[2] = {-1, -1};
  uint16_t FPort = 0;
  mutable std::mutex FLock;
  std::vector<std::vector<uint8_t>> FRequests;
  std::thread FThread;
};

}  // namespace tarvik::testing
