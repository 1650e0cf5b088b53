#include "platform/ThreadWaiter.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

namespace tarvik {

namespace {

void FutexWait(std::atomic<int32_t>* word, int32_t expected, const timespec* relativeTimeout) {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
          relativeTimeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<int32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Tells the processor this is a spin-wait, sparing the sibling hardware thread and power.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

timespec RemainingTime(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const auto left = duration_cast<nanoseconds>(deadline - steady_clock::now());
  if (left.count() <= 0) return timespec{0, 0};
  return timespec{static_cast<time_t>(left.count() / 1000000000),
                  static_cast<long>(left.count() % 1000000000)};
}

// Waiters of ended threads, ready for new threads. The pool is never destroyed, so a thread
// that ends during program exit can still hand its waiter back.
class TWaiterPool {
 public:
  static TWaiterPool& Instance() {
    static TWaiterPool* pool = new TWaiterPool;
    return *pool;
  }
  TThreadWaiter* Take() {
    std::lock_guard lock(FLock);
    if (FFree.empty()) return new TThreadWaiter;
    TThreadWaiter* waiter = FFree.back();
    FFree.pop_back();
    return waiter;
  }
  void GiveBack(TThreadWaiter* waiter) {
    std::lock_guard lock(FLock);
    FFree.push_back(waiter);
  }

 private:
  std::mutex FLock;
  std::vector<TThreadWaiter*> FFree;
};

struct TThreadWaiterHolder {
  TThreadWaiter* Waiter = TWaiterPool::Instance().Take();
  ~TThreadWaiterHolder() { TWaiterPool::Instance().GiveBack(Waiter); }
};

// A blocking hand-over costs a sleep and a wake-up on each side, several microseconds on a
// virtual machine; when the other thread runs on another processor its answer often comes
// sooner than that. Spinning is capped well below a scheduler time slice and halves after
// every spin that found nothing, so it vanishes where it does not pay; a short probe every few
// sleeps finds out when it would pay again.
constexpr int64_t kMaxSpinNanoseconds = 8000;
constexpr int64_t kProbeSpinNanoseconds = 1000;
constexpr int64_t kMinSpinNanoseconds = 250;
constexpr uint32_t kParksBetweenProbes = 16;

}  // namespace

TWaitDeadline DeadlineAfter(int32_t timeoutMs) {
  if (timeoutMs < 0) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool DeadlinePassed(const TWaitDeadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

bool TThreadWaiter::SpinForWake() {
  int64_t budget = FSpinNanoseconds;
  if (budget == 0) {
    if (++FParksSinceProbe < kParksBetweenProbes) return false;
    FParksSinceProbe = 0;
    budget = kProbeSpinNanoseconds;
  }
  using namespace std::chrono;
  const auto start = steady_clock::now();
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (FState.load(std::memory_order_relaxed) == kNotified) {
        FSpinNanoseconds = std::min(kMaxSpinNanoseconds, 2 * budget);
        return true;
      }
      CpuRelax();
    }
    if (duration_cast<nanoseconds>(steady_clock::now() - start).count() >= budget) break;
  }
  FSpinNanoseconds = budget / 2 >= kMinSpinNanoseconds ? budget / 2 : 0;
  return false;
}

void TThreadWaiter::Park(const TWaitDeadline& deadline, TParkSpin spin) {
  if (spin == TParkSpin::Adaptive) SpinForWake();
  // Notified -> Empty consumes a waiting token; Empty -> Parked announces the sleep to Wake.
  if (FState.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
  for (;;) {
    if (deadline) {
      const timespec left = RemainingTime(*deadline);
      if (left.tv_sec == 0 && left.tv_nsec == 0) break;
      FutexWait(&FState, kParked, &left);
    } else {
      FutexWait(&FState, kParked, nullptr);
    }
    int32_t expected = kNotified;
    if (FState.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) return;
  }
  // Timed out. A Wake racing with this is consumed here; the caller re-checks anyway.
  FState.exchange(kEmpty, std::memory_order_acquire);
}

void TThreadWaiter::ParkOnDescriptor(TWaitDescriptor& descriptor, const TWaitDeadline& deadline) {
  descriptor.ReadyEvents = 0;
  int wakeDescriptor = FWakeDescriptor.load(std::memory_order_relaxed);
  if (wakeDescriptor < 0) {
    wakeDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without an eventfd the sleep cannot be woken early; it then polls in short slices.
    FWakeDescriptor.store(wakeDescriptor, std::memory_order_relaxed);
  }
  // Announced before the state says parked, so a Wake that finds the owner parked also finds
  // that it must signal the eventfd (both sequentially consistent).
  FPollingDescriptor.store(true);
  if (FState.fetch_sub(1) != kNotified) {
    int timeoutMs = -1;
    if (deadline) {
      using namespace std::chrono;
      const auto left = duration_cast<microseconds>(*deadline - steady_clock::now()).count();
      timeoutMs = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999) / 1000, 1 << 30));
    }
    if (wakeDescriptor < 0 && (timeoutMs < 0 || timeoutMs > 10)) timeoutMs = 10;
    pollfd fds[2] = {{descriptor.Handle, descriptor.Events, 0}, {wakeDescriptor, POLLIN, 0}};
    if (poll(fds, wakeDescriptor < 0 ? 1 : 2, timeoutMs) > 0) {
      descriptor.ReadyEvents = fds[0].revents;
      if (fds[1].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = read(wakeDescriptor, &count, sizeof count);
      }
    }
  }
  FPollingDescriptor.store(false);
  // A Wake that came meanwhile is consumed here; the caller re-checks its conditions anyway.
  FState.exchange(kEmpty, std::memory_order_acquire);
}

void TThreadWaiter::WakeParked() {
  if (FPollingDescriptor.load()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written =
        write(FWakeDescriptor.load(std::memory_order_relaxed), &one, sizeof one);
    return;
  }
  FutexWakeOne(&FState);
}

TThreadWaiter& CurrentThreadWaiter() {
  thread_local TThreadWaiterHolder holder;
  return *holder.Waiter;
}

}  // namespace tarvik
