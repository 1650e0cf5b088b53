#include "platform/MessageQueue.h"

#include <utility>

#include "platform/ThreadWaiter.h"

namespace tarvik {

// A sent call lives on its sender's stack while the sender waits, so sending allocates nothing.
struct TMessageQueue::TSentCall {
  TSentCall(TCallRef call, TThreadWaiter* sender) : Call(call), Sender(sender) {}
  TCallRef Call;
  TThreadWaiter* Sender;
  TSentCall* Next = nullptr;
  std::exception_ptr Error;
  std::atomic<bool> Done{false};
};

// Owns the calling thread's queue and closes it when the thread ends.
struct TMessageQueue::TThreadQueueHolder {
  std::shared_ptr<TMessageQueue> Queue;
  ~TThreadQueueHolder();
};

namespace {

// The calling thread's queue while its holder lives, so looking for it creates nothing.
thread_local TMessageQueue* tlsQueue = nullptr;

}  // namespace

TMessageQueue::TThreadQueueHolder::~TThreadQueueHolder() {
  if (!Queue) return;
  Queue->Close();
  tlsQueue = nullptr;
}

TMessageQueue::TMessageQueue(TThreadID owner, TThreadWaiter* ownerWaiter)
    : FOwnerThreadID(owner), FOwnerWaiter(ownerWaiter) {}

std::shared_ptr<TMessageQueue> TMessageQueue::Current() {
  // The waiter is created first, so it outlives the holder when the thread's storage goes.
  TThreadWaiter& waiter = CurrentThreadWaiter();
  thread_local TThreadQueueHolder holder;
  if (!holder.Queue) {
    holder.Queue.reset(new TMessageQueue(GetCurrentThreadId(), &waiter));
    tlsQueue = holder.Queue.get();
  }
  return holder.Queue;
}

TMessageQueue* TMessageQueue::CurrentIfCreated() {
  return tlsQueue;
}

void TMessageQueue::CloseCurrent() {
  if (TMessageQueue* queue = CurrentIfCreated()) queue->Close();
}

bool TMessageQueue::Closed() const {
  std::lock_guard lock(FLock);
  return FClosed;
}

void TMessageQueue::Send(TCallRef call) {
  if (FOwnerThreadID == GetCurrentThreadId()) {
    call();
    return;
  }
  TThreadWaiter& self = CurrentThreadWaiter();
  TSentCall sent(call, &self);
  Enqueue(sent);
  TMessageQueue* own = CurrentIfCreated();
  while (!sent.Done.load(std::memory_order_acquire)) {
    if (own != nullptr && own->ProcessOne(/*sentOnly=*/true)) continue;
    self.Park(std::nullopt, TParkSpin::Adaptive);
  }
  if (sent.Error) std::rethrow_exception(sent.Error);
}

void TMessageQueue::Enqueue(TSentCall& call) {
  std::shared_ptr<const std::function<void()>> wakeUp;
  {
    std::lock_guard lock(FLock);
    if (FClosed) throw EMessageQueueClosed();
    if (FSentTail != nullptr) {
      FSentTail->Next = &call;
    } else {
      FSentHead = &call;
    }
    FSentTail = &call;
    wakeUp = CountArrivalLocked();
  }
  NotifyArrival(wakeUp.get());
}

bool TMessageQueue::Post(std::function<void()> call) {
  std::shared_ptr<const std::function<void()>> wakeUp;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return false;
    FPosted.push_back(std::move(call));
    wakeUp = CountArrivalLocked();
  }
  NotifyArrival(wakeUp.get());
  return true;
}

std::shared_ptr<const std::function<void()>> TMessageQueue::CountArrivalLocked() {
  if (FPending.fetch_add(1, std::memory_order_release) != 0 || !FWakeUp) return nullptr;
  ++FWakeUpsIssued;
  return FWakeUp;
}

void TMessageQueue::NotifyArrival(const std::function<void()>* wakeUp) {
  FOwnerWaiter->Wake();
  if (wakeUp != nullptr) (*wakeUp)();
}

void TMessageQueue::SetWakeUp(std::function<void()> wakeUp) {
  auto shared = wakeUp ? std::make_shared<const std::function<void()>>(std::move(wakeUp)) : nullptr;
  std::lock_guard lock(FLock);
  FWakeUp = std::move(shared);
}

void TMessageQueue::Complete(TSentCall& call) {
  // The sender may return and reuse its stack as soon as Done is set: read Sender first.
  TThreadWaiter* sender = call.Sender;
  call.Done.store(true, std::memory_order_release);
  sender->Wake();
}

bool TMessageQueue::ProcessOne(bool sentOnly) {
  TSentCall* sent = nullptr;
  std::function<void()> posted;
  {
    std::lock_guard lock(FLock);
    if (FSentHead != nullptr) {
      sent = FSentHead;
      FSentHead = sent->Next;
      if (FSentHead == nullptr) FSentTail = nullptr;
    } else if (!sentOnly && !FPosted.empty()) {
      posted = std::move(FPosted.front());
      FPosted.pop_front();
    } else {
      return false;
    }
    FPending.fetch_sub(1, std::memory_order_relaxed);
  }
  if (sent != nullptr) {
    try {
      sent->Call();
    } catch (...) {
      sent->Error = std::current_exception();
    }
    Complete(*sent);
  } else {
    posted();
  }
  return true;
}

void TMessageQueue::ProcessMessages() {
  size_t budget;
  size_t wakeUpsAtStart;
  {
    std::lock_guard lock(FLock);
    budget = FPending.load(std::memory_order_relaxed);
    wakeUpsAtStart = FWakeUpsIssued;
  }
  for (; budget > 0; --budget) {
    if (!ProcessOne(/*sentOnly=*/false)) return;
  }
  // Calls that joined a queue which never went empty during this pass had no wake-up of
  // their own; one that arrived in an empty queue meanwhile has already called it.
  std::shared_ptr<const std::function<void()>> wakeUp;
  {
    std::lock_guard lock(FLock);
    if (FPending.load(std::memory_order_relaxed) == 0 || FWakeUpsIssued != wakeUpsAtStart ||
        !FWakeUp) {
      return;
    }
    ++FWakeUpsIssued;
    wakeUp = FWakeUp;
  }
  (*wakeUp)();
}

void TMessageQueue::RunMessageLoop() {
  for (;;) {
    while (ProcessOne(/*sentOnly=*/false)) {
    }
    if (FQuitRequested.exchange(false)) return;
    FOwnerWaiter->Park(std::nullopt, TParkSpin::Adaptive);
  }
}

void TMessageQueue::WaitForMessage(const TWaitDeadline& deadline) {
  while (!HasMessages() && !DeadlinePassed(deadline)) {
    FOwnerWaiter->Park(deadline, TParkSpin::Adaptive);
  }
}

void TMessageQueue::Quit() {
  FQuitRequested.store(true);
  FOwnerWaiter->Wake();
}

void TMessageQueue::Close() {
  TSentCall* sent;
  std::deque<std::function<void()>> posted;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    FClosed = true;
    sent = std::exchange(FSentHead, nullptr);
    FSentTail = nullptr;
    posted.swap(FPosted);
    FPending.store(0, std::memory_order_relaxed);
    FWakeUp.reset();
  }
  while (sent != nullptr) {
    TSentCall* next = sent->Next;
    sent->Error = std::make_exception_ptr(EMessageQueueClosed());
    Complete(*sent);
    sent = next;
  }
  // Nobody is left to report a failure of these to: the thread is ending.
  for (auto& call : posted) {
    try {
      call();
    } catch (...) {
    }
  }
}

int MsgWaitForAny(std::span<TEvent* const> events, int32_t timeoutMs) {
  TMessageQueue* queue = TMessageQueue::Current().get();
  return WaitForEvents(events, timeoutMs, queue);
}

int MsgWaitForAnyOrDescriptor(std::span<TEvent* const> events, TWaitDescriptor& descriptor,
                              int32_t timeoutMs) {
  TMessageQueue* queue = TMessageQueue::Current().get();
  return WaitForEvents(events, timeoutMs, queue, &descriptor);
}

}  // namespace tarvik
