// How a download ends: its file reaches the disk before the mark of an unfinished download goes,
// a file that fails its checksum keeps its mark, the side file of compressed data never outlives
// a run that failed, and a file kept instead of downloaded is verified.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "content/ksDigest.h"
#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "support/FaultHttpServer.h"

namespace {

// One fdatasync call: the file it flushed, and whether that file's state file existed then.
struct TFlush {
  std::string File;
  bool Marked;
};

std::mutex gFlushLock;
std::vector<TFlush> gFlushes;

}  // namespace

// Every fdatasync of this test program comes here first, so a test sees which files were flushed
// and whether each was still marked unfinished at that moment.
extern "C" int fdatasync(int fd) noexcept {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char path[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
  if (length > 0) {
    const std::string file(path, static_cast<size_t>(length));
    const bool marked = access(tarvik::DownloadStateFileName(file).c_str(), F_OK) == 0;
    std::lock_guard lock(gFlushLock);
    gFlushes.push_back({file, marked});
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultStep;
using testing::Gzip;
using testing::PatternBytes;
using testing::ReadFile;
using testing::WriteFile;

constexpr const char* kLastModified = "Wed, 02 Jan 2019 03:04:05 GMT";

std::string SomeText(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "Line " + std::to_string(line) + " of a text that compresses well.\n";
  text.resize(size);
  return text;
}

std::string Sha256Of(const std::string& bytes) {
  testing::TempDir folder("digest");
  const fs::path file = folder.Path() / "bytes";
  WriteFile(file, bytes);
  return "sha-256=" + FileDigest("sha-256", file.string());
}

// The resource as the server sends it: plain, or gzip-encoded text.
FaultResource ServedAs(const std::string& body, bool compressed) {
  FaultResource resource = FaultResource::Of(compressed ? Gzip(body) : body);
  resource.LastModified = kLastModified;
  if (compressed) {
    resource.ContentType = "text/plain";
    resource.ExtraHeaders = {"Content-Encoding: gzip"};
  }
  return resource;
}

bool FlushedWhileMarked(const fs::path& file) {
  const std::string canonical = fs::canonical(file).string();
  std::lock_guard lock(gFlushLock);
  for (const TFlush& flush : gFlushes)
    if (flush.File == canonical && flush.Marked) return true;
  return false;
}

class DownLoadEndTest : public testing::DownLoaderFixture {
 protected:
  DownLoadEndTest() : DownLoaderFixture("end", 1) {}

  // The item runs to its end; any question about an existing file is counted and answered.
  TksDownLoadItem* DownLoadOnce(const std::string& url, const std::string& checksum = {},
                                TksFileExistsAction answer = faReplace) {
    TksDownLoadItem* item = AddItem(url);
    item->SetChecksum(checksum);
    FDownLoader.SetOnFileExists(
        [this, answer](TObject*, const std::string&, std::string&, TksFileExistsAction& Action) {
          ++FAsked;
          Action = answer;
        });
    DownLoad(item);
    return item;
  }

  FaultHttpServer FServer;
  int FAsked = 0;
};

// Whatever way the bytes came (split between connections, in order over one, or decoded from
// gzip), they are flushed while the state file still marks the file unfinished, and the mark is
// gone once the download is done.
TEST_F(DownLoadEndTest, FileReachesTheDiskBeforeItsMarkGoes) {
  const struct {
    const char* Name;
    std::string Body;
    bool Compressed;
  } rows[] = {
      {"split between connections", PatternBytes(3 * 1024 * 1024, 1), false},
      {"written in order", PatternBytes(100 * 1024, 2), false},
      {"decoded from gzip", SomeText(300 * 1024), true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].Name);
    const std::string name = "file" + std::to_string(i) + ".txt";
    FServer.SetResource("/" + name, ServedAs(rows[i].Body, rows[i].Compressed));

    TksDownLoadItem* item = DownLoadOnce(FServer.Url("/" + name));

    ASSERT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_TRUE(ReadFile(LocalPath(name)) == rows[i].Body);
    EXPECT_TRUE(FlushedWhileMarked(LocalPath(name)));
    EXPECT_FALSE(fs::exists(DownloadStateFileName(LocalPath(name).string())));
  }
}

// Compressed content is never resumed, so a run that ends without all of it leaves neither its
// hidden side file nor a decoded file behind.
TEST_F(DownLoadEndTest, FailedCompressedDownloadLeavesNoSideFile) {
  const std::string text = SomeText(200 * 1024);
  // The information answer carries the data of a download over one connection; it breaks off
  // after its first bytes, so the data phase has begun, and every later answer fails.
  const struct {
    const char* Name;
    FaultStep DataAnswer;
  } rows[] = {
      {"connection dropped", FaultStep::DropAfter(0)},
      {"server error", FaultStep::Status(500)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].Name);
    const std::string name = "failed" + std::to_string(i) + ".txt";
    FaultResource resource = ServedAs(text, true);
    resource.Script = {FaultStep::DropAfter(5000), rows[i].DataAnswer};
    FServer.SetResource("/" + name, resource);

    TksDownLoadItem* item = DownLoadOnce(FServer.Url("/" + name));

    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
    EXPECT_FALSE(fs::exists(LocalPath(name + "~")));
    EXPECT_FALSE(fs::exists(LocalPath(name)));
  }
}

// The first run gets damaged bytes of the same size and date, which a resume would take as
// complete. Its file keeps a state file that says so; the next run does not ask about the file,
// fetches it anew and verifies it.
TEST_F(DownLoadEndTest, FileThatFailsItsChecksumStaysMarkedUntilFetchedAnew) {
  const std::string good = SomeText(256 * 1024);
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x20;
  const std::string checksum = Sha256Of(good);
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    const std::string name = compressed ? "packed.txt" : "plain.txt";
    const std::string stateFile = DownloadStateFileName(LocalPath(name).string());
    FServer.SetResource("/" + name, ServedAs(damaged, compressed));

    TksDownLoadItem* first = DownLoadOnce(FServer.Url("/" + name), checksum);

    EXPECT_EQ(first->ResourceState().LastStatus(), psFailed);
    EXPECT_EQ(first->ChecksumState(), csNotVerified);
    EXPECT_TRUE(first->HasUnfinishedFile());
    const std::optional<TksDownloadState> mark = ReadDownloadState(stateFile);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->VerificationFailed);

    FServer.SetResource("/" + name, ServedAs(good, compressed));
    TksDownLoadItem* second = DownLoadOnce(FServer.Url("/" + name), checksum);

    EXPECT_EQ(FAsked, 0);
    EXPECT_EQ(second->ResourceState().LastStatus(), psSuccess) << second->Errors().Text();
    EXPECT_EQ(second->ChecksumState(), csVerified);
    EXPECT_TRUE(ReadFile(LocalPath(name)) == good);
    EXPECT_FALSE(fs::exists(stateFile));
  }
}

// Skipping a complete file with a checksum checks that file; no data is fetched either way, and
// the file stays as it is.
TEST_F(DownLoadEndTest, FileKeptInsteadOfDownloadedIsVerified) {
  const std::string kept = "the file the user has\n";
  const struct {
    const char* Name;
    std::string Checksum;
    TksProcessStatus Status;
    TksChecksumState Verified;
  } rows[] = {
      {"same digest", Sha256Of(kept), psSuccess, csVerified},
      {"other digest", Sha256Of(kept + "!"), psFailed, csNotVerified},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].Name);
    const std::string name = "kept" + std::to_string(i) + ".txt";
    WriteFile(LocalPath(name), kept);
    FServer.SetResource("/" + name, ServedAs("what the server has now\n", false));

    TksDownLoadItem* item = DownLoadOnce(FServer.Url("/" + name), rows[i].Checksum, faSkip);

    EXPECT_EQ(item->ResourceState().LastStatus(), rows[i].Status) << item->Errors().Text();
    EXPECT_EQ(item->ChecksumState(), rows[i].Verified);
    EXPECT_TRUE(item->DownloadSkipped());
    EXPECT_EQ(ReadFile(LocalPath(name)), kept);
    EXPECT_FALSE(item->HasUnfinishedFile());
    EXPECT_EQ(FServer.RequestsFor("/" + name).size(), 1u) << "only the information is asked";
  }
}

}  // namespace
}  // namespace tarvik
