#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/MessageQueue.h"
#include "platform/ProgramThreads.h"
#include "platform/Threads.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kGenerousMs =
    static_cast<int32_t>(std::chrono::milliseconds(testing::kGenerousWait).count());

// Lets a thread's exit work go on only once the test opens it.
class TExitGate {
 public:
  void Open() {
    {
      std::lock_guard lock(FLock);
      FOpen = true;
    }
    FOpened.notify_all();
  }
  void WaitUntilOpen() {
    std::unique_lock lock(FLock);
    FOpened.wait_for(lock, testing::kGenerousWait, [this] { return FOpen; });
  }
  std::atomic<bool> ExitWorkDone{false};

 private:
  std::mutex FLock;
  std::condition_variable FOpened;
  bool FOpen = false;
};

// Work a thread does after its body has returned, as a library's clean-up of its per-thread
// state does (OpenSSL frees its error state there). It lasts until the gate opens.
struct TLingeringExitWork {
  TExitGate* Gate = nullptr;
  ~TLingeringExitWork() {
    if (!Gate) return;
    Gate->WaitUntilOpen();
    Gate->ExitWorkDone = true;
  }
};
thread_local TLingeringExitWork tExitWork;

class TSelfFreeingThread : public TThread {
 public:
  explicit TSelfFreeingThread(std::function<void()> body) : FBody(std::move(body)) {
    SetFreeOnTerminate(true);
  }

 protected:
  void Execute() override { FBody(); }

 private:
  std::function<void()> FBody;
};

class ProgramThreadsTest : public ::testing::Test {
 protected:
  // Threads of earlier tests in the same run would be counted with the ones here.
  void SetUp() override { ASSERT_EQ(WaitForProgramThreads(testing::kGenerousWait), 0); }
};

TEST_F(ProgramThreadsTest, TheEndWaitsForTheExitWorkOfAThreadThatFreedItself) {
  TExitGate gate;
  auto* thread = new TSelfFreeingThread([&] { tExitWork.Gate = &gate; });
  const std::shared_ptr<TEvent> handle = thread->Handle();
  thread->Start();
  // What the owner of such a thread can wait for: its object is gone and its work done.
  ASSERT_EQ(handle->WaitFor(kGenerousMs), wrSignaled);

  EXPECT_EQ(WaitForProgramThreads(50ms), 1);
  EXPECT_FALSE(gate.ExitWorkDone);
  gate.Open();
  EXPECT_EQ(WaitForProgramThreads(testing::kGenerousWait), 0);
  EXPECT_TRUE(gate.ExitWorkDone);
  EXPECT_EQ(ProgramThreadCount(), 0);
}

// An ending thread hands its end to its creator (OnTerminate), which may start the next thread
// there, as a download does for its next segment; the wait serves those calls and waits for
// the threads they start.
TEST_F(ProgramThreadsTest, TheEndWaitsForAThreadStartedWhileItWaits) {
  TExitGate gate;
  std::atomic<bool> successorStarted{false};
  auto* first = new TSelfFreeingThread([] {});
  first->OnTerminate = [&](TObject*) {
    (new TSelfFreeingThread([&] { gate.WaitUntilOpen(); }))->Start();
    successorStarted = true;
  };
  first->Start();
  // Until the first thread has gone as well; then only its successor is left, blocked.
  int left = -1;
  for (int round = 0; round < 3000 && !(successorStarted && left == 1); ++round)
    left = WaitForProgramThreads(10ms);
  EXPECT_TRUE(successorStarted);
  EXPECT_EQ(left, 1);
  gate.Open();
  EXPECT_EQ(WaitForProgramThreads(testing::kGenerousWait), 0);
}

TEST_F(ProgramThreadsTest, AThreadIsCountedUntilItIsJoined) {
  TExitGate gate;
  TProgramThread thread([&] { gate.WaitUntilOpen(); });
  EXPECT_EQ(ProgramThreadCount(), 1);
  TProgramThread moved = std::move(thread);
  EXPECT_FALSE(thread.Joinable());
  EXPECT_EQ(ProgramThreadCount(), 1);
  gate.Open();
  moved.Join();
  EXPECT_FALSE(moved.Joinable());
  EXPECT_EQ(ProgramThreadCount(), 0);
}

}  // namespace
}  // namespace tarvik
