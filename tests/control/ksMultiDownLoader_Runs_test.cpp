// Runs that must not end with a wrong file: a URL no transfer can fetch, a file that another
// download writes, a stop that meets the end of a phase, the size limits of a resource whose size
// is unknown, and a preview of a large download.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultStep;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

class RunTest : public testing::DownLoaderFixture {
 protected:
  RunTest() : DownLoaderFixture("runs", 1) {}
};

TEST_F(RunTest, AUrlInAnotherSchemeFailsAtOnceWithoutAFile) {
  int completed = 0;
  FDownLoader.SetOnProcessCompleted([&](TObject*, TksInternetItem*) { ++completed; });
  const std::vector<std::string> urls = {"htp://x/file.bin", "foo://", "gopher://127.0.0.1/a.txt",
                                         "file:///etc/hostname", "mailto:a@127.0.0.1"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    TksDownLoadItem* item = AddItem(url);
    const int before = completed;
    FDownLoader.Start(item, true);
    // No request is made, so the run has completed when Start returns.
    EXPECT_EQ(completed, before + 1);
    EXPECT_FALSE(FDownLoader.IsBusy());
    EXPECT_EQ(FDownLoader.StartedItemCount(), 0);
    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
    EXPECT_TRUE(Contains(item->Errors().Text(), "Unsupported URL")) << item->Errors().Text();
    EXPECT_EQ(FDownLoader.GetResourceInfo(item, false), nullptr);
    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
  }
  EXPECT_TRUE(fs::is_empty(FFolder.Path()));
}

// Two downloads of one local file in one process: the lock is taken per open of the file, so it
// holds between items as it does between processes.
TEST_F(RunTest, ASecondDownloadOfAFileBeingWrittenFailsAndLeavesItAlone) {
  FaultHttpServer server;
  constexpr size_t kWritten = 100000;
  const std::string body = PatternBytes(1024 * 1024, 4);
  // The answer stalls, so the first item keeps its file open for writing (over one connection
  // the information answer carries the data).
  server.SetResource("/first/data.bin", FaultResource::Of(body, {FaultStep::StallAfter(kWritten)}));
  server.SetResource("/second/data.bin", FaultResource::Of("other data"));
  TksDownLoadItem* first = AddItem(server.Url("/first/data.bin"));
  first->SetThreadCount(1);
  FDownLoader.Start(first, true);
  ASSERT_TRUE(ServeUntil(
      [&] { return first->ResourceState().BytesProceed() >= static_cast<int64_t>(kWritten); },
      30s));

  TksDownLoadItem* second = AddItem(server.Url("/second/data.bin"));
  ASSERT_EQ(second->LocalFile(), first->LocalFile());
  bool secondCompleted = false;
  FDownLoader.SetOnProcessCompleted(
      [&](TObject*, TksInternetItem* Item) { secondCompleted |= Item == second; });
  FDownLoader.Start(second, true);
  ASSERT_TRUE(ServeUntil([&] { return secondCompleted; }, 30s));
  EXPECT_EQ(second->ResourceState().LastStatus(), psFailed);
  EXPECT_TRUE(Contains(second->Errors().Text(), "in use by another download"))
      << second->Errors().Text();
  const std::string written = ReadFile(first->LocalFile());
  ASSERT_GE(written.size(), kWritten);
  EXPECT_TRUE(written.substr(0, kWritten) == body.substr(0, kWritten));
  EXPECT_TRUE(first->IsBusy());

  FDownLoader.Stop(first);
  ASSERT_TRUE(WaitUntilIdle());
}

// Stops the item when its information request has reported success, before the end of that
// request's thread is handled.
class TStopOnInformation : public TksControlNotifier {
 public:
  explicit TStopOnInformation(TksMultiDownLoader* ADownLoader)
      : TksControlNotifier(ADownLoader), FDownLoader(ADownLoader) {}
  void ResourceStateChanged(TksInternetItem* Item) override {
    const TksResourceStateList& state = Item->ResourceState();
    if (Stopped || state.Count() > 0 || state.LastStatus() != psSuccess) return;
    Stopped = true;
    FDownLoader->Stop(Item);
  }
  bool Stopped = false;

 private:
  TksMultiDownLoader* FDownLoader;
};

// Stops the item when one of its segments has failed and another one has ended well, before the
// end of that one's thread is handled, which would otherwise restart the failed segment.
class TStopOnFailedSegment : public TksControlNotifier {
 public:
  explicit TStopOnFailedSegment(TksMultiDownLoader* ADownLoader)
      : TksControlNotifier(ADownLoader), FDownLoader(ADownLoader) {}
  void ResourceStateChanged(TksInternetItem* Item) override {
    const TksResourceStateList& state = Item->ResourceState();
    bool failed = false, succeeded = false;
    for (int i = 0; i < state.Count(); ++i) {
      failed |= state.Items(i)->Status() == psFailed;
      succeeded |= state.Items(i)->Status() == psSuccess;
    }
    if (Stopped || !failed || !succeeded) return;
    Stopped = true;
    FDownLoader->Stop(Item);
  }
  bool Stopped = false;

 private:
  TksMultiDownLoader* FDownLoader;
};

TEST_F(RunTest, AStopBeforeTheInformationPhaseEndsIsHandledStartsNoDataPhase) {
  FaultHttpServer server;
  server.SetResource("/data.bin", FaultResource::Of(PatternBytes(200000, 5)));
  TksDownLoadItem* item = AddItem(server.Url("/data.bin"));
  TStopOnInformation stopper(&FDownLoader);
  int previews = 0;
  FDownLoader.SetOnDataTextProceed([&](TObject*, TksDownLoadItem*, TStrings&) { ++previews; });

  DownLoad(item);
  ASSERT_TRUE(stopper.Stopped);
  EXPECT_EQ(item->ResourceState().LastStatus(), psTerminated);
  EXPECT_EQ(server.RequestsFor("/data.bin").size(), 1u);
  EXPECT_EQ(previews, 0);
  EXPECT_FALSE(fs::exists(FFolder.Path() / "data.bin"));
  EXPECT_EQ(FDownLoader.StartedItemCount(), 0);
}

TEST_F(RunTest, AStopAfterASegmentFailedRestartsNothing) {
  FaultHttpServer server;
  // The information request is served, the first segment's request is dropped at once, and
  // every later request would be served: a restart would ask for that range once more.
  server.SetResource("/data.bin", FaultResource::Of(PatternBytes(1024 * 1024, 6),
                                                    {FaultStep::Serve(), FaultStep::DropAfter(0),
                                                     FaultStep::Serve()}));
  FDownLoader.SetMinSegmentSize(512 * 1024);
  TksDownLoadItem* item = AddItem(server.Url("/data.bin"));
  item->SetThreadCount(2);
  TStopOnFailedSegment stopper(&FDownLoader);

  DownLoad(item);
  ASSERT_EQ(item->ResourceState().Count(), 2);
  if (!stopper.Stopped) GTEST_SKIP() << "the failed segment ended after the other one";
  std::set<std::string> ranges;
  for (const testing::FaultRequest& request : server.RequestsFor("/data.bin"))
    if (request.HasHeader("Range")) {
      EXPECT_TRUE(ranges.insert(request.Header("Range")).second) << request.Header("Range");
    }
  EXPECT_GE(ranges.size(), 2u);
  EXPECT_NE(item->ResourceState().LastStatus(), psSuccess);
}

TEST_F(RunTest, SizeLimitsHoldForAResourceOfUnknownSize) {
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  // Compressed on the fly, a text comes in chunks without a length; these bytes hardly shrink.
  constexpr int64_t kTextSize = 512 * 1024;
  server.WriteFile("big.txt", PatternBytes(kTextSize, 7));
  struct TCase {
    const char* Name;
    int64_t Minimum, Maximum;
    TksProcessStatus Status;
    const char* Error;
  };
  const std::vector<TCase> cases = {
      {"more than the maximum", 0, 64 * 1024, psFailed, "larger than the size limit of 65536"},
      {"less than the minimum", 4 * 1024 * 1024, 0, psFailed, "smaller than the size limit"},
      {"within the limits", 1024, 4 * 1024 * 1024, psSuccess, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FDownLoader.DownLoadList().Clear();
    FDownLoader.SetMinResourceSize(c.Minimum);
    FDownLoader.SetMaxResourceSize(c.Maximum);
    TksDownLoadItem* item = AddItem(server.HttpUrl("/big.txt"));
    DownLoad(item);
    ASSERT_NE(item->ResourceInfo(), nullptr);
    ASSERT_EQ(item->ResourceInfo()->Size(), 0) << "the size is known";
    EXPECT_EQ(item->ResourceState().LastStatus(), c.Status) << item->Errors().Text();
    EXPECT_TRUE(Contains(item->Errors().Text(), c.Error)) << item->Errors().Text();
    // The transfer stops at the block that went past the maximum.
    if (c.Maximum > 0 && c.Status == psFailed) {
      EXPECT_LE(item->ResourceState().BytesProceed(), c.Maximum + 2 * FDownLoader.BatchSize());
    }
  }
}

TEST_F(RunTest, APreviewOfTheWholeDataReadsAtMostSixtyFourKiB) {
  FaultHttpServer server;
  std::string text;
  while (text.size() < 300000) text += "a line of text\r\n";
  server.SetResource("/text.txt", FaultResource::Of(text));
  FDownLoader.SetPreviewCharCount(0);
  TksDownLoadItem* item = AddItem(server.Url("/text.txt"));

  DownLoad(item);
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  size_t previewed = 0;
  for (int i = 0; i < item->Preview().Count(); ++i) previewed += item->Preview()[i].size() + 2;
  EXPECT_LE(previewed, 64u * 1024u);
  EXPECT_GE(previewed, 60u * 1024u);
}

}  // namespace
}  // namespace tarvik
