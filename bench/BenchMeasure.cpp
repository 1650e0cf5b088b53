/*
 * Supplies the measuring pieces of the loopback benchmarks. SelfCpuSeconds and ReadWithCurl fill
 * Measurement fields from getrusage or wait4. Best picks a client's fastest run by wall time, and
 * PrintRow prints that run. ServeSparseFile prepares the file the clients fetch.
 */
#include "BenchMeasure.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tarvik::bench {

namespace {

// Adds user and system time, each as seconds plus microseconds: 1 s 500000 us user and 0 s 250000
// us system give 1.75.
double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

double SelfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

bool ReadWithCurl(const std::string& url, uint64_t expected, Measurement& result) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execlp("curl", "curl", "--silent", "--show-error", "--output", "/dev/null", url.c_str(),
           static_cast<char*>(nullptr));
    // Exit code 127 marks a failed exec, and the status check below then reports failure.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the child's own usage, so this process's time stays out of cpuSeconds.
  wait4(child, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuSeconds = CpuSeconds(usage);
  // bytes comes from the caller, not from counting.
  result.bytes = expected;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Measurement& Best(const std::vector<Measurement>& runs) {
  // runs must not be empty; on ties the earliest run wins.
  return *std::min_element(runs.begin(), runs.end(),
                           [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
}

void PrintRow(const std::string& name, const std::vector<Measurement>& runs) {
  const Measurement& best = Best(runs);
  std::printf("%-30s %10.0f %14.3f   runs (MB/s):", name.c_str(), best.MegabytesPerSecond(),
              best.CpuSecondsPerGigabyte());
  for (const Measurement& run : runs) std::printf(" %.0f", run.MegabytesPerSecond());
  std::printf("\n");
}

std::string ServeSparseFile(const testing::NginxServer& server, uint64_t size) {
  if (!server.Started()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", server.ErrorLog().c_str());
    return {};
  }
  server.WriteFile("big.bin", "");
  // truncate grows the empty file into a hole that reads as zeros.
  if (truncate((server.DocumentRoot() / "big.bin").c_str(), static_cast<off_t>(size)) != 0) {
    std::perror("truncate");
    return {};
  }
  return server.HttpUrl("/big.bin");
}

}  // namespace tarvik::bench
