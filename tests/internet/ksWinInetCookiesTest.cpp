#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internet/ksWinInetCookies.h"
#include "internet/ksWinInetErrors.h"
#include "platform/SysUtils.h"

namespace tarvik {
namespace {

using Api = CookieJar::Api;

constexpr int64_t kNow = 1'700'000'000;

std::string Header(CookieJar& jar, const std::string& url, int64_t now = kNow,
                   Api api = Api::Http) {
  std::string header;
  EXPECT_EQ(jar.GetCookies(url, api, now, {}, header), 0u) << url;
  return header;
}

struct MatchCase {
  const char* name;
  std::string setUrl, setCookie, getUrl, expected;
};

class CookieMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(CookieMatchTest, SendsCookieOnlyWhereItBelongs) {
  const MatchCase& t = GetParam();
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie(t.setUrl, t.setCookie, Api::Http, kNow), 0u);
  EXPECT_EQ(Header(jar, t.getUrl), t.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cookies, CookieMatchTest,
    testing::Values(
        MatchCase{"HostOnlyToSameHost", "http://www.example.com/", "a=1",
                  "http://www.example.com/x", "a=1"},
        MatchCase{"HostOnlyNotToSubdomain", "http://example.com/", "a=1", "http://www.example.com/",
                  ""},
        MatchCase{"HostOnlyNotToParent", "http://www.example.com/", "a=1", "http://example.com/",
                  ""},
        MatchCase{"DomainCookieToSubdomain", "http://www.example.com/", "a=1; Domain=example.com",
                  "http://img.example.com/", "a=1"},
        MatchCase{"DomainCookieToDomainItself", "http://www.example.com/",
                  "a=1; Domain=.example.com", "http://example.com/", "a=1"},
        MatchCase{"DomainNotToLookalike", "http://www.example.com/", "a=1; Domain=example.com",
                  "http://badexample.com/", ""},
        MatchCase{"HostAndDomainIgnoreCase", "http://WWW.Example.com/", "a=1; Domain=EXAMPLE.com",
                  "http://www.example.COM/", "a=1"},
        MatchCase{"SingleLabelNamingTheHostIsHostOnly", "http://localhost/",
                  "a=1; Domain=localhost", "http://localhost/", "a=1"},
        MatchCase{"SingleLabelHostOnlyNotToSubdomain", "http://localhost/", "a=1; Domain=localhost",
                  "http://sub.localhost/", ""},
        MatchCase{"PathBelow", "http://h.example/docs/", "a=1; Path=/docs",
                  "http://h.example/docs/x", "a=1"},
        MatchCase{"PathItself", "http://h.example/docs/", "a=1; Path=/docs",
                  "http://h.example/docs", "a=1"},
        MatchCase{"PathNotToSibling", "http://h.example/docs/", "a=1; Path=/docs",
                  "http://h.example/docsearch", ""},
        MatchCase{"PathNotAbove", "http://h.example/docs/", "a=1; Path=/docs", "http://h.example/",
                  ""},
        MatchCase{"QueryIsNotPath", "http://h.example/", "a=1; Path=/dir",
                  "http://h.example/x?y=/dir", ""},
        MatchCase{"DefaultPathIsTheFolder", "http://h.example/dir/page.html", "a=1",
                  "http://h.example/dir/other", "a=1"},
        MatchCase{"DefaultPathNotOutsideFolder", "http://h.example/dir/page.html", "a=1",
                  "http://h.example/other", ""},
        MatchCase{"RelativePathAttributeMeansDefault", "http://h.example/dir/page.html",
                  "a=1; Path=x", "http://h.example/other", ""},
        MatchCase{"SecureNotOverHttp", "https://h.example/", "a=1; Secure", "http://h.example/",
                  ""},
        MatchCase{"SecureOverHttps", "https://h.example/", "a=1; Secure", "https://h.example/",
                  "a=1"},
        MatchCase{"PlainAlsoOverHttps", "http://h.example/", "a=1", "https://h.example/", "a=1"},
        MatchCase{"PortDoesNotMatter", "http://h.example:8080/", "a=1", "http://h.example:9090/",
                  "a=1"},
        MatchCase{"IpAddressHost", "http://127.0.0.1:8080/", "a=1", "http://127.0.0.1/", "a=1"},
        MatchCase{"BlanksAroundNameAndValue", "http://h.example/", "  a  =  1  ; Path=/",
                  "http://h.example/", "a=1"}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

struct DeclineCase {
  const char* name;
  std::string url, setCookie;
  uint32_t error;
};

class CookieDeclineTest : public testing::TestWithParam<DeclineCase> {};

TEST_P(CookieDeclineTest, StoresNothing) {
  const DeclineCase& t = GetParam();
  CookieJar jar("");
  EXPECT_EQ(jar.SetCookie(t.url, t.setCookie, Api::Http, kNow), t.error);
  for (const char* url :
       {"http://www.example.com/", "http://other.com/", "http://example.com/", "http://127.0.0.1/",
        "http://www.com/", "https://www.example.co.uk/", "https://bank.example.co.uk/",
        "https://other.github.io/", "https://h.example/"}) {
    EXPECT_EQ(Header(jar, url), "") << url;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cookies, CookieDeclineTest,
    testing::Values(
        DeclineCase{"ForeignDomain", "http://www.example.com/", "a=1; Domain=other.com",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"DomainBelowTheHost", "http://example.com/", "a=1; Domain=www.example.com",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"SingleLabelPublicSuffix", "http://www.com/", "a=1; Domain=com",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"MultiLabelPublicSuffix", "https://www.example.co.uk/", "a=1; Domain=co.uk",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"PrivatePublicSuffix", "https://me.github.io/", "a=1; Domain=github.io",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"SecureFromPlainHttp", "http://h.example/", "a=1; Secure",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"SuffixOfAnIpAddress", "http://127.0.0.1/", "a=1; Domain=0.0.1",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"NoEqualsSign", "http://example.com/", "justtext", ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"EmptyName", "http://example.com/", "=v", ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"ControlCharacterInValue", "http://example.com/", "a=b\x01c",
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"TooLarge", "http://example.com/", "a=" + std::string(4096, 'v'),
                    ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"UrlWithoutHost", "mailto:x@example.com", "a=1", ERROR_HTTP_COOKIE_DECLINED},
        DeclineCase{"UrlWithoutScheme", "example.com/", "a=1", ERROR_INTERNET_UNRECOGNIZED_SCHEME}),
    [](const testing::TestParamInfo<DeclineCase>& info) { return info.param.name; });

TEST(CookieJar, LongerPathsFirstThenOlderCookies) {
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=1; Path=/", Api::Http, kNow), 0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "b=2; Path=/dir", Api::Http, kNow + 1), 0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "c=3; Path=/", Api::Http, kNow + 2), 0u);
  EXPECT_EQ(Header(jar, "http://h.example/dir/x", kNow + 3), "b=2; a=1; c=3");
}

TEST(CookieJar, SameNameDomainAndPathReplacesKeepingItsPlace) {
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=1", Api::Http, kNow), 0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "b=2", Api::Http, kNow + 1), 0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=3", Api::Http, kNow + 2), 0u);
  EXPECT_EQ(Header(jar, "http://h.example/", kNow + 3), "a=3; b=2");
}

TEST(CookieJar, MaxAgeCountsFromTheMomentItIsSet) {
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=1; Max-Age=10", Api::Http, kNow), 0u);
  EXPECT_EQ(Header(jar, "http://h.example/", kNow + 9), "a=1");
  EXPECT_EQ(Header(jar, "http://h.example/", kNow + 10), "");
}

TEST(CookieJar, MaxAgeWinsOverExpiresWhateverTheirOrder) {
  CookieJar jar("");
  ASSERT_EQ(
      jar.SetCookie("http://h.example/", "a=1; Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                    Api::Http, kNow),
      0u);
  ASSERT_EQ(
      jar.SetCookie("http://h.example/", "b=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=100",
                    Api::Http, kNow),
      0u);
  EXPECT_EQ(Header(jar, "http://h.example/", kNow + 50), "a=1; b=1");
}

TEST(CookieJar, ExpiredCookieDeletesTheStoredOne) {
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=1", Api::Http, kNow), 0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "b=1", Api::Http, kNow), 0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                          Api::Http, kNow),
            0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "b=2; Max-Age=0", Api::Http, kNow), 0u);
  EXPECT_EQ(Header(jar, "http://h.example/", kNow), "");
}

struct DateCase {
  const char* name;
  std::string expires;
  int64_t moment;  // -1: not a date, so the cookie lives for the session
};

class CookieDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(CookieDateTest, CookieLivesUntilTheParsedMoment) {
  const DateCase& t = GetParam();
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=1; Expires=" + t.expires, Api::Http, 0), 0u);
  if (t.moment < 0) {
    EXPECT_EQ(Header(jar, "http://h.example/", kNow * 100), "a=1");
  } else {
    EXPECT_EQ(Header(jar, "http://h.example/", t.moment - 1), "a=1");
    EXPECT_EQ(Header(jar, "http://h.example/", t.moment), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cookies, CookieDateTest,
    testing::Values(DateCase{"Rfc1123", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
                    DateCase{"Rfc850TwoDigitYear", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
                    DateCase{"Asctime", "Sun Nov  6 08:49:37 1994", 784111777},
                    DateCase{"LowerCaseOneDigitHour", "6 nov 1994 8:49:37", 784111777},
                    DateCase{"TwoDigitYearBelow70", "01 Jan 60 00:00:00", 2840140800},
                    DateCase{"DayBeyondTheMonthRollsOver", "30 Feb 2020 00:00:00", 1583020800},
                    DateCase{"NoTimeMeansMidnight", "06 Nov 1994", 784080000},
                    DateCase{"NoDateAtAll", "soon", -1},
                    DateCase{"HourOutOfRange", "06 Nov 1994 24:00:00", -1}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

TEST(CookieJar, HttpOnlyCookiesAreHiddenFromTheNonHttpApi) {
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie("http://h.example/", "a=1; HttpOnly", Api::Http, kNow), 0u);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "b=2", Api::Http, kNow), 0u);
  EXPECT_EQ(Header(jar, "http://h.example/", kNow, Api::Http), "a=1; b=2");
  EXPECT_EQ(Header(jar, "http://h.example/", kNow, Api::NonHttp), "b=2");
  EXPECT_EQ(jar.SetCookie("http://h.example/", "a=9", Api::NonHttp, kNow),
            ERROR_HTTP_COOKIE_DECLINED);
  EXPECT_EQ(jar.SetCookie("http://h.example/", "c=3; HttpOnly", Api::NonHttp, kNow),
            ERROR_HTTP_COOKIE_DECLINED);
  EXPECT_EQ(Header(jar, "http://h.example/", kNow, Api::Http), "a=1; b=2");
}

TEST(CookieJar, OldestCookieOfADomainGoesBeyondFifty) {
  CookieJar jar("");
  ASSERT_EQ(jar.SetCookie("http://other.example/", "keep=1", Api::Http, kNow - 1), 0u);
  for (int i = 0; i <= 50; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(jar.SetCookie("http://h" + n + ".example.com/", "c" + n + "=v; Domain=example.com",
                            Api::Http, kNow + i),
              0u);
  }
  const std::string header = Header(jar, "http://www.example.com/", kNow + 60);
  EXPECT_EQ(header.find("c0="), std::string::npos);
  EXPECT_NE(header.find("c1=v"), std::string::npos);
  EXPECT_NE(header.find("c50=v"), std::string::npos);
  EXPECT_EQ(Header(jar, "http://other.example/", kNow + 60), "keep=1")
      << "other domains keep their cookies";
}

class CookieFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tarvik-cookies-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    file_ = (folder_ / "store" / "cookies").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::string file_;
};

TEST_F(CookieFileTest, PersistentCookiesSurviveAReloadSessionCookiesDoNot) {
  {
    CookieJar jar(file_);
    ASSERT_EQ(jar.SetCookie("https://h.example/d/", "p=1; Max-Age=1000; Secure; Path=/d", Api::Http,
                            kNow),
              0u);
    ASSERT_EQ(jar.SetCookie("http://www.h.example/",
                            "q=2; Domain=h.example; HttpOnly; "
                            "Expires=Sun, 06 Nov 2050 08:49:37 GMT",
                            Api::Http, kNow),
              0u);
    ASSERT_EQ(jar.SetCookie("http://h.example/", "s=3", Api::Http, kNow), 0u);
  }
  CookieJar reloaded(file_);
  EXPECT_EQ(Header(reloaded, "https://h.example/d/x", kNow + 1), "p=1; q=2");
  EXPECT_EQ(Header(reloaded, "http://h.example/d/x", kNow + 1), "q=2") << "still Secure";
  EXPECT_EQ(Header(reloaded, "http://sub.h.example/", kNow + 1), "q=2") << "still a domain cookie";
  EXPECT_EQ(Header(reloaded, "http://h.example/", kNow + 1, Api::NonHttp), "") << "still HttpOnly";
  EXPECT_EQ(Header(reloaded, "https://h.example/d/", kNow + 1000), "q=2") << "still expires";
}

TEST_F(CookieFileTest, FileIsPrivateAndReplacedWhole) {
  CookieJar jar(file_);
  ASSERT_EQ(jar.SetCookie("http://h.example/", "p=1; Max-Age=1000", Api::Http, kNow), 0u);
  struct stat info = {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder_ / "store").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "store")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST_F(CookieFileTest, DeletingAPersistentCookieIsSaved) {
  {
    CookieJar jar(file_);
    ASSERT_EQ(jar.SetCookie("http://h.example/", "p=1; Max-Age=1000", Api::Http, kNow), 0u);
    ASSERT_EQ(jar.SetCookie("http://h.example/", "p=1; Max-Age=-1", Api::Http, kNow), 0u);
  }
  CookieJar reloaded(file_);
  EXPECT_EQ(Header(reloaded, "http://h.example/", kNow), "");
}

TEST_F(CookieFileTest, DamagedLinesAreSkipped) {
  std::filesystem::create_directories(folder_ / "store");
  std::ofstream(file_) << "# header\n"
                       << "garbage line\n"
                       << "h.example\t1\t/\t0\t0\tnot-a-number\t1\tbad\tx\n"
                       << "h.example\t1\tno-slash\t0\t0\t9999999999\t1\tbad\tx\n"
                       << "h.example\t1\t/\t0\t0\t9999999999\t1\tgood\tyes\n";
  CookieJar jar(file_);
  EXPECT_EQ(Header(jar, "http://h.example/"), "good=yes");
}

TEST_F(CookieFileTest, UnwritableStoreReportsTheSystemError) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ / "store") << "a file where the folder should be";
  CookieJar jar(file_);
  EXPECT_NE(jar.SetCookie("http://h.example/", "p=1; Max-Age=1000", Api::Http, kNow), 0u);
  EXPECT_EQ(Header(jar, "http://h.example/"), "p=1") << "kept for this process";
}

// The process-wide store behind the Internet API operations; each test uses its own host,
// since the store outlives the tests.
TEST(InternetCookies, SetThenGetWithTheSizeFirstProtocol) {
  ASSERT_TRUE(InternetSetCookie("http://api1.example/", "name", "value"));
  ASSERT_TRUE(InternetSetCookie("http://api1.example/", nullptr, "other=2; Path=/"));
  uint32_t size = 0;
  ASSERT_TRUE(InternetGetCookie("http://api1.example/", nullptr, nullptr, &size));
  EXPECT_EQ(size, 20u);  // "name=value; other=2" and its zero
  std::vector<char> buffer(size);
  ASSERT_TRUE(InternetGetCookie("http://api1.example/", nullptr, buffer.data(), &size));
  EXPECT_STREQ(buffer.data(), "name=value; other=2");
  EXPECT_EQ(size, 19u);

  char small[5] = {};
  size = sizeof(small);
  EXPECT_FALSE(InternetGetCookie("http://api1.example/", nullptr, small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 20u);

  char one[32] = {};
  size = sizeof(one);
  ASSERT_TRUE(InternetGetCookie("http://api1.example/", "other", one, &size));
  EXPECT_STREQ(one, "other=2");
}

TEST(InternetCookies, FailuresSetTheLastError) {
  uint32_t size = 0;
  EXPECT_FALSE(InternetGetCookie("http://nothing-stored.example/", nullptr, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(InternetGetCookie("no scheme", nullptr, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  EXPECT_FALSE(InternetSetCookie("http://api2.example/", "a", "1; Domain=elsewhere.example"));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_COOKIE_DECLINED);
  EXPECT_FALSE(InternetSetCookie("http://api2.example/", "a", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetCookies, HttpRequestsShareTheStoreAndSeeHttpOnlyCookies) {
  StoreCookieFromHeader("https://api3.example/app/login", "sid=abc; HttpOnly; Secure");
  ASSERT_TRUE(InternetSetCookie("https://api3.example/app/", "lang", "en"));
  EXPECT_EQ(CookieHeaderForUrl("https://api3.example/app/page"), "sid=abc; lang=en");
  EXPECT_EQ(CookieHeaderForUrl("http://api3.example/app/page"), "lang=en");
  EXPECT_EQ(CookieHeaderForUrl("https://elsewhere.example/app/page"), "");
  char buffer[64] = {};
  uint32_t size = sizeof(buffer);
  ASSERT_TRUE(InternetGetCookie("https://api3.example/app/page", nullptr, buffer, &size));
  EXPECT_STREQ(buffer, "lang=en");
}

TEST(InternetCookies, PersistentCookiesGoToTheUsersDataFolder) {
  const std::string expected = std::string(getenv("XDG_DATA_HOME")) + "/tarvik/cookies";
  EXPECT_EQ(DefaultCookieFileName(), expected);
  ASSERT_TRUE(InternetSetCookie("http://api4.example/", "kept", "1; Max-Age=3600"));
  std::ifstream file(expected);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("api4.example\t1\t/\t0\t0\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\tkept\t1\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvik
