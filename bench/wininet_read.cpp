// Reading a large body through InternetReadFile, side by side with curl on the same URL.
//
// nginx serves a sparse file from loopback; the layer reads it in blocks of the download
// threads' default size (8 KiB) and curl writes it to /dev/null. For each the throughput and the
// CPU time the client spent per GB are measured, several runs alternating between the two; the
// best run of each counts, since other work on the machine only ever slows a run down.
//
//   bench_wininet_read [--size-mib 1024] [--block 8192] [--runs 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchMeasure.h"
#include "internet/ksWinInet.h"
#include "support/NginxServer.h"

namespace {

using tarvik::HINTERNET;
using tarvik::bench::Best;
using tarvik::bench::Measurement;
using Clock = std::chrono::steady_clock;

bool ReadThroughTheLayer(const tarvik::testing::NginxServer& server, uint32_t block,
                         Measurement& result) {
  const double cpuBefore = tarvik::bench::SelfCpuSeconds();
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
  result.cpuSeconds = tarvik::bench::SelfCpuSeconds() - cpuBefore;
  result.bytes = total;
  if (!ok) std::fprintf(stderr, "InternetReadFile failed: %u\n", tarvik::GetLastError());
  return ok;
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
  const uint64_t size = sizeMib * 1024 * 1024;
  const std::string url = tarvik::bench::ServeSparseFile(server, size);
  if (url.empty()) return 1;
  std::vector<Measurement> ours, curl;
  for (int run = 0; run < runs; ++run) {
    Measurement layer, tool;
    if (!ReadThroughTheLayer(server, block, layer) || layer.bytes != size) {
      std::fprintf(stderr, "the layer read %llu of %llu bytes\n",
                   static_cast<unsigned long long>(layer.bytes),
                   static_cast<unsigned long long>(size));
      return 1;
    }
    if (!tarvik::bench::ReadWithCurl(url, size, tool)) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    ours.push_back(layer);
    curl.push_back(tool);
  }
  std::printf("%llu MiB over loopback HTTP from nginx, best of %d runs\n",
              static_cast<unsigned long long>(sizeMib), runs);
  std::printf("%-30s %10s %14s\n", "client", "MB/s", "CPU s per GB");
  const std::string oursName = "InternetReadFile " + std::to_string(block / 1024) + " KiB";
  tarvik::bench::PrintRow(oursName, ours);
  tarvik::bench::PrintRow("curl -o /dev/null", curl);
  std::printf("throughput of the layer: %.0f%% of curl's\n",
              100.0 * Best(ours).MegabytesPerSecond() / Best(curl).MegabytesPerSecond());
  return 0;
}
