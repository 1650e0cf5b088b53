#include "platform/ProgramThreads.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Threads.h"

namespace tarvik {

namespace {

using Clock = std::chrono::steady_clock;

class TThreadRegistry {
 public:
  void CountStarted() {
    std::lock_guard lock(FLock);
    ++FUnjoined;
    UpdateNoneRunningLocked();
  }

  void CountJoined() {
    std::lock_guard lock(FLock);
    --FUnjoined;
    UpdateNoneRunningLocked();
  }

  // Joins, without waiting, the threads handed over before that have ended meanwhile, so that a
  // long-running program does not gather them.
  void HandOver(pthread_t AThread) {
    std::lock_guard lock(FLock);
    std::erase_if(FEnding, [this](pthread_t ending) {
      if (pthread_tryjoin_np(ending, nullptr) != 0) return false;
      --FUnjoined;
      return true;
    });
    FEnding.push_back(AThread);
    UpdateNoneRunningLocked();
  }

  int Unjoined() {
    std::lock_guard lock(FLock);
    return FUnjoined;
  }

  int WaitForAll(Clock::time_point ADeadline) {
    for (;;) {
      // Once the time is up, only the threads that have gone already are joined.
      const bool noneRunsItsBody = WaitUntilNoneRunsItsBody(ADeadline);
      JoinEnding(noneRunsItsBody ? ADeadline : Clock::now());
      std::lock_guard lock(FLock);
      if (FUnjoined == 0 || Clock::now() >= ADeadline) return FUnjoined;
    }
  }

 private:
  // The ending threads only have their thread-exit work left, which never waits for this thread;
  // the others may still send calls here.
  bool WaitUntilNoneRunsItsBody(Clock::time_point ADeadline) {
    TEvent* const events[] = {&FNoneRunning};
    for (;;) {
      {
        std::lock_guard lock(FLock);
        if (FUnjoined == static_cast<int>(FEnding.size())) return true;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - Clock::now());
      if (left.count() <= 0) return false;
      MsgWaitForAny(events, static_cast<int32_t>(std::min<int64_t>(left.count(), INT32_MAX)));
    }
  }

  void JoinEnding(Clock::time_point ADeadline) {
    std::vector<pthread_t> ending;
    {
      std::lock_guard lock(FLock);
      ending.swap(FEnding);
    }
    const timespec until = RealtimeOf(ADeadline);
    std::vector<pthread_t> stillRunning;
    for (const pthread_t thread : ending) {
      if (pthread_timedjoin_np(thread, nullptr, &until) == 0) {
        CountJoined();
      } else {
        stillRunning.push_back(thread);
      }
    }
    std::lock_guard lock(FLock);
    FEnding.insert(FEnding.end(), stillRunning.begin(), stillRunning.end());
    UpdateNoneRunningLocked();
  }

  // pthread_timedjoin_np measures its limit on the system clock.
  static timespec RealtimeOf(Clock::time_point ADeadline) {
    const auto left = std::max(Clock::duration::zero(), ADeadline - Clock::now());
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto until = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
                       std::chrono::duration_cast<std::chrono::nanoseconds>(left);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((until - seconds).count())};
  }

  void UpdateNoneRunningLocked() {
    if (FUnjoined == static_cast<int>(FEnding.size())) {
      FNoneRunning.SetEvent();
    } else {
      FNoneRunning.ResetEvent();
    }
  }

  std::mutex FLock;
  int FUnjoined = 0;
  std::vector<pthread_t> FEnding;
  TEvent FNoneRunning{TEventReset::Manual, TEventState::Signaled};
};

// Never destroyed: a thread that did not end in time may still hand itself over while the
// process ends.
TThreadRegistry& Registry() {
  static TThreadRegistry* const registry = new TThreadRegistry;
  return *registry;
}

// A download runs two threads per connection, so hundreds of downloads at once run thousands
// of threads. None of them recurses deeply (the deepest is a TLS handshake inside libcurl), so
// each gets a smaller stack than the system's 8 MiB default, which keeps the address space the
// program reserves in proportion to what it uses.
constexpr size_t kThreadStackBytes = 512 * 1024;

// glibc gives threads that allocate at once arenas of their own, up to eight per core, and each
// arena keeps what was freed in it for its own later use. Every transfer thread allocates its
// buffers and requests, so with many downloads each arena ends up holding its own share of
// freed buffers; a few shared arenas reuse each other's freed memory instead. Set once, before
// the first program thread starts, so no further arena is made.
constexpr int kAllocatorArenas = 4;

void LimitAllocatorArenas() {
  static const bool limited = mallopt(M_ARENA_MAX, kAllocatorArenas) == 1;
  (void)limited;
}

void* RunBody(void* ABody) noexcept {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(ABody));
  (*body)();
  return nullptr;
}

}  // namespace

TProgramThread::TProgramThread(std::function<void()> ABody) {
  auto body = std::make_unique<std::function<void()>>(std::move(ABody));
  // Counted before it exists, so that it cannot hand itself over before it was counted.
  Registry().CountStarted();
  LimitAllocatorArenas();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kThreadStackBytes);
  const int error = pthread_create(&FThread, &attributes, &RunBody, body.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    Registry().CountJoined();
    throw std::system_error(error, std::generic_category(), "pthread_create");
  }
  body.release();
  FJoinable = true;
}

TProgramThread::~TProgramThread() {
  if (FJoinable) Join();
}

TProgramThread::TProgramThread(TProgramThread&& other) noexcept
    : FThread(other.FThread), FJoinable(std::exchange(other.FJoinable, false)) {}

TProgramThread& TProgramThread::operator=(TProgramThread&& other) noexcept {
  if (this == &other) return *this;
  if (FJoinable) Join();
  FThread = other.FThread;
  FJoinable = std::exchange(other.FJoinable, false);
  return *this;
}

void TProgramThread::Join() {
  if (!FJoinable) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  const int error = pthread_join(FThread, nullptr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_join");
  FJoinable = false;
  Registry().CountJoined();
}

void HandOverEndingThread(TProgramThread&& AThread) {
  if (!AThread.FJoinable) return;
  AThread.FJoinable = false;
  Registry().HandOver(AThread.FThread);
}

int ProgramThreadCount() {
  return Registry().Unjoined();
}

int WaitForProgramThreads(std::chrono::milliseconds ALimit) {
  return Registry().WaitForAll(Clock::now() + ALimit);
}

}  // namespace tarvik
