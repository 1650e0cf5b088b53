// The data threads of a download reading a large body, side by side with curl.
//
// nginx serves a sparse file from loopback. One and five data threads fetch it in segments into
// /dev/null, each block positioned and written under the item's lock as in a real download but
// without the disk, with read blocks of 8 KiB (the default) and of 64 KiB. Their events come to
// this thread, which serves its message queue while it waits, as the programs' main loops do.
// Every configuration runs several times, alternating with curl -o /dev/null; the best run of
// each counts.
//
//   bench_threader_download [--size-mib 1024] [--runs 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchMeasure.h"
#include "platform/MessageQueue.h"
#include "support/NginxServer.h"
#include "transfer/ksDC.h"

namespace {

using tarvik::bench::Best;
using tarvik::bench::Measurement;

struct Configuration {
  int threads;
  int32_t batchSize;
  std::string Name() const {
    return std::to_string(threads) + (threads == 1 ? " thread, " : " threads, ") +
           std::to_string(batchSize / 1024) + " KiB blocks";
  }
};

std::unique_ptr<tarvik::TksDownLoadThreader> SegmentThread(const std::string& url,
                                                           tarvik::TStream& sink,
                                                           tarvik::TCriticalSection& accessor,
                                                           tarvik::TksResourceInfo& info,
                                                           int32_t batchSize, int64_t position,
                                                           int64_t bytes, uint64_t& received) {
  auto threader = std::make_unique<tarvik::TksDownLoadThreader>(url, &sink, false);
  threader->SetBatchSize(batchSize);
  threader->SetTimeOut(30000);
  threader->SetTryCount(1);
  threader->SetDataAccessor(&accessor);
  threader->SetResourceInfo(&info);
  threader->SetResourcePos(position);
  threader->SetBytesToProceed(bytes);
  threader->OnDataItemProceed = [&received](tarvik::TObject*, tarvik::TksResourceInfo*, int64_t,
                                            const char*, int32_t size) { received += size; };
  return threader;
}

bool DownloadInSegments(const std::string& url, uint64_t size, const Configuration& config,
                        Measurement& result) {
  tarvik::TFileStream sink("/dev/null", tarvik::fmOpenWrite);
  tarvik::TCriticalSection accessor;
  tarvik::TksResourceInfo info;
  uint64_t received = 0;
  const int64_t chunk = static_cast<int64_t>(size) / config.threads;
  std::vector<std::unique_ptr<tarvik::TksDownLoadThreader>> threaders;
  for (int i = 0; i < config.threads; ++i) {
    const bool last = i == config.threads - 1;
    threaders.push_back(SegmentThread(url, sink, accessor, info, config.batchSize, i * chunk,
                                      last ? static_cast<int64_t>(size) - i * chunk : chunk,
                                      received));
  }
  const double cpuBefore = tarvik::bench::SelfCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto& threader : threaders) threader->Perform();
  bool ok = true;
  for (auto& threader : threaders) {
    const std::shared_ptr<tarvik::TEvent> ended = threader->Handle();
    tarvik::MsgWaitForAny({ended.get()}, tarvik::INFINITE);
    if (threader->Status() != tarvik::psSuccess) {
      std::fprintf(stderr, "a data thread failed: %s\n", threader->LastError().c_str());
      ok = false;
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuSeconds = tarvik::bench::SelfCpuSeconds() - cpuBefore;
  result.bytes = received;
  return ok && received == size;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMib = 1024;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size-mib")) sizeMib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  tarvik::testing::NginxServer server;
  const uint64_t size = sizeMib * 1024 * 1024;
  const std::string url = tarvik::bench::ServeSparseFile(server, size);
  if (url.empty()) return 1;
  const Configuration configurations[] = {{1, 8192}, {5, 8192}, {1, 65536}, {5, 65536}};
  std::vector<std::vector<Measurement>> ours(std::size(configurations));
  std::vector<Measurement> curl;
  for (int run = 0; run < runs; ++run) {
    for (size_t c = 0; c < std::size(configurations); ++c) {
      Measurement measurement;
      if (!DownloadInSegments(url, size, configurations[c], measurement)) {
        std::fprintf(stderr, "%s: %llu of %llu bytes\n", configurations[c].Name().c_str(),
                     static_cast<unsigned long long>(measurement.bytes),
                     static_cast<unsigned long long>(size));
        return 1;
      }
      ours[c].push_back(measurement);
    }
    Measurement tool;
    if (!tarvik::bench::ReadWithCurl(url, size, tool)) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl.push_back(tool);
  }
  std::printf("%llu MiB over loopback HTTP from nginx, best of %d runs\n",
              static_cast<unsigned long long>(sizeMib), runs);
  std::printf("%-30s %10s %14s\n", "client", "MB/s", "CPU s per GB");
  for (size_t c = 0; c < std::size(configurations); ++c) {
    tarvik::bench::PrintRow(configurations[c].Name(), ours[c]);
  }
  tarvik::bench::PrintRow("curl -o /dev/null", curl);
  return 0;
}
