// The data threads: retries that continue where a transfer stopped, answers that are not the
// part asked for, failing data streams, and several segments written into one file at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

// A data thread for a segment, handed the item's information as the item does.
struct TSegmentRun {
  TSegmentRun(const std::string& url, TStream* stream, int64_t pos, int64_t bytes)
      : Threader(url, stream, false) {
    UseTestSettings(Threader);
    Threader.SetResourceInfo(&Info);
    Threader.SetResourcePos(pos);
    Threader.SetBytesToProceed(bytes);
    Events.Attach(Threader);
  }

  TksResourceInfo Info;
  TksDownLoadThreader Threader;
  TThreaderEvents Events;
};

int64_t RangeStart(const std::string& range) {
  return std::stoll(range.substr(std::string("bytes=").size()));
}

// With a kept connection the retry goes over the kept server connection, and its request must
// still ask for the range from the position reached, not repeat the first request's range.
TEST(DataThreaderTest, ADroppedConnectionIsRetriedAndTheSegmentCompletesFromWhereItStopped) {
  const std::string body = PatternBytes(50000);
  for (const bool keepConnection : {false, true}) {
    SCOPED_TRACE(keepConnection ? "kept connection" : "connection per attempt");
    FaultHttpServer server;
    server.SetResource("/r",
                       FaultResource::Of(body, {FaultStep::DropAfter(10000), FaultStep::Serve()}));
    TMemoryStream stream;
    stream.SetSize(static_cast<int64_t>(body.size()));
    TSegmentRun run(server.Url("/r"), &stream, 1000, 30000);
    run.Threader.SetKeepConnection(keepConnection);
    ASSERT_TRUE(RunToEnd(run.Threader));

    EXPECT_EQ(run.Threader.Status(), psSuccess);
    EXPECT_TRUE(run.Events.Errors.empty());
    const std::string written = StreamBytes(stream);
    // Compared as truth values: a difference would print tens of kilobytes.
    EXPECT_TRUE(written.substr(1000, 30000) == body.substr(1000, 30000));
    EXPECT_EQ(written.find_first_not_of('\0', 31000), std::string::npos);
    EXPECT_EQ(written.substr(0, 1000), std::string(1000, '\0'));
    EXPECT_TRUE(run.Events.Data == body.substr(1000, 30000));
    EXPECT_EQ(run.Events.Proceeded.back(), 31000);

    // The second request asks for the rest only, from the position the first one reached.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=1000-31000");
    const int64_t resumedAt = RangeStart(requests[1].Header("Range"));
    EXPECT_GT(resumedAt, 1000);
    EXPECT_LE(resumedAt, 11000);
    // The range ends where the segment ends (one past it, as the first request's does): a retry
    // asks for nothing the segment does not lack.
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(resumedAt) + "-31000");
    EXPECT_NE(std::find(run.Events.Proceeded.begin(), run.Events.Proceeded.end(), resumedAt),
              run.Events.Proceeded.end());
  }
}

// A thread that may be split asks for its segment in pieces, one after another, and gives up
// the part no request has asked for yet: it ends where its segment was cut, and no request asks
// for a byte past that.
TEST(DataThreaderTest, ASplittableSegmentComesInPiecesAndEndsWhereItWasCut) {
  constexpr int64_t kSize = 4 * 1024 * 1024;
  const std::string body = PatternBytes(kSize);
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of(body));
  TMemoryStream stream;
  stream.SetSize(kSize);
  TCriticalSection accessor;
  TSegmentRun run(server.Url("/r"), &stream, 0, kSize);
  run.Threader.SetDataAccessor(&accessor);

  EXPECT_EQ(run.Threader.UnrequestedTail().Bytes, 0);
  EXPECT_EQ(run.Threader.CedeTail(kSize / 2), -1) << "not splittable yet";
  run.Threader.SetSplittable(true);
  EXPECT_EQ(run.Threader.UnrequestedTail().Bytes, kSize);
  EXPECT_EQ(run.Threader.UnrequestedTail().Speed, 0);
  EXPECT_EQ(run.Threader.CedeTail(kSize), -1) << "nothing left to cede";
  ASSERT_EQ(run.Threader.CedeTail(kSize / 2), kSize / 2);
  ASSERT_TRUE(RunToEnd(run.Threader));

  EXPECT_EQ(run.Threader.Status(), psSuccess) << run.Events.Errors.size();
  const std::string written = StreamBytes(stream);
  EXPECT_TRUE(written.substr(0, kSize / 2) == body.substr(0, kSize / 2));
  EXPECT_EQ(written.find_first_not_of('\0', kSize / 2), std::string::npos);
  EXPECT_EQ(run.Events.Proceeded.back(), kSize / 2);
  EXPECT_EQ(run.Threader.UnrequestedTail().Bytes, 0);
  EXPECT_GT(run.Threader.UnrequestedTail().Speed, 0);
  // Each range's last position is one past its piece, where the next piece begins.
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  int64_t next = 0;
  for (const FaultRequest& request : requests) {
    long long first = -1, last = -1;
    ASSERT_EQ(sscanf(request.Header("Range").c_str(), "bytes=%lld-%lld", &first, &last), 2)
        << request.Header("Range");
    EXPECT_EQ(first, next);
    EXPECT_GT(last, first);
    next = last;
  }
  EXPECT_EQ(next, kSize / 2);
}

// Whether the Internet layer could not read the answer or our own check refused it, a whole
// download asks again without a range.
TEST(DataThreaderTest, AnInvalidAnswerToARangeLeadsToTheRequestWithoutOne) {
  const std::string body = PatternBytes(20000);
  const std::pair<const char*, FaultStep> cases[] = {
      {"unreadable status line", FaultStep::MalformedStatusLine()},
      {"part from elsewhere", FaultStep::WrongRange(10)},
  };
  for (const auto& [name, step] : cases) {
    SCOPED_TRACE(name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of(body, {step, FaultStep::Serve()}));
    TMemoryStream stream;
    TSegmentRun run(server.Url("/r"), &stream, 0, -1);
    ASSERT_TRUE(RunToEnd(run.Threader));

    EXPECT_EQ(run.Threader.Status(), psSuccess);
    EXPECT_EQ(StreamBytes(stream), body);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=0-");
    EXPECT_FALSE(requests[1].HasHeader("Range"));
  }
}

struct TWrongAnswerCase {
  const char* Name;
  FaultStep Step;
  int64_t Pos;
  int64_t Bytes;
  int32_t TryCount;
  // expected
  TksProcessStatus Status;
  std::string Error;
  int32_t Code;
};

TEST(DataThreaderTest, AnAnswerThatIsNotThePartAskedForNeverLandsInTheSegment) {
  const std::string body = PatternBytes(50000);
  const TWrongAnswerCase cases[] = {
      {"range ignored", FaultStep::IgnoreRange(), 1000, 5000, 2, psFailed,
       "The server sent the whole resource instead of the part from byte 1000",
       ksWholeResourceInsteadOfRangeErrorCode},
      {"range from the start", FaultStep::WrongRange(0), 1000, 5000, 2, psFailed,
       "The server sent the part from byte 0 instead of the part from byte 1000",
       ksRangeFromOtherPositionErrorCode},
      {"range shifted", FaultStep::WrongRange(1010), 1000, 5000, 2, psFailed,
       "The server sent the part from byte 1010 instead of the part from byte 1000",
       ksRangeFromOtherPositionErrorCode},
      {"whole resource from elsewhere", FaultStep::WrongRange(10), 0, -1, 2, psFailed,
       "The server sent the part from byte 10 instead of the part from byte 0",
       ksRangeFromOtherPositionErrorCode},
      {"range ignored for the first segment", FaultStep::IgnoreRange(), 0, 5000, 2, psSuccess, "",
       0},
      {"status that is no part at all", FaultStep::Status(203, {}, "x"), 1000, 5000, 2, psFailed,
       "The server's answer is not the requested part of the resource",
       ksNotThePartAskedForErrorCode},
      // Without a byte of it: an answer that brings some is followed by another attempt
      // whatever TryCount says (ThreaderFailureTest).
      {"answer ending before the part does",
       FaultStep::Status(206, {"Content-Range: bytes 1000-5999/50000"}, ""), 1000, 5000, 1,
       psFailed, "The answer ended 5000 bytes before the end of the requested part",
       ksAnswerEndedEarlyErrorCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of(body, {c.Step}));
    TMemoryStream stream;
    stream.SetSize(static_cast<int64_t>(body.size()));
    TSegmentRun run(server.Url("/r"), &stream, c.Pos, c.Bytes);
    run.Threader.SetTryCount(c.TryCount);
    ASSERT_TRUE(RunToEnd(run.Threader));

    EXPECT_EQ(run.Threader.Status(), c.Status);
    EXPECT_EQ(run.Threader.LastError(), c.Error);
    EXPECT_EQ(run.Threader.LastErrorCode(), c.Code);
    const std::string written = StreamBytes(stream);
    if (c.Status == psSuccess) {
      EXPECT_EQ(written.substr(size_t(c.Pos), size_t(c.Bytes)),
                body.substr(size_t(c.Pos), size_t(c.Bytes)));
    } else {
      // A wrong answer may be right the next time: each attempt was made.
      EXPECT_EQ(server.Requests().size(), size_t(c.TryCount));
      // Bytes of the right part may stay where they belong; nothing else was written.
      for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\0' && written[i] != body[i]) {
          ADD_FAILURE() << "wrong byte at " << i;
          break;
        }
      }
    }
  }
}

// An answer that ends cleanly before its part does is tried again for the rest only.
TEST(DataThreaderTest, AnAnswerEndingBeforeThePartIsTriedAgainForTheRest) {
  const std::string body = PatternBytes(50000);
  FaultHttpServer server;
  server.SetResource(
      "/r",
      FaultResource::Of(body, {FaultStep::Status(206, {"Content-Range: bytes 1000-1099/50000"},
                                                 body.substr(1000, 100)),
                               FaultStep::Serve()}));
  TMemoryStream stream;
  stream.SetSize(static_cast<int64_t>(body.size()));
  TSegmentRun run(server.Url("/r"), &stream, 1000, 5000);
  run.Threader.SetTryCount(2);
  ASSERT_TRUE(RunToEnd(run.Threader));

  EXPECT_EQ(run.Threader.Status(), psSuccess) << run.Threader.LastError();
  EXPECT_TRUE(StreamBytes(stream).substr(1000, 5000) == body.substr(1000, 5000));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Range"), "bytes=1100-6000");
}

// What the item answers decides whether a whole answer or a part from elsewhere is dropped,
// taken from the resource's first byte, or asked for anew without a range; a part from elsewhere
// is never written where the segment is.
TEST(DataThreaderTest, TheItemDecidesWhatBecomesOfAnAnswerThatIsNotThePart) {
  const std::string body = PatternBytes(50000);
  struct TCase {
    const char* Name;
    FaultStep Step;
    TksRangeAnswerAction Action;
    // expected
    bool Whole;           // what the thread told the item
    bool WritesResource;  // else nothing at all is written
    size_t Requests;
  };
  const TCase cases[] = {
      {"whole answer taken", FaultStep::IgnoreRange(), raTakeWhole, true, true, 1},
      {"whole answer dropped", FaultStep::IgnoreRange(), raEndQuietly, true, false, 1},
      {"part from elsewhere, whole asked anew", FaultStep::WrongRange(0), raTakeWhole, false, true,
       2},
      {"part from elsewhere dropped", FaultStep::WrongRange(0), raEndQuietly, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of(body, {c.Step}));
    TMemoryStream stream;
    stream.SetSize(static_cast<int64_t>(body.size()));
    TSegmentRun run(server.Url("/r"), &stream, 20000, 10000);
    run.Info.SetSize(static_cast<int64_t>(body.size()));
    std::vector<bool> told;
    run.Threader.OnRangeNotHonoured = [&](TObject*, bool AWhole, TksRangeAnswerAction& Action) {
      told.push_back(AWhole);
      Action = c.Action;
    };
    ASSERT_TRUE(RunToEnd(run.Threader));

    EXPECT_EQ(run.Threader.Status(), psSuccess);
    EXPECT_TRUE(run.Events.Errors.empty());
    EXPECT_EQ(told, std::vector<bool>{c.Whole});
    const std::string written = StreamBytes(stream);
    if (c.WritesResource) {
      EXPECT_TRUE(written == body);
      EXPECT_EQ(run.Events.Proceeded.back(), static_cast<int64_t>(body.size()));
    } else {
      EXPECT_EQ(written.find_first_not_of('\0'), std::string::npos);
      EXPECT_TRUE(run.Events.Proceeded.empty());
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.Requests);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=20000-30000");
    if (c.Requests > 1) {
      EXPECT_FALSE(requests[1].HasHeader("Range"));
    }
  }
}

// A stream that takes fewer bytes than it is given, or refuses them.
class TFailingStream : public TMemoryStream {
 public:
  explicit TFailingStream(bool raise) : FRaise(raise) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (FRaise) throw EWriteError("disk full");
    return TMemoryStream::Write(buffer, count / 2);
  }

 private:
  bool FRaise;
};

TEST(DataThreaderTest, AStreamThatDoesNotTakeABlockFailsTheThreadAtOnce) {
  struct TCase {
    const char* Name;
    bool Raise;
    std::string Error;
    int32_t Code;
  };
  // A stream's own exception keeps its text and ends the thread with the local file's code, so
  // that a full disk is never taken for a failure of the network.
  const TCase cases[] = {
      {"short write", false, "The data stream took only 500 of 1000 bytes", ksShortWriteErrorCode},
      {"stream error", true, "disk full", ksLocalFileErrorCode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of(PatternBytes(5000)));
    TFailingStream stream(c.Raise);
    TSegmentRun run(server.Url("/r"), &stream, 0, 1000);
    run.Threader.SetReconnectAfter(60000);
    ASSERT_TRUE(RunToEnd(run.Threader, 20s));

    EXPECT_EQ(run.Threader.Status(), psFailed);
    EXPECT_EQ(run.Threader.LastError(), c.Error);
    EXPECT_EQ(run.Threader.LastErrorCode(), c.Code);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(run.Events.Proceeded.empty());
  }
}

TEST(DataThreaderTest, WithoutInformationRequestTheDataAnswerTellsTheInformation) {
  const std::string body = PatternBytes(3000);
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of(body));
  TMemoryStream stream;
  TksDownLoadThreader threader(server.Url("/r"), &stream, false);
  UseTestSettings(threader);
  threader.SetDoNotGetResourceInfo(true);
  TThreaderEvents events;
  events.Attach(threader);
  ASSERT_TRUE(RunToEnd(threader));

  EXPECT_EQ(threader.Status(), psSuccess);
  EXPECT_EQ(StreamBytes(stream), body);
  EXPECT_EQ(server.Requests().size(), 1u);
  ASSERT_EQ(events.Infos.size(), 1u);
  EXPECT_EQ(events.Infos[0].StatusCode(), 206);
  EXPECT_EQ(events.Infos[0].Name(), "/r");
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(std::filesystem::file_size(path), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  return content;
}

TEST(DataThreaderTest, FiveSegmentsOfOneLargeFileWrittenAtOnceGiveTheSameFile) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  constexpr int64_t kSize = 64 << 20;
  const std::string body = PatternBytes(kSize, 7);
  server.WriteFile("big.bin", body);
  const std::filesystem::path target = std::filesystem::temp_directory_path() /
                                       ("tarvik-segments-" + std::to_string(getpid()) + ".bin");
  {
    TFileStream file(target.string(), fmCreate);
    file.SetSize(kSize);
    TCriticalSection accessor;
    TksResourceInfo info;  // the item's record, lent to all of its threads
    constexpr int kSegments = 5;
    const int64_t chunk = kSize / kSegments;
    std::vector<std::unique_ptr<TksDownLoadThreader>> threaders;
    std::vector<int64_t> reached(kSegments, 0);
    for (int i = 0; i < kSegments; ++i) {
      auto threader =
          std::make_unique<TksDownLoadThreader>(server.HttpUrl("/big.bin"), &file, false);
      UseTestSettings(*threader);
      threader->SetBatchSize(256 * 1024);
      threader->SetDataAccessor(&accessor);
      threader->SetResourceInfo(&info);
      threader->SetResourcePos(i * chunk);
      threader->SetBytesToProceed(i < kSegments - 1 ? chunk : kSize - i * chunk);
      threader->OnDataItemProceed = [&reached, i](TObject*, TksResourceInfo*, int64_t proceeded,
                                                  const char*, int32_t) { reached[i] = proceeded; };
      threaders.push_back(std::move(threader));
    }
    for (auto& threader : threaders) threader->Perform();
    for (auto& threader : threaders) {
      ASSERT_TRUE(ServeUntil([&] { return Ended(*threader); }, 120s));
      EXPECT_EQ(threader->Status(), psSuccess) << threader->LastError();
    }
    for (int i = 0; i < kSegments; ++i)
      EXPECT_EQ(reached[i], i < kSegments - 1 ? (i + 1) * chunk : kSize);
  }
  const std::string written = ReadFile(target);
  std::filesystem::remove(target);
  ASSERT_EQ(written.size(), body.size());
  EXPECT_TRUE(written == body);
}

}  // namespace
}  // namespace tarvik::testing
