// The least a segmented download can spend: one thread per connection sends a ranged GET over a
// plain socket, receives into one buffer and writes each receive at its offset with pwrite.
// Nothing is checked beyond the status line and the body's length, nothing is reported on the
// way; bench/run runs it beside tarvik-cli to show how far the downloader stays above this.
//
//   bench_floor HOST PORT PATH SIZE CONNECTIONS OUTPUT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBufferSize = 256 * 1024;

struct Target {
  std::string host;
  uint16_t port = 0;
  std::string path;
};

int Connect(const Target& target) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(target.port);
  if (inet_pton(AF_INET, target.host.c_str(), &address.sin_addr) != 1 ||
      connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

bool SendAll(int socket, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Receives until the head's end; the body bytes that came with it are written at once.
bool SkipHead(int socket, int file, char* buffer, int64_t& position) {
  std::string head;
  for (;;) {
    const ssize_t n = recv(socket, buffer, kBufferSize, 0);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    if (head.compare(0, 12, "HTTP/1.1 206") != 0 && head.compare(0, 12, "HTTP/1.1 200") != 0)
      return false;
    const size_t body = head.size() - (end + 4);
    if (body > 0 && pwrite(file, head.data() + end + 4, body, position) != ssize_t(body))
      return false;
    position += static_cast<int64_t>(body);
    return true;
  }
}

bool FetchRange(const Target& target, int file, int64_t first, int64_t last) {
  const int socket = Connect(target);
  if (socket < 0) return false;
  const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                              "\r\nRange: bytes=" + std::to_string(first) + "-" +
                              std::to_string(last) + "\r\nConnection: close\r\n\r\n";
  std::vector<char> buffer(kBufferSize);
  int64_t position = first;
  bool ok = SendAll(socket, request) && SkipHead(socket, file, buffer.data(), position);
  while (ok && position <= last) {
    const ssize_t n = recv(socket, buffer.data(), kBufferSize, 0);
    if (n <= 0) break;
    ok = pwrite(file, buffer.data(), static_cast<size_t>(n), position) == n;
    position += n;
  }
  close(socket);
  return ok && position == last + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s HOST PORT PATH SIZE CONNECTIONS OUTPUT\n", argv[0]);
    return 2;
  }
  const Target target{argv[1], static_cast<uint16_t>(std::atoi(argv[2])), argv[3]};
  const int64_t size = std::atoll(argv[4]);
  const int connections = std::atoi(argv[5]);
  if (size <= 0 || connections <= 0) return 2;
  const int file = open(argv[6], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) {
    std::perror(argv[6]);
    return 1;
  }
  std::vector<std::thread> threads;
  std::vector<char> succeeded(static_cast<size_t>(connections), 0);
  const int64_t share = size / connections;
  for (int i = 0; i < connections; ++i) {
    const int64_t first = i * share;
    const int64_t last = i == connections - 1 ? size - 1 : first + share - 1;
    threads.emplace_back([&, i, first, last] {
      succeeded[static_cast<size_t>(i)] = FetchRange(target, file, first, last);
    });
  }
  for (std::thread& thread : threads) thread.join();
  close(file);
  for (const char ok : succeeded) {
    if (!ok) {
      std::fprintf(stderr, "bench_floor: a range failed\n");
      return 1;
    }
  }
  return 0;
}
