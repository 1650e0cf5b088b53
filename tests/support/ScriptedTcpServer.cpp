/*
 * The constructor opens the listener and a stop pipe, then starts a thread that runs Serve. Serve
 * accepts one connection at a time, and Play walks the whole script on it, recording every byte
 * read into that connection's slot. A byte written to the stop pipe wakes every wait and ends the
 * current script and the accept loop; the destructor then joins the thread before closing the
 * descriptors. FLock guards FReceived, which the thread grows while tests read it.
 */
#include "support/ScriptedTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace tarvik::testing {

namespace {

// Limits each single wait for input, so a client that goes quiet ends its script rather than
// holding the thread.
constexpr int kStepLimitMs = 10000;

// Waits until fd is readable or the stop pipe fires; false on stop or after the limit.
bool WaitReadable(int fd, int stop, int limitMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  // A timeout or a poll error counts as a stop. Otherwise readiness is reported only when the stop
  // pipe shows no event.
  if (poll(fds, 2, limitMs) <= 0) return false;
  return fds[1].revents == 0;
}

}  // namespace

ScriptStep Expect(size_t bytes) {
  ScriptStep step;
  step.Kind = ScriptStep::kExpect;
  step.Bytes = bytes;
  return step;
}

ScriptStep ExpectHttpHead() {
  ScriptStep step;
  step.Kind = ScriptStep::kExpectHttpHead;
  return step;
}

ScriptStep Send(std::vector<uint8_t> data) {
  ScriptStep step;
  step.Kind = ScriptStep::kSend;
  step.Data = std::move(data);
  return step;
}

ScriptStep Send(const std::string& text) {
  return Send(std::vector<uint8_t>(text.begin(), text.end()));
}

ScriptStep Sleep(std::chrono::milliseconds delay) {
  ScriptStep step;
  step.Kind = ScriptStep::kSleep;
  step.Delay = delay;
  return step;
}

ScriptStep ReadUntilClose() {
  ScriptStep step;
  step.Kind = ScriptStep::kReadUntilClose;
  return step;
}

ScriptStep CloseConnection() {
  ScriptStep step;
  step.Kind = ScriptStep::kClose;
  return step;
}

ScriptedTcpServer::ScriptedTcpServer(std::vector<ScriptStep> script) : FScript(std::move(script)) {
  FListener = ListenOnLoopback(FPort, "scripted server");
  // A throwing constructor runs no destructor, so the listener is closed here by hand.
  if (pipe2(FStopPipe, O_CLOEXEC) != 0) {
    close(FListener);
    throw std::runtime_error("cannot start the scripted server");
  }
  // The thread starts last, once every descriptor it uses exists.
  FThread = std::thread([this] { Serve(); });
}

ScriptedTcpServer::~ScriptedTcpServer() {
  const char stop = 1;
  // The stop byte is never read, so the pipe stays readable and every later wait returns at once.
  [[maybe_unused]] const ssize_t written = write(FStopPipe[1], &stop, 1);
  FThread.join();
  close(FListener);
  close(FStopPipe[0]);
  close(FStopPipe[1]);
}

std::vector<uint8_t> ScriptedTcpServer::Received(size_t index) const {
  std::lock_guard lock(FLock);
  return index < FReceived.size() ? FReceived[index] : std::vector<uint8_t>();
}

size_t ScriptedTcpServer::Connections() const {
  std::lock_guard lock(FLock);
  return FReceived.size();
}

void ScriptedTcpServer::Serve() {
  // Connections are served one after the other; every test client opens them in turn.
  while (WaitReadable(FListener, FStopPipe[0], -1)) {
    const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    size_t index = 0;
    {
      std::lock_guard lock(FLock);
      // The slot is made before Play, so Connections counts a connection as soon as it is
      // accepted, and Received(index) is empty until bytes arrive.
      index = FReceived.size();
      FReceived.emplace_back();
    }
    Play(client, index);
    close(client);
  }
}

void ScriptedTcpServer::Play(int client, size_t index) {
  // Each chunk is appended under the lock, so a test that reads mid-step sees what has arrived so
  // far.
  const auto record = [&](const uint8_t* data, size_t count) {
    std::lock_guard lock(FLock);
    FReceived[index].insert(FReceived[index].end(), data, data + count);
  };
  uint8_t buffer[4096];
  for (const ScriptStep& step : FScript) {
    switch (step.Kind) {
      case ScriptStep::kExpect: {
        size_t left = step.Bytes;
        while (left > 0) {
          if (!WaitReadable(client, FStopPipe[0], kStepLimitMs)) return;
          // Reads at most what is left, so bytes past the expected count stay in the socket for
          // the next step.
          const ssize_t got = recv(client, buffer, std::min(left, sizeof buffer), 0);
          if (got <= 0) return;
          record(buffer, static_cast<size_t>(got));
          left -= static_cast<size_t>(got);
        }
        break;
      }
      case ScriptStep::kExpectHttpHead: {
        // One byte at a time, so nothing of what follows the head is taken.
        std::string head;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
          if (!WaitReadable(client, FStopPipe[0], kStepLimitMs)) return;
          // A closed connection gives 0 and an error gives -1; either ends the script.
          if (recv(client, buffer, 1, 0) != 1) return;
          record(buffer, 1);
          head += static_cast<char>(buffer[0]);
        }
        break;
      }
      case ScriptStep::kSend:
        // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE. A
        // short or failed send ends the script.
        if (send(client, step.Data.data(), step.Data.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(step.Data.size())) {
          return;
        }
        break;
      case ScriptStep::kSleep: {
        pollfd stop{FStopPipe[0], POLLIN, 0};
        // Waiting on the stop pipe alone gives an interruptible sleep: 0 means the delay ran out,
        // and a stop or an error ends the script.
        if (poll(&stop, 1, static_cast<int>(step.Delay.count())) != 0) return;
        break;
      }
      case ScriptStep::kReadUntilClose:
        // The loop leaves only by returning, so no step after it ever runs.
        for (;;) {
          if (!WaitReadable(client, FStopPipe[0], kStepLimitMs)) return;
          const ssize_t got = recv(client, buffer, sizeof buffer, 0);
          if (got <= 0) return;
          record(buffer, static_cast<size_t>(got));
        }
      case ScriptStep::kClose:
        // Serve closes the socket after Play returns, whether by this step, a failure, or the
        // script running out.
        return;
    }
  }
}

}  // namespace tarvik::testing
