/*
 * An in-process SOCKS 4 and 4A server that records each request as the raw bytes the client sent.
 * One thread handles connections one at a time. Serve polls the listener and the read end of a
 * stop pipe. Relay reads the request, stores it under FLock and connects if the host resolves to
 * 127.x.x.x. It then replies and pumps bytes until a side closes, 20 seconds pass idle, or the
 * pipe turns readable. The destructor writes to the pipe and joins the thread before closing any
 * descriptor.
 */
#include "support/SocksServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace tarvik::testing {

namespace {

// Serves both as the wait for each request read and as the idle limit of a relay.
constexpr int kRelayIdleLimitMs = 20000;

// Loops because recv may return fewer bytes than asked; each chunk gets its own 20-second wait.
bool ReadExactly(int fd, uint8_t* buffer, size_t count) {
  while (count > 0) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kRelayIdleLimitMs) <= 0) return false;
    const ssize_t got = recv(fd, buffer, count, 0);
    if (got <= 0) return false;
    buffer += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

// Reads a zero-terminated text of at most 255 bytes, appending every byte to request.
bool ReadZeroTerminated(int fd, std::vector<uint8_t>& request, std::string& text) {
  // At most 256 bytes are read: up to 255 of text and the zero. The zero also goes into request,
  // so the stored bytes match what the client sent.
  for (int i = 0; i < 256; ++i) {
    uint8_t byte = 0;
    if (!ReadExactly(fd, &byte, 1)) return false;
    request.push_back(byte);
    if (byte == 0) return true;
    text += static_cast<char>(byte);
  }
  return false;
}

int ConnectTo(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first IPv4 result is used.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return -1;
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  // Tests only ever reach loopback peers.
  if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) return -1;
  address.sin_port = htons(port);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Copies bytes both ways until either side closes or nothing moves for a while.
void Pump(int a, int b, int stop) {
  uint8_t buffer[16384];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}};
    // Any readiness of the stop pipe ends the pump. The pipe is never drained, so it also ends
    // Serve's next poll.
    if (poll(fds, 3, kRelayIdleLimitMs) <= 0 || fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      // revents may hold only POLLHUP or POLLERR, which recv then reports as 0 or -1, ending the
      // pump.
      if (fds[i].revents == 0) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t got = recv(from, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      // A short send counts as failure; it is not retried.
      if (send(to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
    }
  }
}

}  // namespace

Socks4Server::Socks4Server() {
  FListener = ListenOnLoopback(FPort, "SOCKS 4 server");
  // The listener is closed on failure because a constructor that throws runs no destructor.
  if (pipe2(FStopPipe, O_CLOEXEC) != 0) {
    close(FListener);
    throw std::runtime_error("cannot start the SOCKS 4 server");
  }
  FThread = std::thread([this] { Serve(); });
}

Socks4Server::~Socks4Server() {
  const char stop = 1;
  // The byte is never read. Its presence alone keeps the read end readable for every later poll.
  [[maybe_unused]] const ssize_t written = write(FStopPipe[1], &stop, 1);
  FThread.join();
  close(FListener);
  close(FStopPipe[0]);
  close(FStopPipe[1]);
}

std::vector<std::vector<uint8_t>> Socks4Server::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

void Socks4Server::Serve() {
  for (;;) {
    pollfd fds[2] = {{FListener, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
    // Blocks with no time-out, so only a connection or the stop byte wakes it.
    if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return;
    const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Connections are served in turn, so a second client waits in the listen queue until the first
    // relay ends.
    Relay(client);
    close(client);
  }
}

void Socks4Server::Relay(int client) {
  std::vector<uint8_t> request(8);
  // A request that ends early is neither recorded nor answered; Serve then closes the socket.
  if (!ReadExactly(client, request.data(), 8)) return;
  std::string user, host;
  if (!ReadZeroTerminated(client, request, user)) return;
  const bool socks4a = request[4] == 0 && request[5] == 0 && request[6] == 0 && request[7] != 0;
  if (socks4a && !ReadZeroTerminated(client, request, host)) return;
  {
    std::lock_guard lock(FLock);
    // Recorded after the host field, so a 4A entry holds the head, the user id and the host name,
    // each with its zero.
    FRequests.push_back(request);
  }
  if (!socks4a) {
    host = std::to_string(request[4]) + "." + std::to_string(request[5]) + "." +
           std::to_string(request[6]) + "." + std::to_string(request[7]);
  }
  const uint16_t port = static_cast<uint16_t>(request[2] << 8 | request[3]);
  // Only CONNECT (VN 4, CD 1) is attempted. Other commands are still recorded but rejected.
  const int target = request[0] == 4 && request[1] == 1 ? ConnectTo(host, port) : -1;
  // 90 and 91 equal the 0x5A and 0x5B grant and reject codes of the other server.
  const uint8_t reply[8] = {0, static_cast<uint8_t>(target >= 0 ? 90 : 91), 0, 0, 0, 0, 0, 0};
  if (send(client, reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply && target >= 0) {
    Pump(client, target, FStopPipe[0]);
  }
  if (target >= 0) close(target);
}

}  // namespace tarvik::testing
