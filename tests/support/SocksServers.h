// A relaying SOCKS 4/4A server for the TCP client's tests, which check the request bytes
// themselves (microsocks for SOCKS 5 is in SocksServer.h).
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
#include "support/SocksServer.h"

namespace tarvik::testing {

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
