// Downloads end to end through the multi downloader, against nginx and the fault server, with
// the test's main thread serving its message queue while the worker threads run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"
#include "support/ScriptedTcpServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingRelay;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultStep;
using testing::Gzip;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;
using testing::WriteFile;

constexpr int64_t kBigSize = 64 * 1024 * 1024;
// Five connections at this rate fetch the big file in about three seconds.
constexpr int64_t kRatePerConnection = 4 * 1024 * 1024;
// 2019-01-02 03:04:05 UTC.
constexpr const char* kLastModified = "Wed, 02 Jan 2019 03:04:05 GMT";
constexpr time_t kLastModifiedUnix = 1546398245;

std::string SomeText(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "Line " + std::to_string(line) + " of a text that compresses well.\r\n";
  text.resize(size);
  return text;
}

std::string NamePartOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

time_t ModificationTime(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? info.st_mtime : 0;
}

class DownLoaderTest : public testing::DownLoaderFixture {};

// The data requests' ranges (each one's last position one past its part) add up to the file:
// the segments and the pieces they are asked in neither overlap nor leave a gap.
TEST_F(DownLoaderTest, BigFileArrivesInRangesWithTheServersDate) {
  FaultHttpServer server;
  const std::string body = PatternBytes(kBigSize, 1);
  FaultResource resource = FaultResource::Of(body);
  resource.LastModified = kLastModified;
  server.SetResource("/big.bin", resource);
  TksDownLoadItem* item = AddItem(server.Url("/big.bin"));

  DownLoad(item);
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_GE(item->ResourceState().Count(), 5);
  EXPECT_TRUE(ReadFile(LocalPath("big.bin")) == body);
  EXPECT_EQ(ModificationTime(LocalPath("big.bin")), kLastModifiedUnix);
  int64_t asked = 0;
  for (const testing::FaultRequest& request : server.RequestsFor("/big.bin")) {
    long long first = 0, last = 0;
    if (sscanf(request.Header("Range").c_str(), "bytes=%lld-%lld", &first, &last) == 2)
      asked += last - first;
  }
  EXPECT_EQ(asked, kBigSize);
}

// Only the head of the information request's answer is used. A server that has begun to send
// the whole resource with it must not get to push megabytes into a connection that is then
// closed: a download costs the server little more than the file.
TEST_F(DownLoaderTest, AWholeDownloadCostsTheServerLittleMoreThanTheFile) {
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string body = PatternBytes(kBigSize, 3);
  server.WriteFile("big.bin", body);
  TksDownLoadItem* item = AddItem(server.HttpUrl("/big.bin"));

  DownLoad(item);
  ASSERT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_GE(item->ResourceState().Count(), 5);
  EXPECT_TRUE(ReadFile(LocalPath("big.bin")) == body);
  // nginx logs a request once it is done with it, which for a connection the client closed may
  // be a moment later; the data requests are all done once they have sent the whole file.
  std::vector<testing::NginxLoggedRequest> log;
  int64_t sent = 0;
  std::string requests;
  ASSERT_TRUE(ServeUntil(
      [&] {
        log = server.AccessLog();
        sent = 0;
        requests.clear();
        for (const testing::NginxLoggedRequest& request : log) {
          sent += request.BytesSent;
          requests += request.RequestLine + " " + request.Range + ": " +
                      std::to_string(request.BytesSent) + "\n";
        }
        return sent >= kBigSize;
      },
      10s))
      << requests;
  EXPECT_LE(sent, kBigSize + kBigSize / 200 + 64 * 1024) << requests;
}

// A file that one connection fetches is asked for once: the body of the information answer is
// the file, so the server sends each file once and little more than its bytes.
TEST_F(DownLoaderTest, ASmallFileIsAskedForOnce) {
  constexpr int kFiles = 200;
  constexpr int64_t kFileSize = 64 * 1024;
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  std::vector<TksDownLoadItem*> items;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "small" + std::to_string(i) + ".bin";
    server.WriteFile(name, PatternBytes(kFileSize, 100 + i));
    items.push_back(AddItem(server.HttpUrl("/" + name)));
  }

  for (TksDownLoadItem* item : items) FDownLoader.Start(item, true);
  ASSERT_TRUE(WaitUntilIdle());
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]->ResourceState().LastStatus(), psSuccess) << items[i]->Errors().Text();
    EXPECT_TRUE(ReadFile(LocalPath("small" + std::to_string(i) + ".bin")) ==
                PatternBytes(kFileSize, 100 + i));
  }
  std::vector<testing::NginxLoggedRequest> log;
  ASSERT_TRUE(ServeUntil(
      [&] {
        log = server.AccessLog();
        return log.size() >= kFiles;
      },
      10s));
  int64_t sent = 0;
  std::map<std::string, int> requestsPerFile;
  for (const testing::NginxLoggedRequest& request : log) {
    sent += request.BytesSent;
    ++requestsPerFile[request.RequestLine];
  }
  EXPECT_EQ(log.size(), size_t{kFiles});
  for (const auto& [line, count] : requestsPerFile) EXPECT_EQ(count, 1) << line;
  EXPECT_LE(sent, kFiles * kFileSize * 101 / 100);
}

class ResumeTest : public DownLoaderTest {
 protected:
  void SetUp() override {
    DownLoaderTest::SetUp();
    ASSERT_TRUE(FServer.Started()) << FServer.ErrorLog();
    FServer.WriteFile("big.bin", FBody);
    FRelay = std::make_unique<CountingRelay>(FServer.HttpPort(), kRatePerConnection);
  }

  // Stops the item once about half of the file has arrived.
  void DownLoadHalf(TksDownLoadItem* item) {
    bool stopped = false;
    FDownLoader.SetOnDataItemProceed([&](TObject*, TksInternetItem* Item, TksResourceInfo*,
                                         TksResourceStateItem*, const char*, int32_t) {
      if (!stopped && Item->ResourceState().BytesProceed() >= kBigSize / 2) {
        stopped = true;
        FDownLoader.Stop(Item);
      }
    });
    DownLoad(item);
    FDownLoader.SetOnDataItemProceed(nullptr);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(item->ResourceState().LastStatus(), psTerminated);
    EXPECT_LT(item->ResourceState().BytesProceed(), kBigSize);
  }

  testing::NginxServer FServer;
  const std::string FBody = PatternBytes(kBigSize, 2);
  std::unique_ptr<CountingRelay> FRelay;
};

TEST_F(ResumeTest, StopAtHalfAndStartAgainFetchesOnlyWhatIsMissing) {
  TksDownLoadItem* item = AddItem(FRelay->Url("/big.bin"));
  DownLoadHalf(item);
  DownLoad(item);
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_TRUE(ReadFile(LocalPath("big.bin")) == FBody);
  EXPECT_LT(FRelay->BytesFromUpstream(), kBigSize * 12 / 10);
}

TEST_F(ResumeTest, ALocalFileDeletedOrResizedMeanwhileStartsOver) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> changes = {
      {"deleted", [](const fs::path& file) { fs::remove(file); }},
      {"resized", [](const fs::path& file) { fs::resize_file(file, kBigSize / 3); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TksDownLoadItem* item = AddItem(FRelay->Url("/big.bin"));
    DownLoadHalf(item);
    change(LocalPath("big.bin"));
    const int64_t before = FRelay->BytesFromUpstream();
    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_TRUE(ReadFile(LocalPath("big.bin")) == FBody);
    EXPECT_GE(FRelay->BytesFromUpstream() - before, kBigSize);
    FDownLoader.DownLoadList().Clear();
    fs::remove(LocalPath("big.bin"));
  }
}

// Without the information request nothing tells the item that the answer is compressed, so it
// must not ask for compression: the server's gzip bytes would be saved as the file.
TEST_F(DownLoaderTest, GzipContentIsDecodedOrNeverAskedFor) {
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string text = SomeText(300000);
  server.WriteFile("text.txt", text);
  for (const bool withInformation : {true, false}) {
    SCOPED_TRACE(withInformation ? "with the information request" : "without it");
    FDownLoader.SetDoNotGetResourceInfo(!withInformation);
    TksDownLoadItem* item = AddItem(server.HttpUrl("/text.txt"));

    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    if (withInformation) {
      ASSERT_NE(item->ResourceInfo(), nullptr);
      EXPECT_TRUE(item->ResourceInfo()->Compressed());
    }
    EXPECT_TRUE(ReadFile(LocalPath("text.txt")) == text);
    EXPECT_FALSE(fs::exists(LocalPath("text.txt~")));
    // The preview shows the text, never the compressed bytes.
    ASSERT_GT(item->Preview().Count(), 0);
    EXPECT_EQ(item->Preview()[0], "Line 0 of a text that compresses well.");
    FDownLoader.DownLoadList().Clear();
    fs::remove(LocalPath("text.txt"));
  }
}

// A few kilobytes of gzip that decode to many megabytes: the size limit, which the compressed
// bytes are far below, holds for the decoded file as well.
TEST_F(DownLoaderTest, DecodingStopsAtTheSizeLimitAndFailsTheItem) {
  constexpr int64_t kLimit = 1024 * 1024;
  const std::string decoded(32 * 1024 * 1024, '\0');
  const std::string compressed = Gzip(decoded);
  ASSERT_LT(static_cast<int64_t>(compressed.size()), kLimit / 10);
  FaultHttpServer server;
  FaultResource resource = FaultResource::Of(compressed);
  resource.ContentType = "text/plain";
  resource.ExtraHeaders = {"Content-Encoding: gzip"};
  server.SetResource("/bomb.txt", resource);
  FDownLoader.SetMaxResourceSize(kLimit);
  TksDownLoadItem* item = AddItem(server.Url("/bomb.txt"));

  DownLoad(item);
  EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
  ASSERT_EQ(item->Errors().Count(), 1);
  EXPECT_EQ(item->Errors().Errors(0),
            "The decoded resource is larger than the size limit of 1048576 bytes");
  EXPECT_LE(fs::file_size(LocalPath("bomb.txt")), static_cast<uintmax_t>(kLimit));
  EXPECT_FALSE(fs::exists(LocalPath("bomb.txt~")));
}

struct TDamageCase {
  const char* Name;
  std::function<std::string(const std::string&)> Damage;
  // A corrupted byte may decode to wrong bytes before the decoder notices.
  bool DecodedIsAPrefix;
};

TEST_F(DownLoaderTest, DamagedGzipKeepsWhatWasDecodedAndFailsTheItem) {
  const std::string text = SomeText(200000);
  const std::string compressed = Gzip(text);
  const std::vector<TDamageCase> cases = {
      {"cut off before its end",
       [](const std::string& data) { return data.substr(0, data.size() * 2 / 3); }, true},
      {"a corrupted byte in the data",
       [](const std::string& data) {
         std::string damaged = data;
         damaged[damaged.size() / 2] ^= 0x5A;
         return damaged;
       },
       false},
      {"a wrong checksum",
       [](const std::string& data) {
         std::string damaged = data;
         damaged[damaged.size() - 8] ^= 0x01;
         return damaged;
       },
       true},
  };
  FaultHttpServer server;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const std::string name = "damaged" + std::to_string(i) + ".txt";
    FaultResource resource = FaultResource::Of(cases[i].Damage(compressed));
    resource.ContentType = "text/plain";
    resource.ExtraHeaders = {"Content-Encoding: gzip"};
    server.SetResource("/" + name, resource);
    TksDownLoadItem* item = AddItem(server.Url("/" + name));

    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
    EXPECT_GE(item->Errors().Count(), 1);
    const std::string decoded = ReadFile(LocalPath(name));
    if (cases[i].DecodedIsAPrefix) {
      EXPECT_FALSE(decoded.empty());
      EXPECT_TRUE(decoded == text.substr(0, decoded.size()));
    }
    EXPECT_FALSE(fs::exists(LocalPath(name + "~")));
  }
}

// Only gzip is asked for and decoded; a server that answers in another coding anyway must not
// have its coded bytes saved as the file while the item reports success.
TEST_F(DownLoaderTest, ContentInACodingThatIsNotDecodedFailsTheItem) {
  const std::string text = SomeText(50000);
  FaultHttpServer server;
  FaultResource resource = FaultResource::Of(Gzip(text).substr(10));
  resource.ContentType = "text/plain";
  resource.ExtraHeaders = {"Content-Encoding: deflate"};
  server.SetResource("/deflated.txt", resource);
  TksDownLoadItem* item = AddItem(server.Url("/deflated.txt"));

  DownLoad(item);
  EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
  ASSERT_EQ(item->Errors().Count(), 1);
  EXPECT_EQ(item->Errors().Errors(0),
            "The server sent the resource in an encoding that cannot be decoded: deflate");
  EXPECT_FALSE(fs::exists(LocalPath("deflated.txt")));
  EXPECT_FALSE(fs::exists(LocalPath("deflated.txt~")));
  for (const testing::FaultRequest& request : server.RequestsFor("/deflated.txt"))
    EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
}

struct TBodyEndCase {
  const char* Name;
  std::string Answer;
  TksProcessStatus Status;
  std::string File;
};

// Every connection gets the same answer, the information request's too. An answer whose body
// cannot be told from what follows it must fail the item, never leave a short or padded file
// behind a successful run.
TEST_F(DownLoaderTest, AnAnswerWhoseBodyEndIsUncertainFailsTheItem) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  const TBodyEndCase cases[] = {
      {"two different lengths", head + "Content-Length: 4\r\nContent-Length: 10\r\n\r\n0123456789",
       psFailed, ""},
      {"a list of different lengths", head + "Content-Length: 10, 4\r\n\r\n0123456789", psFailed,
       ""},
      {"the same length twice", head + "Content-Length: 10\r\nContent-Length: 10\r\n\r\n0123456789",
       psSuccess, "0123456789"},
      {"a chunk size that is no number",
       head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n", psFailed,
       ""},
      {"chunk data longer than its size",
       head + "Transfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n", psFailed, ""},
  };
  for (const TBodyEndCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::ScriptedTcpServer server(
        {testing::ExpectHttpHead(), testing::Send(c.Answer), testing::CloseConnection()});
    TksDownLoadItem* item =
        AddItem("http://127.0.0.1:" + std::to_string(server.Port()) + "/body.txt");

    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), c.Status) << item->Errors().Text();
    if (c.Status == psSuccess) {
      EXPECT_EQ(ReadFile(LocalPath("body.txt")), c.File);
    } else {
      EXPECT_GE(item->Errors().Count(), 1);
    }
    FDownLoader.DownLoadList().Clear();
    fs::remove(LocalPath("body.txt"));
  }
}

TEST_F(DownLoaderTest, PreviewTakesTheFirstBytesWithDefaultCharForControlBytes) {
  FaultHttpServer server;
  const std::string head =
      "ab\tc\r\nd\x01"
      "e\x1b";
  const std::string body = head + std::string(300, 'x');
  server.SetResource("/preview.bin", FaultResource::Of(body));
  FDownLoader.SetDefaultChar(u'#');
  const std::string shownHead = "ab\tc\r\nd#e#";

  struct TPreviewCase {
    int32_t Count;
    std::string Expected;
  };
  for (const TPreviewCase& c : {TPreviewCase{256, shownHead + std::string(256 - 10, 'x')},
                                TPreviewCase{0, shownHead + std::string(300, 'x')}}) {
    SCOPED_TRACE(c.Count);
    FDownLoader.SetPreviewCharCount(c.Count);
    TksDownLoadItem* item = AddItem(server.Url("/preview.bin"));
    int reported = 0;
    FDownLoader.SetOnDataTextProceed([&](TObject*, TksDownLoadItem* Item, TStrings& Text) {
      EXPECT_EQ(Item, item);
      EXPECT_EQ(&Text, &item->Preview());
      ++reported;
    });
    DownLoad(item);
    EXPECT_EQ(reported, 1);
    TStringList expected;
    expected.SetText(c.Expected);
    EXPECT_EQ(item->Preview().Text(), expected.Text());
    FDownLoader.DownLoadList().Clear();
  }
}

TEST_F(DownLoaderTest, ServerFileNameNeverLeavesTheOutputFolder) {
  struct TNameCase {
    const char* Disposition;
    const char* ExpectedName;
  };
  const std::vector<TNameCase> cases = {
      {"attachment; filename=\"../../x\"", "x"},
      {"attachment; filename=\"..\\\\..\\\\y.bin\"", "y.bin"},
      {"attachment; filename=\"/etc/z.conf\"", "z.conf"},
      // Nothing usable from the server: the default name.
      {"attachment; filename=\"..\"", "index.html"},
      {"attachment; filename=\"plain.txt\"", "plain.txt"},
      {"attachment; filename*=UTF-8''na%C3%AFve%20file.txt; filename=\"fallback.txt\"",
       "na\u00efve file.txt"},
      {"attachment; filename*=UTF-8''..%2F..%2Fw.txt", "w.txt"},
      {"attachment; filename=\".profile\"", "profile"},
  };
  FaultHttpServer server;
  // Two levels deep, so that "../../x" would land in the test's own folder, not in the shared
  // temporary folder where any other program may have made an "x".
  const fs::path folder = FFolder.Path() / "outer" / "inside";
  FDownLoader.SetLocalFolder(folder.string());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Disposition);
    const std::string path = "/attachment" + std::to_string(i);
    FaultResource resource = FaultResource::Of("attachment data");
    resource.ExtraHeaders = {std::string("Content-Disposition: ") + cases[i].Disposition};
    // A path ending in "/" leaves the item without a name of its own, so the server's is taken.
    TksDownLoadItem* item = AddItem(server.Url(path + "/?id=1"));
    server.SetResource(path + "/", resource);
    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_EQ(item->LocalFile(), (folder / cases[i].ExpectedName).string());
    EXPECT_EQ(ReadFile(folder / cases[i].ExpectedName), "attachment data");
  }
  EXPECT_FALSE(fs::exists(FFolder.Path() / "x"));
  EXPECT_FALSE(fs::exists(fs::path("/etc/z.conf")));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(FFolder.Path())) {
    const bool inOutputFolder = entry.path() == folder.parent_path() ||
                                entry.path().parent_path() == folder || entry.path() == folder;
    EXPECT_TRUE(inOutputFolder) << entry.path() << " was written outside the output folder";
  }
}

// Whatever OnFileExists answers for names the user chose, a name the server chose gets a free
// name next to an existing file, and never a hidden one.
TEST_F(DownLoaderTest, ServerFileNameNeverReplacesAnExistingFile) {
  struct TExistingCase {
    const char* ServerName;
    const char* Existing;
    const char* ExpectedName;
  };
  const std::vector<TExistingCase> cases = {
      {".bashrc", ".bashrc", "bashrc"},
      {".bashrc", "bashrc", "bashrc1"},
      {"report.pdf", "report.pdf", "report1.pdf"},
  };
  FaultHttpServer server;
  int asked = 0;
  FDownLoader.SetOnFileExists(
      [&](TObject*, const std::string&, std::string&, TksFileExistsAction& Action) {
        ++asked;
        Action = faReplace;
      });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].ServerName + std::string(" next to ") + cases[i].Existing);
    const fs::path folder = FFolder.Path() / ("existing" + std::to_string(i));
    fs::create_directories(folder);
    FDownLoader.SetLocalFolder(folder.string());
    WriteFile(folder / cases[i].Existing, "mine");
    FaultResource resource = FaultResource::Of("server data");
    resource.ExtraHeaders = {std::string("Content-Disposition: attachment; filename=\"") +
                             cases[i].ServerName + "\""};
    const std::string path = "/named" + std::to_string(i) + "/";
    server.SetResource(path, resource);
    TksDownLoadItem* item = AddItem(server.Url(path));
    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_EQ(item->LocalFile(), (folder / cases[i].ExpectedName).string());
    EXPECT_EQ(ReadFile(folder / cases[i].ExpectedName), "server data");
    EXPECT_EQ(ReadFile(folder / cases[i].Existing), "mine");
  }
  EXPECT_EQ(asked, 0);
}

// The path of a URL with a query names the file until the server proposes a name.
TEST_F(DownLoaderTest, AUrlWithAQueryIsNamedAfterItsPathUnlessTheServerNamesIt) {
  struct TQueryCase {
    const char* Path;
    const char* Disposition;  // empty: none
    const char* ExpectedName;
  };
  const std::vector<TQueryCase> cases = {
      {"/get.php", "", "get.php"},
      {"/download.php", "attachment; filename=\"report.txt\"", "report.txt"},
  };
  FaultHttpServer server;
  for (const TQueryCase& c : cases) {
    SCOPED_TRACE(c.Path);
    FaultResource resource = FaultResource::Of("query data");
    if (*c.Disposition)
      resource.ExtraHeaders = {std::string("Content-Disposition: ") + c.Disposition};
    server.SetResource(c.Path, resource);
    TksDownLoadItem* item = AddItem(server.Url(std::string(c.Path) + "?id=7"));
    EXPECT_EQ(item->LocalFile(), LocalPath(NamePartOf(c.Path)).string());
    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_EQ(item->LocalFile(), LocalPath(c.ExpectedName).string());
    EXPECT_EQ(ReadFile(LocalPath(c.ExpectedName)), "query data");
  }
}

// After redirects the file takes the name of the address it came from, unless the server or
// the user named it; a relative name lands in the output folder.
TEST_F(DownLoaderTest, AFileIsNamedAfterTheAddressTheRedirectsEndedAt) {
  struct TRedirectCase {
    const char* Name;
    const char* Path;
    const char* Disposition;  // empty: none
    const char* TypedName;    // empty: the name the URL gives
    const char* ExpectedName;
  };
  const std::vector<TRedirectCase> cases = {
      {"final path names the file", "/get/1", "", "", "release-1.0.tar.gz"},
      {"server name wins", "/get/2", "attachment; filename=\"named.bin\"", "", "named.bin"},
      {"typed absolute name kept", "/get/3", "", "@mine.bin", "mine.bin"},
      {"typed relative name in the folder", "/get/4", "", "relative.bin", "relative.bin"},
  };
  FaultHttpServer server;
  FaultResource target = FaultResource::Of("redirected data");
  server.SetResource("/files/release-1.0.tar.gz", target);
  for (const TRedirectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> headers = {"Location: /files/release-1.0.tar.gz"};
    if (*c.Disposition) {
      FaultResource named = FaultResource::Of("redirected data");
      named.ExtraHeaders = {std::string("Content-Disposition: ") + c.Disposition};
      server.SetResource(std::string("/named") + c.Path, named);
      headers = {std::string("Location: /named") + c.Path};
    }
    server.SetResource(c.Path, FaultResource::Of("", {FaultStep::Status(302, headers)}));
    TksDownLoadItem* item = AddItem(server.Url(c.Path));
    const std::string typed = c.TypedName;
    if (typed.rfind('@', 0) == 0)
      item->SetLocalFile(LocalPath(typed.substr(1)).string());
    else if (!typed.empty())
      item->SetLocalFile(typed);
    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_EQ(item->LocalFile(), LocalPath(c.ExpectedName).string());
    EXPECT_EQ(ReadFile(LocalPath(c.ExpectedName)), "redirected data");
    fs::remove(LocalPath(c.ExpectedName));
  }
}

TEST_F(DownLoaderTest, LocalFileThatCannotBeCreatedFailsTheItem) {
  FaultHttpServer server;
  server.SetResource("/data.bin", FaultResource::Of(PatternBytes(100000, 3)));
  WriteFile(LocalPath("a-file"), "in the way");
  TksDownLoadItem* item = AddItem(server.Url("/data.bin"));
  item->SetLocalFile((LocalPath("a-file") / "data.bin").string());
  std::vector<int32_t> codes;
  FDownLoader.SetOnError(
      [&](TObject*, TksInternetItem*, const std::string&, int32_t code) { codes.push_back(code); });

  DownLoad(item);
  EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
  EXPECT_EQ(codes, std::vector<int32_t>{0});
  EXPECT_EQ(item->Errors().Count(), 1);
}

TEST_F(DownLoaderTest, InformationIsFetchedOnceAndThenHandedOutAgain) {
  FaultHttpServer server;
  FaultResource resource = FaultResource::Of(PatternBytes(1000, 5));
  resource.LastModified = kLastModified;
  server.SetResource("/info.bin", resource);
  TksDownLoadItem* item = AddItem(server.Url("/info.bin"));
  std::vector<TksResourceInfo*> reported;
  FDownLoader.SetOnGetResourceInfo(
      [&](TObject*, TksInternetItem*, TksResourceInfo* info) { reported.push_back(info); });

  TksResourceInfo* info = FDownLoader.GetResourceInfo(item, false);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Size(), 1000);
  EXPECT_EQ(DateTimeToUnix(LocalToUTC(info->Date())), kLastModifiedUnix);
  EXPECT_EQ(FDownLoader.GetResourceInfo(item, false), info);
  EXPECT_EQ(server.RequestsFor("/info.bin").size(), 1u);
  EXPECT_EQ(reported, (std::vector<TksResourceInfo*>{info, info}));
  EXPECT_FALSE(fs::exists(LocalPath("info.bin"))) << "an information request writes no file";
}

TEST_F(DownLoaderTest, DeleteRemoteFileRemovesTheResourceOrRaisesTheServersRefusal) {
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("dav/gone.bin", "to be deleted");
  FDownLoader.SetTryCount(1);
  TksDownLoadItem* item = AddItem(server.HttpUrl("/dav/gone.bin"));

  item->DeleteRemoteFile();
  EXPECT_FALSE(fs::exists(server.DocumentRoot() / "dav" / "gone.bin"));
  try {
    item->DeleteRemoteFile();
    ADD_FAILURE() << "deleting a missing resource succeeded";
  } catch (const EksInternetError& error) {
    EXPECT_EQ(error.ErrorCode(), 404);
    EXPECT_EQ(error.Message(), "HTTP resource access error occured, code = 404");
  }
}

TEST_F(DownLoaderTest, ErrorsNeverCarryThePassword) {
  FDownLoader.SetTryCount(1);
  // Nothing listens on the discard port of the loopback address.
  TksDownLoadItem* item = AddItem("http://user:hunter2@127.0.0.1:9/file.bin");
  item->SetPassword("hunter2");
  std::string reported;
  FDownLoader.SetOnError(
      [&](TObject*, TksInternetItem*, const std::string& error, int32_t) { reported += error; });
  DownLoad(item);
  EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(reported.find("hunter2"), std::string::npos) << reported;
  EXPECT_EQ(item->Errors().Text().find("hunter2"), std::string::npos);
}

// A file size limit makes reserving the space fail as a full disk would.
TEST_F(DownLoaderTest, LocalFileThatCannotBePreallocatedFailsTheItemBeforeAnyData) {
  FaultHttpServer server;
  server.SetResource("/large.bin", FaultResource::Of(PatternBytes(4 * 1024 * 1024, 4)));
  TksDownLoadItem* item = AddItem(server.Url("/large.bin"));

  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 1024 * 1024;
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  FDownLoader.Start(item, true);
  const bool idle = WaitUntilIdle();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  ASSERT_TRUE(idle);
  EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
  ASSERT_EQ(item->Errors().Count(), 1);
  EXPECT_NE(item->Errors().Errors(0).find("Cannot reserve"), std::string::npos);
  EXPECT_EQ(server.RequestsFor("/large.bin").size(), 1u) << "only the information request";
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// An attached request adds its header lines, less those of the body ("Content-..."), and with
// UseHttpRequest its body text becomes the query.
TEST_F(DownLoaderTest, AnAttachedRequestSendsItsHeaderLinesAndItsFieldsAsTheQuery) {
  FaultHttpServer server;
  server.SetResource("/form.bin", FaultResource::Of("form answer"));
  TksHttpRequest request(nullptr);
  request.AddFormField("q", "a b");
  request.AddFormField("id", "7");
  TStringList extra;
  extra.Add("X-Form-Token: t1");
  request.Header().SetExtraFields(extra);
  ASSERT_EQ(request.Header().ContentType(), "application/x-www-form-urlencoded");

  struct TCase {
    bool UseHttpRequest;
    const char* Url;
    const char* ExpectedTarget;
    const char* LocalName;
  };
  for (const TCase& c : {TCase{true, "/form.bin", "/form.bin?q=a+b&id=7", "a.bin"},
                         TCase{true, "/form.bin?page=2", "/form.bin?page=2&q=a+b&id=7", "b.bin"},
                         TCase{false, "/form.bin", "/form.bin", "c.bin"}}) {
    SCOPED_TRACE(c.ExpectedTarget);
    const size_t seen = server.RequestsFor("/form.bin").size();
    TksDownLoadItem* item = AddItem(server.Url(c.Url));
    item->SetLocalFile(LocalPath(c.LocalName).string());
    item->SetHttpRequest(&request);
    item->SetUseHttpRequest(c.UseHttpRequest);
    DownLoad(item);
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_EQ(ReadFile(LocalPath(c.LocalName)), "form answer");
    const std::vector<testing::FaultRequest> requests = server.RequestsFor("/form.bin");
    ASSERT_GT(requests.size(), seen);
    for (size_t i = seen; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].Target, c.ExpectedTarget);
      EXPECT_EQ(requests[i].Header("X-Form-Token"), "t1");
      EXPECT_FALSE(requests[i].HasHeader("Content-Type"));
    }
  }
}

}  // namespace
}  // namespace tarvik
