// The one thing every blocking wait of a thread sleeps on: a per-thread wake-up token.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvik {

using TWaitDeadline = std::optional<std::chrono::steady_clock::time_point>;

// A file descriptor that a wait watches besides its events and queue: the wait ends once poll
// reports one of Events for it, and ReadyEvents then holds what poll reported.
struct TWaitDescriptor {
  int Handle = -1;
  short Events = 0;
  short ReadyEvents = 0;
};

// Turns a time-out in milliseconds into a deadline; a negative time-out waits without limit.
TWaitDeadline DeadlineAfter(int32_t timeoutMs);
bool DeadlinePassed(const TWaitDeadline& deadline);

enum class TParkSpin {
  // Sleep at once: for waits that are usually long, such as a wait for a network call.
  None,
  // Watch for the wake-up for a short while first, where an answer is expected within
  // microseconds (a call handed to a thread that is running). How long adapts to what the
  // recent waits of the thread found, so on a busy machine, or for answers that take long,
  // the thread soon sleeps at once again.
  Adaptive,
};

// A wake-up token owned by one thread. Events, message queues and senders waiting for a reply
// all wake a thread through its waiter, so a thread blocked in any kind of wait can be woken
// by any of them. Wake leaves a token when the owner is not parked, so a wake that comes
// between the owner's last check and its Park is never lost; waiters always re-check their
// condition, so an extra wake-up costs one loop and nothing else.
//
// Waiters are never freed: when a thread ends its waiter goes back to a pool for the next
// thread. A thread may still call Wake on the waiter of a thread that has just ended (a
// receiver completing a sender's call, for instance); with type-stable waiters that is at
// worst a spurious wake-up of the new owner.
class TThreadWaiter {
 public:
  // Any thread: makes the owner's current or next Park return.
  void Wake() {
    if (FState.exchange(kNotified, std::memory_order_acq_rel) == kParked) WakeParked();
  }
  // Owner thread only: returns after a Wake (consuming its token) or when the deadline passed.
  void Park(const TWaitDeadline& deadline, TParkSpin spin = TParkSpin::None);
  // Owner thread only: like Park, and also returns once the descriptor is ready, with its
  // ReadyEvents set. The sleep is a poll on the descriptor and the waiter's own eventfd, which
  // Wake signals while the owner sleeps here.
  void ParkOnDescriptor(TWaitDescriptor& descriptor, const TWaitDeadline& deadline);

 private:
  static constexpr int32_t kParked = -1;
  static constexpr int32_t kEmpty = 0;
  static constexpr int32_t kNotified = 1;
  // Returns true when a Wake came while spinning; adapts FSpinNanoseconds.
  bool SpinForWake();
  void WakeParked();
  std::atomic<int32_t> FState{kEmpty};
  // Set while the owner sleeps in poll instead of on the futex; the eventfd is made on the
  // first such sleep and kept for the waiter's life (waiters are never freed).
  std::atomic<bool> FPollingDescriptor{false};
  std::atomic<int> FWakeDescriptor{-1};
  // Owner thread only.
  int64_t FSpinNanoseconds = 0;
  uint32_t FParksSinceProbe = 0;
};

// The calling thread's waiter, taken from the pool on first use.
TThreadWaiter& CurrentThreadWaiter();

}  // namespace tarvik
