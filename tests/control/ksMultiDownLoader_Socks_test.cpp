// Segmented downloads through SOCKS proxies: microsocks for SOCKS 5 with and without a
// password, over HTTP and FTP, and a scripted server for SOCKS 4a. Every connection of a download
// goes through the proxy, and the proxy's credentials never reach the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "internet/ksWinInetErrors.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/FtpServer.h"
#include "support/SocksServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingRelay;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

constexpr size_t kBodySize = 1024 * 1024;
constexpr const char* kUser = "socksuser";
constexpr const char* kPassword = "socks:secret";

class SocksDownLoadTest : public testing::DownLoaderFixture {
 protected:
  SocksDownLoadTest() : DownLoaderFixture("socks", 3) {
    // Every connection must go through the proxy: even this small file is split between five.
    FDownLoader.SetMinSegmentSize(kBodySize / 5);
    FServer.SetResource("/file.bin", FaultResource::Of(FBody));
  }

  void UseProxy(const std::string& server, uint16_t port, const std::string& user,
                const std::string& password) {
    TksHttpProxySettings& proxy = FDownLoader.HttpProxySettings();
    proxy.SetServer(server);
    proxy.SetPort(port);
    proxy.SetUserName(user);
    proxy.SetPassword(password);
    // Basic in advance would add a header line for an HTTP proxy; a SOCKS proxy must not.
    proxy.SetAuthenticationType(atBasic);
  }

  TksDownLoadItem* DownLoad(const std::string& url) {
    TksDownLoadItem* item = AddItem(url);
    item->SetThreadCount(5);
    FDownLoader.Start(item, true);
    EXPECT_TRUE(WaitUntilIdle());
    return item;
  }

  void ExpectNoProxyCredentialsAtTheServer() const {
    for (const testing::FaultRequest& request : FServer.Requests())
      EXPECT_FALSE(request.HasHeader("Proxy-Authorization")) << request.RequestLine;
  }

  FaultHttpServer FServer;
  const std::string FBody = PatternBytes(kBodySize, 7);
};

struct TSocks5Case {
  const char* Name;
  const char* Scheme;
  bool ServerAsksForPassword;
  std::string Password;  // empty: no credentials given
  // expected
  TksProcessStatus Status;
  int32_t Code;
};

// microsocks logs nothing, so a relay in front of it counts what it sends back: the whole file
// passed through the proxy.
TEST_F(SocksDownLoadTest, Socks5CarriesEveryConnectionWithOrWithoutAPassword) {
  const TSocks5Case cases[] = {
      {"socks5h without a password", "socks5h", false, "", psSuccess, 0},
      {"socks5 with a password", "socks5", true, kPassword, psSuccess, 0},
      {"socks5h with a password", "socks5h", true, kPassword, psSuccess, 0},
      {"wrong password", "socks5h", true, "wrong", psFailed,
       static_cast<int32_t>(ERROR_INTERNET_INCORRECT_PASSWORD)},
      {"password asked for but none given", "socks5h", true, "", psFailed,
       static_cast<int32_t>(ERROR_INTERNET_INCORRECT_PASSWORD)},
  };
  for (const TSocks5Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::MicrosocksServer socks(c.ServerAsksForPassword ? kUser : "",
                                    c.ServerAsksForPassword ? kPassword : "");
    ASSERT_TRUE(socks.Started());
    CountingRelay relay(socks.Port());
    UseProxy(std::string(c.Scheme) + "://127.0.0.1", relay.Port(), c.Password.empty() ? "" : kUser,
             c.Password);
    const size_t requestsBefore = FServer.Requests().size();

    TksDownLoadItem* item = DownLoad(FServer.Url("/file.bin"));
    EXPECT_EQ(item->ResourceState().LastStatus(), c.Status) << item->Errors().Text();
    if (c.Status == psSuccess) {
      // A thread that ended first may have split a part off one that had not begun.
      EXPECT_GE(item->ResourceState().Count(), 5);
      EXPECT_TRUE(ReadFile(FFolder.Path() / "file.bin") == FBody);
      EXPECT_GE(relay.BytesFromUpstream(), static_cast<int64_t>(kBodySize));
    } else {
      ASSERT_GT(item->Errors().Count(), 0);
      EXPECT_EQ(item->Errors().ErrorCodes(0), c.Code) << item->Errors().Text();
      // Refused credentials are not offered again and again, and nothing reached the server.
      EXPECT_EQ(item->Errors().Count(), 1) << item->Errors().Text();
      EXPECT_EQ(FServer.Requests().size(), requestsBefore);
    }
    FDownLoader.DownLoadList().Clear();
    fs::remove(FFolder.Path() / "file.bin");
  }
  ExpectNoProxyCredentialsAtTheServer();
}

// SOCKS 4a hands the server's name to the proxy; the proxy user name goes as the user id.
TEST_F(SocksDownLoadTest, Socks4aCarriesEveryConnectionAndLetsTheProxyResolveTheName) {
  testing::Socks4aServer socks;
  UseProxy("socks4a://127.0.0.1", socks.Port(), kUser, "");
  const std::string url = "http://localhost:" + std::to_string(FServer.Port()) + "/file.bin";

  TksDownLoadItem* item = DownLoad(url);
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  // A thread that ended first may have split a part off one that had not begun.
  EXPECT_GE(item->ResourceState().Count(), 5);
  EXPECT_TRUE(ReadFile(FFolder.Path() / "file.bin") == FBody);

  const auto connects = socks.Requests();
  // The information request and five segments, each on a connection of its own.
  EXPECT_GE(connects.size(), 6u);
  EXPECT_EQ(connects.size(), FServer.Requests().size());
  for (const testing::Socks4Request& connect : connects) {
    EXPECT_EQ(connect.Host, "localhost");
    EXPECT_EQ(connect.Port, FServer.Port());
    EXPECT_EQ(connect.UserId, kUser);
  }
  ExpectNoProxyCredentialsAtTheServer();
}

// The proxy settings of FTP carry the SOCKS proxy and its credentials for FTP downloads. The
// server refuses active mode: the data connections must go through the proxy too, so they are
// passive although the downloader did not ask for passive mode.
TEST_F(SocksDownLoadTest, FtpGoesThroughTheSocksProxyInPassiveMode) {
  testing::FtpServer::Options options;
  options.active = false;
  testing::FtpServer ftp(options);
  ASSERT_TRUE(ftp.Started()) << ftp.Log();
  ftp.WriteFile("file.bin", FBody);
  testing::MicrosocksServer socks(kUser, kPassword);
  ASSERT_TRUE(socks.Started());
  CountingRelay relay(socks.Port());
  TksFtpProxySettings& proxy = FDownLoader.FtpProxySettings();
  proxy.SetServer("socks5h://127.0.0.1");
  proxy.SetPort(relay.Port());
  proxy.SetUserName(kUser);
  proxy.SetPassword(kPassword);

  TksDownLoadItem* item = DownLoad("ftp://" + std::string(testing::FtpServer::kUser) + ":" +
                                   testing::FtpServer::kPassword +
                                   "@127.0.0.1:" + std::to_string(ftp.Port()) + "/file.bin");
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_TRUE(ReadFile(FFolder.Path() / "file.bin") == FBody);
  EXPECT_GE(relay.BytesFromUpstream(), static_cast<int64_t>(kBodySize));
}

}  // namespace
}  // namespace tarvik
