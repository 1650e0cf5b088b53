// What the loopback download benchmarks share: timing a client, curl as the yardstick, and the
// rows they print. The best run of each client counts, since other work on the machine only
// ever slows a run down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/NginxServer.h"

namespace tarvik::bench {

struct Measurement {
  double seconds = 0;
  double cpuSeconds = 0;
  uint64_t bytes = 0;
  double MegabytesPerSecond() const { return bytes / 1e6 / seconds; }
  double CpuSecondsPerGigabyte() const { return cpuSeconds / (bytes / 1e9); }
};

// Processor time of this process so far, every thread included.
double SelfCpuSeconds();

// Runs curl -o /dev/null on url, measuring the child's own processor time.
bool ReadWithCurl(const std::string& url, uint64_t expected, Measurement& result);

const Measurement& Best(const std::vector<Measurement>& runs);
// One line: the best run's MB/s and CPU seconds per GB, then every run's MB/s.
void PrintRow(const std::string& name, const std::vector<Measurement>& runs);

// Puts a sparse file of size bytes, big.bin, in the started server's document root (nginx sends
// zeros without touching the disk) and returns its URL; empty, with the reason printed, when
// the server did not start or the file cannot be made.
std::string ServeSparseFile(const testing::NginxServer& server, uint64_t size);

}  // namespace tarvik::bench
