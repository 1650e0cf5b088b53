/*
 * Tests the proxy helpers and CombineUrl. FormatProxy builds the "scheme=server:port" text, and
 * ProxyForUrlType picks the HTTP or FTP settings by URL type. ProxyBypassText joins bypass lines,
 * the proxy settings classes are checked for their defaults after Clear and for a full copy with
 * Assign, and CombineUrl resolves links against a base URL. The parameterized suites name each
 * case through the name field, so a failure names the case.
 */
#include <gtest/gtest.h>

#include <string>

#include "internet/ksHttpUtils.h"

namespace tarvik {
namespace {

// The name field becomes the test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct FormatProxyCase {
  const char* name;
  std::string scheme, server;
  int32_t port;
  std::string expected;
};

class FormatProxyTest : public testing::TestWithParam<FormatProxyCase> {};

TEST_P(FormatProxyTest, BuildsTheProxyText) {
  const FormatProxyCase& t = GetParam();
  EXPECT_EQ(FormatProxy(t.scheme, t.server, t.port), t.expected);
}

// A bare host gets the scheme and "://" in front; an http, ftp or socks prefix in any case is kept
// as given; "socksproxy" has no "://" and counts as bare; an empty server gives empty text.
INSTANTIATE_TEST_SUITE_P(
    Proxies, FormatProxyTest,
    testing::Values(
        FormatProxyCase{"BareHostGetsTheScheme", "ftp", "proxy", 21, "ftp=ftp://proxy:21"},
        FormatProxyCase{"HttpPrefixKept", "https", "http://proxy", 8080, "https=http://proxy:8080"},
        FormatProxyCase{"PrefixInAnyCase", "http", "HTTP://Proxy.Example", 3128,
                        "http=HTTP://Proxy.Example:3128"},
        FormatProxyCase{"FtpPrefixKept", "ftp", "Ftp://gate", 2121, "ftp=Ftp://gate:2121"},
        FormatProxyCase{"SocksSchemeKept", "https", "socks5h://proxy", 1080,
                        "https=socks5h://proxy:1080"},
        FormatProxyCase{"SocksSchemeInAnyCase", "ftp", "SOCKS4A://proxy", 1080,
                        "ftp=SOCKS4A://proxy:1080"},
        FormatProxyCase{"HostNamedSocksIsABareHost", "http", "socksproxy", 1080,
                        "http=http://socksproxy:1080"},
        FormatProxyCase{"EmptyServerIsNoProxy", "http", "", 8080, ""}),
    [](const testing::TestParamInfo<FormatProxyCase>& info) { return info.param.name; });

struct ProxyForUrlCase {
  const char* name;
  TksUrlType urlType;
  std::string httpServer, ftpServer, expected;
};

class ProxyForUrlTypeTest : public testing::TestWithParam<ProxyForUrlCase> {};

TEST_P(ProxyForUrlTypeTest, PicksTheSettingsOfTheUrlType) {
  const ProxyForUrlCase& t = GetParam();
  TksHttpProxySettings http;
  http.SetServer(t.httpServer);
  // The two settings use different ports, 3128 and 2121, so the port in the result shows which
  // settings were taken.
  http.SetPort(3128);
  TksFtpProxySettings ftp;
  ftp.SetServer(t.ftpServer);
  ftp.SetPort(2121);
  EXPECT_EQ(ProxyForUrlType(t.urlType, http, ftp), t.expected);
}

// HTTPS takes the HTTP settings but writes https as the prefix; FTP takes only the FTP settings;
// an empty server of the chosen type, and any other URL type, give empty text.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyForUrlTypeTest,
    testing::Values(ProxyForUrlCase{"Http", utHTTP, "proxy", "", "http=http://proxy:3128"},
                    ProxyForUrlCase{"HttpsUsesTheHttpSettings", utHTTPS, "proxy", "fproxy",
                                    "https=https://proxy:3128"},
                    ProxyForUrlCase{"FtpUsesTheFtpSettings", utFTP, "proxy", "fproxy",
                                    "ftp=ftp://fproxy:2121"},
                    ProxyForUrlCase{"FtpWithoutFtpProxy", utFTP, "proxy", "", ""},
                    ProxyForUrlCase{"HttpWithoutHttpProxy", utHTTP, "", "fproxy", ""},
                    ProxyForUrlCase{"OtherSchemesNone", utFILE, "proxy", "fproxy", ""},
                    ProxyForUrlCase{"UnknownSchemeNone", utUnknown, "proxy", "fproxy", ""}),
    [](const testing::TestParamInfo<ProxyForUrlCase>& info) { return info.param.name; });

TEST(ProxyBypassText, JoinsLinesWithOneSpaceAndTrims) {
  TStringList bypass;
  // An empty list gives empty text.
  EXPECT_EQ(ProxyBypassText(bypass), "");
  bypass.Add("  localhost");
  bypass.Add("*.intern.example  ");
  // Blanks at both ends of each line are removed before the lines are joined.
  EXPECT_EQ(ProxyBypassText(bypass), "localhost *.intern.example");
  bypass.Add("<local>");
  EXPECT_EQ(ProxyBypassText(bypass), "localhost *.intern.example   <local>");
}

TEST(ProxySettings, ClearRestoresTheStoredDefaults) {
  TksHttpProxySettings http;
  http.SetAuthenticationType(atBasic);
  http.SetUserName("user");
  http.SetPassword("secret");
  http.SetServer("proxy");
  http.SetPort(3128);
  // Clear must give the same values a new object has, checked below against fresh objects: port
  // 8080 for HTTP, 21 for FTP.
  http.Clear();
  EXPECT_EQ(http.AuthenticationType(), atAutoDetect);
  EXPECT_EQ(http.UserName(), "");
  EXPECT_EQ(http.Password(), "");
  EXPECT_EQ(http.Server(), "");
  EXPECT_EQ(http.Port(), 8080);
  EXPECT_EQ(TksHttpProxySettings().Port(), 8080);

  TksFtpProxySettings ftp;
  ftp.SetProxyType(ptAccount);
  ftp.SetUserName("user");
  ftp.SetPassword("secret");
  ftp.SetServer("proxy");
  ftp.SetPort(2121);
  ftp.Clear();
  EXPECT_EQ(ftp.ProxyType(), ptNone);
  EXPECT_EQ(ftp.UserName(), "");
  EXPECT_EQ(ftp.Password(), "");
  EXPECT_EQ(ftp.Server(), "");
  EXPECT_EQ(ftp.Port(), 21);
  EXPECT_EQ(TksFtpProxySettings().Port(), 21);
}

TEST(ProxySettings, AssignCopiesEveryFieldIncludingCredentials) {
  TksHttpProxySettings http;
  http.SetAuthenticationType(atBasic);
  http.SetUserName("user");
  http.SetPassword("secret");
  http.SetServer("proxy");
  http.SetPort(3128);
  TksHttpProxySettings httpCopy;
  // Assign copies the user name and password too, not only the server and port.
  httpCopy.Assign(http);
  EXPECT_EQ(httpCopy.AuthenticationType(), atBasic);
  EXPECT_EQ(httpCopy.UserName(), "user");
  EXPECT_EQ(httpCopy.Password(), "secret");
  EXPECT_EQ(httpCopy.Server(), "proxy");
  EXPECT_EQ(httpCopy.Port(), 3128);

  TksFtpProxySettings ftp;
  ftp.SetProxyType(ptUserSite);
  ftp.SetUserName("fuser");
  ftp.SetPassword("fsecret");
  ftp.SetServer("fproxy");
  ftp.SetPort(2121);
  TksFtpProxySettings ftpCopy;
  ftpCopy.Assign(ftp);
  EXPECT_EQ(ftpCopy.ProxyType(), ptUserSite);
  EXPECT_EQ(ftpCopy.UserName(), "fuser");
  EXPECT_EQ(ftpCopy.Password(), "fsecret");
  EXPECT_EQ(ftpCopy.Server(), "fproxy");
  EXPECT_EQ(ftpCopy.Port(), 2121);
}

struct CombineCase {
  const char* name;
  std::string relative, base, expected;
};

class CombineUrlTest : public testing::TestWithParam<CombineCase> {};

TEST_P(CombineUrlTest, ResolvesAndNormalizes) {
  const CombineCase& t = GetParam();
  EXPECT_EQ(CombineUrl(t.relative, t.base), t.expected);
}

// Cases: ".." drops one folder, spaces are escaped as %20, "//" keeps the base scheme, an absolute
// link stays, a query or fragment alone keeps the path, an empty link is the base, and "http:g"
// with the base scheme resolves as a relative path. A base that is not a URL, or a result that
// cannot be parsed, gives empty text.
INSTANTIATE_TEST_SUITE_P(
    Links, CombineUrlTest,
    testing::Values(
        CombineCase{"ParentFolder", "../b.zip", "http://h/dir/sub/page.html", "http://h/dir/b.zip"},
        CombineCase{"SpacesEscaped", "img/a b.png", "http://h/dir/", "http://h/dir/img/a%20b.png"},
        CombineCase{"OtherHost", "//cdn.example/x", "https://h/", "https://cdn.example/x"},
        CombineCase{"AbsoluteLink", "ftp://u:p@f.example/x", "http://h/", "ftp://u:p@f.example/x"},
        CombineCase{"QueryOnly", "?q=1", "http://h/p", "http://h/p?q=1"},
        CombineCase{"FragmentOnly", "#top", "http://h/p?x", "http://h/p?x#top"},
        CombineCase{"EmptyLinkIsThePage", "", "http://h:8080/p", "http://h:8080/p"},
        CombineCase{"SameSchemeWithoutHost", "http:g", "http://a/b/c", "http://a/b/g"},
        CombineCase{"BaseNotAUrl", "g", "not a url", ""},
        CombineCase{"ResultNotParsable", "http://", "http://h/", ""}),
    [](const testing::TestParamInfo<CombineCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvik
