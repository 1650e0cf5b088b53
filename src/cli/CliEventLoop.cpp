#include "cli/CliEventLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/MessageQueue.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

[[noreturn]] void RaiseLastOSError(const char* AWhat) {
  throw Exception(Format("%s: %s", AWhat, SysErrorMessage(errno).c_str()));
}

}  // namespace

// The queue calls the wake-up on the sending thread, and a sender may still hold the old
// wake-up after the loop has cleared it, so the descriptor lives as long as any copy of it.
struct TCliEventLoop::TWakeUpFd {
  int Fd;

  TWakeUpFd() : Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (Fd < 0) RaiseLastOSError("eventfd");
  }
  ~TWakeUpFd() { close(Fd); }
  TWakeUpFd(const TWakeUpFd&) = delete;
  TWakeUpFd& operator=(const TWakeUpFd&) = delete;

  void Signal() const {
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail on a valid eventfd.
    [[maybe_unused]] const ssize_t written = write(Fd, &one, sizeof one);
  }
  void Drain() const {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(Fd, &count, sizeof count);
  }
};

void TCliEventLoop::BlockStopSignals() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

TCliEventLoop::TCliEventLoop()
    : FQueue(TMessageQueue::Current()), FWakeUp(std::make_shared<TWakeUpFd>()) {
  const sigset_t signals = StopSignals();
  FSignalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (FSignalFd < 0) RaiseLastOSError("signalfd");
  FQueue->SetWakeUp([wakeUp = FWakeUp] { wakeUp->Signal(); });
}

TCliEventLoop::~TCliEventLoop() {
  FQueue->SetWakeUp(nullptr);
  close(FSignalFd);
}

void TCliEventLoop::SetOnTick(std::function<void()> AHandler, std::chrono::milliseconds AInterval) {
  FOnTick = std::move(AHandler);
  FTickInterval = AInterval;
}

void TCliEventLoop::ReadSignals() {
  signalfd_siginfo info{};
  while (read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (FOnStopSignal) FOnStopSignal();
  }
}

void TCliEventLoop::TakePendingSignals() {
  ReadSignals();
}

bool TCliEventLoop::RunUntil(const std::function<bool()>& ADone,
                             std::chrono::milliseconds AMaxWait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      AMaxWait >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() -
                                                                        start)
          ? Clock::time_point::max()
          : start + AMaxWait;
  Clock::time_point nextTick = start + FTickInterval;
  while (true) {
    FQueue->ProcessMessages();
    if (ADone()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;

    Clock::time_point wakeAt = deadline;
    if (FOnTick) wakeAt = std::min(wakeAt, nextTick);
    int timeoutMs = -1;
    if (wakeAt != Clock::time_point::max()) {
      // Rounded up, so that a wait never ends a moment before its time and spins.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
      timeoutMs = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, INT32_MAX));
    }
    pollfd fds[] = {{FWakeUp->Fd, POLLIN, 0}, {FSignalFd, POLLIN, 0}};
    if (poll(fds, std::size(fds), timeoutMs) < 0 && errno != EINTR) RaiseLastOSError("poll");
    if (fds[0].revents & POLLIN) FWakeUp->Drain();
    if (fds[1].revents & POLLIN) ReadSignals();
    if (FOnTick && Clock::now() >= nextTick) {
      FOnTick();
      nextTick = Clock::now() + FTickInterval;
    }
  }
}

}  // namespace tarvik
