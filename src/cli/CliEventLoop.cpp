/*
 * Implements TCliEventLoop on the main thread's message queue. The constructor takes the calling
 * thread's queue and starts a TSignalWatcher, which reads SIGINT and SIGTERM from a signalfd on
 * its own thread, keeps the first signal's number and a count, and posts an empty call to wake the
 * queue. RunUntil repeats a round of running queued calls, handing counted signals to the handler,
 * asking ADone and checking the deadline, then sleeps on the queue until the next tick or the
 * deadline. The signalfd only sees these signals because BlockStopSignals has blocked them on
 * every thread.
 */
#include "cli/CliEventLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/MessageQueue.h"
#include "platform/ProgramThreads.h"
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

// Waits for the stop signals on a thread of its own, counts them and wakes the loop's queue
// with an empty call; the loop hands them to its handler on its own thread.
class TCliEventLoop::TSignalWatcher {
 public:
  explicit TSignalWatcher(std::shared_ptr<TMessageQueue> AQueue) : FQueue(std::move(AQueue)) {
    const sigset_t signals = StopSignals();
    // Non-blocking, so the read loop in Watch drains whatever is pending and stops instead of
    // sleeping.
    FSignalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (FSignalFd < 0) RaiseLastOSError("signalfd");
    // Written only by the destructor, to end Watch's poll.
    FQuitFd = eventfd(0, EFD_CLOEXEC);
    if (FQuitFd < 0) {
      close(FSignalFd);
      RaiseLastOSError("eventfd");
    }
    FThread = TProgramThread([this] { Watch(); });
  }
  ~TSignalWatcher() {
    const uint64_t one = 1;
    // Wakes poll so Watch returns; the join comes before closing both descriptors so the thread
    // never polls a closed one.
    [[maybe_unused]] const ssize_t written = write(FQuitFd, &one, sizeof one);
    FThread.Join();
    close(FQuitFd);
    close(FSignalFd);
  }
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

  // exchange resets the count, so each signal reaches the handler once.
  int TakeArrived() { return FArrived.exchange(0); }
  int FirstSignal() const { return FFirstSignal.load(); }

 private:
  void Watch() {
    for (;;) {
      pollfd fds[] = {{FSignalFd, POLLIN, 0}, {FQuitFd, POLLIN, 0}};
      // An interrupted poll is simply retried.
      if (poll(fds, std::size(fds), -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
      signalfd_siginfo info{};
      int count = 0;
      while (read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        int none = 0;
        // Succeeds only while the value is still 0, so later signals never replace the first.
        FFirstSignal.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
        ++count;
      }
      if (count == 0) continue;
      // The count is added before the post, so the round that the wake starts already finds it.
      FArrived.fetch_add(count);
      FQueue->Post([] {});
    }
  }

  std::shared_ptr<TMessageQueue> FQueue;
  int FSignalFd = -1;
  int FQuitFd = -1;
  std::atomic<int> FArrived{0};
  // Set before the count that reports it, so the loop's handler always finds it.
  std::atomic<int> FFirstSignal{0};
  TProgramThread FThread;
};

void TCliEventLoop::BlockStopSignals() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

TCliEventLoop::TCliEventLoop()
    : FQueue(TMessageQueue::Current()), FSignals(std::make_unique<TSignalWatcher>(FQueue)) {}

TCliEventLoop::~TCliEventLoop() = default;

void TCliEventLoop::SetOnTick(std::function<void()> AHandler, std::chrono::milliseconds AInterval) {
  FOnTick = std::move(AHandler);
  FTickInterval = AInterval;
}

int TCliEventLoop::StopSignal() const {
  return FSignals->FirstSignal();
}

void TCliEventLoop::TakePendingSignals() {
  // One handler call per signal counted; with no handler set the signals are consumed all the
  // same.
  for (int count = FSignals->TakeArrived(); count > 0; --count) {
    if (FOnStopSignal) FOnStopSignal();
  }
}

bool TCliEventLoop::RunUntil(const std::function<bool()>& ADone,
                             std::chrono::milliseconds AMaxWait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // start + AMaxWait would overflow for the default milliseconds::max(), so any wait that reaches
  // past the clock's end becomes time_point::max.
  const Clock::time_point deadline =
      AMaxWait >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() -
                                                                        start)
          ? Clock::time_point::max()
          : start + AMaxWait;
  Clock::time_point nextTick = start + FTickInterval;
  while (true) {
    FQueue->ProcessMessages();
    TakePendingSignals();
    // Asked after the signals are handed over, so a handler that ends the work ends the loop in
    // the same round.
    if (ADone()) return true;
    if (Clock::now() >= deadline) return false;

    Clock::time_point wakeAt = deadline;
    if (FOnTick) wakeAt = std::min(wakeAt, nextTick);
    // With no tick and no limit, the queue is waited on with an empty deadline instead of
    // time_point::max.
    FQueue->WaitForMessage(wakeAt == Clock::time_point::max() ? TWaitDeadline{}
                                                              : TWaitDeadline{wakeAt});
    if (FOnTick && Clock::now() >= nextTick) {
      FOnTick();
      // The next tick counts from the end of this one, so a slow tick delays those after it
      // instead of bunching them.
      nextTick = Clock::now() + FTickInterval;
    }
  }
}

}  // namespace tarvik
