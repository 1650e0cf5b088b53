// Fixtures of the download control's end-to-end tests: waiting on the main thread while its
// message queue is served, and a loopback relay that counts the bytes a server sends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/GzipData.h"

namespace tarvik::testing {

// Serves the calling thread's message queue until done() holds or the time-out passes; true
// when done() held.
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs the item to its end, or stops it once at least stopAt bytes have arrived; fails the test
// when the run does not end within a minute or never reached stopAt.
void RunItem(TksMultiDownLoader& downLoader, TksDownLoadItem* item,
             std::optional<int64_t> stopAt = std::nullopt);

// Forwards every connection made to Port() to the upstream loopback port and counts the bytes
// that come back from upstream, which are the bytes the server sent. With a rate, each
// connection passes at most that many bytes per second, as a real network would: on loopback
// the socket buffers alone would otherwise hold megabytes in flight whenever a client stops.
class CountingRelay {
 public:
  explicit CountingRelay(uint16_t upstreamPort, int64_t bytesPerSecondPerConnection = 0);
  ~CountingRelay();
  CountingRelay(const CountingRelay&) = delete;
  CountingRelay& operator=(const CountingRelay&) = delete;

  // The index-th connection the relay accepts (from 0) passes at this rate instead; a
  // connection that is slow however fast the others are. Set before that connection is made.
  void SlowDownConnection(size_t index, int64_t bytesPerSecond);

  uint16_t Port() const { return FPort; }
  std::string Url(const std::string& path) const;
  int64_t BytesFromUpstream() const { return FBytesFromUpstream.load(); }
  // Connections accepted so far.
  size_t ConnectionCount() const;

 private:
  void Run();
  void Relay(int client, int64_t rate);

  uint16_t FUpstreamPort;
  int64_t FRate;
  uint16_t FPort = 0;
  int FListenFd = -1;
  int FWakeFd = -1;
  std::atomic<bool> FStopping{false};
  std::atomic<int64_t> FBytesFromUpstream{0};
  mutable std::mutex FLock;
  size_t FAccepted = 0;
  size_t FSlowIndex = SIZE_MAX;
  int64_t FSlowRate = 0;
  std::vector<std::thread> FRelays;
  std::thread FAcceptor;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);
// Bytes that repeat only after a long stretch, so a block written at a wrong place shows.
std::string PatternBytes(size_t size, uint32_t seed);

// A downloader that saves into a folder of its own, with a short pause between attempts: the
// base of the control's end-to-end tests.
class DownLoaderFixture : public ::testing::Test {
 protected:
  explicit DownLoaderFixture(const std::string& folderPurpose = "control", int32_t tryCount = 2);

  TksDownLoadItem* AddItem(const std::string& url);
  // Starts asynchronously and serves the queue until nothing runs or waits any more.
  void DownLoad(TksDownLoadItem* item);
  bool WaitUntilIdle();
  std::filesystem::path LocalPath(const std::string& name) const { return FFolder.Path() / name; }

  TempDir FFolder;
  TksMultiDownLoader FDownLoader{nullptr};
};

}  // namespace tarvik::testing
