// A TCP peer on a free loopback port that plays a fixed script to every connection, for the
// exchanges real servers will not produce on demand: a SOCKS reply cut in two, a refusal code,
// a silence, bytes trickling in. It runs on its own thread and stops in its destructor. What
// each connection sent is recorded, so a test can check the exact bytes on the wire.
//
//   ScriptedTcpServer server({Expect(3), Send({5, 0}), Expect(10), Sleep(50), Send(...)});
//   ... connect to 127.0.0.1:server.Port() ...
//   EXPECT_EQ(server.Received(0), ...);
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::testing {

struct ScriptStep {
  enum TKind { kExpect, kExpectHttpHead, kSend, kSleep, kClose, kReadUntilClose };
  TKind Kind = kExpect;
  size_t Bytes = 0;                    // kExpect: read exactly this many bytes
  std::vector<uint8_t> Data;           // kSend
  std::chrono::milliseconds Delay{0};  // kSleep
};

ScriptStep Expect(size_t bytes);
// Reads up to and including the empty line that ends an HTTP request head (no body).
ScriptStep ExpectHttpHead();
ScriptStep Send(std::vector<uint8_t> data);
ScriptStep Send(const std::string& text);
ScriptStep Sleep(std::chrono::milliseconds delay);
// Sends nothing more and waits for the client to close (or at most ten seconds).
ScriptStep ReadUntilClose();
ScriptStep CloseConnection();

class ScriptedTcpServer {
 public:
  explicit ScriptedTcpServer(std::vector<ScriptStep> script);
  ~ScriptedTcpServer();
  ScriptedTcpServer(const ScriptedTcpServer&) = delete;
  ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

  uint16_t Port() const { return FPort; }
  // The bytes connection number index sent so far; empty when it did not come.
  std::vector<uint8_t> Received(size_t index) const;
  size_t Connections() const;

 private:
  void Serve();
  void Play(int client, size_t index);

  std::vector<ScriptStep> FScript;
  int FListener = -1;
  int FStopPipe[2] = {-1, -1};
  uint16_t FPort = 0;
  mutable std::mutex FLock;
  std::vector<std::vector<uint8_t>> FReceived;
  std::thread FThread;
};

}  // namespace tarvik::testing
