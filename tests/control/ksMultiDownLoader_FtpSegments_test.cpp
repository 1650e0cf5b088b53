// FTP downloads in segments: a server that takes a restart position (REST) serves each segment
// over a control and data connection of its own, and a stopped download resumes from its state
// file, whose validator is the file's MDTM time. A server without REST is read over one
// connection from the first byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "support/FtpServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FtpServer;
using testing::PatternBytes;
using testing::ReadFile;

constexpr int64_t kSize = 5 * 1024 * 1024;
constexpr int32_t kThreads = 5;
constexpr int64_t kSegment = kSize / kThreads;
constexpr int64_t kModified = 1700000000;

void SetFileTime(const fs::path& file, int64_t unixSeconds) {
  const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// What the server's log says of the transfers of the file from the line on (the log grows;
// earlier runs are skipped): the restart positions it took, and the sessions that asked for the
// file. A segment's thread may ask again from the same position after a failed attempt, so the
// positions are a set.
struct ServerTransfers {
  std::set<int64_t> Restarts;  // REST positions other than 0, each with its 350
  int RetrievingSessions = 0;
};

ServerTransfers TransfersInLog(const std::string& log, size_t fromLine = 0) {
  ServerTransfers transfers;
  static const std::regex kRest(R"(\] REST (\d+) 350)");
  static const std::regex kRetr(R"((\d+)-\[\w*\] RETR \S+ 1(25|50)$)");
  std::set<std::string> sessions;
  std::istringstream lines(log);
  std::string line;
  for (size_t number = 0; std::getline(lines, line); ++number) {
    if (number < fromLine) continue;
    std::smatch match;
    if (std::regex_search(line, match, kRest) && match[1] != "0")
      transfers.Restarts.insert(std::stoll(match[1]));
    if (std::regex_search(line, match, kRetr)) sessions.insert(match[1]);
  }
  transfers.RetrievingSessions = static_cast<int>(sessions.size());
  return transfers;
}

size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One run of the program: a downloader of its own with one item for the URL.
class FtpRun {
 public:
  FtpRun(const fs::path& folder, const std::string& url, int32_t threads) {
    FDownLoader.SetLocalFolder(folder.string());
    FDownLoader.SetTimeOut(10000);
    FDownLoader.SetReconnectAfter(50);
    FDownLoader.SetTryCount(2);
    FDownLoader.SetPassiveFTPMode(true);
    FItem = FDownLoader.DownLoadList().Add();
    FItem->SetURL(url);
    FItem->SetThreadCount(threads);
  }

  void DownLoad(std::optional<int64_t> stopAt = std::nullopt) {
    testing::RunItem(FDownLoader, FItem, stopAt);
  }

  TksMultiDownLoader FDownLoader{nullptr};
  TksDownLoadItem* FItem = nullptr;
};

std::string FileUrl(const FtpServer& server) {
  return "ftp://" + std::string(FtpServer::kUser) + ":" + FtpServer::kPassword +
         "@127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
}

// Each segment past the first is read from its own restart position; a server without REST, or
// a download of one thread, reads the file on one session from its first byte, beside the
// information's session.
TEST(FtpSegmentsTest, AFileIsReadInSegmentsOnlyWhenTheServerTakesARestartPosition) {
  struct Case {
    const char* name;
    bool serverTakesRest;
    int32_t threads;
    std::set<int64_t> restarts;
    std::optional<int> retrievingSessions;  // none: one or two a segment
  };
  const std::vector<Case> cases = {
      {"REST taken, five threads",
       true,
       kThreads,
       {kSegment, 2 * kSegment, 3 * kSegment, 4 * kSegment},
       std::nullopt},
      {"REST refused, five threads", false, kThreads, {}, 2},
      {"REST taken, one thread", true, 1, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer server(FtpServer::Options{.extraUsers = {}, .rest = c.serverTakesRest});
    ASSERT_TRUE(server.Started()) << server.Log();
    const std::string body = PatternBytes(kSize, 3);
    server.WriteFile("file.bin", body);
    testing::TempDir folder("ftp-segments");

    FtpRun run(folder.Path(), FileUrl(server), c.threads);
    run.DownLoad();
    EXPECT_EQ(run.FItem->ResourceState().LastStatus(), psSuccess) << run.FItem->Errors().Text();
    EXPECT_TRUE(ReadFile(folder.Path() / "file.bin") == body);
    const ServerTransfers transfers = TransfersInLog(server.Log());
    EXPECT_EQ(transfers.Restarts, c.restarts) << server.Log();
    if (c.retrievingSessions) {
      EXPECT_EQ(transfers.RetrievingSessions, *c.retrievingSessions) << server.Log();
    }
    EXPECT_FALSE(fs::exists(DownloadStateFileName((folder.Path() / "file.bin").string())));
  }
}

// A run stopped halfway leaves its segments and the file's MDTM time in the state file. The
// next run continues each segment at its position when the file is as it was; a file with
// another time or size is fetched anew from the fresh layout's starts.
TEST(FtpSegmentsTest, AStoppedDownloadResumesUnlessTheFileChanged) {
  struct Case {
    const char* name;
    int64_t newSize;  // 0: the same bytes
    int64_t newTime;
    bool resumes;
  };
  const std::vector<Case> cases = {
      {"unchanged", 0, kModified, true},
      {"other time", 0, kModified + 60, false},
      {"other size", kSize + kSegment, kModified, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Slow enough that half of the file arrives long before the rest.
    FtpServer server(FtpServer::Options{.extraUsers = {}, .throttleBytesPerSecond = 1024 * 1024});
    ASSERT_TRUE(server.Started()) << server.Log();
    const std::string first = PatternBytes(kSize, 4);
    server.WriteFile("file.bin", first);
    SetFileTime(server.Root() / "file.bin", kModified);
    testing::TempDir folder("ftp-resume");
    const fs::path local = folder.Path() / "file.bin";

    {
      FtpRun run(folder.Path(), FileUrl(server), kThreads);
      run.DownLoad(kSize / 2);
      EXPECT_EQ(run.FItem->ResourceState().LastStatus(), psTerminated);
    }
    const std::optional<TksDownloadState> left =
        ReadDownloadState(DownloadStateFileName(local.string()));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->LastModified, "Tue, 14 Nov 2023 22:13:20 GMT");
    ASSERT_EQ(left->Segments.size(), static_cast<size_t>(kThreads));

    const std::string second =
        c.newSize > 0 ? PatternBytes(static_cast<size_t>(c.newSize), 5) : first;
    if (c.newSize > 0) server.WriteFile("file.bin", second);
    SetFileTime(server.Root() / "file.bin", c.newTime);
    const size_t logLines = LineCount(server.Log());

    FtpRun next(folder.Path(), FileUrl(server), kThreads);
    next.DownLoad();
    EXPECT_EQ(next.FItem->ResourceState().LastStatus(), psSuccess) << next.FItem->Errors().Text();
    EXPECT_TRUE(ReadFile(local) == second);
    std::set<int64_t> expected;
    if (c.resumes) {
      for (const TksStateSegment& segment : left->Segments)
        if (segment.Position > 0 && segment.Position < segment.End)
          expected.insert(segment.Position);
    } else {
      const int64_t segment = static_cast<int64_t>(second.size()) / kThreads;
      for (int i = 1; i < kThreads; ++i) expected.insert(i * segment);
    }
    EXPECT_EQ(TransfersInLog(server.Log(), logLines).Restarts, expected) << server.Log();
    EXPECT_FALSE(fs::exists(DownloadStateFileName(local.string())));
  }
}

// A file that changes between the information and its segments' transfers is seen by the
// segments (their MDTM time differs), and the item starts over once with the new file.
TEST(FtpSegmentsTest, AFileChangedDuringTheDownloadStartsItOver) {
  FtpServer server;
  ASSERT_TRUE(server.Started()) << server.Log();
  server.WriteFile("file.bin", PatternBytes(kSize, 6));
  SetFileTime(server.Root() / "file.bin", kModified);
  const std::string changed = PatternBytes(kSize, 7);
  testing::TempDir folder("ftp-changed");

  FtpRun run(folder.Path(), FileUrl(server), kThreads);
  int informations = 0;
  run.FDownLoader.SetOnGetResourceInfo([&](TObject*, TksInternetItem*, TksResourceInfo*) {
    if (++informations != 1) return;
    server.WriteFile("file.bin", changed);
    SetFileTime(server.Root() / "file.bin", kModified + 3600);
  });
  run.DownLoad();
  EXPECT_EQ(run.FItem->ResourceState().LastStatus(), psSuccess) << run.FItem->Errors().Text();
  EXPECT_EQ(informations, 2);
  EXPECT_TRUE(ReadFile(folder.Path() / "file.bin") == changed);
}

}  // namespace
}  // namespace tarvik
