// FTP through the threaders: information, data (whole, from an offset, and after a failed
// attempt), kept files, and deletion of files and directories.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/FtpServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

// The URL carries the server's fixed user and password. path is appended as given, so an empty
// path gives a URL that ends at the port.
std::string FtpUrl(const FtpServer& server, const std::string& path) {
  return std::string("ftp://") + FtpServer::kUser + ":" + FtpServer::kPassword +
         "@127.0.0.1:" + std::to_string(server.Port()) + path;
}

// Each test gets a new FtpServer. SetUp stops the test with the server's log if the server did not
// start.
class FtpThreaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Server.Started()) << Server.Log(); }

  FtpServer Server;
};

// "Tue, 14 Nov 2023 22:13:20 GMT".
std::string HttpDate(std::chrono::sys_seconds AStamp) {
  // time_t holds whole seconds since the epoch, and gmtime_r splits them into UTC fields without
  // touching shared static storage.
  const time_t seconds = AStamp.time_since_epoch().count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  // The %a and %b names come from the C library's current locale, and 64 bytes is more than the
  // fixed format ever needs.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

TEST_F(FtpThreaderTest, InformationTellsSizeAndDateInBothModes) {
  Server.WriteFile("dir/a.bin", PatternBytes(12345));
  // A day ago: listings show the time of recent files to the minute only.
  const std::chrono::sys_seconds stamp =
      std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) -
      std::chrono::hours(24);
  // The file's modification time is set to the whole-minute stamp, which is what the listing and
  // MDTM then report to the threader.
  std::filesystem::last_write_time(Server.Root() / "dir/a.bin",
                                   std::chrono::file_clock::from_sys(stamp));
  // Date() is expected in local time: the Unix seconds of the stamp are converted to the date type
  // and then from UTC to local.
  const TDateTime expected = UTCToLocal(UnixToDateTime(stamp.time_since_epoch().count()));
  // The same file is read once over a passive data connection and once over an active one. Both
  // runs must report the same information.
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    TksDownLoadThreader threader(FtpUrl(Server, "/dir/a.bin"), nullptr, true);
    UseTestSettings(threader);
    threader.SetPassiveFTPMode(passive);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError();
    ASSERT_EQ(events.Infos.size(), 1u);
    const TksResourceInfo& info = events.Infos[0];
    EXPECT_EQ(info.Size(), 12345);
    EXPECT_EQ(info.Name(), "/dir/a.bin");
    // An FTP answer has no HTTP status, so the information keeps 0.
    EXPECT_EQ(info.StatusCode(), 0);
    // pyftpdlib takes REST, so the file may be read in segments, and MDTM names its time.
    EXPECT_TRUE(info.AllowsRandomAccess());
    EXPECT_EQ(info.LastModified(), HttpDate(stamp));
    // The date type counts in days, so 1.0 / SecsPerDay allows one second either way.
    EXPECT_NEAR(info.Date(), expected, 1.0 / SecsPerDay);
    // An information-only run must report no data progress.
    EXPECT_TRUE(events.Proceeded.empty());
  }
}

// A negative Bytes stands for the whole file, and the checks below then compare the whole stream.
// Otherwise Pos and Bytes give the segment that is expected to be written.
struct TFtpDataCase {
  const char* Name;
  int64_t Pos;
  int64_t Bytes;
};

TEST_F(FtpThreaderTest, DataLandsAtItsPlaceAlsoFromAnOffset) {
  const std::string body = PatternBytes(100000);
  Server.WriteFile("a.bin", body);
  const TFtpDataCase cases[] = {{"whole file", 0, -1},
                                {"one segment from the start", 0, 100000},
                                {"from an offset", 30000, 50000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream stream;
    // The presized stream gives the segment its place at Pos and leaves the bytes after the
    // segment zero for the check below.
    stream.SetSize(static_cast<int64_t>(body.size()));
    TksResourceInfo info;
    TksDownLoadThreader threader(FtpUrl(Server, "/a.bin"), &stream, false);
    UseTestSettings(threader);
    threader.SetResourceInfo(&info);
    threader.SetResourcePos(c.Pos);
    threader.SetBytesToProceed(c.Bytes);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError();
    const std::string written = StreamBytes(stream);
    if (c.Bytes < 0) {
      EXPECT_TRUE(written == body);
    } else {
      EXPECT_TRUE(written.substr(size_t(c.Pos), size_t(c.Bytes)) ==
                  body.substr(size_t(c.Pos), size_t(c.Bytes)));
      // Nothing may be written after Pos + Bytes: the server's extra bytes must not reach the
      // stream.
      EXPECT_EQ(written.find_first_not_of('\0', size_t(c.Pos + c.Bytes)), std::string::npos);
      // Progress is reported as an absolute position, so the last value for the offset case is
      // 30000 + 50000 = 80000, not 50000.
      EXPECT_EQ(events.Proceeded.back(), c.Pos + c.Bytes);
    }
  }
}

TEST_F(FtpThreaderTest, AnAttemptAfterAPartialTransferContinuesAtTheAdvancedPosition) {
  const std::string body = PatternBytes(300000, 3);
  Server.WriteFile("a.bin", body);
  TMemoryStream stream;
  stream.SetSize(static_cast<int64_t>(body.size()));
  TksResourceInfo info;
  TksDownLoadThreader threader(FtpUrl(Server, "/a.bin"), &stream, false);
  UseTestSettings(threader);
  // The first block is exactly 8192 bytes, which gives the first progress value checked at the
  // end.
  threader.SetBatchSize(8192);
  threader.SetResourceInfo(&info);
  threader.SetBytesToProceed(static_cast<int64_t>(body.size()));
  TThreaderEvents events;
  events.Attach(threader);
  // After the first block the next read is abandoned, which fails the attempt as a broken
  // transfer would.
  events.OnBlock = [&threader, done = false](int64_t) mutable {
    if (!done) threader.Connection()->StopAction();
    done = true;
  };
  ASSERT_TRUE(RunToEnd(threader));

  EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError();
  EXPECT_TRUE(StreamBytes(stream) == body);
  // Data reported through the events matching the body exactly means no byte was reported twice,
  // so the second attempt continued at 8192 rather than at 0.
  EXPECT_TRUE(events.Data == body);
  EXPECT_EQ(events.Proceeded.front(), 8192);
  EXPECT_EQ(events.Proceeded.back(), 300000);
}

TEST_F(FtpThreaderTest, AKeptFileStaysInTheConnectionAndIsReadAgainFromItsStart) {
  const std::string body = PatternBytes(20000, 5);
  Server.WriteFile("a.bin", body);
  // The connection lives outside the loop, so the second run finds the actions the first one kept.
  TksInternetConnection connection(nullptr);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TMemoryStream stream;
    TksDownLoadThreader threader(FtpUrl(Server, "/a.bin"), &stream, false);
    UseTestSettings(threader);
    threader.SetConnection(&connection);
    // Kept, the open actions stay in the connection after the run. The second run must still
    // deliver the whole body, so a kept file is read again from its start.
    threader.SetKeepConnection(true);
    threader.SetDoNotGetResourceInfo(true);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError();
    EXPECT_TRUE(StreamBytes(stream) == body);
    // All three kinds of action remain after each run, the file action included.
    EXPECT_NE(connection.GetActionByClass<TksInternetOpenAction>(), nullptr);
    EXPECT_NE(connection.GetActionByClass<TksConnectAction>(), nullptr);
    EXPECT_NE(connection.GetActionByClass<TksFtpOpenFileAction>(), nullptr);
  }
}

// The server knows the file by its decoded name, and the user by the decoded user name.
TEST_F(FtpThreaderTest, EscapesInTheUrlAreDecodedBeforeTheyReachTheServer) {
  const std::string body = PatternBytes(30000, 7);
  Server.WriteFile("my dir/a file 100%.bin", body);
  // %20 stands for a space and %25 for a literal percent sign. The user name carries an escape
  // too, so login only works if it is decoded.
  const std::string url = "ftp://%74ester:" + std::string(FtpServer::kPassword) +
                          "@127.0.0.1:" + std::to_string(Server.Port()) +
                          "/my%20dir/a%20file%20100%25.bin";
  // The information run comes first and proves the decoded path reaches the file. Its size of
  // 30000 can only come from that file.
  TksDownLoadThreader information(url, nullptr, true);
  UseTestSettings(information);
  TThreaderEvents events;
  events.Attach(information);
  ASSERT_TRUE(RunToEnd(information));
  EXPECT_EQ(information.Status(), psSuccess) << information.LastError();
  ASSERT_EQ(events.Infos.size(), 1u);
  EXPECT_EQ(events.Infos[0].Size(), 30000);

  TMemoryStream stream;
  TksResourceInfo info;
  TksDownLoadThreader data(url, &stream, false);
  UseTestSettings(data);
  data.SetResourceInfo(&info);
  ASSERT_TRUE(RunToEnd(data));
  EXPECT_EQ(data.Status(), psSuccess) << data.LastError();
  EXPECT_TRUE(StreamBytes(stream) == body);
}

// ErrorContains is searched in LastError. An empty value matches any text, because find of an
// empty string returns 0.
struct TFtpDeleteCase {
  const char* Name;
  std::string Path;
  // expected
  bool Removed;
  std::string ErrorContains;
};

TEST_F(FtpThreaderTest, DeletionRemovesAFileOrADirectoryNamedWithASlash) {
  // Without its trailing slash the directory is treated as a file and refused with 550, and the
  // directory stays. The empty path only has to fail.
  const TFtpDeleteCase cases[] = {
      {"file", "/d/a.txt", true, ""},
      {"directory", "/e/", true, ""},
      {"directory named without the slash", "/e", false, "550"},
      {"missing file", "/d/none.txt", false, "550"},
      {"empty path", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The file and the directory are written again for every case, because the earlier cases
    // delete them.
    Server.WriteFile("d/a.txt", "x");
    std::filesystem::create_directories(Server.Root() / "e");
    TksDeleteThreader threader(FtpUrl(Server, c.Path));
    UseTestSettings(threader);
    // One try, so a refused deletion ends after a single attempt with a single error event.
    threader.SetTryCount(1);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), c.Removed ? psSuccess : psFailed) << threader.LastError();
    EXPECT_TRUE(events.Infos.empty());
    EXPECT_TRUE(events.Proceeded.empty());
    if (c.Removed) {
      // substr(1) drops the leading slash to form the path under the server root, for example
      // "/e/" becomes "e/".
      EXPECT_FALSE(std::filesystem::exists(Server.Root() / c.Path.substr(1)));
    } else {
      EXPECT_EQ(events.Errors.size(), 1u);
      EXPECT_NE(threader.LastError().find(c.ErrorContains), std::string::npos);
    }
    if (c.Path == "/e") {
      EXPECT_TRUE(std::filesystem::exists(Server.Root() / "e"));
    }
  }
}

}  // namespace
}  // namespace tarvik::testing
