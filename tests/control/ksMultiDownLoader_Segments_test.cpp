// How an item's segments are laid out and handed between threads: a server that does not honour
// ranges leaves the whole resource to one thread; a thread that is done takes over half of what
// the slowest connection has not asked for yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingRelay;
using testing::FaultHttpServer;
using testing::FaultRequest;
using testing::FaultResource;
using testing::FaultStep;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

constexpr int64_t kMiB = 1024 * 1024;
// Five connections at this rate fetch 128 MiB in about six seconds on loopback; the slow one
// passes a twentieth of it.
constexpr int64_t kRatePerConnection = 4 * kMiB;
constexpr int64_t kSlowRate = kRatePerConnection / 20;
// The relay's first connection is the information request's; the data threads' follow.
constexpr size_t kSlowConnection = 2;

// What the server may send for a download of ASize bytes beyond the bytes themselves.
int64_t SentLimit(int64_t ASize) {
  return ASize + ASize / 200 + 64 * 1024;
}

class SegmentTest : public testing::DownLoaderFixture {
 protected:
  SegmentTest() : DownLoaderFixture("segments") {}

  TksDownLoadItem* AddItem(const std::string& url, const std::string& name) {
    TksDownLoadItem* item = DownLoaderFixture::AddItem(url);
    item->SetLocalFile(LocalPath(name).string());
    return item;
  }

  // The server holds body at /r.bin, answering as the script says; the item fetches it over
  // five connections into a file of its own.
  TksDownLoadItem* AddScriptedItem(FaultHttpServer& server, const std::string& body,
                                   std::vector<FaultStep> script = {}) {
    server.SetResource("/r.bin", FaultResource::Of(body, std::move(script)));
    TksDownLoadItem* item = AddItem(server.Url("/r.bin"), "r" + std::to_string(++FItems) + ".bin");
    item->SetThreadCount(5);
    return item;
  }

  int FItems = 0;

  // Starts asynchronously and serves the queue until the item has completed; the seconds it
  // took, or a negative number when it did not complete in time.
  double DownLoad(TksDownLoadItem* item) {
    const auto start = std::chrono::steady_clock::now();
    FDownLoader.Start(item, true);
    if (!ServeUntil([&] { return !FDownLoader.IsBusy(); }, 120s)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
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

// A part smaller than MinSegmentSize, or than a block, is not worth a connection of its own: a
// small file comes over one connection whatever the block size, a larger one over as many as
// it has such parts, up to the item's threads.
TEST_F(SegmentTest, TheFirstLayoutGivesNoSegmentLessThanTheMinimumSize) {
  struct TCase {
    const char* Name;
    int64_t Size;
    int32_t BatchSize;
    int64_t MinSegmentSize;
    // expected
    int Segments;
  };
  const TCase cases[] = {
      {"a small file with large blocks", 64 * 1024, 65536, kMiB, 1},
      {"a small file with small blocks", 64 * 1024, 8192, kMiB, 1},
      {"just under two minimum parts", 2 * kMiB - 1, 8192, kMiB, 1},
      {"three minimum parts", 3 * kMiB + 5, 8192, kMiB, 3},
      {"more parts than threads", 9 * kMiB, 8192, kMiB, 5},
      {"no minimum: a block is the floor", 3 * 8192, 8192, 0, 3},
      {"a block larger than the minimum", 4 * 65536, 65536, 1000, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string body = PatternBytes(static_cast<size_t>(c.Size), 5);
    FaultHttpServer server;
    FDownLoader.SetBatchSize(c.BatchSize);
    FDownLoader.SetMinSegmentSize(c.MinSegmentSize);
    TksDownLoadItem* item = AddScriptedItem(server, body);
    // A slow moment of the machine may let a free thread split a segment later on; the first
    // bytes arrive before any thread is free.
    int firstLayout = 0;
    FDownLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem* Item, TksResourceInfo*,
                                         TksResourceStateItem*, const char*, int32_t) {
      if (firstLayout == 0) firstLayout = Item->ResourceState().Count();
    });

    ASSERT_GT(DownLoad(item), 0);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_EQ(firstLayout, c.Segments);
    ExpectSegmentsTileTheResource(item->ResourceState(), c.Size);
    EXPECT_TRUE(ReadFile(item->LocalFile()) == body);
  }
}

// A file one connection fetches is fetched by the thread that asked for its information, on
// that thread's connection, from the information answer itself: an answer that broke off is asked
// for again from where it did, a server that then ignores the range gives the whole file, and the
// run ends as any other.
TEST_F(SegmentTest, TheInformationThreadGoesOnWithTheDataOfOneConnection) {
  constexpr size_t kSize = 200 * 1024;
  constexpr size_t kBrokenAt = 50000;
  const std::string body = PatternBytes(kSize, 8);
  struct TCase {
    const char* Name;
    std::vector<FaultStep> Script;
    // expected: the Range line of each data request
    std::vector<std::string> Ranges;
  };
  const std::string rest = "bytes=" + std::to_string(kBrokenAt) + "-" + std::to_string(kSize);
  const TCase cases[] = {
      {"served", {FaultStep::Serve()}, {}},
      {"broken off once", {FaultStep::DropAfter(kBrokenAt), FaultStep::Serve()}, {rest}},
      {"range ignored", {FaultStep::DropAfter(kBrokenAt), FaultStep::IgnoreRange()}, {rest}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    TksDownLoadItem* item = AddScriptedItem(server, body, c.Script);

    ASSERT_GT(DownLoad(item), 0);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    ASSERT_EQ(item->ResourceState().Count(), 1);
    EXPECT_EQ(item->ResourceState().Items(0)->Status(), psSuccess);
    ExpectSegmentsTileTheResource(item->ResourceState(), static_cast<int64_t>(kSize));
    EXPECT_TRUE(ReadFile(item->LocalFile()) == body);
    const std::vector<FaultRequest> requests = server.RequestsFor("/r.bin");
    ASSERT_EQ(requests.size(), 1 + c.Ranges.size());
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    for (size_t i = 0; i < c.Ranges.size(); ++i)
      EXPECT_EQ(requests[i + 1].Header("Range"), c.Ranges[i]);
  }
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
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    TksDownLoadItem* item = AddScriptedItem(server, body, c.Script);

    ASSERT_GT(DownLoad(item), 0);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(item->Errors().Text(), "");
    EXPECT_TRUE(ReadFile(item->LocalFile()) == body);
    // One thread took the whole resource; the others' parts went with it.
    EXPECT_EQ(item->ResourceState().Count(), 1);
    ExpectSegmentsTileTheResource(item->ResourceState(), static_cast<int64_t>(body.size()));
    // The information, the first piece of each of the five parts, the next piece of each of
    // the two parts served before ranges were ignored, and at most one request for the whole:
    // no attempt was spent on asking for parts again.
    EXPECT_LE(server.RequestsFor("/r.bin").size(), 9u);
  }
}

// The run with one slow connection ends within twice the time of the run without: without
// splitting, the slow segment alone would take twenty times as long as the others.
TEST_F(SegmentTest, AConnectionTwentyTimesSlowerIsOvertakenBySplitting) {
  constexpr int64_t kSize = 128 * kMiB;
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string body = PatternBytes(kSize, 11);
  server.WriteFile("big.bin", body);
  struct TRun {
    const char* Name;
    bool OneSlow;
    double Seconds = 0;
  };
  TRun runs[] = {{"all connections equally fast", false}, {"one connection slow", true}};
  for (TRun& run : runs) {
    SCOPED_TRACE(run.Name);
    CountingRelay relay(server.HttpPort(), kRatePerConnection);
    if (run.OneSlow) relay.SlowDownConnection(kSlowConnection, kSlowRate);
    const std::string name = run.OneSlow ? "slow.bin" : "even.bin";
    TksDownLoadItem* item = AddItem(relay.Url("/big.bin"), name);
    item->SetThreadCount(5);
    int mostConnections = 0;
    FDownLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem* Item, TksResourceInfo*,
                                         TksResourceStateItem*, const char*, int32_t) {
      mostConnections = std::max(mostConnections, Item->ResourceConnectionCount());
    });

    run.Seconds = DownLoad(item);
    FDownLoader.SetOnDataItemProceed(nullptr);
    ASSERT_GT(run.Seconds, 0);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_TRUE(ReadFile(LocalPath(name)) == body);
    ExpectSegmentsTileTheResource(item->ResourceState(), kSize);
    EXPECT_LE(mostConnections, 5);
    if (run.OneSlow) {
      EXPECT_GT(item->ResourceState().Count(), 5);
    }
    // Splitting throws nothing away: every piece asked for is read to its end, on the
    // connection its thread keeps (the information request's, then one for each segment).
    EXPECT_LE(relay.BytesFromUpstream(), SentLimit(kSize));
    EXPECT_LE(relay.ConnectionCount(), 1u + static_cast<size_t>(item->ResourceState().Count()));
    fs::remove(LocalPath(name));
  }
  RecordProperty("SecondsEvenlyFast", std::to_string(runs[0].Seconds));
  RecordProperty("SecondsWithOneSlow", std::to_string(runs[1].Seconds));
  EXPECT_LT(runs[1].Seconds, runs[0].Seconds * 2)
      << runs[0].Seconds << " s evenly, " << runs[1].Seconds << " s with a slow one";
}

// The state file of a download stopped after splits holds every segment, and a later run of
// the program continues them all into the very file.
TEST_F(SegmentTest, ADownloadStoppedAfterSplitsIsResumedByteForByte) {
  constexpr int64_t kSize = 24 * kMiB;
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string body = PatternBytes(kSize, 12);
  server.WriteFile("big.bin", body);
  CountingRelay relay(server.HttpPort(), kRatePerConnection);
  relay.SlowDownConnection(kSlowConnection, kSlowRate);
  TksDownLoadItem* item = AddItem(relay.Url("/big.bin"), "big.bin");
  item->SetThreadCount(5);
  bool stopped = false;
  FDownLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem* Item, TksResourceInfo*,
                                       TksResourceStateItem*, const char*, int32_t) {
    if (!stopped && Item->ResourceState().Count() > 6) {
      stopped = true;
      FDownLoader.Stop(Item);
    }
  });
  ASSERT_GT(DownLoad(item), 0);
  FDownLoader.SetOnDataItemProceed(nullptr);
  ASSERT_TRUE(stopped);
  const std::optional<TksDownloadState> left =
      ReadDownloadState(DownloadStateFileName(LocalPath("big.bin").string()));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Segments.size(), static_cast<size_t>(item->ResourceState().Count()));

  TksMultiDownLoader next(nullptr);
  next.SetLocalFolder(FFolder.Path().string());
  next.SetTimeOut(10000);
  next.SetReconnectAfter(50);
  TksDownLoadItem* resumed = next.DownLoadList().Add();
  resumed->SetURL(relay.Url("/big.bin"));
  resumed->SetLocalFile(LocalPath("big.bin").string());
  resumed->SetThreadCount(5);
  const int64_t sentBefore = relay.BytesFromUpstream();
  next.Start(resumed, true);
  ASSERT_TRUE(ServeUntil([&] { return !next.IsBusy(); }, 120s));
  EXPECT_EQ(resumed->ResourceState().LastStatus(), psSuccess) << resumed->Errors().Text();
  EXPECT_TRUE(ReadFile(LocalPath("big.bin")) == body);
  ExpectSegmentsTileTheResource(resumed->ResourceState(), kSize);
  EXPECT_FALSE(fs::exists(DownloadStateFileName(LocalPath("big.bin").string())));
  // Only what the stopped run lacked was fetched again.
  int64_t done = 0;
  for (const TksStateSegment& segment : left->Segments) done += segment.Position - segment.Start;
  EXPECT_LE(relay.BytesFromUpstream() - sentBefore, SentLimit(kSize - done));
}

}  // namespace
}  // namespace tarvik
