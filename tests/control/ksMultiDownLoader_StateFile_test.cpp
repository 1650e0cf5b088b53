// Downloads that continue in a later run of the program: the state file a stopped item leaves
// beside its file, read by a new downloader that knows nothing of the earlier one, and every way
// that file or the resource may have changed meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingRelay;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultVersion;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;
using testing::WriteFile;

constexpr int64_t kSize = 8 * 1024 * 1024;
// Five connections at this rate fetch the file in about half a second, so a stop at half of it
// comes long before the end.
constexpr int64_t kRatePerConnection = 4 * 1024 * 1024;
constexpr const char* kPath = "/file.bin";

FaultResource VersionOf(const std::string& body, const std::string& eTag,
                        const std::string& lastModified = "Wed, 02 Jan 2019 03:04:05 GMT") {
  FaultResource resource;
  resource.Versions = {FaultVersion{body, eTag, lastModified}};
  return resource;
}

int64_t BytesDone(const TksDownloadState& state) {
  int64_t done = 0;
  for (const TksStateSegment& segment : state.Segments) done += segment.Position - segment.Start;
  return done;
}

// Bytes the data requests from requestIndex on asked for; the information request asks for none.
int64_t BytesAskedFor(const FaultHttpServer& server, size_t requestIndex) {
  const std::vector<testing::FaultRequest> requests = server.RequestsFor(kPath);
  int64_t asked = 0;
  for (size_t i = requestIndex; i < requests.size(); ++i) {
    long long first = 0, last = 0;
    const std::string range = requests[i].Header("Range");
    if (sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2) asked += last - first;
  }
  return asked;
}

// One run of the program: a downloader of its own with one item for the URL.
class ProgramRun {
 public:
  ProgramRun(const fs::path& folder, const std::string& url) {
    FDownLoader.SetLocalFolder(folder.string());
    FDownLoader.SetTimeOut(10000);
    FDownLoader.SetReconnectAfter(50);
    FDownLoader.SetTryCount(2);
    FItem = FDownLoader.DownLoadList().Add();
    FItem->SetURL(url);
  }

  void DownLoad(std::optional<int64_t> stopAt = std::nullopt) {
    testing::RunItem(FDownLoader, FItem, stopAt);
  }

  TksMultiDownLoader FDownLoader{nullptr};
  TksDownLoadItem* FItem = nullptr;
};

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer.SetResource(kPath, VersionOf(FBody, "\"v1\""));
    FRelay = std::make_unique<CountingRelay>(FServer.Port(), kRatePerConnection);
  }

  std::string Url() const { return FRelay->Url(kPath); }
  fs::path LocalFile() const { return FFolder.Path() / "file.bin"; }
  fs::path StateFile() const { return DownloadStateFileName(LocalFile().string()); }

  // The first run, stopped at half of the file; returns the state it left.
  TksDownloadState StopAtHalf() {
    ProgramRun run(FFolder.Path(), Url());
    run.DownLoad(kSize / 2);
    EXPECT_EQ(run.FItem->ResourceState().LastStatus(), psTerminated);
    const std::optional<TksDownloadState> state = ReadDownloadState(StateFile());
    EXPECT_TRUE(state) << ReadFile(StateFile());
    return state.value_or(TksDownloadState{});
  }

  testing::TempDir FFolder{"state-file"};
  const std::string FBody = PatternBytes(kSize, 7);
  FaultHttpServer FServer;
  std::unique_ptr<CountingRelay> FRelay;
};

TEST_F(StateFileTest, AStoppedItemIsResumedByTheNextRunOfTheProgram) {
  const TksDownloadState left = StopAtHalf();
  EXPECT_EQ(left.URL, Url());
  EXPECT_EQ(left.Size, kSize);
  EXPECT_EQ(left.ETag, "\"v1\"");
  EXPECT_EQ(left.Segments.size(), 5u);
  const int64_t done = BytesDone(left);
  ASSERT_GE(done, kSize / 2);
  ASSERT_LT(done, kSize);

  ProgramRun second(FFolder.Path(), Url());
  // A file with a state file is the item's own unfinished download, never a file to ask about.
  int asked = 0;
  second.FDownLoader.SetOnFileExists(
      [&](TObject*, const std::string&, std::string&, TksFileExistsAction& Action) {
        ++asked;
        Action = faSkip;
      });
  EXPECT_TRUE(second.FItem->HasUnfinishedFile());
  const size_t requestsBefore = FServer.RequestsFor(kPath).size();
  second.DownLoad();
  EXPECT_EQ(second.FItem->ResourceState().LastStatus(), psSuccess) << second.FItem->Errors().Text();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(ReadFile(LocalFile()) == FBody);
  EXPECT_EQ(BytesAskedFor(FServer, requestsBefore), kSize - done);
  for (const testing::FaultRequest& request : FServer.RequestsFor(kPath))
    if (request.HasHeader("Range")) {
      EXPECT_EQ(request.Header("If-Range"), "\"v1\"");
    }
  EXPECT_FALSE(fs::exists(StateFile()));
  EXPECT_FALSE(second.FItem->HasUnfinishedFile());

  // Complete now, the file is one to ask about.
  ProgramRun third(FFolder.Path(), Url());
  third.FDownLoader.SetOnFileExists(second.FDownLoader.OnFileExists());
  third.DownLoad();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(third.FItem->DownloadSkipped());
}

// What the first run left is put back before each case, so every case meets the same partial
// file; only the state file beside it differs.
TEST_F(StateFileTest, ADamagedStateFileResumesOnlyWhatItStillProves) {
  const TksDownloadState left = StopAtHalf();
  const int64_t missing = kSize - BytesDone(left);
  const std::string partial = ReadFile(LocalFile());
  const std::string text = FormatDownloadState(left);
  const auto with = [&](const std::function<void(TksDownloadState&)>& change) {
    TksDownloadState state = left;
    change(state);
    return FormatDownloadState(state);
  };
  struct Case {
    const char* name;
    std::optional<std::string> stateText;  // none: no state file at all
    bool resumes;
  };
  const std::vector<Case> cases = {
      {"intact", text, true},
      {"absent", std::nullopt, false},
      {"empty", "", false},
      {"truncated", text.substr(0, text.size() / 2), false},
      {"foreign magic", "aria2 1\n" + text.substr(text.find('\n') + 1), false},
      {"wrong URL", with([](TksDownloadState& s) { s.URL += "?other"; }), false},
      {"wrong size", with([](TksDownloadState& s) {
         s.Size += 1;
         for (TksStateSegment& segment : s.Segments)
           if (segment.End == kSize) segment.End += 1;
       }),
       false},
      {"changed ETag", with([](TksDownloadState& s) { s.ETag = "\"v0\""; }), false},
      {"changed Last-Modified",
       with([](TksDownloadState& s) { s.LastModified = "Thu, 03 Jan 2019 03:04:05 GMT"; }), false},
      {"segment out of range", with([](TksDownloadState& s) { s.Segments[0].Position = kSize; }),
       false},
      {"overlapping segments", with([](TksDownloadState& s) { s.Segments[1].Start -= 1; }), false},
      {"garbage numbers", text.substr(0, text.find("segment ")) + "segment 0 x 1\nend\n", false},
      {"huge", text + std::string(2 * kMaxDownloadStateFileSize, '#'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(LocalFile(), partial);
    fs::remove(StateFile());
    if (c.stateText) WriteFile(StateFile(), *c.stateText);

    ProgramRun next(FFolder.Path(), Url());
    const size_t requestsBefore = FServer.RequestsFor(kPath).size();
    next.DownLoad();
    EXPECT_EQ(next.FItem->ResourceState().LastStatus(), psSuccess) << next.FItem->Errors().Text();
    EXPECT_TRUE(ReadFile(LocalFile()) == FBody);
    EXPECT_EQ(BytesAskedFor(FServer, requestsBefore), c.resumes ? missing : kSize);
    EXPECT_FALSE(fs::exists(StateFile()));
  }
}

TEST_F(StateFileTest, AResourceChangedBetweenRunsStartsOver) {
  struct Case {
    const char* name;
    std::string body;
    std::string eTag;
  };
  const std::vector<Case> cases = {
      {"same size, other ETag", PatternBytes(kSize, 8), "\"v2\""},
      {"other size", PatternBytes(kSize + 12345, 9), "\"v3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FServer.SetResource(kPath, VersionOf(FBody, "\"v1\""));
    StopAtHalf();
    FServer.SetResource(kPath, VersionOf(c.body, c.eTag));

    ProgramRun next(FFolder.Path(), Url());
    const size_t requestsBefore = FServer.RequestsFor(kPath).size();
    next.DownLoad();
    EXPECT_EQ(next.FItem->ResourceState().LastStatus(), psSuccess) << next.FItem->Errors().Text();
    EXPECT_TRUE(ReadFile(LocalFile()) == c.body);
    EXPECT_EQ(BytesAskedFor(FServer, requestsBefore), static_cast<int64_t>(c.body.size()));
    EXPECT_FALSE(fs::exists(StateFile()));
  }
}

// A file too small to split comes over one connection from its first byte and grows as its
// bytes arrive; a larger one is reserved at its full size before its first byte. Either way the
// state file marks it unfinished from the start, and a later run asks for the missing bytes only,
// without asking whether to replace the file. The answers stall after their first bytes (over one
// connection the information answer carries the data), and the item is stopped there.
TEST(InOrderFileTest, OnlyAFileThatIsSplitIsReservedAndEitherIsMarkedUnfinished) {
  constexpr size_t kStallAfter = 64 * 1024;
  const struct {
    const char* Name;
    size_t Size;
    bool Reserved;
  } rows[] = {
      {"too small to split", 256 * 1024, false},
      {"split between connections", 4 * 1024 * 1024, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    testing::TempDir folder("in-order");
    const fs::path file = folder.Path() / "file.bin";
    const std::string body = PatternBytes(row.Size, 9);
    FaultHttpServer server;
    server.SetResource(kPath,
                       FaultResource::Of(body, {testing::FaultStep::StallAfter(kStallAfter)}));
    ProgramRun first(folder.Path(), server.Url(kPath));
    first.FItem->SetThreadCount(5);
    std::optional<int64_t> sizeAtStop;
    bool markedAtStop = false;
    first.FDownLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem* Item, TksResourceInfo*,
                                               TksResourceStateItem*, const char*, int32_t) {
      if (sizeAtStop || Item->ResourceState().BytesProceed() < static_cast<int64_t>(kStallAfter))
        return;
      sizeAtStop = static_cast<int64_t>(fs::file_size(file));
      markedAtStop = first.FItem->HasUnfinishedFile();
      first.FDownLoader.Stop(Item);
    });
    first.FDownLoader.Start(first.FItem, true);
    ASSERT_TRUE(ServeUntil([&] { return !first.FDownLoader.IsBusy(); }, 60s));
    ASSERT_TRUE(sizeAtStop);
    EXPECT_TRUE(markedAtStop);
    if (row.Reserved)
      EXPECT_EQ(*sizeAtStop, static_cast<int64_t>(row.Size));
    else
      EXPECT_LE(*sizeAtStop, static_cast<int64_t>(kStallAfter));
    const std::optional<TksDownloadState> left =
        ReadDownloadState(DownloadStateFileName(file.string()));
    ASSERT_TRUE(left);
    const int64_t done = BytesDone(*left);
    ASSERT_GT(done, 0);

    server.SetResource(kPath, FaultResource::Of(body));
    const size_t requestsBefore = server.RequestsFor(kPath).size();
    ProgramRun second(folder.Path(), server.Url(kPath));
    second.FItem->SetThreadCount(5);
    int asked = 0;
    second.FDownLoader.SetOnFileExists(
        [&](TObject*, const std::string&, std::string&, TksFileExistsAction& Action) {
          ++asked;
          Action = faSkip;
        });
    second.DownLoad();
    EXPECT_EQ(second.FItem->ResourceState().LastStatus(), psSuccess)
        << second.FItem->Errors().Text();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(ReadFile(file) == body);
    EXPECT_FALSE(second.FItem->HasUnfinishedFile());
    EXPECT_EQ(BytesAskedFor(server, requestsBefore), static_cast<int64_t>(row.Size) - done);
  }
}

}  // namespace
}  // namespace tarvik
