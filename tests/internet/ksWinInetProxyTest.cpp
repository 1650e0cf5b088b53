// Proxies: the proxy and bypass texts, and requests through tinyproxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksWinInet.h"
#include "internet/ksWinInet_Proxy.h"
#include "support/FtpServer.h"
#include "support/HttpProxyServer.h"
#include "support/NginxServer.h"
#include "support/SocksServer.h"

namespace tarvik {
namespace {

using namespace testing;

struct ProxyChoiceCase {
  const char* name;
  const char* proxy;
  const char* bypass;
  const char* scheme;
  const char* host;
  const char* expected;
};

class ProxyChoiceTest : public ::testing::TestWithParam<ProxyChoiceCase> {};

TEST_P(ProxyChoiceTest, PicksTheEntryForTheScheme) {
  const ProxyChoiceCase& c = GetParam();
  EXPECT_EQ(wininet::ProxyList(c.proxy, c.bypass).ProxyFor(c.scheme, c.host), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProxyChoiceTest,
    ::testing::Values(ProxyChoiceCase{"SchemeEntry", "http=http://proxy:8080", "", "http",
                                      "example.org", "http://proxy:8080"},
                      ProxyChoiceCase{"OtherSchemeGoesDirect", "http=http://proxy:8080", "",
                                      "https", "example.org", ""},
                      ProxyChoiceCase{"SeveralEntries",
                                      "http=http://p1:1 https=http://p2:2;ftp=ftp://p3:21", "",
                                      "https", "example.org", "http://p2:2"},
                      ProxyChoiceCase{"HttpsNamesTheSchemeNotATlsProxy", "https=https://p2:2", "",
                                      "https", "example.org", "http://p2:2"},
                      ProxyChoiceCase{"SocksProxyKeptAsWritten", "https=socks5h://p:1080", "",
                                      "https", "example.org", "socks5h://p:1080"},
                      ProxyChoiceCase{"EntryForEveryScheme", "proxy:3128", "", "ftp", "example.org",
                                      "http://proxy:3128"},
                      ProxyChoiceCase{"SchemeEntryBeatsGeneralOne", "proxy:1 ftp=ftp://gw:21", "",
                                      "ftp", "example.org", "ftp://gw:21"},
                      ProxyChoiceCase{"BypassedExactly", "http=http://proxy:8080", "example.org",
                                      "http", "EXAMPLE.org", ""},
                      ProxyChoiceCase{"BypassedByWildcard", "http=http://proxy:8080",
                                      "intranet *.example.org", "http", "www.example.org", ""},
                      ProxyChoiceCase{"WildcardNeedsItsDot", "http=http://proxy:8080",
                                      "*.example.org", "http", "example.org", "http://proxy:8080"},
                      ProxyChoiceCase{"LocalMeansNoDot", "http=http://proxy:8080", "<local>",
                                      "http", "intranet", ""},
                      ProxyChoiceCase{"LocalLeavesDottedNames", "http=http://proxy:8080", "<local>",
                                      "http", "www.example.org", "http://proxy:8080"},
                      ProxyChoiceCase{"QuestionMarkIsOneCharacter", "http=http://proxy:8080",
                                      "10.0.0.?", "http", "10.0.0.12", "http://proxy:8080"},
                      ProxyChoiceCase{"BracketIsNoCharacterClass", "http=http://proxy:8080",
                                      "[::1]", "http", "[::1]", ""},
                      ProxyChoiceCase{"BracketMatchesOnlyItself", "http=http://proxy:8080", "[::1]",
                                      "http", ":", "http://proxy:8080"}),
    [](const auto& info) { return std::string(info.param.name); });

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FServer.Started()) << FServer.ErrorLog();
    ASSERT_TRUE(FProxy.Started()) << FProxy.Log();
    FServer.WriteFile("hello.txt", "hello through the proxy");
  }
  void TearDown() override {
    unsetenv("TARVIK_CA_FILE");
    unsetenv("http_proxy");
  }

  UniqueInternet OpenThroughProxy(const std::string& scheme, const char* bypass = nullptr) {
    const std::string proxy = scheme + "=" + FProxy.Url();
    return UniqueInternet(
        InternetOpen("tarvik-test", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), bypass, 0));
  }

  // Sends GET /hello.txt to nginx through root; returns the request.
  UniqueInternet Get(HINTERNET root, bool secure, const std::string& headers = {},
                     bool setCredentialOptions = false) {
    FConnection = ConnectHttp(root, "127.0.0.1", secure ? FServer.HttpsPort() : FServer.HttpPort());
    UniqueInternet request =
        OpenRequest(FConnection.get(), "GET", "/hello.txt",
                    INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0), headers);
    if (setCredentialOptions) SetProxyCredentials(request.get());
    EXPECT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    return request;
  }

  static void SetProxyCredentials(HINTERNET request) {
    ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_PROXY_USERNAME, HttpProxyServer::kUser,
                                  static_cast<uint32_t>(std::strlen(HttpProxyServer::kUser))));
    ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_PROXY_PASSWORD,
                                  HttpProxyServer::kPassword,
                                  static_cast<uint32_t>(std::strlen(HttpProxyServer::kPassword))));
  }

  NginxServer FServer;
  HttpProxyServer FProxy;
  UniqueInternet FConnection;
};

TEST_F(ProxyTest, WithoutCredentialsTheProxyAnswers407) {
  UniqueInternet root = OpenThroughProxy("http");
  UniqueInternet request = Get(root.get(), false);
  EXPECT_EQ(QueryStatus(request.get()), 407u);
}

TEST_F(ProxyTest, ABasicAuthorizationLinePassesTheProxy) {
  UniqueInternet root = OpenThroughProxy("http");
  // "proxyuser:proxysecret" in Base64.
  UniqueInternet request =
      Get(root.get(), false, "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5c2VjcmV0");
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get(), 100), "hello through the proxy");
}

TEST_F(ProxyTest, CredentialOptionsSetAfterA407AreUsedWhenSendingAgain) {
  UniqueInternet root = OpenThroughProxy("http");
  UniqueInternet request = Get(root.get(), false);
  ASSERT_EQ(QueryStatus(request.get()), 407u);
  SetProxyCredentials(request.get());
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get(), 100), "hello through the proxy");
}

TEST_F(ProxyTest, HttpsGoesThroughATunnel) {
  setenv("TARVIK_CA_FILE", FServer.CertificateFile().c_str(), 1);
  UniqueInternet root = OpenThroughProxy("https");
  UniqueInternet refused = Get(root.get(), true);
  EXPECT_EQ(QueryStatus(refused.get()), 407u);
  EXPECT_EQ(ReadAll(refused.get(), 100), "");

  UniqueInternet request = Get(root.get(), true, {}, true);
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get(), 100), "hello through the proxy");
  EXPECT_NE(FProxy.Log().find("CONNECT"), std::string::npos) << FProxy.Log();
}

TEST_F(ProxyTest, BypassedHostsGoDirect) {
  UniqueInternet root = OpenThroughProxy("http", "localhost 127.0.0.1");
  UniqueInternet request = Get(root.get(), false);
  EXPECT_EQ(QueryStatus(request.get()), 200u);
}

TEST_F(ProxyTest, PreconfiguredAccessTakesTheEnvironmentsProxy) {
  setenv("http_proxy", FProxy.Url().c_str(), 1);
  UniqueInternet root(
      InternetOpen("tarvik-test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternet request = Get(root.get(), false);
  EXPECT_EQ(QueryStatus(request.get()), 407u);
}

TEST_F(ProxyTest, FtpGoesThroughAnHttpProxyTunnel) {
  FtpServer ftp;
  ASSERT_TRUE(ftp.Started()) << ftp.Log();
  ftp.WriteFile("tunnelled.txt", "through CONNECT");
  UniqueInternet root = OpenThroughProxy("ftp");
  ASSERT_TRUE(InternetSetOption(root.get(), INTERNET_OPTION_PROXY_USERNAME, HttpProxyServer::kUser,
                                static_cast<uint32_t>(std::strlen(HttpProxyServer::kUser))));
  ASSERT_TRUE(InternetSetOption(root.get(), INTERNET_OPTION_PROXY_PASSWORD,
                                HttpProxyServer::kPassword,
                                static_cast<uint32_t>(std::strlen(HttpProxyServer::kPassword))));
  UniqueInternet connection(InternetConnect(root.get(), "127.0.0.1", ftp.Port(), FtpServer::kUser,
                                            FtpServer::kPassword, INTERNET_SERVICE_FTP,
                                            INTERNET_FLAG_PASSIVE, 0));
  ASSERT_TRUE(connection) << GetLastError() << " " << LastResponseText();
  UniqueInternet file(
      FtpOpenFile(connection.get(), "/tunnelled.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  ASSERT_TRUE(file) << GetLastError() << " " << LastResponseText();
  EXPECT_EQ(ReadAll(file.get(), 100), "through CONNECT");
  EXPECT_NE(FProxy.Log().find("CONNECT"), std::string::npos) << FProxy.Log();
}

// TLS runs end to end through a SOCKS proxy, which needs no CONNECT; its credentials are the
// proxy credential options, and a "Proxy-Authorization" line given by the caller goes nowhere.
TEST_F(ProxyTest, HttpsGoesThroughASocksProxyWithItsCredentials) {
  setenv("TARVIK_CA_FILE", FServer.CertificateFile().c_str(), 1);
  MicrosocksServer socks(HttpProxyServer::kUser, HttpProxyServer::kPassword);
  ASSERT_TRUE(socks.Started());
  const std::string proxy = "https=socks5h://127.0.0.1:" + std::to_string(socks.Port());
  UniqueInternet root(
      InternetOpen("tarvik-test", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), nullptr, 0));
  FConnection = ConnectHttp(root.get(), "127.0.0.1", FServer.HttpsPort());

  UniqueInternet refused = OpenRequest(FConnection.get(), "GET", "/hello.txt",
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
  EXPECT_FALSE(HttpSendRequest(refused.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_PASSWORD);

  UniqueInternet request =
      OpenRequest(FConnection.get(), "GET", "/echo/proxy-authorization",
                  INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, "Proxy-Authorization: Basic eA==");
  SetProxyCredentials(request.get());
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get(), 100), "proxy-authorization=[]");
}

}  // namespace
}  // namespace tarvik
