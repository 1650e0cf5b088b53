/*
 * Checks the threading layer. It covers TEvent waits with automatic or manual reset, WaitForAny
 * picking the lowest signalled index, a reentrant TCriticalSection and per-thread ids. It also
 * follows a TThread from Start through Execute, return value, Terminate, OnTerminate and
 * FreeOnTerminate, with TLambdaThread letting each test give Execute as a lambda. OnTerminate is
 * delivered through the creator's message queue, so tests wait with WaitFor or MsgWaitForAny,
 * which serve that queue. Where a signal must find another thread already waiting, testing helpers
 * check that thread is asleep instead of sleeping for a fixed time.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Threads.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using Clock = std::chrono::steady_clock;

// kGenerousWait in milliseconds, the upper bound for anything that should be quick.
constexpr int64_t kGenerousMs = std::chrono::milliseconds(testing::kGenerousWait).count();

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// getpriority may legitimately return -1, so errno is cleared first; the thread id from gettid
// reads the nice value of this thread alone, which Linux keeps per thread.
int CurrentNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// A thread whose body is given by the test. Its destructor stops the thread while the body's
// captures still exist, as every thread class whose Execute uses its own members must.
class TLambdaThread : public TThread {
 public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> body) : FBody(std::move(body)) {}
  ~TLambdaThread() override {
    // A free-on-terminate object is deleted on its own thread after it ends, so a wait from there
    // would be a thread waiting for itself.
    if (Started() && !FreeOnTerminate()) {
      Terminate();
      WaitFor();
    }
    // Runs last, so a test can record when and on which thread the object went away.
    if (OnDestroy) OnDestroy();
  }
  using TThread::SetReturnValue;
  std::function<void()> OnDestroy;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TLambdaThread&)> FBody;
};

TEST(TEventTest, WaitsReturnTheLowestSignalledEventAndResetAutomaticOnes) {
  struct Case {
    const char* name;
    bool firstManual, setFirst, setSecond;
    int expected;
    bool firstStillSet, secondStillSet;
  };
  const Case cases[] = {
      {"nothing set times out", false, false, false, WaitTimedOut, false, false},
      {"second set", false, false, true, 1, false, false},
      {"both set: first wins, second keeps its signal", false, true, true, 0, false, true},
      {"manual-reset first keeps its signal", true, true, false, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEvent first(c.firstManual ? TEventReset::Manual : TEventReset::Automatic);
    TEvent second;
    if (c.setFirst) first.SetEvent();
    if (c.setSecond) second.SetEvent();
    // Yields the index of the lowest signalled event, resetting only that one if it is automatic,
    // or WaitTimedOut; a zero time-out only looks.
    EXPECT_EQ(WaitForAny({&first, &second}, 0), c.expected);
    // A zero wait tells whether the event is still set, and itself consumes an automatic one.
    EXPECT_EQ(first.WaitFor(0) == wrSignaled, c.firstStillSet);
    EXPECT_EQ(second.WaitFor(0) == wrSignaled, c.secondStillSet);
  }
}

TEST(TEventTest, ResetEventClearsAManualEvent) {
  TEvent event(TEventReset::Manual, TEventState::Signaled);
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST(TEventTest, TimeOutIsRespected) {
  TEvent never;
  const auto start = Clock::now();
  // Nothing ever signals, so the wait must last at least 50 ms and still end well within the
  // generous bound.
  EXPECT_EQ(WaitForAny({&never}, 50), WaitTimedOut);
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 50);
  EXPECT_LT(elapsed, kGenerousMs);
}

TEST(TEventTest, SignalFromAnotherThreadWakesTheWait) {
  TEvent first, second;
  std::atomic<pid_t> waiter{0};
  std::thread setter([&] {
    // The signal must find the wait under way, however late a loaded machine runs it.
    EXPECT_TRUE(testing::WaitUntil([&] { return waiter != 0 && testing::ThreadIsAsleep(waiter); }));
    second.SetEvent();
  });
  waiter = testing::KernelThreadId();
  const auto start = Clock::now();
  EXPECT_EQ(WaitForAny({&first, &second}, 2 * kGenerousMs), 1);
  // Woken by the signal, not by a late look at the events.
  EXPECT_LT(MsSince(start), kGenerousMs);
  setter.join();
}

TEST(TEventTest, OneSignalOfAnAutomaticEventReleasesOneOfTwoWaiters) {
  TEvent event;
  std::atomic<int> released{0};
  std::atomic<pid_t> waiters[2] = {0, 0};
  auto waiter = [&](int index) {
    waiters[index] = testing::KernelThreadId();
    // Each waiter records its thread id first so the test can see it asleep before signalling.
    if (event.WaitFor(2 * kGenerousMs) == wrSignaled) ++released;
  };
  std::thread a(waiter, 0), b(waiter, 1);
  // Both wait before the signal, however late a loaded machine starts them.
  EXPECT_TRUE(testing::WaitUntil([&] {
    for (const std::atomic<pid_t>& id : waiters)
      if (id == 0 || !testing::ThreadIsAsleep(id)) return false;
    return true;
  }));
  // One set of an automatic event must release exactly one of the two sleeping waiters.
  event.SetEvent();
  EXPECT_TRUE(testing::WaitUntil([&] { return released.load() > 0; }));
  // Give a wrongly released second waiter time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released.load(), 1);
  // A second set releases the other waiter, so both joins return and the count reaches 2.
  event.SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(TEventTest, PingPongLosesNoWakeUp) {
  // Each side sets the other's event right after the other started waiting or just before;
  // a wake-up lost between the check and the sleep would stall one side until its time-out.
  constexpr int kRounds = 20000;
  TEvent ping, pong;
  std::atomic<int> stalls{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (ping.WaitFor(5000) != wrSignaled) {
        ++stalls;
        return;
      }
      pong.SetEvent();
    }
  });
  // Stops early once either side has stalled.
  for (int i = 0; i < kRounds && stalls.load() == 0; ++i) {
    ping.SetEvent();
    if (pong.WaitFor(5000) != wrSignaled) ++stalls;
  }
  // After a stall the other thread may still be waiting on ping; setting it lets the join return
  // at once.
  if (stalls.load() != 0) ping.SetEvent();
  other.join();
  EXPECT_EQ(stalls.load(), 0);
}

TEST(TCriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection section;
  // The same thread enters twice without blocking, and two Leave calls are needed before another
  // thread may enter.
  section.Enter();
  section.Enter();
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = section.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIt);
  section.Leave();
  section.Leave();
  std::thread([&] {
    otherGotIt = section.TryEnter();
    if (otherGotIt) section.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(GetCurrentThreadIdTest, IsStablePerThreadAndDistinctAcrossThreads) {
  const TThreadID mine = GetCurrentThreadId();
  EXPECT_EQ(GetCurrentThreadId(), mine);
  std::vector<TThreadID> others(4);
  std::vector<std::thread> threads;
  for (auto& id : others) threads.emplace_back([&id] { id = GetCurrentThreadId(); });
  for (auto& t : threads) t.join();
  others.push_back(mine);
  std::sort(others.begin(), others.end());
  // Once sorted, no two equal neighbours means all five ids differ.
  EXPECT_EQ(std::adjacent_find(others.begin(), others.end()), others.end());
}

TEST(TThreadTest, RunsOnlyAfterStartOnItsOwnThreadAndReturnsItsValue) {
  std::atomic<int> runs{0};
  TThreadID seenId = 0;
  TLambdaThread thread([&](TLambdaThread& self) {
    ++runs;
    seenId = GetCurrentThreadId();
    self.SetReturnValue(42);
  });
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(runs.load(), 0);
  thread.Start();
  // WaitFor blocks until Execute returns and yields the value it set.
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(seenId, thread.ThreadID());
  EXPECT_NE(seenId, GetCurrentThreadId());
}

TEST(TThreadTest, MisuseIsRefused) {
  TLambdaThread thread([](TLambdaThread&) {});
  // WaitFor before Start and a second Start both throw EThread.
  EXPECT_THROW(thread.WaitFor(), EThread);
  thread.Start();
  EXPECT_THROW(thread.Start(), EThread);
  thread.WaitFor();

  std::exception_ptr selfWait;
  TLambdaThread waitsForItself([&](TLambdaThread& self) {
    try {
      // A thread waiting for itself would never return, so WaitFor throws; the exception is kept
      // and checked on the test thread.
      self.WaitFor();
    } catch (...) {
      selfWait = std::current_exception();
    }
  });
  waitsForItself.Start();
  waitsForItself.WaitFor();
  EXPECT_THROW(std::rethrow_exception(selfWait), EThread);
}

TEST(TThreadTest, TerminateEndsAnExecuteThatWatchesTerminated) {
  std::atomic<bool> running{false};
  TLambdaThread thread([&](TLambdaThread& self) {
    running = true;
    const auto start = Clock::now();
    // The generous limit ends the loop even if Terminate is never seen, and the return value then
    // tells the two cases apart.
    while (!self.Terminated() && MsSince(start) < kGenerousMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    self.SetReturnValue(self.Terminated() ? 1 : 0);
  });
  thread.Start();
  EXPECT_TRUE(testing::WaitUntil([&] { return running.load(); }));
  thread.Terminate();
  EXPECT_TRUE(thread.Terminated());
  EXPECT_EQ(thread.WaitFor(), 1);
}

TEST(TThreadTest, OnTerminateRunsOnTheCreatorAfterExecute) {
  std::vector<std::string> order;
  TThreadID terminateRanOn = 0;
  TLambdaThread thread([&](TLambdaThread&) { order.push_back("execute"); });
  thread.OnTerminate = [&](TObject* sender) {
    order.push_back("terminate");
    terminateRanOn = GetCurrentThreadId();
    EXPECT_EQ(sender, &thread);
  };
  thread.Start();
  // WaitFor serves the creator's queue, which is where OnTerminate is sent.
  thread.WaitFor();
  EXPECT_EQ(order, (std::vector<std::string>{"execute", "terminate"}));
  EXPECT_EQ(terminateRanOn, GetCurrentThreadId());
}

TEST(TThreadTest, FreeOnTerminateDeletesTheObjectOnItsThreadAfterOnTerminate) {
  std::vector<std::string> order;
  std::atomic<TThreadID> deletedOn{0};
  auto* thread = new TLambdaThread([&](TLambdaThread&) { order.push_back("execute"); });
  // The id is known before Start and must match the thread the destructor runs on.
  const TThreadID workerId = thread->ThreadID();
  thread->SetFreeOnTerminate(true);
  thread->OnTerminate = [&](TObject*) { order.push_back("terminate"); };
  thread->OnDestroy = [&] {
    order.push_back("destroy");
    deletedOn = GetCurrentThreadId();
  };
  // The handle is shared, so it stays valid after the thread deletes its own object.
  const std::shared_ptr<TEvent> handle = thread->Handle();
  thread->Start();
  // MsgWaitForAny serves the message queue while it waits, letting OnTerminate run here; index 0
  // is the handle.
  ASSERT_EQ(MsgWaitForAny({handle.get()}, 10000), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"execute", "terminate", "destroy"}));
  EXPECT_EQ(deletedOn.load(), workerId);
}

TEST(TThreadTest, ExceptionOfExecuteIsKeptAndOnTerminateStillRuns) {
  bool terminated = false;
  TLambdaThread thread([](TLambdaThread&) { throw EConvertError("broken body"); });
  thread.OnTerminate = [&](TObject*) { terminated = true; };
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(terminated);
  // The exception thrown by Execute is stored, not lost, and rethrows with its own type and
  // message.
  ASSERT_TRUE(thread.FatalException());
  try {
    std::rethrow_exception(thread.FatalException());
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "broken body");
  } catch (...) {
    ADD_FAILURE() << "the exception lost its type";
  }
}

TEST(TThreadTest, PriorityBecomesANiceValueWherePermitted) {
  const int base = CurrentNice();
  // tpLower adds 5 to the starting nice value and tpHigher subtracts 5; results are capped at 19,
  // the highest nice value.
  struct Case {
    TThreadPriority priority;
    int expectedOffset;
  };
  // Raising the nice value is always permitted; lowering it may not be, and is then only kept.
  for (const Case& c : {Case{tpLower, 5}, Case{tpNormal, 0}, Case{tpHigher, -5}}) {
    SCOPED_TRACE(static_cast<int>(c.priority));
    int seen = 0;
    TLambdaThread thread([&](TLambdaThread&) { seen = CurrentNice(); });
    thread.SetPriority(c.priority);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.Priority(), c.priority);
    // Starting at 17, for example, tpLower gives min(19, 22) = 19.
    const int expected = std::min(19, base + c.expectedOffset);
    if (c.expectedOffset >= 0) {
      EXPECT_EQ(seen, expected);
    } else {
      EXPECT_TRUE(seen == expected || seen == base) << seen;
    }
  }
}

TEST(TThreadTest, PriorityChangesApplyToARunningThread) {
  const int base = CurrentNice();
  TEvent changed, measured;
  int seen = 0;
  TLambdaThread thread([&](TLambdaThread&) {
    if (changed.WaitFor(5000) == wrSignaled) seen = CurrentNice();
    measured.SetEvent();
  });
  thread.Start();
  // Set after Start, so the change must reach the running thread, which measures only after the
  // changed event.
  thread.SetPriority(tpLower);
  changed.SetEvent();
  ASSERT_EQ(measured.WaitFor(5000), wrSignaled);
  thread.WaitFor();
  EXPECT_EQ(seen, std::min(19, base + 5));
}

}  // namespace
}  // namespace tarvik
