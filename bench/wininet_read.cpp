// Reading a large body through InternetReadFile, side by side with curl on the same URL.
//
// nginx serves a sparse file from loopback; the layer reads it in blocks of the download
// threads' default size (8 KiB) and curl writes it to /dev/null. For each the throughput and the
// CPU time the client spent per GB are measured, several runs alternating between the two; the
// best run of each counts, since other work on the machine only ever slows a run down.
//
//   bench_wininet_read [--size-mib 1024] [--block 8192] [--runs 3]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internet/ksWinInet.h"
#include "support/NginxServer.h"

namespace {

using tarvik::HINTERNET;
using Clock = std::chrono::steady_clock;

struct Measurement {
  double seconds = 0;
  double cpuSeconds = 0;
  uint64_t bytes = 0;
  double MegabytesPerSecond() const { return bytes / 1e6 / seconds; }
  double CpuSecondsPerGigabyte() const { return cpuSeconds / (bytes / 1e9); }
};

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

double SelfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

bool ReadThroughTheLayer(const tarvik::testing::NginxServer& server, uint32_t block,
                         Measurement& result) {
  const double cpuBefore = SelfCpuSeconds();
  const auto start = Clock::now();
  HINTERNET root =
      tarvik::InternetOpen("tarvik-bench", tarvik::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = tarvik::InternetConnect(root, "127.0.0.1", server.HttpPort(), nullptr,
                                                 nullptr, tarvik::INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = tarvik::HttpOpenRequest(connection, "GET", "/big.bin", nullptr, nullptr,
                                              nullptr, tarvik::INTERNET_FLAG_RELOAD, 0);
  bool ok = tarvik::HttpSendRequest(request, nullptr, 0, nullptr, 0);
  std::vector<char> buffer(block);
  uint64_t total = 0;
  uint32_t read = 0;
  while (ok && (ok = tarvik::InternetReadFile(request, buffer.data(), block, &read)) && read > 0) {
    total += read;
  }
  tarvik::InternetCloseHandle(root);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpuSeconds = SelfCpuSeconds() - cpuBefore;
  result.bytes = total;
  if (!ok) std::fprintf(stderr, "InternetReadFile failed: %u\n", tarvik::GetLastError());
  return ok;
}

bool ReadWithCurl(const std::string& url, uint64_t expected, Measurement& result) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execlp("curl", "curl", "--silent", "--show-error", "--output", "/dev/null", url.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpuSeconds = CpuSeconds(usage);
  result.bytes = expected;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Measurement& Best(const std::vector<Measurement>& runs) {
  return *std::min_element(runs.begin(), runs.end(),
                           [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
}

void PrintRow(const char* name, const std::vector<Measurement>& runs) {
  const Measurement& best = Best(runs);
  std::printf("%-28s %10.0f %14.3f   runs (MB/s):", name, best.MegabytesPerSecond(),
              best.CpuSecondsPerGigabyte());
  for (const Measurement& run : runs) std::printf(" %.0f", run.MegabytesPerSecond());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMib = 1024;
  uint32_t block = 8192;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size-mib")) sizeMib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--block")) block = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  tarvik::testing::NginxServer server;
  if (!server.Started()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", server.ErrorLog().c_str());
    return 1;
  }
  const uint64_t size = sizeMib * 1024 * 1024;
  // A sparse file: nginx sends zeros without touching the disk.
  server.WriteFile("big.bin", "");
  if (truncate((server.DocumentRoot() / "big.bin").c_str(), static_cast<off_t>(size)) != 0) {
    std::perror("truncate");
    return 1;
  }
  const std::string url = server.HttpUrl("/big.bin");
  std::vector<Measurement> ours, curl;
  for (int run = 0; run < runs; ++run) {
    Measurement layer, tool;
    if (!ReadThroughTheLayer(server, block, layer) || layer.bytes != size) {
      std::fprintf(stderr, "the layer read %llu of %llu bytes\n",
                   static_cast<unsigned long long>(layer.bytes),
                   static_cast<unsigned long long>(size));
      return 1;
    }
    if (!ReadWithCurl(url, size, tool)) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    ours.push_back(layer);
    curl.push_back(tool);
  }
  std::printf("%llu MiB over loopback HTTP from nginx, best of %d runs\n",
              static_cast<unsigned long long>(sizeMib), runs);
  std::printf("%-28s %10s %14s\n", "client", "MB/s", "CPU s per GB");
  const std::string oursName = "InternetReadFile " + std::to_string(block / 1024) + " KiB";
  PrintRow(oursName.c_str(), ours);
  PrintRow("curl -o /dev/null", curl);
  std::printf("throughput of the layer: %.0f%% of curl's\n",
              100.0 * Best(ours).MegabytesPerSecond() / Best(curl).MegabytesPerSecond());
  return 0;
}
