// SOCKS proxies on free loopback ports, for tests.
//
//   MicrosocksServer socks;                     // SOCKS 5, no credentials asked for
//   MicrosocksServer socks("user", "secret");   // SOCKS 5 with user name and password
//   ASSERT_TRUE(socks.Started());
//   // proxy "socks5h://127.0.0.1:<socks.Port()>"
//
//   Socks4aServer socks4a;                      // SOCKS 4 and 4a, in-process
//   // proxy "socks4a://127.0.0.1:<socks4a.Port()>"; Requests() lists what clients asked for
//
// microsocks (Debian package microsocks) is a real SOCKS 5 server but logs nothing; Debian has
// no SOCKS 4a server, so Socks4aServer plays one. It relays only to loopback servers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

namespace tarvik::testing {

class MicrosocksServer {
 public:
  explicit MicrosocksServer(std::string user = {}, std::string password = {});
  ~MicrosocksServer();
  MicrosocksServer(const MicrosocksServer&) = delete;
  MicrosocksServer& operator=(const MicrosocksServer&) = delete;

  bool Started() const { return FStarted; }
  uint16_t Port() const { return FPort; }

 private:
  bool StartOnce();

  std::string FUser, FPassword;
  TempDir FDir{"socks"};
  ChildProcess FProcess;
  uint16_t FPort = 0;
  bool FStarted = false;
};

// One CONNECT request as a SOCKS 4 or 4a client sent it.
struct Socks4Request {
  std::string UserId;
  std::string Host;  // the name a 4a client sent, else the address in dotted form
  uint16_t Port = 0;
};

class Socks4aServer {
 public:
  Socks4aServer();
  ~Socks4aServer();
  Socks4aServer(const Socks4aServer&) = delete;
  Socks4aServer& operator=(const Socks4aServer&) = delete;

  uint16_t Port() const { return FPort; }
  std::vector<Socks4Request> Requests() const;

 private:
  void AcceptConnections();
  void Serve(int client);

  int FListenFd = -1;
  int FWakeFd = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStopping{false};
  mutable std::mutex FLock;
  std::vector<Socks4Request> FRequests;
  std::vector<std::thread> FClients;
  std::thread FAcceptor;
};

}  // namespace tarvik::testing
