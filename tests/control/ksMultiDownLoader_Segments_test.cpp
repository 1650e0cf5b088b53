// A server that does not honour ranges leaves the whole resource to one thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultHttpServer;
using testing::FaultRequest;
using testing::FaultResource;
using testing::FaultStep;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

constexpr int64_t kMiB = 1024 * 1024;

class SegmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDownLoader.SetLocalFolder(FFolder.Path().string());
    FDownLoader.SetTimeOut(10000);
    FDownLoader.SetReconnectAfter(50);
    FDownLoader.SetTryCount(2);
  }

  TksDownLoadItem* AddItem(const std::string& url, const std::string& name) {
    TksDownLoadItem* item = FDownLoader.DownLoadList().Add();
    item->SetURL(url);
    item->SetLocalFile(LocalPath(name).string());
    return item;
  }

  // Starts asynchronously and serves the queue until the item has completed; the seconds it
  // took, or a negative number when it did not complete in time.
  double DownLoad(TksDownLoadItem* item) {
    const auto start = std::chrono::steady_clock::now();
    FDownLoader.Start(item, true);
    if (!ServeUntil([&] { return !FDownLoader.IsBusy(); }, 120s)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  fs::path LocalPath(const std::string& name) const { return FFolder.Path() / name; }

  testing::TempDir FFolder{"segments"};
  TksMultiDownLoader FDownLoader{nullptr};
};

// Each segment starts where the one before it ends, the last ends with the resource, and every
// one has all its bytes.
void ExpectSegmentsTileTheResource(const TksResourceStateList& ASegments, int64_t ASize) {
  int64_t next = 0;
  for (int i = 0; i < ASegments.Count(); ++i) {
    const TksResourceStateItem& segment = *ASegments.Items(i);
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(segment.ResourcePos(), next);
    EXPECT_EQ(segment.BytesProceed(), segment.BytesToProceed());
    next = segment.ResourcePos() + segment.BytesToProceed();
  }
  EXPECT_EQ(next, ASize);
}

TEST_F(SegmentTest, AServerThatDoesNotHonourRangesGivesTheWholeFileOverOneConnection) {
  const std::string body = PatternBytes(3 * kMiB, 7);
  struct TCase {
    const char* Name;
    std::vector<FaultStep> Script;  // the information request is served as it should be
  };
  const TCase cases[] = {
      {"range ignored", {FaultStep::Serve(), FaultStep::IgnoreRange()}},
      {"range misplaced", {FaultStep::Serve(), FaultStep::WrongRange(0)}},
      {"ranges honoured at first, then ignored",
       {FaultStep::Serve(), FaultStep::Serve(), FaultStep::Serve(), FaultStep::IgnoreRange()}},
  };
  int run = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r.bin", FaultResource::Of(body, c.Script));
    const std::string name = "r" + std::to_string(++run) + ".bin";
    TksDownLoadItem* item = AddItem(server.Url("/r.bin"), name);
    item->SetThreadCount(5);

    ASSERT_GT(DownLoad(item), 0);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(item->Errors().Text(), "");
    EXPECT_TRUE(ReadFile(LocalPath(name)) == body);
    // One thread took the whole resource; the others' parts went with it.
    EXPECT_EQ(item->ResourceState().Count(), 1);
    ExpectSegmentsTileTheResource(item->ResourceState(), static_cast<int64_t>(body.size()));
    // The information, at most five parts and at most one request for the whole: no attempt
    // was spent on asking for parts again.
    EXPECT_LE(server.RequestsFor("/r.bin").size(), 7u);
  }
}

}  // namespace
}  // namespace tarvik
