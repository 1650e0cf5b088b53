// A resource that the server changes while an item fetches it: the saved file is one version
// byte for byte, or the item fails; bytes of two versions never meet in one file.
#include <gtest/gtest.h>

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
using testing::FaultResource;
using testing::FaultVersion;
using testing::ReadFile;
using testing::ServeUntil;

constexpr size_t kVersionSize = 256 * 1024;
constexpr const char* kFirstDate = "Wed, 02 Jan 2019 03:04:05 GMT";
constexpr const char* kSecondDate = "Thu, 03 Jan 2019 03:04:05 GMT";

// Version n: a size of its own and every byte the same, so a file holding bytes of two versions
// shows at once.
std::string VersionBody(size_t n) {
  return std::string(kVersionSize + n * 1000, static_cast<char>('A' + n % 26));
}

// How the versions tell the client that they differ.
enum class TValidator { kStrongETag, kWeakETagAndDate, kNone };

FaultVersion Version(size_t n, TValidator validator) {
  FaultVersion version{VersionBody(n), "", ""};
  switch (validator) {
    case TValidator::kStrongETag:
      version.ETag = "\"v" + std::to_string(n) + "\"";
      break;
    case TValidator::kWeakETagAndDate:
      version.ETag = "W/\"v" + std::to_string(n) + "\"";
      version.LastModified = n == 0 ? kFirstDate : kSecondDate;
      break;
    case TValidator::kNone:
      break;
  }
  return version;
}

struct TChangeCase {
  const char* Name;
  TValidator Validator;
  bool HonoursIfRange;
};

const TChangeCase kChangeCases[] = {
    {"strong ETag, If-Range honoured", TValidator::kStrongETag, true},
    {"strong ETag, If-Range ignored", TValidator::kStrongETag, false},
    {"weak ETag and a date, If-Range honoured", TValidator::kWeakETagAndDate, true},
    {"no validator, only the total size differs", TValidator::kNone, true},
};

class ChangingResourceTest : public ::testing::TestWithParam<TChangeCase> {
 protected:
  void SetUp() override {
    FDownLoader.SetLocalFolder(FFolder.Path().string());
    FDownLoader.SetTimeOut(10000);
    FDownLoader.SetReconnectAfter(50);
    FDownLoader.SetTryCount(3);
    // The versions are small; each connection must still get a part of one.
    FDownLoader.SetMinSegmentSize(static_cast<int64_t>(VersionBody(0).size() / 5));
  }

  TksDownLoadItem* DownLoad(const FaultResource& resource, int connections) {
    FServer.SetResource("/changing.bin", resource);
    TksDownLoadItem* item = FDownLoader.DownLoadList().Add();
    item->SetURL(FServer.Url("/changing.bin"));
    item->SetThreadCount(connections);
    FDownLoader.Start(item, true);
    EXPECT_TRUE(ServeUntil(
        [&] { return !FDownLoader.IsBusy() && FDownLoader.DelayedItemCount() == 0; }, 60s));
    return item;
  }

  std::string Saved() const { return ReadFile(FFolder.Path() / "changing.bin"); }

  testing::TempDir FFolder{"change"};
  FaultHttpServer FServer;
  TksMultiDownLoader FDownLoader{nullptr};
};

TEST_P(ChangingResourceTest, ANewVersionOnEveryRequestFailsTheItemWithoutMixing) {
  FaultResource resource;
  resource.HonoursIfRange = GetParam().HonoursIfRange;
  for (size_t n = 0; n < 100; ++n) resource.Versions.push_back(Version(n, GetParam().Validator));
  {
    SCOPED_TRACE("one connection");
    // Its data is the information answer's body: one request, so one version, saved whole.
    TksDownLoadItem* item = DownLoad(resource, 1);
    ASSERT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_TRUE(Saved() == VersionBody(0));
    FDownLoader.DownLoadList().Clear();
  }
  for (const int connections : {3, 5}) {
    SCOPED_TRACE(connections);
    TksDownLoadItem* item = DownLoad(resource, connections);

    ASSERT_EQ(item->ResourceState().LastStatus(), psFailed) << item->Errors().Text();
    ASSERT_GE(item->Errors().Count(), 1);
    EXPECT_EQ(item->Errors().Errors(0), SksResourceChanged);
    EXPECT_EQ(item->Errors().ErrorCodes(0), ksResourceChangedErrorCode);
    FDownLoader.DownLoadList().Clear();
  }
}

TEST_P(ChangingResourceTest, ResourceThatChangesOnceIsFetchedAgainWhole) {
  FaultResource resource;
  resource.HonoursIfRange = GetParam().HonoursIfRange;
  resource.Versions = {Version(0, GetParam().Validator), Version(1, GetParam().Validator)};
  TksDownLoadItem* item = DownLoad(resource, 4);

  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_EQ(item->Errors().Count(), 0);
  // A thread that ended first may have split a part off one that had not begun.
  EXPECT_GE(item->ResourceState().Count(), 4);
  EXPECT_EQ(item->ResourceInfo()->Size(), static_cast<int64_t>(VersionBody(1).size()));
  EXPECT_TRUE(Saved() == VersionBody(1));
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangingResourceTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Every ranged request names the version the information came from, so a server can answer with
// the whole new resource instead of a part of it.
TEST(IfRangeTest, RangedRequestsCarryTheStrongETagElseTheDate) {
  struct TRow {
    const char* Name;
    std::string ETag;
    std::string LastModified;
    std::string Expected;
  };
  const TRow rows[] = {
      {"strong ETag", "\"abc\"", kFirstDate, "\"abc\""},
      {"weak ETag", "W/\"abc\"", kFirstDate, kFirstDate},
      {"date only", "", kFirstDate, kFirstDate},
      {"nothing", "", "", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    testing::TempDir folder("ifrange");
    FaultHttpServer server;
    FaultResource resource;
    resource.Versions = {FaultVersion{VersionBody(0), row.ETag, row.LastModified}};
    server.SetResource("/file.bin", resource);
    TksMultiDownLoader downLoader(nullptr);
    downLoader.SetLocalFolder(folder.Path().string());
    downLoader.SetMinSegmentSize(static_cast<int64_t>(VersionBody(0).size() / 5));
    TksDownLoadItem* item = downLoader.DownLoadList().Add();
    item->SetURL(server.Url("/file.bin"));
    downLoader.Start(item, true);
    ASSERT_TRUE(ServeUntil([&] { return !downLoader.IsBusy(); }, 60s));

    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
    EXPECT_EQ(item->ResourceInfo()->ETag(), row.ETag);
    EXPECT_EQ(item->ResourceInfo()->LastModified(), row.LastModified);
    int ranged = 0;
    for (const testing::FaultRequest& request : server.RequestsFor("/file.bin")) {
      if (!request.HasHeader("Range")) continue;
      ++ranged;
      EXPECT_EQ(request.Header("If-Range"), row.Expected);
      EXPECT_EQ(request.HasHeader("If-Range"), !row.Expected.empty());
    }
    EXPECT_GE(ranged, 5);
  }
}

}  // namespace
}  // namespace tarvik
