#include "platform/ThreadWaiter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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

}  // namespace

TWaitDeadline DeadlineAfter(int32_t timeoutMs) {
  if (timeoutMs < 0) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool DeadlinePassed(const TWaitDeadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

void TThreadWaiter::Park(const TWaitDeadline& deadline) {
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

void TThreadWaiter::WakeParked() {
  FutexWakeOne(&FState);
}

TThreadWaiter& CurrentThreadWaiter() {
  thread_local TThreadWaiterHolder holder;
  return *holder.Waiter;
}

}  // namespace tarvik
