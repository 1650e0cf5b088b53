#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "platform/MessageQueue.h"
#include "qtloop/MainThreadQueue.h"
#include "support/QtTestApplication.h"

namespace tarvik {
namespace {

using test::WaitUntil;

// Runs the main thread's queue by hand until the flag is set, so that a test whose wake-ups
// were lost still lets its senders finish and its threads be joined.
void DrainUntil(const std::atomic<bool>& finished) {
  for (int i = 0; i < 100000 && !finished.load(); ++i) TMessageQueue::Current()->ProcessMessages();
}

// One blocking call at a time is the pattern that loses a wake-up when the queue is woken at the
// wrong moment: the sender waits for a call that nobody runs.
TEST(MainThreadQueueServer, RunsSentCallsOneAtATime) {
  TMainThreadQueueServer server;
  const std::shared_ptr<TMessageQueue> queue = TMessageQueue::Current();
  constexpr int kCalls = 5000;
  int ran = 0;
  std::atomic<bool> finished{false};
  std::thread sender([&] {
    for (int i = 0; i < kCalls; ++i) queue->Send([&] { ++ran; });
    finished = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return finished.load(); }, 30000));
  DrainUntil(finished);
  sender.join();
  EXPECT_EQ(ran, kCalls);
}

TEST(MainThreadQueueServer, RunsPostsFromManyThreads) {
  TMainThreadQueueServer server;
  const std::shared_ptr<TMessageQueue> queue = TMessageQueue::Current();
  constexpr int kThreads = 4;
  constexpr int kPostsEach = 2000;
  int ran = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) queue->Post([&] { ++ran; });
    });
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(WaitUntil([&] { return ran == kThreads * kPostsEach; }, 30000));
  EXPECT_EQ(ran, kThreads * kPostsEach);
}

TEST(MainThreadQueueServer, RunsCallsThatArrivedBeforeIt) {
  const std::shared_ptr<TMessageQueue> queue = TMessageQueue::Current();
  bool ran = false;
  queue->Post([&] { ran = true; });
  TMainThreadQueueServer server;
  EXPECT_TRUE(WaitUntil([&] { return ran; }, 10000));
}

}  // namespace
}  // namespace tarvik
