#include "platform/Threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/MessageQueue.h"
#include "platform/ThreadWaiter.h"

namespace tarvik {

namespace {

std::atomic<TThreadID> gNextThreadID{1};
thread_local TThreadID tlsThreadID = 0;

TThreadID AllocateThreadID() {
  return gNextThreadID.fetch_add(1, std::memory_order_relaxed);
}

// Windows has one step between below normal, normal and above normal; five nice levels give a
// comparable share of the processor (each level is worth about 10% of CPU time).
int NiceOffset(TThreadPriority priority) {
  switch (priority) {
    case tpLower:
      return 5;
    case tpHigher:
      return -5;
    case tpNormal:
      break;
  }
  return 0;
}

}  // namespace

TThreadID GetCurrentThreadId() {
  if (tlsThreadID == 0) tlsThreadID = AllocateThreadID();
  return tlsThreadID;
}

// ---------------------------------------------------------------------------------------------
// TEvent

TEvent::TEvent(TEventReset reset, TEventState initial)
    : FManualReset(reset == TEventReset::Manual), FSignaled(initial == TEventState::Signaled) {}

void TEvent::SetEvent() {
  std::lock_guard lock(FLock);
  FSignaled = true;
  // Every registered waiter re-checks; for an automatic-reset event the first one takes the
  // signal and the others go back to sleep.
  for (TThreadWaiter* waiter : FWaiters) waiter->Wake();
}

void TEvent::ResetEvent() {
  std::lock_guard lock(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(int32_t timeoutMs) {
  TEvent* self = this;
  return WaitForAny(std::span<TEvent* const>(&self, 1), timeoutMs) == 0 ? wrSignaled : wrTimeout;
}

bool TEvent::TakeSignalOrRegister(TThreadWaiter& waiter) {
  std::lock_guard lock(FLock);
  if (FSignaled) {
    if (!FManualReset) FSignaled = false;
    return true;
  }
  FWaiters.push_back(&waiter);
  return false;
}

void TEvent::Unregister(TThreadWaiter& waiter) {
  std::lock_guard lock(FLock);
  const auto it = std::find(FWaiters.begin(), FWaiters.end(), &waiter);
  if (it != FWaiters.end()) FWaiters.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Waits

int WaitForEvents(std::span<TEvent* const> events, int32_t timeoutMs, TMessageQueue* serve,
                  TWaitDescriptor* descriptor) {
  const TWaitDeadline deadline = DeadlineAfter(timeoutMs);
  TThreadWaiter& waiter = CurrentThreadWaiter();
  size_t registered = 0;
  const auto unregister = [&] {
    for (size_t i = 0; i < registered; ++i) events[i]->Unregister(waiter);
    registered = 0;
  };
  for (;;) {
    for (; registered < events.size(); ++registered) {
      if (events[registered]->TakeSignalOrRegister(waiter)) {
        const int fired = static_cast<int>(registered);
        unregister();
        return fired;
      }
    }
    // Registered with every event before looking at the queue and the clock: a signal or a
    // call arriving from here on leaves a wake-up token, so Park cannot miss it.
    if (serve != nullptr && serve->HasMessages()) {
      // The calls may wait themselves, so they run while this wait holds no registration.
      unregister();
      serve->ProcessMessages();
      continue;
    }
    if (DeadlinePassed(deadline)) {
      unregister();
      return WaitTimedOut;
    }
    if (descriptor != nullptr) {
      waiter.ParkOnDescriptor(*descriptor, deadline);
      unregister();
      if (descriptor->ReadyEvents != 0) return static_cast<int>(events.size());
      continue;
    }
    waiter.Park(deadline, serve != nullptr ? TParkSpin::Adaptive : TParkSpin::None);
    unregister();
  }
}

int WaitForAny(std::span<TEvent* const> events, int32_t timeoutMs) {
  return WaitForEvents(events, timeoutMs, nullptr);
}

// ---------------------------------------------------------------------------------------------
// TThread

TThread::TThread()
    : FThreadID(AllocateThreadID()),
      FCreatorQueue(TMessageQueue::Current()),
      FHandle(std::make_shared<TEvent>(TEventReset::Manual)) {}

TThread::~TThread() {
  // A thread that frees itself runs this on its own thread, after it has detached itself.
  if (!FStarted.load() || GetCurrentThreadId() == FThreadID) return;
  Terminate();
  WaitFor();
}

void TThread::Start() {
  std::lock_guard lock(FThreadLock);
  if (FStarted.load()) throw EThread("Cannot call Start on a running or finished thread");
  try {
    FThread = TProgramThread([this] { ThreadProc(); });
  } catch (const std::system_error& e) {
    throw EThread(Format("Thread creation error: %s", e.what()));
  }
  FStarted.store(true);
}

int TThread::WaitFor() {
  if (!FStarted.load()) throw EThread("Cannot wait for a thread that was not started");
  if (GetCurrentThreadId() == FThreadID) throw EThread("A thread cannot wait for itself");
  TEvent* handle = FHandle.get();
  MsgWaitForAny(std::span<TEvent* const>(&handle, 1), INFINITE);
  TProgramThread ended;
  {
    std::lock_guard lock(FThreadLock);
    ended = std::move(FThread);
  }
  if (ended.Joinable()) ended.Join();
  return FReturnValue;
}

TThreadPriority TThread::Priority() const {
  std::lock_guard lock(FThreadLock);
  return FPriority;
}

void TThread::SetPriority(TThreadPriority value) {
  std::lock_guard lock(FThreadLock);
  FPriority = value;
  ApplyPriorityLocked();
}

void TThread::ApplyPriorityLocked() {
  // Only while the thread runs: the kernel reuses the id of an ended thread.
  if (FKernelTid == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(FKernelTid), FBaseNice + NiceOffset(FPriority));
}

void TThread::DoTerminate() {
  if (!OnTerminate) return;
  FCreatorQueue->Send([this] { OnTerminate(this); });
}

void TThread::BeginRunning() {
  tlsThreadID = FThreadID;
  std::lock_guard lock(FThreadLock);
  FKernelTid = gettid();
  // The thread starts with its creator's nice value; priorities are steps from there.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(FKernelTid));
  FBaseNice = errno == 0 ? nice : 0;
  if (FPriority != tpNormal) ApplyPriorityLocked();
}

TProgramThread TThread::EndRunning(bool freeSelf) {
  std::lock_guard lock(FThreadLock);
  FKernelTid = 0;
  if (!freeSelf) return {};
  return std::move(FThread);
}

void TThread::ThreadProc() {
  BeginRunning();
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  FFinished.store(true);
  const bool freeSelf = FFreeOnTerminate.load();
  const std::shared_ptr<TEvent> handle = FHandle;
  try {
    DoTerminate();
  } catch (...) {
    if (!FFatalException) FFatalException = std::current_exception();
  }
  TProgramThread self = EndRunning(freeSelf);
  if (freeSelf) delete this;
  // Closing the queue runs what was posted to it, such as the release of a synchronizer that
  // the object freed above owned, before waiters learn that the thread has ended.
  TMessageQueue::CloseCurrent();
  // With its object gone nobody else could join this thread; the registry does once its
  // thread-exit work is done, and the program's end waits for that.
  HandOverEndingThread(std::move(self));
  handle->SetEvent();
}

}  // namespace tarvik
