/*
 * Runs two SOCKS proxies for tests, both listening on loopback. MicrosocksServer starts the
 * microsocks binary as a child process on a port it picks, and retries up to five times when that
 * port never answers. Socks4aServer runs in this process: one acceptor thread polls the listening
 * socket and an eventfd and starts a thread for each client. Each client thread parses one SOCKS 4
 * or 4a request, records it under FLock and relays to a loopback target if the connect succeeds.
 * The destructor sets FStopping, signals the eventfd, and joins the acceptor before the client
 * threads.
 */
#include "support/SocksServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace tarvik::testing {

namespace {

constexpr const char* kMicrosocks = "/usr/bin/microsocks";
constexpr int kStartAttempts = 5;
// A client that sends its request slower than this is dropped.
constexpr int kRequestTimeoutMs = 10000;
// Longest user id or host name that ReadField accepts, counting the bytes before the zero.
constexpr size_t kMaxRequestField = 1024;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Reads one byte, waiting at most the request time-out.
std::optional<uint8_t> ReadByte(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A time-out (0) and a poll error (-1) both give no byte, and so does end of stream, where read
  // returns 0.
  if (poll(&entry, 1, kRequestTimeoutMs) <= 0) return std::nullopt;
  uint8_t byte = 0;
  if (read(fd, &byte, 1) != 1) return std::nullopt;
  return byte;
}

// A zero-terminated field of the request, without its zero.
std::optional<std::string> ReadField(int fd) {
  std::string field;
  // With a limit of 1024, a field of 1023 bytes followed by its zero is accepted. A 1024th
  // non-zero byte ends the loop, and the field then counts as failed.
  while (field.size() < kMaxRequestField) {
    const std::optional<uint8_t> byte = ReadByte(fd);
    if (!byte) return std::nullopt;
    if (*byte == 0) return field;
    field += static_cast<char>(*byte);
  }
  return std::nullopt;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE that would
    // kill the test binary. Partial sends advance data and loop.
    const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
    // A return of 0 also counts as failure, so the loop cannot spin forever.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies bytes both ways until one side closes or the server stops.
void Relay(int a, int b, const std::atomic<bool>& stopping) {
  std::array<char, 16 * 1024> buffer{};
  while (!stopping) {
    pollfd entries[] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // The 200 ms time-out exists only to re-check stopping, so a relay ends within about that long
    // once the destructor sets the flag.
    const int ready = poll(entries, 2, 200);
    if (ready < 0) return;
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, whose 0 or -1 then ends the relay.
      if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(entries[i].fd, buffer.data(), buffer.size());
      // Each chunk is written whole to the other side before the next poll. A closed side or a
      // failed write ends both directions, and the caller closes both sockets.
      if (got <= 0 || !WriteAll(entries[1 - i].fd, buffer.data(), static_cast<size_t>(got))) return;
    }
  }
}

// Only these two spellings count as loopback. Any other host is still recorded but never connected
// to.
bool IsLoopbackName(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1";
}

}  // namespace

MicrosocksServer::MicrosocksServer(std::string user, std::string password)
    : FUser(std::move(user)), FPassword(std::move(password)) {
  // Each attempt picks a fresh free port, so a port taken by another process between choosing and
  // binding costs only one more try. After five failures FStarted stays false, and Started()
  // reports that.
  for (int attempt = 0; attempt < kStartAttempts && !FStarted; ++attempt) FStarted = StartOnce();
}

MicrosocksServer::~MicrosocksServer() {
  FProcess.Stop();
}

bool MicrosocksServer::StartOnce() {
  FPort = FreeLoopbackPort();
  std::vector<std::string> argv = {kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(FPort)};
  // Credentials are passed only for a non-empty user name. An empty user leaves the proxy open,
  // even if a password was given.
  if (!FUser.empty()) argv.insert(argv.end(), {"-u", FUser, "-P", FPassword});
  FProcess = ChildProcess(argv, FDir.Path() / "output.log");
  // A child whose port does not answer within ten seconds is stopped before the next attempt
  // starts.
  if (WaitForPort(FPort, std::chrono::seconds(10), FProcess)) return true;
  FProcess.Stop();
  return false;
}

Socks4aServer::Socks4aServer() {
  FListenFd = ListenOnLoopback(FPort, "SOCKS 4a server");
  // The eventfd lets the destructor wake the acceptor's poll at once instead of waiting out its
  // 200 ms time-out.
  FWakeFd = eventfd(0, EFD_CLOEXEC);
  if (FWakeFd < 0) {
    // The socket is closed here because a constructor that throws runs no destructor.
    close(FListenFd);
    throw std::runtime_error("cannot start the SOCKS 4a server");
  }
  // The acceptor starts last, after both descriptors it polls exist.
  FAcceptor = std::thread([this] { AcceptConnections(); });
}

Socks4aServer::~Socks4aServer() {
  // The flag is set before the wake-up so that the acceptor sees it once woken. Client threads see
  // it in Relay within 200 ms.
  FStopping = true;
  const uint64_t one = 1;
  if (write(FWakeFd, &one, sizeof one) < 0) {
    // The acceptor also looks at the flag between polls.
  }
  // The acceptor is joined first because it is the only thread that appends to FClients.
  FAcceptor.join();
  for (std::thread& client : FClients) client.join();
  close(FListenFd);
  close(FWakeFd);
}

std::vector<Socks4Request> Socks4aServer::Requests() const {
  // Returns a copy taken under the lock, so callers can read it while client threads still append.
  std::lock_guard lock(FLock);
  return FRequests;
}

void Socks4aServer::AcceptConnections() {
  while (!FStopping) {
    pollfd entries[] = {{FListenFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
    // Wake-ups, time-outs and errors fall back to the loop condition; only a ready listening
    // socket leads to accept.
    if (poll(entries, 2, 200) <= 0 || !(entries[0].revents & POLLIN)) continue;
    const int client = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The new thread owns client, and Serve closes it on every path.
    FClients.emplace_back([this, client] { Serve(client); });
  }
}

// The SOCKS 4 request: VN=4, CD=1 (CONNECT), port, IPv4 address, user id, zero; a 4a client
// gives 0.0.0.x (x not 0) as the address and the host name after the user id.
void Socks4aServer::Serve(int client) {
  // Bytes 0 and 1 are VN and CD, bytes 2-3 the big-endian port, and bytes 4-7 the IPv4 address.
  std::array<uint8_t, 8> head{};
  bool complete = true;
  for (uint8_t& byte : head) {
    const std::optional<uint8_t> got = ReadByte(client);
    if (!got) {
      complete = false;
      break;
    }
    byte = *got;
  }
  // If the head is cut short, the user id is never read, so the request fails the check below and
  // gets only the rejection reply.
  std::optional<std::string> userId = complete ? ReadField(client) : std::nullopt;
  Socks4Request request;
  // For example, bytes 0x1F 0x90 give 0x1F90, which is port 8080.
  request.Port = static_cast<uint16_t>((head[2] << 8) | head[3]);
  const bool is4a = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
  std::optional<std::string> host = is4a ? ReadField(client)
                                         : std::to_string(head[4]) + "." + std::to_string(head[5]) +
                                               "." + std::to_string(head[6]) + "." +
                                               std::to_string(head[7]);
  int upstream = -1;
  // Only a complete CONNECT request (VN 4, CD 1) is recorded. Anything else gets the rejection
  // reply without being listed.
  if (userId && host && head[0] == 4 && head[1] == 1) {
    request.UserId = *userId;
    request.Host = *host;
    {
      std::lock_guard lock(FLock);
      FRequests.push_back(request);
    }
    if (IsLoopbackName(request.Host)) {
      upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in target = Loopback(request.Port);
      if (upstream >= 0 &&
          connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        close(upstream);
        upstream = -1;
      }
    }
  }
  // 0x5A: granted; 0x5B: rejected or failed.
  const char reply[8] = {0, static_cast<char>(upstream >= 0 ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
  // The relay starts only if the whole reply went out; a rejected client is closed right after its
  // reply.
  if (WriteAll(client, reply, sizeof reply) && upstream >= 0) Relay(client, upstream, FStopping);
  if (upstream >= 0) close(upstream);
  close(client);
}

}  // namespace tarvik::testing
