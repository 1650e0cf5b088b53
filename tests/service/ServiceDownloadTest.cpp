// Downloads driven through the daemon's JSON-RPC interface from nginx: completion with the
// resource's bytes, the error codes of failed downloads, pause, unpause and remove, and a
// daemon killed in the middle of a download that resumes it once started again.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <random>

#include "content/ksDigest.h"
#include "service/ServiceTestSupport.h"
#include "support/NginxServer.h"
#include "support/Waiting.h"

namespace tarvik::testing {
namespace {

// Same seed, same bytes, so a failure reproduces. Each char keeps the low byte of a 32-bit draw.
std::string RandomBytes(size_t ASize, unsigned ASeed) {
  std::mt19937 generator(ASeed);
  std::string bytes(ASize, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

// A non-string result, such as a refused add, yields an empty string.
std::string Gid(const QJsonValue& AResult) {
  return AResult.toString().toStdString();
}

// Each test gets a fresh nginx and daemon, since they are members built per test, unlike the
// shared daemon of the method tests.
class ServiceDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FNginx.Started()) << FNginx.ErrorLog();
    ASSERT_TRUE(FDaemon.Start()) << FDaemon.Output();
  }

  // The options go as the third parameter, after the secret and the URI list. Result fails the
  // test if the add is refused.
  std::string AddUri(const std::string& AUrl, const QJsonObject& AOptions = {}) {
    return Gid(FDaemon.Result("aria2.addUri", {QJsonArray{Q(AUrl)}, AOptions}));
  }

  NginxServer FNginx;
  ServiceDaemon FDaemon;
};

TEST_F(ServiceDownloadTest, AddedUriCompletesWithTheResourcesBytes) {
  const std::string content = RandomBytes(3'000'000, 1);
  FNginx.WriteFile("a.bin", content);
  // 3,000,000 bytes fetched with split 4. Lengths come back as decimal strings.
  const std::string gid = AddUri(FNginx.HttpUrl("/a.bin"), {{"split", "4"}});
  ASSERT_EQ(gid.size(), 16u);
  ASSERT_TRUE(FDaemon.WaitForStatus(gid, "complete")) << FDaemon.Output();

  const QJsonObject status = FDaemon.Status(gid);
  EXPECT_EQ(status.value("gid").toString().toStdString(), gid);
  EXPECT_EQ(status.value("totalLength").toString(), "3000000");
  EXPECT_EQ(status.value("completedLength").toString(), "3000000");
  EXPECT_EQ(status.value("errorCode").toString(), "0");
  EXPECT_EQ(status.value("dir").toString().toStdString(), FDaemon.DownloadFolder().string());
  const std::filesystem::path file = FDaemon.DownloadFolder() / "a.bin";
  EXPECT_EQ(status.value("files").toArray()[0].toObject().value("path").toString().toStdString(),
            file.string());
  // EXPECT_TRUE on == keeps 3 MB of bytes out of the failure message.
  EXPECT_TRUE(ReadTextFile(file) == content);
  EXPECT_EQ(FDaemon.Result("aria2.getOption", {Q(gid)}).toObject().value("split").toString(), "4");

  // A finished task is listed in tellStopped. Once removeDownloadResult drops it, tellStatus fails
  // with code 1.
  const QJsonArray stopped =
      FDaemon.Result("aria2.tellStopped", {0, 10, QJsonArray{"gid"}}).toArray();
  ASSERT_EQ(stopped.size(), 1);
  EXPECT_EQ(stopped[0].toObject(), (QJsonObject{{"gid", Q(gid)}}));
  EXPECT_EQ(FDaemon.Result("aria2.removeDownloadResult", {Q(gid)}).toString(), "OK");
  EXPECT_EQ(FDaemon.Call("aria2.tellStatus", {Q(gid)}).value("error").toObject().value("code"), 1);
}

TEST_F(ServiceDownloadTest, DirAndOutNameTheFile) {
  FNginx.WriteFile("b.bin", "0123456789");
  const std::filesystem::path folder = FDaemon.Folder() / "elsewhere";
  // A per-task dir and out override the daemon's -d folder and the name taken from the URL.
  const std::string gid =
      AddUri(FNginx.HttpUrl("/b.bin"), {{"dir", Q(folder.string())}, {"out", "named.txt"}});
  ASSERT_TRUE(FDaemon.WaitForStatus(gid, "complete")) << FDaemon.Output();
  EXPECT_EQ(ReadTextFile(folder / "named.txt"), "0123456789");
}

TEST_F(ServiceDownloadTest, FailedDownloadsCarryAria2ErrorCodes) {
  const std::string content = RandomBytes(5000, 2);
  FNginx.WriteFile("c.bin", content);
  FNginx.WriteFile("auth/c.bin", content);
  const struct {
    const char* Name;
    std::string Url;
    QJsonObject Options;
    const char* Status;
    const char* ErrorCode;
  } kCases[] = {
      {"missing resource", FNginx.HttpUrl("/missing.bin"), {}, "error", "3"},
      {"no credentials", FNginx.HttpUrl("/auth/c.bin"), {{"out", "auth1.bin"}}, "error", "24"},
      {"credentials",
       FNginx.HttpUrl("/auth/c.bin"),
       {{"out", "auth2.bin"},
        {"http-user", NginxServer::kUser},
        {"http-passwd", NginxServer::kPassword}},
       "complete",
       "0"},
      {"wrong checksum",
       FNginx.HttpUrl("/c.bin"),
       {{"out", "sum1.bin"}, {"checksum", "md5=00000000000000000000000000000000"}},
       "error",
       "32"},
      {"right checksum",
       FNginx.HttpUrl("/c.bin"),
       {{"out", "sum2.bin"},
        {"checksum",
         Q("sha-256=" + FileDigest("sha-256", (FNginx.DocumentRoot() / "c.bin").string()))}},
       "complete",
       "0"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.Name);
    const std::string gid = AddUri(row.Url, row.Options);
    // On a timeout, the message dumps the whole status object.
    ASSERT_TRUE(FDaemon.WaitForStatus(gid, row.Status))
        << QJsonDocument(FDaemon.Status(gid)).toJson().toStdString();
    EXPECT_EQ(FDaemon.Status(gid).value("errorCode").toString(), row.ErrorCode);
  }
}

TEST_F(ServiceDownloadTest, PauseUnpauseAndRemoveRoundTrip) {
  FNginx.WriteFile("big.bin", RandomBytes(2'000'000, 3));
  const std::string gid = AddUri(FNginx.HttpUrl("/slow/big.bin"));
  ASSERT_TRUE(FDaemon.WaitForStatus(gid, "active"));
  EXPECT_EQ(FDaemon.Result("aria2.pause", {Q(gid)}).toString().toStdString(), gid);
  EXPECT_EQ(FDaemon.Status(gid).value("status").toString(), "paused");
  const QJsonArray waiting =
      FDaemon.Result("aria2.tellWaiting", {0, 10, QJsonArray{"gid", "status"}}).toArray();
  EXPECT_EQ(waiting, (QJsonArray{QJsonObject{{"gid", Q(gid)}, {"status", "paused"}}}));
  // Pausing a task that is already paused fails with code 1.
  EXPECT_EQ(FDaemon.Call("aria2.pause", {Q(gid)}).value("error").toObject().value("code"), 1);

  EXPECT_EQ(FDaemon.Result("aria2.unpause", {Q(gid)}).toString().toStdString(), gid);
  ASSERT_TRUE(FDaemon.WaitForStatus(gid, "active"));
  EXPECT_EQ(FDaemon.Result("aria2.tellActive", {QJsonArray{"gid"}}).toArray(),
            (QJsonArray{QJsonObject{{"gid", Q(gid)}}}));
  // One server entry for the single URI while the task is active.
  EXPECT_EQ(FDaemon.Result("aria2.getServers", {Q(gid)}).toArray().size(), 1);

  EXPECT_EQ(FDaemon.Result("aria2.pauseAll").toString(), "OK");
  EXPECT_EQ(FDaemon.Status(gid).value("status").toString(), "paused");
  EXPECT_EQ(FDaemon.Result("aria2.unpauseAll").toString(), "OK");
  // After unpauseAll, the status is only checked to be no longer paused, since it may still be
  // waiting.
  EXPECT_NE(FDaemon.Status(gid).value("status").toString(), "paused");

  EXPECT_EQ(FDaemon.Result("aria2.remove", {Q(gid)}).toString().toStdString(), gid);
  // A removed task keeps status "removed" and counts in numStopped until purgeDownloadResult
  // clears it.
  EXPECT_EQ(FDaemon.Status(gid).value("status").toString(), "removed");
  const QJsonObject stats = FDaemon.Result("aria2.getGlobalStat").toObject();
  EXPECT_EQ(stats.value("numActive").toString(), "0");
  EXPECT_EQ(stats.value("numStopped").toString(), "1");
  EXPECT_EQ(FDaemon.Result("aria2.purgeDownloadResult").toString(), "OK");
  EXPECT_EQ(FDaemon.Result("aria2.tellStopped", {0, 10}).toArray().size(), 0);
}

TEST_F(ServiceDownloadTest, KilledDaemonResumesTheDownloadWhenStartedAgain) {
  const std::string content = RandomBytes(640 * 1024, 4);
  FNginx.WriteFile("resume.bin", content);
  const std::string gid = AddUri(FNginx.HttpUrl("/slow/resume.bin"));
  // Waits for at least 192 * 1024 = 196,608 of the 655,360 bytes, so part of the file is on disk
  // when the daemon is killed.
  ASSERT_TRUE(WaitUntil([&] {
    return FDaemon.Status(gid).value("completedLength").toString().toLongLong() >= 192 * 1024;
  }));
  // Kill ends the process at once, unlike Terminate's signal 15. Start then reuses the same
  // folders and picks a new port.
  FDaemon.Kill();

  ASSERT_TRUE(FDaemon.Start()) << FDaemon.Output();
  ASSERT_TRUE(FDaemon.WaitForStatus(gid, "complete")) << FDaemon.Output();
  EXPECT_TRUE(ReadTextFile(FDaemon.DownloadFolder() / "resume.bin") == content);
  // The second run asked only for what the first had not written.
  bool resumedWithRange = false;
  for (const NginxLoggedRequest& request : FNginx.AccessLog()) {
    // A Range of "bytes=" other than "bytes=0-" shows a request that did not start from the first
    // byte.
    if (request.RequestLine.find("/slow/resume.bin") != std::string::npos &&
        request.Range.starts_with("bytes=") && request.Range != "bytes=0-")
      resumedWithRange = true;
  }
  EXPECT_TRUE(resumedWithRange);
}

TEST_F(ServiceDownloadTest, ShutdownAndSigtermEndTheDaemonKeepingItsSession) {
  FNginx.WriteFile("kept.bin", "kept");
  const std::string gid = AddUri(FNginx.HttpUrl("/kept.bin"), {{"pause", "true"}});
  EXPECT_EQ(FDaemon.Status(gid).value("status").toString(), "paused");
  // Both shutdown paths must keep the session: the paused task is still known and paused after
  // each restart.
  EXPECT_EQ(FDaemon.Result("aria2.shutdown").toString(), "OK");
  EXPECT_TRUE(WaitUntil([&] { return !FDaemon.Running(); }));

  ASSERT_TRUE(FDaemon.Start()) << FDaemon.Output();
  EXPECT_EQ(FDaemon.Status(gid).value("status").toString(), "paused");
  FDaemon.Terminate();
  EXPECT_TRUE(WaitUntil([&] { return !FDaemon.Running(); }));

  ASSERT_TRUE(FDaemon.Start()) << FDaemon.Output();
  // The third run unpauses the remembered task, which must complete with the original bytes.
  EXPECT_EQ(FDaemon.Result("aria2.unpause", {Q(gid)}).toString().toStdString(), gid);
  ASSERT_TRUE(FDaemon.WaitForStatus(gid, "complete"));
  EXPECT_EQ(ReadTextFile(FDaemon.DownloadFolder() / "kept.bin"), "kept");
}

}  // namespace
}  // namespace tarvik::testing
