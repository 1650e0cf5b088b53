// FTP operations of the Internet API against pyftpdlib, in passive and active mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksWinInet.h"
#include "internet/ksWinInet_FtpListing.h"
#include "support/FtpServer.h"

namespace tarvik {
namespace {

using namespace testing;

void SetFileTime(const std::filesystem::path& file, int64_t unixSeconds) {
  const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

FILETIME ToFileTime(int64_t unixSeconds) {
  return wininet::FileTimeFromUnix(unixSeconds);
}

bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

struct FtpMode {
  const char* name;
  uint32_t connectFlags;
};

class FtpTest : public ::testing::TestWithParam<FtpMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FServer.Started()) << FServer.Log();
    FRoot = OpenDirect();
    FConnection = Connect(FtpServer::kUser, FtpServer::kPassword);
    ASSERT_TRUE(FConnection) << GetLastError() << " " << LastResponseText();
  }

  UniqueInternet Connect(const char* user, const char* password) {
    return UniqueInternet(InternetConnect(FRoot.get(), "127.0.0.1", FServer.Port(), user, password,
                                          INTERNET_SERVICE_FTP, GetParam().connectFlags, 0));
  }

  UniqueInternet Open(const std::string& path) {
    return UniqueInternet(
        FtpOpenFile(FConnection.get(), path.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  }

  std::map<std::string, WIN32_FIND_DATA> List(const char* search) {
    std::map<std::string, WIN32_FIND_DATA> entries;
    WIN32_FIND_DATA entry;
    UniqueInternet find(
        FtpFindFirstFile(FConnection.get(), search, &entry, INTERNET_FLAG_RELOAD, 0));
    if (!find) return entries;
    for (int i = 0; i < 1000; ++i) {
      entries[entry.cFileName] = entry;
      if (!InternetFindNextFile(find.get(), &entry)) break;
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    return entries;
  }

  FtpServer FServer;
  UniqueInternet FRoot;
  UniqueInternet FConnection;
};

TEST_P(FtpTest, ReadsAFileWithItsSize) {
  const std::string content = PatternBytes(200000);
  FServer.WriteFile("dir/data.bin", content);
  UniqueInternet file = Open("/dir/data.bin");
  ASSERT_TRUE(file) << GetLastError() << " " << LastResponseText();
  uint32_t high = 7;
  EXPECT_EQ(FtpGetFileSize(file.get(), &high), 200000u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(ReadAll(file.get(), 8192), content);
  file.reset();

  UniqueInternet again = Open("/dir/data.bin");
  ASSERT_TRUE(again) << "the connection serves the next file after the first";
  EXPECT_EQ(ReadAll(again.get(), 1000), content);
}

TEST_P(FtpTest, ARestartPositionSkipsWhatWasAlreadyRead) {
  const std::string content = PatternBytes(50000);
  FServer.WriteFile("data.bin", content);
  UniqueInternet file = Open("/data.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(InternetSetFilePointer(file.get(), 30000, nullptr, FILE_BEGIN, 0), 30000u);
  EXPECT_EQ(ReadAll(file.get(), 4096), content.substr(30000));
  file.reset();

  UniqueInternet partly = Open("/data.bin");
  char buffer[1000];
  uint32_t read = 0;
  ASSERT_TRUE(InternetReadFile(partly.get(), buffer, sizeof(buffer), &read));
  EXPECT_EQ(InternetSetFilePointer(partly.get(), 100, nullptr, FILE_BEGIN, 0), 100u);
  EXPECT_EQ(ReadAll(partly.get(), 4096), content.substr(100));
}

TEST_P(FtpTest, AMissingFileFailsWithTheServersReply) {
  EXPECT_FALSE(Open("/missing.bin"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponseText().substr(0, 4), "550 ");
}

TEST_P(FtpTest, ListsAFolderWithNamesSizesKindsAndTimes) {
  FServer.WriteFile("dir/a.txt", "hello");
  FServer.WriteFile("dir/sub/inner.txt", "x");
  const int64_t recent = (static_cast<int64_t>(std::time(nullptr)) - 3 * 86400) / 60 * 60;
  SetFileTime(FServer.Root() / "dir/a.txt", recent);

  auto entries = List("/dir");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["a.txt"].nFileSizeLow, 5u);
  EXPECT_EQ(entries["a.txt"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(entries["a.txt"].ftLastWriteTime == ToFileTime(recent));
  EXPECT_NE(entries["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  auto single = List("/dir/a.txt");
  ASSERT_EQ(single.size(), 1u) << "a file path lists the file itself";
  EXPECT_TRUE(single["a.txt"].ftLastWriteTime == ToFileTime(recent));
  EXPECT_EQ(single["a.txt"].nFileSizeLow, 5u);
}

TEST_P(FtpTest, AnEmptyFolderIsReportedAsNothingFound) {
  std::filesystem::create_directories(FServer.Root() / "empty");
  WIN32_FIND_DATA entry;
  EXPECT_FALSE(FtpFindFirstFile(FConnection.get(), "/empty", &entry, INTERNET_FLAG_RELOAD, 0));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

TEST_P(FtpTest, DeletesFilesAndFolders) {
  FServer.WriteFile("old.txt", "old");
  std::filesystem::create_directories(FServer.Root() / "olddir");
  EXPECT_TRUE(FtpDeleteFile(FConnection.get(), "/old.txt")) << LastResponseText();
  EXPECT_FALSE(std::filesystem::exists(FServer.Root() / "old.txt"));
  EXPECT_TRUE(FtpRemoveDirectory(FConnection.get(), "/olddir")) << LastResponseText();
  EXPECT_FALSE(std::filesystem::exists(FServer.Root() / "olddir"));

  EXPECT_FALSE(FtpDeleteFile(FConnection.get(), "/old.txt"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponseText().substr(0, 4), "550 ");
  EXPECT_FALSE(FtpDeleteFile(FConnection.get(), "/x\r\nRMD /dir"))
      << "a line break would smuggle in a second command";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(FtpTest, OneTransferAtATimePerConnection) {
  FServer.WriteFile("big.bin", PatternBytes(100000));
  UniqueInternet file = Open("/big.bin");
  ASSERT_TRUE(file);
  EXPECT_FALSE(FtpDeleteFile(FConnection.get(), "/big.bin"));
  EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
  file.reset();
  EXPECT_TRUE(FtpDeleteFile(FConnection.get(), "/big.bin")) << LastResponseText();
}

TEST_P(FtpTest, LoginIsCheckedWhenConnecting) {
  UniqueInternet wrong = Connect(FtpServer::kUser, "wrong password");
  EXPECT_FALSE(wrong);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);
  EXPECT_EQ(LastResponseText().substr(0, 4), "530 ");

  FServer.WriteFile("public.txt", "for everyone");
  UniqueInternet anonymous = Connect(nullptr, nullptr);
  ASSERT_TRUE(anonymous) << GetLastError();
  UniqueInternet file(
      FtpOpenFile(anonymous.get(), "public.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  ASSERT_TRUE(file) << LastResponseText();
  EXPECT_EQ(ReadAll(file.get(), 100), "for everyone");
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpTest,
                         ::testing::Values(FtpMode{"Passive", INTERNET_FLAG_PASSIVE},
                                           FtpMode{"Active", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtpWithoutMlsd, ListingFallsBackToList) {
  FtpServer server(FtpServer::Options{.mlsd = false, .extraUsers = {}});
  ASSERT_TRUE(server.Started()) << server.Log();
  server.WriteFile("dir/a.txt", "hello");
  server.WriteFile("dir/b c.txt", "with a blank");
  std::filesystem::create_directories(server.Root() / "dir/sub");
  UniqueInternet root = OpenDirect();
  UniqueInternet connection(InternetConnect(root.get(), "127.0.0.1", server.Port(), nullptr,
                                            nullptr, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE,
                                            0));
  ASSERT_TRUE(connection);
  WIN32_FIND_DATA entry;
  UniqueInternet find(FtpFindFirstFile(connection.get(), "/dir", &entry, 0, 0));
  ASSERT_TRUE(find) << GetLastError() << " " << LastResponseText();
  std::map<std::string, WIN32_FIND_DATA> found;
  for (int i = 0; i < 10; ++i) {
    found[entry.cFileName] = entry;
    if (!InternetFindNextFile(find.get(), &entry)) break;
  }
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["a.txt"].nFileSizeLow, 5u);
  EXPECT_EQ(found["b c.txt"].nFileSizeLow, 12u) << "names keep their blanks";
  EXPECT_NE(found["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(FtpGateway, AnFtpProxyIsLoggedInToAsUserAtServer) {
  FtpServer gateway(FtpServer::Options{.mlsd = true, .extraUsers = {"tester@ftp.example.invalid"}});
  ASSERT_TRUE(gateway.Started()) << gateway.Log();
  gateway.WriteFile("via.txt", "relayed");
  const std::string proxy = "ftp=ftp://127.0.0.1:" + std::to_string(gateway.Port());
  UniqueInternet root(
      InternetOpen("tarvik-test", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), nullptr, 0));
  UniqueInternet connection(InternetConnect(root.get(), "ftp.example.invalid", 21, "tester",
                                            FtpServer::kPassword, INTERNET_SERVICE_FTP,
                                            INTERNET_FLAG_PASSIVE, 0));
  ASSERT_TRUE(connection) << GetLastError() << " " << LastResponseText();
  UniqueInternet file(
      FtpOpenFile(connection.get(), "/via.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  ASSERT_TRUE(file) << LastResponseText();
  EXPECT_EQ(ReadAll(file.get(), 100), "relayed");
}

struct ListingCase {
  const char* name;
  bool mlsd;  // an MLSD line, else a LIST line
  const char* line;
  const char* fileName;  // empty: the line yields no entry
  uint64_t size;
  bool directory;
  const char* modifiedUtc;  // "YYYY-MM-DD HH:MM:SS", empty: no time
};

class FtpListingLineTest : public ::testing::TestWithParam<ListingCase> {};

int64_t UnixOf(const std::string& text) {
  std::tm tm{};
  strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return static_cast<int64_t>(timegm(&tm));
}

TEST_P(FtpListingLineTest, ReadsTheEntry) {
  const ListingCase& c = GetParam();
  const int64_t now = UnixOf("2024-06-15 12:00:00");
  const std::string line = c.line;
  auto entries = c.mlsd ? wininet::ParseMlsdListing(line + "\r\n")
                        : wininet::ParseListListing(line + "\r\n", now);
  if (std::string(c.fileName).empty()) {
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_EQ(entries.size(), 1u);
  const WIN32_FIND_DATA& entry = entries.front();
  EXPECT_EQ(entry.cFileName, c.fileName);
  EXPECT_EQ((uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow, c.size);
  EXPECT_EQ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
  if (*c.modifiedUtc) {
    EXPECT_TRUE(entry.ftLastWriteTime == ToFileTime(UnixOf(c.modifiedUtc)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FtpListingLineTest,
    ::testing::Values(
        ListingCase{"UnixRecent", false,
                    "-rw-r--r--   1 owner group      1234 Jun 14 09:30 file.txt", "file.txt", 1234,
                    false, "2024-06-14 09:30:00"},
        ListingCase{"UnixRecentFromLastYear", false, "-rw-r--r-- 1 o g 5 Dec 24 18:00 gift.txt",
                    "gift.txt", 5, false, "2023-12-24 18:00:00"},
        ListingCase{"UnixWithYear", false, "drwxr-xr-x 2 owner group 4096 Jan 02  2020 old dir",
                    "old dir", 4096, true, "2020-01-02 00:00:00"},
        ListingCase{"UnixWithoutGroup", false, "-rw-r--r-- 1 ftp 5000000000 Mar  3  2021 big.iso",
                    "big.iso", 5000000000ull, false, "2021-03-03 00:00:00"},
        ListingCase{"UnixSymlink", false, "lrwxrwxrwx 1 o g 7 Jun 01 10:00 latest -> v1.2.3",
                    "latest", 7, false, "2024-06-01 10:00:00"},
        ListingCase{"UnixDotEntry", false, "drwxr-xr-x 2 o g 4096 Jun 01 10:00 ..", "", 0, false,
                    ""},
        ListingCase{"UnixTotalLine", false, "total 12", "", 0, false, ""},
        ListingCase{"DosFile", false, "06-14-24  09:30PM              1234 report.doc",
                    "report.doc", 1234, false, "2024-06-14 21:30:00"},
        ListingCase{"DosFolder", false, "01-02-1999  12:05AM       <DIR>          My Folder",
                    "My Folder", 0, true, "1999-01-02 00:05:00"},
        ListingCase{"MlsdFile", true, "type=file;size=42;modify=20240102030405.123;perm=r; a b.txt",
                    "a b.txt", 42, false, "2024-01-02 03:04:05"},
        ListingCase{"MlsdFolder", true, "Type=dir;Modify=20240102030405; sub", "sub", 0, true,
                    "2024-01-02 03:04:05"},
        ListingCase{"MlsdCurrentFolder", true, "type=cdir;modify=20240102030405; /dir", "", 0,
                    false, ""},
        ListingCase{"Garbage", false, "this is not a listing line", "", 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file time starts in 1601: an earlier listing date is no date (zero), not a wrapped time
// that the date type cannot hold later on.
TEST(FtpListingDates, ADateBefore1601IsNoDate) {
  const std::pair<const char*, bool> mlsdCases[] = {
      {"type=file;size=1;modify=00010101000000; a", false},
      {"type=file;size=1;modify=16001231235959; a", false},
      {"type=file;size=1;modify=16020101000000; a", true},
  };
  for (const auto& [line, hasDate] : mlsdCases) {
    SCOPED_TRACE(line);
    const auto entries = wininet::ParseMlsdListing(std::string(line) + "\r\n");
    ASSERT_EQ(entries.size(), 1u);
    const FILETIME& time = entries.front().ftLastWriteTime;
    EXPECT_EQ(time.dwLowDateTime != 0 || time.dwHighDateTime != 0, hasDate);
  }
  const auto unix = wininet::ParseListListing("-rw-r--r-- 1 o g 5 Jan 01  1600 old.txt\r\n",
                                              UnixOf("2024-06-15 12:00:00"));
  ASSERT_EQ(unix.size(), 1u);
  EXPECT_TRUE(unix.front().ftLastWriteTime == FILETIME{});
}

}  // namespace
}  // namespace tarvik
