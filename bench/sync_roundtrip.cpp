// Synchronizer round trips per second: worker threads call Synchronize on synchronizers that
// the main thread created, while the main thread serves its message loop. Every data block of
// every download makes this round trip, so it bounds how fast events reach the window.
//
// Usage: bench/sync_roundtrip.sh [calls per worker]   (default 200000)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Threads.h"
#include "platform/ksSyncUtils.h"

namespace {

using namespace tarvik;

struct TResult {
  double RoundTripsPerSecond;
  // Processor time of all threads per round trip: what a round trip costs whatever else the
  // machine is doing, while the rate also shows how long the threads waited for a processor.
  double CpuMicrosecondsPerRoundTrip;
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TResult MeasureRoundTrips(int workers, int callsEach) {
  const auto queue = TMessageQueue::Current();
  std::vector<std::unique_ptr<TksThreadSynchronizer>> synchronizers;
  for (int i = 0; i < workers; ++i)
    synchronizers.push_back(std::make_unique<TksThreadSynchronizer>());
  uint64_t served = 0;  // touched only on the main thread, inside the calls
  std::atomic<int> running{workers};
  TEvent go(TEventReset::Manual);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      go.WaitFor(INFINITE);
      for (int i = 0; i < callsEach; ++i) synchronizers[w]->Synchronize([&] { ++served; });
      if (--running == 0) queue->Quit();
    });
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpuAtStart = ProcessCpuSeconds();
  go.SetEvent();
  queue->RunMessageLoop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& t : threads) t.join();
  const double cpuSeconds = ProcessCpuSeconds() - cpuAtStart;
  if (served != static_cast<uint64_t>(workers) * callsEach) {
    std::fprintf(stderr, "lost calls: %llu of %d\n", static_cast<unsigned long long>(served),
                 workers * callsEach);
    std::exit(1);
  }
  return {static_cast<double>(served) / seconds, cpuSeconds * 1e6 / static_cast<double>(served)};
}

}  // namespace

int main(int argc, char** argv) {
  const int callsEach = argc > 1 ? std::atoi(argv[1]) : 200000;
  if (callsEach <= 0) {
    std::fprintf(stderr, "usage: %s [calls per worker]\n", argv[0]);
    return 2;
  }
  MeasureRoundTrips(1, callsEach / 10);  // warm-up
  for (int workers : {1, 5}) {
    const TResult result = MeasureRoundTrips(workers, callsEach);
    std::printf("%d worker%s: %.0f round trips/s, %.2f us processor time per round trip\n", workers,
                workers == 1 ? " " : "s", result.RoundTripsPerSecond,
                result.CpuMicrosecondsPerRoundTrip);
  }
  return 0;
}
