#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/ThreadWaiter.h"
#include "platform/Threads.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

// A thread that serves its queue in RunMessageLoop until the test ends it.
class TLoopThread {
 public:
  TLoopThread() {
    FThread = std::thread([this] {
      FQueue = TMessageQueue::Current();
      FReady.SetEvent();
      FQueue->RunMessageLoop();
    });
    FReady.WaitFor(INFINITE);
  }
  ~TLoopThread() {
    FQueue->Quit();
    FThread.join();
  }
  TMessageQueue& Queue() { return *FQueue; }
  std::shared_ptr<TMessageQueue> SharedQueue() { return FQueue; }

 private:
  TEvent FReady;
  std::shared_ptr<TMessageQueue> FQueue;
  std::thread FThread;
};

class ECustomFailure : public std::runtime_error {
 public:
  ECustomFailure() : std::runtime_error("custom failure") {}
};

TEST(TMessageQueueTest, SendRunsOnTheOwningThreadAndReturnsAfterIt) {
  TLoopThread owner;
  TThreadID ranOn = 0;
  int value = 0;
  owner.Queue().Send([&] {
    ranOn = GetCurrentThreadId();
    value = 7;
  });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(ranOn, owner.Queue().OwnerThreadID());
  EXPECT_NE(ranOn, GetCurrentThreadId());
}

TEST(TMessageQueueTest, ExceptionsComeBackToTheSenderWithTheirType) {
  TLoopThread owner;
  try {
    owner.Queue().Send([] { throw EConvertError("not a number"); });
    ADD_FAILURE() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "not a number");
  }
  EXPECT_THROW(owner.Queue().Send([] { throw ECustomFailure(); }), ECustomFailure);
  // The owning thread carries on serving.
  bool ran = false;
  owner.Queue().Send([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(TMessageQueueTest, SendToTheOwnThreadRunsAtOnce) {
  const auto queue = TMessageQueue::Current();
  bool ran = false;
  queue->Send([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(TMessageQueueTest, PostedCallsRunInOrderWhenTheOwnerServes) {
  const auto queue = TMessageQueue::Current();
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue->Post([&seen, i] { seen.push_back(i); }));
  });
  poster.join();
  EXPECT_TRUE(seen.empty());
  queue->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(TMessageQueueTest, RunMessageLoopServesUntilQuit) {
  const auto queue = TMessageQueue::Current();
  int served = 0;
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) queue->Send([&] { ++served; });
    queue->Quit();
  });
  queue->RunMessageLoop();
  sender.join();
  EXPECT_EQ(served, 3);
}

// A loop of its own (the command line's) waits for the next call this way between rounds.
TEST(TMessageQueueTest, WaitForMessageReturnsWhenACallArrivesOrAtTheDeadline) {
  const auto queue = TMessageQueue::Current();
  const auto start = std::chrono::steady_clock::now();
  queue->WaitForMessage(start + std::chrono::milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

  int served = 0;
  std::thread sender([&] { queue->Send([&] { ++served; }); });
  for (int round = 0; round < 100 && served == 0; ++round) {
    queue->WaitForMessage(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    queue->ProcessMessages();
  }
  sender.join();
  EXPECT_EQ(served, 1);
}

TEST(TMessageQueueTest, MessageServingWaitRunsCallsWhileItBlocks) {
  TEvent finished;
  std::atomic<TThreadID> ranOn{0};
  const auto queue = TMessageQueue::Current();
  std::thread sender([&] {
    queue->Send([&] { ranOn = GetCurrentThreadId(); });
    finished.SetEvent();
  });
  EXPECT_EQ(MsgWaitForAny({&finished}, 5000), 0);
  sender.join();
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
}

TEST(TMessageQueueTest, ANestedWaitInsideACallServesCallsThatArriveLater) {
  // The first call waits, on the owning thread, for a second sender; the nested wait must
  // see the second call although the outer serving is still inside the first.
  const auto queue = TMessageQueue::Current();
  TEvent firstStarted, secondDone;
  int nestedResult = -2;
  bool secondRan = false;
  std::thread first([&] {
    queue->Send([&] {
      firstStarted.SetEvent();
      nestedResult = MsgWaitForAny({&secondDone}, 5000);
    });
  });
  std::thread second([&] {
    if (firstStarted.WaitFor(5000) != wrSignaled) return;
    queue->Send([&] { secondRan = true; });
    secondDone.SetEvent();
  });
  TEvent never;
  for (int i = 0; i < 100 && nestedResult == -2; ++i) MsgWaitForAny({&never}, 50);
  first.join();
  second.join();
  EXPECT_EQ(nestedResult, 0);
  EXPECT_TRUE(secondRan);
}

TEST(TMessageQueueTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  // The owner's call sends back to this thread, which is blocked in Send: a sender serves the
  // calls sent to its own queue while it waits.
  TLoopThread owner;
  const auto mine = TMessageQueue::Current();
  TThreadID innerRanOn = 0;
  owner.Queue().Send([&] { mine->Send([&] { innerRanOn = GetCurrentThreadId(); }); });
  EXPECT_EQ(innerRanOn, GetCurrentThreadId());
}

TEST(TMessageQueueTest, AnEndedThreadFailsItsSendersAndRunsItsPostedCalls) {
  std::shared_ptr<TMessageQueue> queue;
  TEvent ready, arrived, go;
  std::thread owner([&] {
    queue = TMessageQueue::Current();
    queue->SetWakeUp([&] { arrived.SetEvent(); });
    ready.SetEvent();
    // A plain wait: the owner never serves and ends with the calls still waiting.
    go.WaitFor(5000);
  });
  ASSERT_EQ(ready.WaitFor(5000), wrSignaled);
  const TThreadID ownerId = queue->OwnerThreadID();

  std::atomic<TThreadID> postedRanOn{0};
  ASSERT_TRUE(queue->Post([&] { postedRanOn = GetCurrentThreadId(); }));
  ASSERT_EQ(arrived.WaitFor(5000), wrSignaled);

  std::exception_ptr pendingFailure;
  std::atomic<pid_t> sender{0};
  std::thread sending([&] {
    try {
      sender = testing::KernelThreadId();
      queue->Send([] {});
    } catch (...) {
      pendingFailure = std::current_exception();
    }
  });
  // The send joins the posted call in the queue and waits; the owner then ends without serving
  // either.
  EXPECT_TRUE(testing::WaitUntil([&] { return sender != 0 && testing::ThreadIsAsleep(sender); }));
  go.SetEvent();
  owner.join();
  sending.join();

  EXPECT_TRUE(queue->Closed());
  EXPECT_EQ(postedRanOn.load(), ownerId);
  EXPECT_THROW(std::rethrow_exception(pendingFailure), EMessageQueueClosed);
  EXPECT_THROW(queue->Send([] {}), EMessageQueueClosed);
  EXPECT_FALSE(queue->Post([] {}));
}

// Stands in for the GUI: the thread sleeps on an event of its own loop; the queue's wake-up
// sets that event and the loop then drains the queue.
class TGuiLikeThread {
 public:
  TGuiLikeThread() {
    FThread = std::thread([this] {
      FQueue = TMessageQueue::Current();
      FQueue->SetWakeUp([this] {
        ++FWakeUps;
        FGuiEvent.SetEvent();
      });
      FReady.SetEvent();
      for (;;) {
        const int fired = WaitForAny({&FGuiEvent, &FStop}, 2000);
        if (fired == 0) {
          FQueue->ProcessMessages();
        } else {
          // A time-out here means a call sat in the queue without a wake-up. Ending the thread
          // closes the queue, which fails the stuck sender instead of leaving it hanging.
          if (fired == WaitTimedOut) FStalled = true;
          return;
        }
      }
    });
    FReady.WaitFor(INFINITE);
  }
  ~TGuiLikeThread() {
    FStop.SetEvent();
    FThread.join();
  }
  TMessageQueue& Queue() { return *FQueue; }
  int WakeUps() const { return FWakeUps.load(); }
  bool Stalled() const { return FStalled.load(); }

 private:
  TEvent FReady, FGuiEvent, FStop;
  std::atomic<int> FWakeUps{0};
  std::atomic<bool> FStalled{false};
  std::shared_ptr<TMessageQueue> FQueue;
  std::thread FThread;
};

TEST(TMessageQueueTest, OneCallAtATimeThroughAWakeUpLoopLosesNoWakeUp) {
  constexpr int kCalls = 3000;
  TGuiLikeThread gui;
  int served = 0;
  TEvent never;
  for (int i = 0; i < kCalls; ++i) {
    try {
      gui.Queue().Send([&] { ++served; });
    } catch (const EMessageQueueClosed&) {
      break;
    }
    // Let the loop go back to sleep now and then, so calls meet it both awake and asleep.
    if (i % 16 == 0) never.WaitFor(1);
  }
  EXPECT_EQ(served, kCalls);
  EXPECT_FALSE(gui.Stalled());
  // Each call found the queue empty, and only that calls the wake-up.
  EXPECT_EQ(gui.WakeUps(), kCalls);
}

TEST(TMessageQueueTest, SeveralSendersThroughAWakeUpLoopAllGetServed) {
  constexpr int kSenders = 4;
  constexpr int kCallsEach = 2000;
  TGuiLikeThread gui;
  std::atomic<int> served{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) {
        try {
          gui.Queue().Send([&] { served.fetch_add(1, std::memory_order_relaxed); });
        } catch (const EMessageQueueClosed&) {
          return;
        }
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(served.load(), kSenders * kCallsEach);
  EXPECT_FALSE(gui.Stalled());
  EXPECT_LE(gui.WakeUps(), kSenders * kCallsEach);
}

// A pipe whose read end a descriptor wait watches.
class TPipe {
 public:
  TPipe() { EXPECT_EQ(pipe2(FEnds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~TPipe() {
    close(FEnds[0]);
    close(FEnds[1]);
  }
  int ReadEnd() const { return FEnds[0]; }
  void WriteByte() { EXPECT_EQ(write(FEnds[1], "x", 1), 1); }

 private:
  int FEnds[2] = {-1, -1};
};

TEST(MsgWaitForAnyOrDescriptorTest, EndsWhenTheDescriptorIsReadyEventsOrTimeOut) {
  TPipe pipe;
  TEvent event(TEventReset::Manual);
  TEvent* events[] = {&event};
  TWaitDescriptor descriptor{pipe.ReadEnd(), POLLIN, 0};
  EXPECT_EQ(MsgWaitForAnyOrDescriptor(events, descriptor, 20), WaitTimedOut);

  pipe.WriteByte();
  EXPECT_EQ(MsgWaitForAnyOrDescriptor(events, descriptor, 5000), 1);
  EXPECT_TRUE(descriptor.ReadyEvents & POLLIN);

  TPipe quiet;
  TWaitDescriptor quietDescriptor{quiet.ReadEnd(), POLLIN, 0};
  std::thread setter([&] { event.SetEvent(); });
  EXPECT_EQ(MsgWaitForAnyOrDescriptor(events, quietDescriptor, 5000), 0);
  setter.join();
}

// One call at a time, each waited for, is what catches a wake-up lost between the waiter's
// last look at its queue and its sleep in poll: the sender never runs ahead, so every call has
// to wake the waiter itself.
TEST(MsgWaitForAnyOrDescriptorTest, ServesPostedCallsWhileItWaitsOnADescriptor) {
  TPipe pipe;
  auto queue = TMessageQueue::Current();
  constexpr int kCalls = 2000;
  std::atomic<int> served{0};
  std::atomic<bool> done{false};
  TEvent ran;
  std::thread sender([&] {
    for (int i = 0; i < kCalls; ++i) {
      queue->Post([&] {
        ++served;
        ran.SetEvent();
      });
      if (ran.WaitFor(5000) == wrTimeout) break;
    }
    done = true;
    pipe.WriteByte();
  });
  TWaitDescriptor descriptor{pipe.ReadEnd(), POLLIN, 0};
  // While calls keep coming the wait never runs out; a lost wake-up shows as a wait that does.
  int timedOut = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && timedOut < 3 && std::chrono::steady_clock::now() < limit) {
    if (MsgWaitForAnyOrDescriptor({}, descriptor, 2000) == WaitTimedOut) ++timedOut;
  }
  sender.join();
  queue->ProcessMessages();
  EXPECT_EQ(timedOut, 0);
  EXPECT_EQ(served.load(), kCalls);
}

}  // namespace
}  // namespace tarvik
