// Per-thread message queues: running a call on a given thread.
#pragma once

#include <atomic>
#include <concepts>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>

#include "platform/SysUtils.h"
#include "platform/ThreadWaiter.h"
#include "platform/Threads.h"

namespace tarvik {

// A non-owning reference to a callable without arguments. It costs no allocation, which
// matters because every data block of a download is handed to the main thread as such a call.
// The callable must outlive every use of the reference; a temporary passed straight to a
// blocking call such as Send lives long enough.
class TCallRef {
 public:
  TCallRef() = default;
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, TCallRef> && std::invocable<F&>)
      TCallRef(F&& callable)  // NOLINT: converting from any callable is the point
      : FCallable(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        FInvoke([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }) {}

  void operator()() const { FInvoke(FCallable); }
  explicit operator bool() const { return FInvoke != nullptr; }

 private:
  void* FCallable = nullptr;
  void (*FInvoke)(void*) = nullptr;
};

// Raised by Send when the thread that should run the call has ended, before or while the
// call was waiting, so that no sender waits for a thread that is gone.
class EMessageQueueClosed : public Exception {
 public:
  EMessageQueueClosed() : Exception("The thread that should run this call has ended") {}
};

// The calls waiting for one thread. Any thread can Send a call and block until it has run on
// the owning thread, or Post one and go on. The owning thread serves its queue in
// RunMessageLoop, in ProcessMessages and inside MsgWaitForAny; a thread blocked in Send
// serves the calls sent to its own queue meanwhile, so two threads sending to each other
// cannot deadlock. Sent calls run before posted ones.
//
// When the owning thread ends its queue closes: calls still waiting to be sent fail in their
// senders with EMessageQueueClosed, calls still posted run on the ending thread (so nothing
// handed over for clean-up is lost), and later Sends raise while later Posts return false.
class TMessageQueue {
 public:
  // The calling thread's queue, created on first use.
  static std::shared_ptr<TMessageQueue> Current();
  // Closes the calling thread's queue now instead of when the thread's storage goes away; a
  // thread calls it as the last thing it does, so whoever waits for its end finds it closed.
  static void CloseCurrent();

  TMessageQueue(const TMessageQueue&) = delete;
  TMessageQueue& operator=(const TMessageQueue&) = delete;

  TThreadID OwnerThreadID() const { return FOwnerThreadID; }
  bool Closed() const;

  // Runs call on the owning thread and returns after it ran there, raising again whatever it
  // raised. On the owning thread itself the call runs at once.
  void Send(TCallRef call);
  // Queues call for the owning thread; returns false, without running it, when the owning
  // thread has ended.
  bool Post(std::function<void()> call);

  // Owning thread: runs the calls waiting now. When calls that arrived meanwhile, without a
  // wake-up of their own, are still waiting afterwards, it calls the wake-up for them, so a
  // loop that drains on each wake-up gets to them after its own pending work instead of
  // being starved by senders that keep the queue busy.
  void ProcessMessages();
  // Owning thread: serves the queue until Quit.
  void RunMessageLoop();
  // Owning thread: returns once a call is waiting, or when the deadline has passed. Like the
  // message loop it watches for a call for a moment before it sleeps, so a loop of its own
  // that calls this between rounds of ProcessMessages keeps a busy sender's calls cheap.
  void WaitForMessage(const TWaitDeadline& deadline);
  // Any thread: makes RunMessageLoop return after the call it is running.
  void Quit();

  // For a thread that sleeps in a loop of its own (the GUI's): wakeUp is called, on the
  // sending thread, whenever a call arrives in an empty queue; the loop then calls
  // ProcessMessages on the owning thread. wakeUp must not call back into this queue.
  void SetWakeUp(std::function<void()> wakeUp);

 private:
  friend int WaitForEvents(std::span<TEvent* const> events, int32_t timeoutMs, TMessageQueue* serve,
                           TWaitDescriptor* descriptor);
  struct TSentCall;
  struct TThreadQueueHolder;

  TMessageQueue(TThreadID owner, TThreadWaiter* ownerWaiter);
  static TMessageQueue* CurrentIfCreated();

  bool HasMessages() const { return FPending.load(std::memory_order_acquire) != 0; }
  // Runs the oldest sent call, or when sentOnly is false the oldest call of either kind;
  // false when there was none.
  bool ProcessOne(bool sentOnly);
  void Enqueue(TSentCall& call);
  // Counts a call that joined the queue; returns the wake-up to call when the queue was empty.
  std::shared_ptr<const std::function<void()>> CountArrivalLocked();
  void NotifyArrival(const std::function<void()>* wakeUp);
  void Close();
  static void Complete(TSentCall& call);

  const TThreadID FOwnerThreadID;
  TThreadWaiter* const FOwnerWaiter;
  mutable std::mutex FLock;
  bool FClosed = false;
  TSentCall* FSentHead = nullptr;
  TSentCall* FSentTail = nullptr;
  std::deque<std::function<void()>> FPosted;
  std::atomic<size_t> FPending{0};
  std::atomic<bool> FQuitRequested{false};
  std::shared_ptr<const std::function<void()>> FWakeUp;
  size_t FWakeUpsIssued = 0;
};

// Waits like WaitForAny while running the calls sent and posted to the calling thread, the
// wait that keeps a thread's synchronized calls flowing while it blocks. With no events it
// serves the queue for timeoutMs milliseconds and returns WaitTimedOut.
int MsgWaitForAny(std::span<TEvent* const> events, int32_t timeoutMs);
inline int MsgWaitForAny(std::initializer_list<TEvent*> events, int32_t timeoutMs) {
  return MsgWaitForAny(std::span<TEvent* const>(events.begin(), events.size()), timeoutMs);
}
// MsgWaitForAny that also watches a descriptor, the wait of a thread that blocks on a socket
// without freezing its queue: returns events.size() once poll reports the descriptor ready.
int MsgWaitForAnyOrDescriptor(std::span<TEvent* const> events, TWaitDescriptor& descriptor,
                              int32_t timeoutMs);

}  // namespace tarvik
