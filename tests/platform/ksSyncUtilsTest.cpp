#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Threads.h"
#include "platform/ksSyncUtils.h"

namespace tarvik {
namespace {

TksSynchronizerManager& Manager() {
  return TksSynchronizerManager::Instance();
}

// Runs body on a fresh thread, so the entry it creates is its own and no other test's.
void OnFreshThread(const std::function<void()>& body) {
  std::thread(body).join();
}

TEST(TksThreadSynchronizerTest, SynchronizeRunsOnTheCreatingThreadWhileItWaits) {
  TksThreadSynchronizer synchronizer;
  EXPECT_EQ(synchronizer.SyncBaseThreadID(), GetCurrentThreadId());
  TEvent workerDone;
  TThreadID ranOn = 0;
  int valueSeenByWorker = 0;
  std::thread worker([&] {
    int value = 0;
    synchronizer.Synchronize([&] {
      ranOn = GetCurrentThreadId();
      value = 5;
    });
    // The call has finished on the creating thread before Synchronize returns.
    valueSeenByWorker = value;
    workerDone.SetEvent();
  });
  EXPECT_EQ(MsgWaitForAny({&workerDone}, 10000), 0);
  worker.join();
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_EQ(valueSeenByWorker, 5);
}

TEST(TksThreadSynchronizerTest, ACreatorWaitingForItsThreadServesTheThreadsCalls) {
  // The shape of a worker thread: events through the synchronizer, then OnTerminate, while
  // the creator is blocked in WaitFor.
  class TWorker : public TThread {
   public:
    std::vector<TThreadID> RanOn;

   protected:
    void Execute() override {
      for (int i = 0; i < 3; ++i)
        FSynchronizer.Synchronize([&] { RanOn.push_back(GetCurrentThreadId()); });
    }

   private:
    TksThreadSynchronizer FSynchronizer;
  };
  TWorker worker;
  bool terminated = false;
  worker.OnTerminate = [&](TObject*) { terminated = true; };
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(worker.RanOn, std::vector<TThreadID>(3, GetCurrentThreadId()));
  EXPECT_TRUE(terminated);
}

TEST(TksThreadSynchronizerTest, AnExceptionComesBackAsTheSameObject) {
  TksThreadSynchronizer synchronizer;
  TEvent workerDone;
  const EConvertError* thrown = nullptr;
  const EConvertError* caught = nullptr;
  std::string message;
  bool laterCallRan = false;
  std::thread worker([&] {
    try {
      synchronizer.Synchronize([&] {
        try {
          throw EConvertError("not a date");
        } catch (const EConvertError& e) {
          thrown = &e;
          throw;
        }
      });
    } catch (const EConvertError& e) {
      caught = &e;
      message = e.Message();
    }
    synchronizer.Synchronize([&] { laterCallRan = true; });
    workerDone.SetEvent();
  });
  EXPECT_EQ(MsgWaitForAny({&workerDone}, 10000), 0);
  worker.join();
  ASSERT_NE(caught, nullptr);
  EXPECT_EQ(caught, thrown);
  EXPECT_EQ(message, "not a date");
  EXPECT_TRUE(laterCallRan);
}

TEST(TksThreadSynchronizerTest, OnItsOwnThreadTheCallRunsAtOnce) {
  TksThreadSynchronizer synchronizer;
  bool ran = false;
  synchronizer.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(synchronizer.Synchronize([] { throw EConvertError("own thread"); }), EConvertError);
}

TEST(TksSynchronizerManagerTest, SynchronizersOfAThreadShareOneCountedEntry) {
  OnFreshThread([] {
    const TThreadID me = GetCurrentThreadId();
    const auto queue = TMessageQueue::Current();
    auto first = std::make_unique<TksThreadSynchronizer>();
    auto second = std::make_unique<TksThreadSynchronizer>();
    TksSyncInfo* entry = Manager().FindSyncInfo(me);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->FThreadCount, 2);
    EXPECT_EQ(entry->FThreadWindow.get(), queue.get());

    first.reset();
    EXPECT_EQ(entry->FThreadCount, 2) << "the release waits until the thread serves its queue";
    queue->ProcessMessages();
    EXPECT_EQ(entry->FThreadCount, 1);
    EXPECT_EQ(Manager().FindSyncInfo(me), entry);

    // The remaining synchronizer still reaches this thread.
    TEvent done;
    bool ran = false;
    std::thread worker([&] {
      second->Synchronize([&] { ran = true; });
      done.SetEvent();
    });
    EXPECT_EQ(MsgWaitForAny({&done}, 10000), 0);
    worker.join();
    EXPECT_TRUE(ran);

    second.reset();
    queue->ProcessMessages();
    EXPECT_EQ(Manager().FindSyncInfo(me), nullptr);

    TksThreadSynchronizer third;
    TksSyncInfo* renewed = Manager().FindSyncInfo(me);
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->FThreadCount, 1);
    EXPECT_EQ(renewed->FThreadWindow.get(), queue.get());
  });
}

TEST(TksSynchronizerManagerTest, ASynchronizerCreatedWhileAReleaseIsPendingKeepsTheEntry) {
  OnFreshThread([] {
    const TThreadID me = GetCurrentThreadId();
    const auto queue = TMessageQueue::Current();
    auto first = std::make_unique<TksThreadSynchronizer>();
    TksSyncInfo* entry = Manager().FindSyncInfo(me);
    first.reset();
    TksThreadSynchronizer second;
    EXPECT_EQ(Manager().FindSyncInfo(me), entry);
    EXPECT_EQ(entry->FThreadCount, 2);
    queue->ProcessMessages();
    EXPECT_EQ(entry->FThreadCount, 1);
    ASSERT_NE(entry->FThreadWindow, nullptr);
  });
}

TEST(TksSynchronizerManagerTest, TheEntryOfAThreadThatEndedIsReleased) {
  // Destroyed on its thread before the thread ends: the posted release runs as the thread's
  // queue closes.
  TThreadID ended = 0;
  OnFreshThread([&] {
    ended = GetCurrentThreadId();
    TksThreadSynchronizer synchronizer;
  });
  EXPECT_EQ(Manager().FindSyncInfo(ended), nullptr);

  // Destroyed elsewhere after its thread ended: nobody can process a release any more, so it
  // happens at once; calls in between fail instead of waiting for a thread that is gone.
  std::unique_ptr<TksThreadSynchronizer> orphan;
  OnFreshThread([&] {
    ended = GetCurrentThreadId();
    orphan = std::make_unique<TksThreadSynchronizer>();
  });
  TksSyncInfo* entry = Manager().FindSyncInfo(ended);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->FThreadCount, 1);
  EXPECT_THROW(orphan->Synchronize([] {}), EMessageQueueClosed);
  orphan.reset();
  EXPECT_EQ(Manager().FindSyncInfo(ended), nullptr);
}

TEST(TksSynchronizerManagerTest, AThreadWithoutAnEntryIsAnInternalError) {
  TThreadID unknown = 0;
  OnFreshThread([&] { unknown = GetCurrentThreadId(); });
  try {
    Manager().GetSyncInfo(unknown);
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot find SyncInfo for the specified thread synchronizer");
  }
}

TEST(TksThreadSynchronizerTest, ManyWorkersThroughTheMessageLoopLoseNoCall) {
  constexpr int kWorkers = 3;
  constexpr int kCallsEach = 3000;
  const auto queue = TMessageQueue::Current();
  std::vector<std::unique_ptr<TksThreadSynchronizer>> synchronizers;
  for (int i = 0; i < kWorkers; ++i)
    synchronizers.push_back(std::make_unique<TksThreadSynchronizer>());
  int served = 0;  // only touched on this thread, inside the synchronized calls
  std::atomic<int> running{kWorkers};
  TEvent allDone;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      TEvent never;
      for (int i = 0; i < kCallsEach; ++i) {
        synchronizers[w]->Synchronize([&] { ++served; });
        // Let the loop go to sleep between calls now and then.
        if (i % 64 == w) never.WaitFor(1);
      }
      if (--running == 0) {
        allDone.SetEvent();
        queue->Quit();
      }
    });
  }
  // A watchdog ends the loop should a lost wake-up leave it asleep with calls queued.
  std::atomic<bool> stalled{false};
  std::thread watchdog([&] {
    if (allDone.WaitFor(30000) == wrTimeout) {
      stalled = true;
      queue->Quit();
    }
    allDone.SetEvent();
  });
  queue->RunMessageLoop();
  for (int i = 0; i < 300 && running.load() > 0; ++i) MsgWaitForAny({}, 100);
  for (auto& t : workers) t.join();
  watchdog.join();
  EXPECT_FALSE(stalled.load());
  EXPECT_EQ(served, kWorkers * kCallsEach);
}

}  // namespace
}  // namespace tarvik
