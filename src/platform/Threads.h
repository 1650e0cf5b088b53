// Threads, events, critical sections and waits with time-out.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Classes.h"
#include "platform/ProgramThreads.h"
#include "platform/SysUtils.h"

namespace tarvik {

class TMessageQueue;
class TThreadWaiter;
struct TWaitDescriptor;

// Identifies a thread for as long as the process runs: identifiers are handed out from a
// counter and never reused, so a record keyed by the identifier of a thread that has ended can
// never be mistaken for the record of a new thread.
using TThreadID = uint32_t;

TThreadID GetCurrentThreadId();

// Time-out value that waits without limit; every negative time-out does the same.
constexpr int32_t INFINITE = -1;
// What the waits return when the time-out passed before any event was signalled.
constexpr int WaitTimedOut = -1;

enum class TEventReset { Automatic, Manual };
enum class TEventState { NotSignaled, Signaled };
enum TWaitResult { wrSignaled, wrTimeout };

// An event that threads wait on. An automatic-reset event releases one wait and is then
// unsignalled again; a manual-reset event stays signalled until ResetEvent.
class TEvent {
 public:
  explicit TEvent(TEventReset reset = TEventReset::Automatic,
                  TEventState initial = TEventState::NotSignaled);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(int32_t timeoutMs);

 private:
  friend int WaitForEvents(std::span<TEvent* const> events, int32_t timeoutMs, TMessageQueue* serve,
                           TWaitDescriptor* descriptor);
  // Takes the signal when there is one (leaving a manual-reset event signalled); otherwise
  // registers the waiter to be woken by the next SetEvent.
  bool TakeSignalOrRegister(TThreadWaiter& waiter);
  void Unregister(TThreadWaiter& waiter);

  std::mutex FLock;
  const bool FManualReset;
  bool FSignaled;
  std::vector<TThreadWaiter*> FWaiters;
};

// Waits until one of the events is signalled and returns its index (the lowest one when
// several are), or WaitTimedOut after timeoutMs milliseconds. Sent calls to the waiting thread
// are not run meanwhile; MsgWaitForAny (MessageQueue.h) is the wait that serves them.
int WaitForAny(std::span<TEvent* const> events, int32_t timeoutMs);
inline int WaitForAny(std::initializer_list<TEvent*> events, int32_t timeoutMs) {
  return WaitForAny(std::span<TEvent* const>(events.begin(), events.size()), timeoutMs);
}

// The common wait behind WaitForAny and MsgWaitForAny: with serve set (the calling thread's
// queue) the sent and posted calls that reach the queue run while the thread waits. With a
// descriptor, the wait also ends once the descriptor is ready and then returns events.size().
int WaitForEvents(std::span<TEvent* const> events, int32_t timeoutMs, TMessageQueue* serve,
                  TWaitDescriptor* descriptor = nullptr);

// A lock that the thread holding it may take again, as critical sections allow. Enter and
// Leave pair up; lock and unlock let std::lock_guard and std::scoped_lock hold it.
class TCriticalSection {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

class EThread : public Exception {
 public:
  using Exception::Exception;
};

// Scheduling priority of a thread, below normal, normal or above normal.
enum TThreadPriority { tpLower, tpNormal, tpHigher };

// A thread object. It is created suspended: Execute runs on a new thread once Start is called.
// When FreeOnTerminate is set the object deletes itself on its thread after Execute and
// OnTerminate; otherwise its owner deletes it, which asks it to terminate and waits for it.
// OnTerminate runs on the thread that created the object, through that thread's message
// queue, while the ending thread waits for it.
//
// Deleting a running thread object that does not free itself terminates it and waits, but
// only once the derived parts are already gone; a derived class whose Execute uses its own
// members therefore calls Terminate and WaitFor in its own destructor when it may be running.
class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the suspended thread; raises EThread when it was started before.
  void Start();
  void Resume() { Start(); }
  // Asks Execute to end; Execute looks at Terminated.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Waits until the thread has ended, serving the calling thread's message queue meanwhile so
  // that an OnTerminate sent to it cannot deadlock; returns ReturnValue. Not for threads that
  // free themselves: wait on Handle for those.
  int WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate.store(value); }
  int ReturnValue() const { return FReturnValue; }
  TThreadPriority Priority() const;
  // Applied to the running thread as a nice value where the system permits; otherwise only
  // kept, as lowering a nice value needs a privilege that a download manager should not need.
  void SetPriority(TThreadPriority value);
  TThreadID ThreadID() const { return FThreadID; }
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  // A manual-reset event set after the thread has done everything, including freeing itself.
  // Holding a copy is how a waiter keeps waiting on a thread whose object may free itself.
  std::shared_ptr<TEvent> Handle() const { return FHandle; }
  // What Execute or OnTerminate raised, if anything; read it after the thread has ended.
  std::exception_ptr FatalException() const { return FFatalException; }

  TNotifyEvent OnTerminate;

 protected:
  virtual void Execute() = 0;
  // Raises OnTerminate on the creating thread; called on this thread after Execute.
  virtual void DoTerminate();
  void SetReturnValue(int value) { FReturnValue = value; }

 private:
  void ThreadProc();
  void BeginRunning();
  // Gives up the thread of an object that frees itself, which the object cannot keep.
  TProgramThread EndRunning(bool freeSelf);
  void ApplyPriorityLocked();

  const TThreadID FThreadID;
  std::shared_ptr<TMessageQueue> FCreatorQueue;
  std::shared_ptr<TEvent> FHandle;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  int FReturnValue = 0;
  std::exception_ptr FFatalException;

  // Guards the thread, the kernel thread id and the priority.
  mutable std::mutex FThreadLock;
  TProgramThread FThread;
  pid_t FKernelTid = 0;
  int FBaseNice = 0;
  TThreadPriority FPriority = tpNormal;
};

}  // namespace tarvik
