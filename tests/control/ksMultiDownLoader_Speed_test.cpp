// Speed limits measured end to end against nginx: the average rate of a limited download as a
// ratio to its limit, and the processor time the waiting costs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

constexpr int64_t kMiB = 1024 * 1024;
// The rate the cases are limited to; their files take about six seconds at it.
constexpr int64_t kLimit = 2 * kMiB;
constexpr int64_t kTotalSize = 12 * kMiB;
// Above the limit a measurement wanders only a little; below it a loaded machine (tests run side
// by side) can hold a download back much further without the limit being at fault.
constexpr double kToleranceAbove = 0.10;
constexpr double kToleranceBelow = 0.30;
// Sleeping between reads leaves the processor to others; a loop that polled the clock would take
// the whole of a core.
constexpr double kMaxProcessorShare = 0.25;
// ThreadSanitizer makes every memory access several times dearer, so there the processor time
// tells nothing about spinning.
#ifdef __SANITIZE_THREAD__
constexpr bool kProcessorTimeTellsSpinning = false;
#else
constexpr bool kProcessorTimeTellsSpinning = true;
#endif

std::chrono::duration<double> ProcessorTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

struct SpeedCase {
  const char* name;
  int itemCount;      // the total size is split evenly between them
  int64_t itemLimit;  // each item's own limit; 0 for none
  int64_t overallLimit;
  int64_t expectedRate;  // of all items together
};

class SpeedLimitTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedLimitTest, TheAverageRateKeepsToTheLimitWithoutSpinning) {
  const SpeedCase& c = GetParam();
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  testing::TempDir folder{"speed"};
  TksMultiDownLoader downLoader{nullptr};
  downLoader.SetLocalFolder(folder.Path().string());
  downLoader.SetTimeOut(10000);
  downLoader.SetMaxSpeed(c.overallLimit);
  const int64_t itemSize = kTotalSize / c.itemCount;
  std::vector<std::string> bodies;
  std::vector<TksDownLoadItem*> items;
  for (int i = 0; i < c.itemCount; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    bodies.push_back(PatternBytes(static_cast<size_t>(itemSize), static_cast<uint32_t>(i + 1)));
    server.WriteFile(name, bodies.back());
    TksDownLoadItem* item = downLoader.DownLoadList().Add();
    item->SetURL(server.HttpUrl("/" + name));
    item->SetThreadCount(5);
    item->SetMaxSpeed(c.itemLimit);
    items.push_back(item);
  }

  const auto started = std::chrono::steady_clock::now();
  const auto processorAtStart = ProcessorTime();
  downLoader.Start(nullptr, true);
  ASSERT_TRUE(
      ServeUntil([&] { return !downLoader.IsBusy() && downLoader.DelayedItemCount() == 0; }, 60s));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  const std::chrono::duration<double> processor = ProcessorTime() - processorAtStart;

  for (int i = 0; i < c.itemCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(items[i]->ResourceState().LastStatus(), psSuccess) << items[i]->Errors().Text();
    // A connection that ends first may take over the tail of another segment.
    EXPECT_GE(items[i]->ResourceState().Count(), 5);
    EXPECT_TRUE(ReadFile(folder.Path() / ("file" + std::to_string(i) + ".bin")) == bodies[i]);
  }
  const double ratio = static_cast<double>(kTotalSize) / elapsed.count() / c.expectedRate;
  std::printf("%s: %.3f of the limit in %.2f s, %.2f s of processor time\n", c.name, ratio,
              elapsed.count(), processor.count());
  EXPECT_LE(ratio, 1.0 + kToleranceAbove) << elapsed.count() << " s";
  EXPECT_GE(ratio, 1.0 - kToleranceBelow) << elapsed.count() << " s";
  if (kProcessorTimeTellsSpinning) {
    EXPECT_LT(processor.count(), kMaxProcessorShare * elapsed.count());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SpeedLimitTest,
    ::testing::Values(SpeedCase{"OneItemOverFiveConnections", 1, kLimit, 0, kLimit},
                      SpeedCase{"TwoItemsUnderTheOverallLimit", 2, 0, kLimit, kLimit},
                      // The lower of the two limits holds.
                      SpeedCase{"ItemLimitsUnderAHigherOverallLimit", 2, kLimit / 2, 4 * kLimit,
                                kLimit}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

// Each connection paces itself to the share it is given, so fairness lies in the shares: while
// the item runs, every one of its connections has the same share, together its whole limit, and
// a connection that ends leaves its share to the others (else the item would slow down as its
// segments finish). Checked on every block, without measuring time.
TEST(SpeedShareTest, EveryConnectionOfALimitedItemGetsAnEqualShareOfItsLimit) {
  constexpr int64_t kItemLimit = 32 * kMiB;
  testing::FaultHttpServer server;
  const std::string body = PatternBytes(4 * kMiB, 3);
  server.SetResource("/file.bin", testing::FaultResource::Of(body));
  testing::TempDir folder{"share"};
  TksMultiDownLoader downLoader{nullptr};
  downLoader.SetLocalFolder(folder.Path().string());
  downLoader.SetTimeOut(10000);
  downLoader.SetMinSegmentSize(body.size() / 5);
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  item->SetURL(server.Url("/file.bin"));
  item->SetThreadCount(5);
  item->SetMaxSpeed(kItemLimit);
  std::vector<bool> sawConnections(6, false);
  int blocks = 0;
  downLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem* running, TksResourceInfo*,
                                      TksResourceStateItem*, const char*, int32_t) {
    ++blocks;
    const int connections = running->ResourceConnectionCount();
    ASSERT_GE(connections, 1);
    ASSERT_LE(connections, 5);
    sawConnections[static_cast<size_t>(connections)] = true;
    for (int i = 0; i < connections; ++i)
      EXPECT_EQ(running->GetThreader(i)->MaxSpeed(), kItemLimit / connections)
          << i << " of " << connections;
  });

  downLoader.Start(item, true);
  ASSERT_TRUE(
      ServeUntil([&] { return !downLoader.IsBusy() && downLoader.DelayedItemCount() == 0; }, 60s));
  ASSERT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_TRUE(ReadFile(folder.Path() / "file.bin") == body);
  EXPECT_GT(blocks, 0);
  EXPECT_TRUE(sawConnections[5]) << "all five connections ran at once";
}

// An item held by its own limit below its even share of the overall limit leaves the rest of that
// share to the other items' connections rather than idle. The small item's limit is far below
// its even share with any number of connections, so the large item's connections together get
// the overall limit less what the small item's connections use.
TEST(SpeedShareTest, WhatAnItemHeldByItsOwnLimitLeavesGoesToTheOthers) {
  constexpr int64_t kOverallLimit = 16 * kMiB;
  constexpr int64_t kSmallLimit = kMiB;
  testing::FaultHttpServer server;
  const std::string smallBody = PatternBytes(static_cast<size_t>(kMiB), 5);
  const std::string largeBody = PatternBytes(static_cast<size_t>(8 * kMiB), 6);
  server.SetResource("/small.bin", testing::FaultResource::Of(smallBody));
  server.SetResource("/large.bin", testing::FaultResource::Of(largeBody));
  testing::TempDir folder{"share"};
  TksMultiDownLoader downLoader{nullptr};
  downLoader.SetLocalFolder(folder.Path().string());
  downLoader.SetTimeOut(10000);
  downLoader.SetMaxSpeed(kOverallLimit);
  TksDownLoadItem* small = downLoader.DownLoadList().Add();
  small->SetURL(server.Url("/small.bin"));
  small->SetThreadCount(3);
  small->SetMaxSpeed(kSmallLimit);
  TksDownLoadItem* large = downLoader.DownLoadList().Add();
  large->SetURL(server.Url("/large.bin"));
  large->SetThreadCount(5);
  bool sawBoth = false;
  downLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem*, TksResourceInfo*,
                                      TksResourceStateItem*, const char*, int32_t) {
    const int smallCount = small->ResourceConnectionCount();
    const int largeCount = large->ResourceConnectionCount();
    const int64_t smallShare = smallCount > 0 ? kSmallLimit / smallCount : 0;
    int64_t largeShare = 0;
    if (largeCount > 0) largeShare = (kOverallLimit - smallShare * smallCount) / largeCount;
    if (smallCount > 0 && largeCount > 0) sawBoth = true;
    for (int i = 0; i < smallCount; ++i)
      EXPECT_EQ(small->GetThreader(i)->MaxSpeed(), smallShare) << i << " of " << smallCount;
    for (int i = 0; i < largeCount; ++i)
      EXPECT_EQ(large->GetThreader(i)->MaxSpeed(), largeShare)
          << i << " of " << largeCount << ", beside " << smallCount;
  });

  downLoader.Start(nullptr, true);
  ASSERT_TRUE(
      ServeUntil([&] { return !downLoader.IsBusy() && downLoader.DelayedItemCount() == 0; }, 60s));
  ASSERT_EQ(small->ResourceState().LastStatus(), psSuccess) << small->Errors().Text();
  ASSERT_EQ(large->ResourceState().LastStatus(), psSuccess) << large->Errors().Text();
  EXPECT_TRUE(ReadFile(folder.Path() / "small.bin") == smallBody);
  EXPECT_TRUE(ReadFile(folder.Path() / "large.bin") == largeBody);
  EXPECT_TRUE(sawBoth) << "the two items ran at once";
}

}  // namespace
}  // namespace tarvik
