// FTP operations of the Internet API against pyftpdlib, in passive and active mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksWinInet.h"
#include "internet/ksWinInet_FtpListing.h"
#include "support/FtpServer.h"

namespace tarvik {
namespace {

using namespace testing;

// Sets both the access time and the modification time of file to whole seconds. ASSERT_EQ inside
// this helper returns only from the helper; the calling test goes on but is marked failed.
void SetFileTime(const std::filesystem::path& file, int64_t unixSeconds) {
  const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

FILETIME ToFileTime(int64_t unixSeconds) {
  return wininet::FileTimeFromUnix(unixSeconds);
}

// Two file times are equal when both 32-bit halves match; this lets tests compare them with ==.
bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Pops until the queue reports empty, so entries come out in queue order and the queue is left
// empty.
std::vector<WIN32_FIND_DATA> Drain(wininet::FtpEntryQueue& queue) {
  std::vector<WIN32_FIND_DATA> entries;
  WIN32_FIND_DATA entry;
  while (queue.Pop(entry)) entries.push_back(entry);
  return entries;
}

// The entries of a listing handed to the reader in pieces of pieceSize bytes.
std::vector<WIN32_FIND_DATA> ReadListing(const std::string& listing, bool mlsd, int64_t now,
                                         size_t pieceSize) {
  // Feeding the listing in pieces checks that splitting into lines does not depend on where reads
  // end. Finish comes after the last piece, so a final line without a line break still gives an
  // entry.
  wininet::FtpListingReader reader(
      mlsd ? wininet::FtpListingFormat::kMlsd : wininet::FtpListingFormat::kList, now);
  for (size_t at = 0; at < listing.size(); at += pieceSize)
    reader.Add(listing.data() + at, std::min(pieceSize, listing.size() - at));
  reader.Finish();
  return Drain(reader.Entries());
}

std::vector<WIN32_FIND_DATA> ReadListing(const std::string& listing, bool mlsd, int64_t now = 0) {
  // A piece size one larger than the listing makes the loop above run once, with the whole text in
  // one Add call. An empty listing makes no Add call at all.
  return ReadListing(listing, mlsd, now, listing.size() + 1);
}

// One parameter set of FtpTest. name labels the instance, and connectFlags goes to
// InternetConnect: INTERNET_FLAG_PASSIVE, or 0 for active mode.
struct FtpMode {
  const char* name;
  uint32_t connectFlags;
};

class FtpTest : public ::testing::TestWithParam<FtpMode> {
 protected:
  // Every test gets a fresh server, a root handle and a logged-in connection. If the server did
  // not start, its log is printed and the test stops here.
  void SetUp() override {
    ASSERT_TRUE(FServer.Started()) << FServer.Log();
    FRoot = OpenDirect();
    FConnection = Connect(FtpServer::kUser, FtpServer::kPassword);
    ASSERT_TRUE(FConnection) << GetLastError() << " " << LastResponseText();
  }

  // Connects to the local server in the mode of the current parameter. A failed connect gives an
  // empty handle, which callers test with ASSERT_TRUE or EXPECT_FALSE.
  UniqueInternet Connect(const char* user, const char* password) {
    return UniqueInternet(InternetConnect(FRoot.get(), "127.0.0.1", FServer.Port(), user, password,
                                          INTERNET_SERVICE_FTP, GetParam().connectFlags, 0));
  }

  UniqueInternet Open(const std::string& path) {
    return UniqueInternet(
        FtpOpenFile(FConnection.get(), path.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  }

  // Collects a search result keyed by file name, so a repeated name keeps only its last entry. At
  // most 1000 entries are read. A search that finds nothing returns an empty map and skips the
  // ERROR_NO_MORE_FILES check.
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
    // The loop must have ended because the search ran out, not because of the cap or some other
    // error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    return entries;
  }

  FtpServer FServer;
  UniqueInternet FRoot;
  UniqueInternet FConnection;
};

TEST_P(FtpTest, ReadsAFileWithItsSize) {
  // The 200000-byte file is read in 8192-byte pieces the first time and in 1000-byte pieces the
  // second time.
  const std::string content = PatternBytes(200000);
  FServer.WriteFile("dir/data.bin", content);
  UniqueInternet file = Open("/dir/data.bin");
  ASSERT_TRUE(file) << GetLastError() << " " << LastResponseText();
  // Starts at 7 so that the expected 0 proves the call wrote the high half of the size.
  uint32_t high = 7;
  EXPECT_EQ(FtpGetFileSize(file.get(), &high), 200000u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(ReadAll(file.get(), 8192), content);
  // Closing the file handle ends its transfer. The second open checks that the same connection can
  // then start another one.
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
  // A restart position of 30000, set before any read, makes the transfer begin there. The reads
  // then return the last 20000 of the 50000 bytes.
  EXPECT_EQ(InternetSetFilePointer(file.get(), 30000, nullptr, FILE_BEGIN, 0), 30000u);
  EXPECT_EQ(ReadAll(file.get(), 4096), content.substr(30000));
  file.reset();

  UniqueInternet partly = Open("/data.bin");
  char buffer[1000];
  uint32_t read = 0;
  ASSERT_TRUE(InternetReadFile(partly.get(), buffer, sizeof(buffer), &read));
  // 1000 bytes were already read, yet moving to 100 still yields the file from byte 100 on. The
  // position does not depend on what was read before.
  EXPECT_EQ(InternetSetFilePointer(partly.get(), 100, nullptr, FILE_BEGIN, 0), 100u);
  EXPECT_EQ(ReadAll(partly.get(), 4096), content.substr(100));
}

TEST_P(FtpTest, AMissingFileFailsWithTheServersReply) {
  EXPECT_FALSE(Open("/missing.bin"));
  // A server refusal becomes ERROR_INTERNET_EXTENDED_ERROR, and the reply is kept as the response
  // text. 550 is FTP's file-unavailable reply.
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponseText().substr(0, 4), "550 ");
}

TEST_P(FtpTest, ListsAFolderWithNamesSizesKindsAndTimes) {
  FServer.WriteFile("dir/a.txt", "hello");
  FServer.WriteFile("dir/sub/inner.txt", "x");
  // Three days back, rounded down to a whole minute. For example, 1000000123 - 259200 = 999740923,
  // and /60*60 gives 999740880.
  const int64_t recent = (static_cast<int64_t>(std::time(nullptr)) - 3 * 86400) / 60 * 60;
  SetFileTime(FServer.Root() / "dir/a.txt", recent);

  auto entries = List("/dir");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["a.txt"].nFileSizeLow, 5u);
  EXPECT_EQ(entries["a.txt"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(entries["a.txt"].ftLastWriteTime == ToFileTime(recent));
  // The subfolder appears only as one entry with the directory attribute; its inner file is not
  // listed.
  EXPECT_NE(entries["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  // A search on a file path returns just that file, with the same size and time as in the folder
  // listing.
  auto single = List("/dir/a.txt");
  ASSERT_EQ(single.size(), 1u) << "a file path lists the file itself";
  EXPECT_TRUE(single["a.txt"].ftLastWriteTime == ToFileTime(recent));
  EXPECT_EQ(single["a.txt"].nFileSizeLow, 5u);
}

// A listing of several reads' worth: every entry comes once, none merged with its neighbour.
TEST_P(FtpTest, ListsEveryEntryOfAFolderLargerThanOneRead) {
  std::set<std::string> written;
  for (int i = 0; i < 3000; ++i) {
    // Each name is 47 to 51 bytes, so the 3000 lines come to far more than one read.
    const std::string name = "entry-" + std::to_string(i) + "-" + std::string(40, 'n');
    FServer.WriteFile("big/" + name, "");
    written.insert(name);
  }
  std::set<std::string> listed;
  WIN32_FIND_DATA entry;
  UniqueInternet find(FtpFindFirstFile(FConnection.get(), "/big", &entry, INTERNET_FLAG_RELOAD, 0));
  ASSERT_TRUE(find) << GetLastError() << " " << LastResponseText();
  // Allows one more pass than there are names, so an entry reported twice fails the insert check
  // instead of being cut off by the bound.
  for (size_t i = 0; i <= written.size(); ++i) {
    EXPECT_TRUE(listed.insert(entry.cFileName).second) << entry.cFileName;
    if (!InternetFindNextFile(find.get(), &entry)) break;
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(listed, written);
}

TEST_P(FtpTest, AnEmptyFolderIsReportedAsNothingFound) {
  std::filesystem::create_directories(FServer.Root() / "empty");
  WIN32_FIND_DATA entry;
  // An empty folder makes the first search call itself fail with ERROR_NO_MORE_FILES, instead of
  // returning a handle that has no entries.
  EXPECT_FALSE(FtpFindFirstFile(FConnection.get(), "/empty", &entry, INTERNET_FLAG_RELOAD, 0));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

TEST_P(FtpTest, DeletesFilesAndFolders) {
  FServer.WriteFile("old.txt", "old");
  std::filesystem::create_directories(FServer.Root() / "olddir");
  EXPECT_TRUE(FtpDeleteFile(FConnection.get(), "/old.txt")) << LastResponseText();
  // A successful delete removes the file from the server's root directory; RMD does the same for
  // the folder.
  EXPECT_FALSE(std::filesystem::exists(FServer.Root() / "old.txt"));
  EXPECT_TRUE(FtpRemoveDirectory(FConnection.get(), "/olddir")) << LastResponseText();
  EXPECT_FALSE(std::filesystem::exists(FServer.Root() / "olddir"));

  // A second delete of the same file gets the server's 550 refusal through
  // ERROR_INTERNET_EXTENDED_ERROR.
  EXPECT_FALSE(FtpDeleteFile(FConnection.get(), "/old.txt"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponseText().substr(0, 4), "550 ");
  // A path containing CR LF is refused before anything is sent, with ERROR_INVALID_PARAMETER
  // instead of a server reply.
  EXPECT_FALSE(FtpDeleteFile(FConnection.get(), "/x\r\nRMD /dir"))
      << "a line break would smuggle in a second command";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(FtpTest, OneTransferAtATimePerConnection) {
  FServer.WriteFile("big.bin", PatternBytes(100000));
  UniqueInternet file = Open("/big.bin");
  ASSERT_TRUE(file);
  // While the file handle is open, the connection carries its transfer. Another command on it
  // fails at once with ERROR_FTP_TRANSFER_IN_PROGRESS, and the same delete works after reset.
  EXPECT_FALSE(FtpDeleteFile(FConnection.get(), "/big.bin"));
  EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
  file.reset();
  EXPECT_TRUE(FtpDeleteFile(FConnection.get(), "/big.bin")) << LastResponseText();
}

TEST_P(FtpTest, LoginIsCheckedWhenConnecting) {
  // A wrong password fails the connect itself, with ERROR_INTERNET_LOGIN_FAILURE, and the server's
  // 530 reply is kept.
  UniqueInternet wrong = Connect(FtpServer::kUser, "wrong password");
  EXPECT_FALSE(wrong);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);
  EXPECT_EQ(LastResponseText().substr(0, 4), "530 ");

  FServer.WriteFile("public.txt", "for everyone");
  // A null user and password log in anonymously, and a path without a leading slash is still
  // accepted for opening.
  UniqueInternet anonymous = Connect(nullptr, nullptr);
  ASSERT_TRUE(anonymous) << GetLastError();
  UniqueInternet file(
      FtpOpenFile(anonymous.get(), "public.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  ASSERT_TRUE(file) << LastResponseText();
  EXPECT_EQ(ReadAll(file.get(), 100), "for everyone");
}

// Every FtpTest runs twice, named Passive and Active by the lambda, each with its own connect
// flags.
INSTANTIATE_TEST_SUITE_P(Modes, FtpTest,
                         ::testing::Values(FtpMode{"Passive", INTERNET_FLAG_PASSIVE},
                                           FtpMode{"Active", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtpWithoutMlsd, ListingFallsBackToList) {
  // A server without MLSD makes the search read LIST output instead. Names with blanks, sizes and
  // the folder flag must survive that format.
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
  // At most 10 entries are read; the three written ones fit well within that.
  for (int i = 0; i < 10; ++i) {
    found[entry.cFileName] = entry;
    if (!InternetFindNextFile(find.get(), &entry)) break;
  }
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["a.txt"].nFileSizeLow, 5u);
  EXPECT_EQ(found["b c.txt"].nFileSizeLow, 12u) << "names keep their blanks";
  EXPECT_NE(found["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// What a caller needs to read a file in parts comes with opening it: whether the server takes a
// restart position, and the modification time its MDTM names. A server that refuses REST still
// serves the file from its start.
TEST(FtpFileQueries, AnOpenedFileTellsItsTimeAndWhetherItCanBeReadFromAnyOffset) {
  struct Case {
    const char* name;
    bool serverTakesRest;
  };
  // The server either takes or refuses REST. Opening succeeds either way, and only the reported
  // restartable flag differs.
  const std::vector<Case> cases = {{"REST taken", true}, {"REST refused", false}};
  constexpr int64_t kModified = 1700000000;  // 2023-11-14 22:13:20 UTC
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer server(FtpServer::Options{.extraUsers = {}, .rest = c.serverTakesRest});
    ASSERT_TRUE(server.Started()) << server.Log();
    const std::string content = PatternBytes(70000);
    server.WriteFile("data.bin", content);
    // The file time set here is what the layer must return through
    // KS_INTERNET_OPTION_FTP_MODIFIED_TIME.
    SetFileTime(server.Root() / "data.bin", kModified);
    UniqueInternet root = OpenDirect();
    UniqueInternet connection(InternetConnect(root.get(), "127.0.0.1", server.Port(),
                                              FtpServer::kUser, FtpServer::kPassword,
                                              INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    ASSERT_TRUE(connection);
    UniqueInternet file(
        FtpOpenFile(connection.get(), "/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_TRUE(file) << GetLastError() << " " << LastResponseText();

    // 7 is neither answer, so the expected 0 or 1 proves that the option was written.
    uint32_t restartable = 7;
    uint32_t length = sizeof restartable;
    ASSERT_TRUE(
        InternetQueryOption(file.get(), KS_INTERNET_OPTION_FTP_RESTARTABLE, &restartable, &length));
    EXPECT_EQ(restartable, c.serverTakesRest ? 1u : 0u);
    FILETIME modified{};
    length = sizeof modified;
    ASSERT_TRUE(
        InternetQueryOption(file.get(), KS_INTERNET_OPTION_FTP_MODIFIED_TIME, &modified, &length));
    EXPECT_TRUE(modified == ToFileTime(kModified));
    // Reading the whole file after the queries shows they did not disturb the transfer, also when
    // REST is refused.
    EXPECT_EQ(ReadAll(file.get(), 8192), content);

    // These options belong to file handles only. Asked on the connection handle, they fail with
    // ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
    EXPECT_FALSE(InternetQueryOption(connection.get(), KS_INTERNET_OPTION_FTP_RESTARTABLE,
                                     &restartable, &length));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  }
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

// Reads a YYYY-MM-DD HH:MM:SS text as UTC. Unlike mktime, timegm applies no local time zone.
int64_t UnixOf(const std::string& text) {
  std::tm tm{};
  strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return static_cast<int64_t>(timegm(&tm));
}

TEST_P(FtpListingLineTest, ReadsTheEntry) {
  const ListingCase& c = GetParam();
  // A fixed now lets Unix dates without a year be placed. Jun 14 is a day before now, so it is
  // 2024. Dec 24 would lie in the future this year, so it is read as 2023, as the cases expect.
  const int64_t now = UnixOf("2024-06-15 12:00:00");
  const std::string line = c.line;
  // The appended CR LF makes each case one complete line.
  const auto entries = ReadListing(line + "\r\n", c.mlsd, now);
  if (std::string(c.fileName).empty()) {
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_EQ(entries.size(), 1u);
  const WIN32_FIND_DATA& entry = entries.front();
  EXPECT_EQ(entry.cFileName, c.fileName);
  // The size is compared as one 64-bit value. For 5000000000 the high half is 1 and the low half
  // is 705032704, because 4294967296 + 705032704 = 5000000000.
  EXPECT_EQ((uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow, c.size);
  EXPECT_EQ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
  if (*c.modifiedUtc) {
    EXPECT_TRUE(entry.ftLastWriteTime == ToFileTime(UnixOf(c.modifiedUtc)));
  }
}

// These lines must give no entry: the dot entry, the total line, the MLSD current-folder entry and
// the garbage line. DOS times use a 12-hour clock, so 09:30PM is 21:30 and 12:05AM is 00:05. A
// symlink keeps only the part before the arrow as its name.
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
  // The first two dates are before 1601-01-01 and must give a zero time; the third, in 1602, must
  // give a nonzero one.
  const std::pair<const char*, bool> mlsdCases[] = {
      {"type=file;size=1;modify=00010101000000; a", false},
      {"type=file;size=1;modify=16001231235959; a", false},
      {"type=file;size=1;modify=16020101000000; a", true},
  };
  for (const auto& [line, hasDate] : mlsdCases) {
    SCOPED_TRACE(line);
    const auto entries = ReadListing(std::string(line) + "\r\n", true);
    ASSERT_EQ(entries.size(), 1u);
    const FILETIME& time = entries.front().ftLastWriteTime;
    EXPECT_EQ(time.dwLowDateTime != 0 || time.dwHighDateTime != 0, hasDate);
  }
  // A LIST line dated 1600 must give a zero time in the same way.
  const auto unix = ReadListing("-rw-r--r-- 1 o g 5 Jan 01  1600 old.txt\r\n", false,
                                UnixOf("2024-06-15 12:00:00"));
  ASSERT_EQ(unix.size(), 1u);
  EXPECT_TRUE(unix.front().ftLastWriteTime == FILETIME{});
}

// MLSD lines, padded so that the line break of one of them starts at breakAt.
std::string ListingWithBreakAt(size_t breakAt, const std::string& lineBreak,
                               std::vector<std::string>& names) {
  const std::string facts = "type=file;size=1; ";
  std::string listing;
  const auto add = [&](const std::string& name) {
    names.push_back(name);
    listing += facts + name + lineBreak;
  };
  while (breakAt - listing.size() > 100) add("file" + std::to_string(names.size()));
  add(std::string(breakAt - listing.size() - facts.size(), 'x'));
  // Five more lines follow, so the reader has to carry on past the edge of the read.
  for (int i = 0; i < 5; ++i) add("after" + std::to_string(i));
  return listing;
}

// The listing arrives in reads of 64 KiB: a line break at the edge of a read, or the CR and LF
// of one on both sides of it, still ends exactly one line.
TEST(FtpListingPieces, ALineBreakAtTheEdgeOfAReadEndsOneLine) {
  constexpr size_t kRead = 64 * 1024;
  struct Case {
    const char* name;
    size_t breakAt;
    const char* lineBreak;
  };
  // With reads of 65536 bytes, breakAt 65534 puts CR LF at the end of the first read. 65535 splits
  // CR from LF across two reads, and 65536 or 65537 put the break in the second read.
  for (const Case& c : {Case{"CR LF ending the read", kRead - 2, "\r\n"},
                        Case{"CR ending the read, LF starting the next", kRead - 1, "\r\n"},
                        Case{"CR LF starting the next read", kRead, "\r\n"},
                        Case{"CR LF after the first byte of the next read", kRead + 1, "\r\n"},
                        Case{"LF ending the read", kRead - 1, "\n"},
                        Case{"LF starting the next read", kRead, "\n"}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    const std::string listing = ListingWithBreakAt(c.breakAt, c.lineBreak, names);
    // Checks that the padding placed the line break where the case wants it, before testing the
    // reader.
    ASSERT_EQ(listing.compare(c.breakAt, std::strlen(c.lineBreak), c.lineBreak), 0);
    const auto entries = ReadListing(listing, true, 0, kRead);
    // An equal count, with names in order, shows that a split break neither adds an empty line nor
    // joins two lines.
    ASSERT_EQ(entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(entries[i].cFileName, names[i]) << i;
  }
}

// Pieces of any size give the same entries as the whole listing, the last line without its
// break included.
TEST(FtpListingPieces, AnySplitGivesTheSameEntries) {
  // Mixes CR LF and bare LF endings with Unix and DOS lines, and ends without a line break.
  const std::string listing =
      "-rw-r--r-- 1 o g 5 Jan 02  2020 a.txt\r\n"
      "drwxr-xr-x 2 o g 4096 Feb 03  2021 sub\n"
      "01-02-1999  12:05AM       <DIR>          My Folder\r\n"
      "-rw-r--r-- 1 o g 7 Mar 04  2022 last.txt";
  const auto whole = ReadListing(listing, false);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole.back().cFileName, "last.txt");
  // Pieces of 1 byte split every CR LF, while pieces of 40 bytes cut lines in their middle.
  for (const size_t piece : {1, 2, 3, 7, 40}) {
    SCOPED_TRACE(piece);
    const auto split = ReadListing(listing, false, 0, piece);
    ASSERT_EQ(split.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(split[i].cFileName, whole[i].cFileName);
  }
}

// The packed queue gives every entry back as it was pushed, whatever its values.
TEST(FtpEntryQueue, GivesBackEveryFieldInOrder) {
  std::vector<WIN32_FIND_DATA> pushed(3);
  pushed[0].cFileName = "a";
  pushed[0].dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  // The name holds a zero byte and a 0xFF byte; sizeof minus 1 keeps all of it except the
  // literal's final zero.
  constexpr char kOddName[] = "name with\0zero and \xff bytes";
  pushed[1].cFileName = std::string(kOddName, sizeof kOddName - 1);
  pushed[1].dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  pushed[1].nFileSizeHigh = 0xFFFFFFFF;
  pushed[1].nFileSizeLow = 0xFFFFFFFF;
  pushed[1].ftLastWriteTime = FILETIME{0xFFFFFFFF, 0xFFFFFFFF};
  pushed[1].ftCreationTime = FILETIME{1, 0};
  pushed[1].ftLastAccessTime = FILETIME{0, 1};
  // The third name is 70000 bytes, more than 65535.
  pushed[2].cFileName = std::string(70000, 'n');
  pushed[2].nFileSizeLow = 128;
  wininet::FtpEntryQueue queue;
  for (const WIN32_FIND_DATA& entry : pushed) queue.Push(entry);
  EXPECT_EQ(queue.Count(), 3u);
  const auto popped = Drain(queue);
  ASSERT_EQ(popped.size(), pushed.size());
  for (size_t i = 0; i < pushed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(popped[i].cFileName, pushed[i].cFileName);
    EXPECT_EQ(popped[i].dwFileAttributes, pushed[i].dwFileAttributes);
    EXPECT_EQ(popped[i].nFileSizeHigh, pushed[i].nFileSizeHigh);
    EXPECT_EQ(popped[i].nFileSizeLow, pushed[i].nFileSizeLow);
    EXPECT_TRUE(popped[i].ftLastWriteTime == pushed[i].ftLastWriteTime);
    EXPECT_TRUE(popped[i].ftCreationTime == pushed[i].ftCreationTime);
    EXPECT_TRUE(popped[i].ftLastAccessTime == pushed[i].ftLastAccessTime);
  }
  // Once drained, the queue is empty and its packed size is 0.
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.PackedSize(), 0u);
}

// What a listing holds is bounded by its text, even for the shortest lines a server can send.
TEST(FtpListingPieces, EntriesTakeNoMoreThanTheListing) {
  for (const bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
    std::string listing;
    for (int i = 0; i < 20000; ++i) {
      const std::string name = "f" + std::to_string(i);
      // The shortest lines each format allows here. MLSD lines carry only type and modify; DOS
      // lines carry a size of 1 and no folder marker. The names f0 to f19999 have 2 to 6
      // characters.
      listing += mlsd ? "type=file;modify=20240102030405; " + name + "\r\n"
                      : "06-14-24  09:30PM 1 " + name + "\r\n";
    }
    wininet::FtpListingReader reader(
        mlsd ? wininet::FtpListingFormat::kMlsd : wininet::FtpListingFormat::kList, 0);
    reader.Add(listing.data(), listing.size());
    reader.Finish();
    EXPECT_EQ(reader.Entries().Count(), 20000u);
    // What the reader holds after Finish must not exceed the listing text, even with 20000 tiny
    // entries.
    EXPECT_LE(reader.HeldBytes(), listing.size());
  }
}

}  // namespace
}  // namespace tarvik
