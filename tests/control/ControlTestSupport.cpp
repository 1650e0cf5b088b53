#include "ControlTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/MessageQueue.h"

namespace tarvik::testing {

namespace {

// How long one wait serves the queue before the condition is looked at again.
constexpr int32_t kServeSliceMs = 5;
// A relay gives up on a connection that moved nothing for this long.
constexpr int kRelayIdleMs = 30000;
// What a throttled connection passes at once.
constexpr size_t kThrottledChunk = 16 * 1024;

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Moves what one side has, at most limit bytes, to the other; the count moved, 0 when the
// source has closed or failed.
ssize_t Pump(int from, int to, size_t limit) {
  char buffer[64 * 1024];
  const ssize_t got = read(from, buffer, std::min(sizeof(buffer), limit));
  if (got <= 0) return false;
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t n = write(to, buffer + sent, static_cast<size_t>(got - sent));
    if (n <= 0) return 0;
    sent += n;
  }
  return got;
}

}  // namespace

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForAny({}, kServeSliceMs);
  }
  return true;
}

void RunItem(TksMultiDownLoader& downLoader, TksDownLoadItem* item, std::optional<int64_t> stopAt) {
  bool stopped = false;
  if (stopAt)
    downLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem* Item, TksResourceInfo*,
                                        TksResourceStateItem*, const char*, int32_t) {
      if (!stopped && Item->ResourceState().BytesProceed() >= *stopAt) {
        stopped = true;
        downLoader.Stop(Item);
      }
    });
  downLoader.Start(item, true);
  ASSERT_TRUE(ServeUntil([&] { return !downLoader.IsBusy() && downLoader.DelayedItemCount() == 0; },
                         std::chrono::seconds(60)));
  if (stopAt) {
    ASSERT_TRUE(stopped);
  }
}

CountingRelay::CountingRelay(uint16_t upstreamPort, int64_t bytesPerSecondPerConnection)
    : FUpstreamPort(upstreamPort), FRate(bytesPerSecondPerConnection) {
  FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (FListenFd < 0 || bind(FListenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(FListenFd, 64) != 0 ||
      getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the relay cannot listen");
  FPort = ntohs(address.sin_port);
  FWakeFd = eventfd(0, EFD_CLOEXEC);
  FAcceptor = std::thread([this] { Run(); });
}

CountingRelay::~CountingRelay() {
  FStopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(FWakeFd, &one, sizeof(one));
  FAcceptor.join();
  for (std::thread& relay : FRelays) relay.join();
  close(FListenFd);
  close(FWakeFd);
}

std::string CountingRelay::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void CountingRelay::Run() {
  while (!FStopping) {
    pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) continue;
    const int client = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(FLock);
    const int64_t rate = FAccepted++ == FSlowIndex ? FSlowRate : FRate;
    FRelays.emplace_back([this, client, rate] { Relay(client, rate); });
  }
}

size_t CountingRelay::ConnectionCount() const {
  std::lock_guard lock(FLock);
  return FAccepted;
}

void CountingRelay::SlowDownConnection(size_t index, int64_t bytesPerSecond) {
  std::lock_guard lock(FLock);
  FSlowIndex = index;
  FSlowRate = bytesPerSecond;
}

void CountingRelay::Relay(int client, int64_t rate) {
  const int upstream = ConnectLoopback(FUpstreamPort);
  const auto start = std::chrono::steady_clock::now();
  int64_t passed = 0;
  while (upstream >= 0 && !FStopping) {
    // Ahead of the rate: wait for the schedule, still noticing the client or the end.
    int waitMs = kRelayIdleMs;
    bool mayRead = true;
    if (rate > 0) {
      const auto due = start + std::chrono::microseconds(passed * 1000000 / rate);
      const auto now = std::chrono::steady_clock::now();
      if (due > now) {
        mayRead = false;
        waitMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
      }
    }
    pollfd fds[3] = {{client, POLLIN, 0},
                     {upstream, static_cast<short>(mayRead ? POLLIN : 0), 0},
                     {FWakeFd, POLLIN, 0}};
    const int ready = poll(fds, 3, waitMs);
    if (ready < 0 || (fds[2].revents & POLLIN)) break;
    if (ready == 0 && mayRead) break;
    if (fds[0].revents && Pump(client, upstream, SIZE_MAX) == 0) break;
    if (fds[1].revents) {
      const ssize_t moved = Pump(upstream, client, rate > 0 ? kThrottledChunk : SIZE_MAX);
      if (moved == 0) break;
      passed += moved;
      FBytesFromUpstream.fetch_add(moved);
    }
  }
  if (upstream >= 0) close(upstream);
  close(client);
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string PatternBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t word = generator();
    bytes.replace(i, 4, reinterpret_cast<const char*>(&word), 4);
  }
  return bytes;
}

DownLoaderFixture::DownLoaderFixture(const std::string& folderPurpose, int32_t tryCount)
    : FFolder(folderPurpose) {
  FDownLoader.SetLocalFolder(FFolder.Path().string());
  FDownLoader.SetTimeOut(10000);
  FDownLoader.SetReconnectAfter(50);
  FDownLoader.SetTryCount(tryCount);
}

TksDownLoadItem* DownLoaderFixture::AddItem(const std::string& url) {
  TksDownLoadItem* item = FDownLoader.DownLoadList().Add();
  item->SetURL(url);
  return item;
}

void DownLoaderFixture::DownLoad(TksDownLoadItem* item) {
  FDownLoader.Start(item, true);
  ASSERT_TRUE(WaitUntilIdle());
}

bool DownLoaderFixture::WaitUntilIdle() {
  return ServeUntil([&] { return !FDownLoader.IsBusy() && FDownLoader.DelayedItemCount() == 0; },
                    std::chrono::seconds(60));
}

}  // namespace tarvik::testing
