// One file from several sources: the segments of an item with mirrors are fetched from its URL
// and its mirrors at the same time, and a mirror that fails or serves another size or version
// is dropped with an error naming it, its segments going to the other sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/FaultHttpServer.h"
#include "support/FtpServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FtpServer;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

constexpr size_t kSize = 2 * 1024 * 1024;
constexpr const char* kPath = "/file.bin";
constexpr int64_t kModified = 1700000000;
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";

FaultResource FileResource(std::string body, std::string lastModified = kModifiedText) {
  FaultResource resource = FaultResource::Of(std::move(body));
  resource.LastModified = std::move(lastModified);
  return resource;
}

// Data requests are the ones that ask for a range; the information request asks for none.
size_t RangedRequests(const FaultHttpServer& server) {
  size_t ranged = 0;
  for (const testing::FaultRequest& request : server.RequestsFor(kPath))
    if (request.HasHeader("Range")) ++ranged;
  return ranged;
}

class MirrorsTest : public ::testing::Test {
 protected:
  MirrorsTest() {
    FDownLoader.SetLocalFolder(FFolder.Path().string());
    FDownLoader.SetTimeOut(10000);
    FDownLoader.SetReconnectAfter(50);
    FDownLoader.SetTryCount(2);
    FDownLoader.SetMinSegmentSize(256 * 1024);
    FDownLoader.SetPassiveFTPMode(true);
    FMain.SetResource(kPath, FileResource(FBody));
  }

  TksDownLoadItem* DownLoad(const std::vector<std::string>& mirrors) {
    TksDownLoadItem* item = FDownLoader.DownLoadList().Add();
    item->SetURL(FMain.Url(kPath));
    item->SetThreadCount(4);
    for (const std::string& mirror : mirrors) item->Mirrors().Add(mirror);
    FDownLoader.Start(item, true);
    EXPECT_TRUE(ServeUntil(
        [&] { return !FDownLoader.IsBusy() && FDownLoader.DelayedItemCount() == 0; }, 60s));
    return item;
  }

  testing::TempDir FFolder{"mirrors"};
  const std::string FBody = PatternBytes(kSize, 11);
  FaultHttpServer FMain;
  TksMultiDownLoader FDownLoader{nullptr};
};

// The segments go to the sources in turn, so a mirror that serves the file answers data
// requests of its own; one that does not is dropped, and the file is still whole.
TEST_F(MirrorsTest, AGoodMirrorServesSegmentsAndABadOneIsDropped) {
  struct Case {
    const char* name;
    FaultResource mirror;  // an empty body: the mirror has no such file
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"the same file", FileResource(FBody), false},
      {"no such file", FaultResource::Of(""), true},
      {"another size", FileResource(FBody + "x"), true},
      {"another version", FileResource(PatternBytes(kSize, 12), "Wed, 15 Nov 2023 08:00:00 GMT"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultHttpServer mirror;
    if (!c.mirror.Body.empty())
      mirror.SetResource(kPath, c.mirror);
    else
      mirror.SetResource(kPath, FaultResource::Of("", {testing::FaultStep::Status(404)}));
    const size_t mainRequestsBefore = RangedRequests(FMain);

    TksDownLoadItem* item = DownLoad({mirror.Url(kPath)});
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_TRUE(ReadFile(item->LocalFile()) == FBody);
    const std::string dropped = "The mirror " + mirror.Url(kPath) + " was dropped";
    EXPECT_EQ(item->Errors().Text().find(dropped) != std::string::npos, c.dropped)
        << item->Errors().Text();
    EXPECT_GT(RangedRequests(mirror), 0u);
    EXPECT_GT(RangedRequests(FMain), mainRequestsBefore);
    FDownLoader.DownLoadList().Delete(item->Index());
    fs::remove(FFolder.Path() / "file.bin");
  }
}

// An FTP mirror of an HTTP file agrees when its size and MDTM time are the file's.
TEST_F(MirrorsTest, AnFtpMirrorOfAnHttpFileServesSegments) {
  FtpServer ftp;
  ASSERT_TRUE(ftp.Started()) << ftp.Log();
  ftp.WriteFile("file.bin", FBody);
  const timespec times[2] = {{kModified, 0}, {kModified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (ftp.Root() / "file.bin").c_str(), times, 0), 0);
  const std::string ftpUrl = "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + kPath;

  TksDownLoadItem* item = DownLoad({ftpUrl});
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_TRUE(ReadFile(item->LocalFile()) == FBody);
  EXPECT_EQ(item->Errors().Text().find("was dropped"), std::string::npos) << item->Errors().Text();
  EXPECT_NE(ftp.Log().find("] RETR "), std::string::npos) << ftp.Log();
}

}  // namespace
}  // namespace tarvik
