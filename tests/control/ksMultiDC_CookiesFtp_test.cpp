// The control's cookie operations over the Internet layer's store, and its FTP directory
// listing against a real FTP server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "control/ksMultiDownLoader.h"
#include "internet/ksWinInetErrors.h"
#include "support/FtpServer.h"
#include "support/SocksServer.h"

namespace tarvik {
namespace {

using testing::FtpServer;

std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

// The cookie store is one per process, so each test uses hosts of its own.
TEST(ControlCookies, CookiesComeBackForMatchingUrlsOnly) {
  TksMultiDownLoader control(nullptr);
  control.SetCookie("http://www.match.example/shop/", "a", "1");
  control.SetCookie("http://www.match.example/shop/", "b", "two words");
  control.SetCookie("http://www.match.example/", "d", "3; domain=match.example");

  TStringList cookies;
  // The line added beforehand must survive, as the expected result shows: GetAllCookies appends
  // name=value lines to the list instead of replacing it.
  cookies.Add("kept");
  control.GetAllCookies("http://www.match.example/shop/cart", cookies);
  // The cookies come back in the order they were set, values with spaces stay unquoted, and the
  // domain attribute is stripped, leaving "d=3".
  EXPECT_EQ(Lines(cookies), (std::vector<std::string>{"kept", "a=1", "b=two words", "d=3"}));

  TStringList sibling;
  control.GetAllCookies("http://img.match.example/shop/", sibling);
  EXPECT_EQ(Lines(sibling), std::vector<std::string>{"d=3"}) << "only the domain cookie";

  // badmatch.example ends in the same letters as match.example but is not under that domain, so
  // the domain cookie must not reach it; both hosts raise and leave the list empty.
  for (const char* url : {"http://other.example/shop/", "http://badmatch.example/"}) {
    TStringList none;
    EXPECT_THROW(control.GetAllCookies(url, none), EksInternetError) << url;
    EXPECT_EQ(none.Count(), 0) << url;
  }
}

TEST(ControlCookies, GetCookieGivesOneValue) {
  TksMultiDownLoader control(nullptr);
  control.SetCookie("http://one.example/", "session", "abc 123");
  control.SetCookie("http://one.example/", "lang", "en");
  EXPECT_EQ(control.GetCookie("http://one.example/page", "session"), "abc 123");
  // Names are matched regardless of case: "LANG" finds the cookie set as "lang".
  EXPECT_EQ(control.GetCookie("http://one.example/page", "LANG"), "en");
  // A missing name on a host that has cookies gives an empty string, while a host without any
  // cookies raises, as the next test shows.
  EXPECT_EQ(control.GetCookie("http://one.example/page", "missing"), "");
}

TEST(ControlCookies, FailuresOfTheStoreRaise) {
  TksMultiDownLoader control(nullptr);
  try {
    // The host has no cookies at all, so the store reports ERROR_NO_MORE_ITEMS, which the control
    // raises with that code and a nonempty message.
    control.GetCookie("http://no-cookies.example/", "a");
    ADD_FAILURE() << "a URL without cookies raises";
  } catch (const EksInternetError& error) {
    EXPECT_EQ(error.ErrorCode(), static_cast<int32_t>(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(error.Message().empty());
  }
  try {
    // The domain attribute does not cover the URL's host, so the store declines the cookie and the
    // control raises ERROR_HTTP_COOKIE_DECLINED.
    control.SetCookie("http://www.decline.example/", "a", "1; domain=elsewhere.example");
    ADD_FAILURE() << "a cookie for another domain is declined";
  } catch (const EksInternetError& error) {
    EXPECT_EQ(error.ErrorCode(), static_cast<int32_t>(ERROR_HTTP_COOKIE_DECLINED));
  }
  EXPECT_THROW(control.SetCookie("not a url at all", "a", "1"), EksInternetError);
}

// Sets both the access and the modification time to the given UTC moment as whole Unix seconds; an
// ASSERT failure here ends only this helper, so the calling SetUp carries on.
void SetUtcFileTime(const std::filesystem::path& file, TDateTime utc) {
  const int64_t unixSeconds = DateTimeToUnix(utc);
  const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// One value per FTP data connection mode; the name becomes the suffix of each generated test's
// name.
struct FtpModeCase {
  const char* name;
  bool passive;
};

class ControlFtpListing : public ::testing::TestWithParam<FtpModeCase> {
 protected:
  // The fixture, and with it the server and its files, is built fresh for every test: a 5-byte
  // file, a 1234-byte file whose name holds a space, and a subfolder.
  void SetUp() override {
    ASSERT_TRUE(FServer.Started()) << FServer.Log();
    FServer.WriteFile("dir/a.txt", "hello");
    FServer.WriteFile("dir/b c.txt", std::string(1234, 'x'));
    FServer.WriteFile("dir/sub/inner.txt", "x");
    // Only a.txt gets a fixed time, since the details test checks the date and time of that one
    // line alone.
    SetUtcFileTime(FServer.Root() / "dir/a.txt", kWritten);
    FControl.SetPassiveFTPMode(GetParam().passive);
  }

  // An empty login leaves the user part out of the URL, so the control logs in anonymously unless
  // user and password are passed separately.
  std::string Url(const std::string& path, const std::string& login = "tester:secret@") const {
    return "ftp://" + login + "127.0.0.1:" + std::to_string(FServer.Port()) + path;
  }

  // The lines in the order of the names they end with.
  std::vector<std::string> List(const std::string& url, bool details, const std::string& user = "",
                                const std::string& password = "") {
    // This line is not in any expected result, so GetFtpDirList replaces what the list held rather
    // than appending to it.
    TStringList list;
    list.Add("left from before");
    FControl.GetFtpDirList(url, user, password, list, details);
    std::vector<std::string> lines = Lines(list);
    // An MS-DOS line has its name after 39 characters of date, time and size.
    const size_t nameStart = details ? 39 : 0;
    const auto name = [nameStart](const std::string& line) {
      // min keeps substr in range for a line shorter than 39 characters, which then sorts as an
      // empty name.
      return line.substr(std::min(line.size(), nameStart));
    };
    std::sort(lines.begin(), lines.end(),
              [&name](const std::string& a, const std::string& b) { return name(a) < name(b); });
    return lines;
  }

  const TDateTime kWritten = EncodeDate(2019, 3, 7) + EncodeTime(10, 20, 0, 0);
  FtpServer FServer;
  TksMultiDownLoader FControl{nullptr};
};

TEST_P(ControlFtpListing, ListsNamesOfFilesAndFolders) {
  EXPECT_EQ(List(Url("/dir"), false), (std::vector<std::string>{"a.txt", "b c.txt", "sub"}));
  // A trailing slash on the folder makes no difference to the listing.
  EXPECT_EQ(List(Url("/dir/"), false), (std::vector<std::string>{"a.txt", "b c.txt", "sub"}));
}

TEST_P(ControlFtpListing, EscapesInTheUrlAreDecodedBeforeTheyReachTheServer) {
  FServer.WriteFile("my dir/inside.txt", "x");
  // The percent escapes in both the path and the login are decoded first, so the server sees the
  // folder "my dir" and the same login as the plain default.
  EXPECT_EQ(List(Url("/my%20dir/", "t%65ster:secre%74@"), false),
            std::vector<std::string>{"inside.txt"});
}

TEST_P(ControlFtpListing, ListsDetailsAsMsDosLines) {
  const std::vector<std::string> lines = List(Url("/dir"), true);
  ASSERT_EQ(lines.size(), 3u);
  TksFtpFileInfo file;
  // Parsing the line back checks that the control's MS-DOS format is one that TksFtpFileInfo
  // reads.
  file.Parse(lines[0]);
  EXPECT_EQ(file.FileName(), "a.txt") << lines[0];
  EXPECT_EQ(file.Size(), 5);
  EXPECT_FALSE(file.IsDirectory());
  int year, month, day, hours, minutes, seconds, msec;
  // The control writes times in local time, so the expected text converts the fixed UTC moment;
  // hours are 12-hour with 0 shown as 12, e.g. 0:05 gives "12:05AM" and 13:05 gives "01:05PM".
  const TDateTime local = UTCToLocal(kWritten);
  DecodeDate(local, year, month, day);
  DecodeTime(local, hours, minutes, seconds, msec);
  EXPECT_EQ(lines[0].substr(0, 17),
            Format("%02d-%02d-%02d  %02d:%02d%s", month, day, year % 100,
                   hours % 12 == 0 ? 12 : hours % 12, minutes, hours < 12 ? "AM" : "PM"));
  // After the 17 characters of date and time, the size is right-aligned in a 21-character field
  // followed by one space; a folder puts <DIR> in that field instead.
  EXPECT_EQ(lines[1].substr(17), std::string(17, ' ') + "1234 b c.txt");
  EXPECT_EQ(lines[2].substr(17), "       <DIR>          sub");
}

TEST_P(ControlFtpListing, CredentialsGivenReplaceThoseOfTheUrl) {
  EXPECT_EQ(
      List(Url("/dir", "tester:wrong@"), false, FtpServer::kUser, FtpServer::kPassword).size(), 3u);
  EXPECT_EQ(List(Url("/dir", ""), false).size(), 3u) << "anonymous may list";
  // A wrong password given separately is used even though the URL has no login, and the server
  // refuses it.
  EXPECT_THROW(List(Url("/dir", ""), false, FtpServer::kUser, "wrong"), EksInternetError);
}

TEST_P(ControlFtpListing, AMissingFolderRaisesTheServersAnswer) {
  try {
    List(Url("/missing"), false);
    ADD_FAILURE() << "a missing folder raises";
  } catch (const EksInternetError& error) {
    // The server's 550 reply is raised as ERROR_INTERNET_EXTENDED_ERROR, with the reply's text
    // carried in the message.
    EXPECT_EQ(error.ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_EXTENDED_ERROR));
    EXPECT_NE(error.Message().find("550"), std::string::npos) << error.Message();
  }
}

TEST_P(ControlFtpListing, AnEmptyFolderRaisesAndAnUnparsableUrlListsNothing) {
  std::filesystem::create_directories(FServer.Root() / "empty");
  try {
    // An empty folder raises ERROR_NO_MORE_FILES instead of giving an empty list.
    List(Url("/empty"), true);
    ADD_FAILURE() << "an empty folder raises";
  } catch (const EksInternetError& error) {
    EXPECT_EQ(error.ErrorCode(), static_cast<int32_t>(ERROR_NO_MORE_FILES));
  }
  // An empty URL raises nothing, and the line added beforehand is still removed.
  EXPECT_EQ(List("", true), std::vector<std::string>{});
}

// Each TEST_P of the fixture runs once in passive and once in active mode.
INSTANTIATE_TEST_SUITE_P(Modes, ControlFtpListing,
                         ::testing::Values(FtpModeCase{"Passive", true},
                                           FtpModeCase{"Active", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControlFtpListingMode, FollowsThePassiveModeOfTheControl) {
  // This server refuses active transfers, so only the control's passive setting decides whether
  // the listing works.
  FtpServer server(FtpServer::Options{.mlsd = true, .active = false, .extraUsers = {}});
  ASSERT_TRUE(server.Started()) << server.Log();
  server.WriteFile("a.txt", "hello");
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
  TksMultiDownLoader control(nullptr);
  TStringList list;
  control.SetPassiveFTPMode(false);
  EXPECT_THROW(control.GetFtpDirList(url, "", "", list, false), EksInternetError)
      << "the server takes no active transfers";
  control.SetPassiveFTPMode(true);
  // The same control succeeds once it is switched to passive; the list afterwards holds only the
  // file's name.
  control.GetFtpDirList(url, "", "", list, false);
  EXPECT_EQ(Lines(list), std::vector<std::string>{"a.txt"});
}

// Through a SOCKS proxy that asks for a password the listing still works, and is passive
// whatever the control says: the server could not reach the client around the proxy.
TEST(ControlFtpListingMode, GoesThroughASocksProxyWithItsCredentials) {
  FtpServer server(FtpServer::Options{.mlsd = true, .active = false, .extraUsers = {}});
  ASSERT_TRUE(server.Started()) << server.Log();
  server.WriteFile("a.txt", "hello");
  testing::MicrosocksServer socks("lister", "list-secret");
  ASSERT_TRUE(socks.Started());
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
  TksMultiDownLoader control(nullptr);
  // Active mode is set on purpose, to show that the proxy path still lists although this server
  // takes only passive transfers.
  control.SetPassiveFTPMode(false);
  // With socks5h the proxy, not the client, resolves host names.
  control.FtpProxySettings().SetServer("socks5h://127.0.0.1");
  control.FtpProxySettings().SetPort(socks.Port());
  control.FtpProxySettings().SetUserName("lister");
  TStringList list;
  // The user name alone is not enough for this proxy, so the first attempt raises.
  EXPECT_THROW(control.GetFtpDirList(url, "", "", list, false), EksInternetError)
      << "the proxy wants the password";
  control.FtpProxySettings().SetPassword("list-secret");
  control.GetFtpDirList(url, "", "", list, false);
  EXPECT_EQ(Lines(list), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace tarvik
