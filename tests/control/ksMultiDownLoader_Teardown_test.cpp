// The end of a downloader while its worker threads are still ending: each thread frees itself
// on its own thread after its end was handled on the main thread, and that last step must be
// over before the downloader's destruction returns, so that nothing the program tears down
// afterwards (the synchronizers' manager above all) is still in use by it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "platform/MessageQueue.h"
#include "platform/ksSyncUtils.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultStep;
using testing::PatternBytes;
using testing::ServeUntil;

constexpr int kRounds = 20;
constexpr size_t kSize = 4 * 1024 * 1024;

// Runs the calls already waiting in the calling thread's queue, without waiting for more.
void ServePendingCalls() {
  MsgWaitForAny({}, 0);
}

TEST(DownLoaderTeardownTest, DestroyedRightAfterStopNoWorkerThreadIsStillEnding) {
  FaultHttpServer server;
  // Every answer stops after its first bytes, so the data threads are mid-transfer at the stop.
  server.SetResource("/r",
                     FaultResource::Of(PatternBytes(kSize, 3), {FaultStep::StallAfter(20000)}));
  testing::TempDir folder("teardown");
  const TThreadID self = GetCurrentThreadId();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto downLoader = std::make_unique<TksMultiDownLoader>(nullptr);
    downLoader->SetLocalFolder(folder.Path().string());
    downLoader->SetTimeOut(10000);
    TksDownLoadItem* item = downLoader->DownLoadList().Add();
    item->SetURL(server.Url("/r"));
    downLoader->Start(item, true);
    ASSERT_TRUE(ServeUntil([&] { return item->ResourceState().Count() > 1; }, 20s));

    downLoader->Stop(nullptr);
    downLoader.reset();
    // The last thing an ending thread does is release its synchronizers, by calls posted here.
    // When they are all waiting already, no thread of the downloader is still ending.
    ServePendingCalls();
    EXPECT_EQ(TksSynchronizerManager::Instance().FindSyncInfo(self), nullptr);
  }
}

}  // namespace
}  // namespace tarvik
