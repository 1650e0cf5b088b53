// Server logins in segmented downloads: Digest against lighttpd, NTLM against the fault
// server's scripted handshake, and credentials (and cookies) that stay with the host they were
// given for when a redirect leads to another one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/LighttpdServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultHttpServer;
using testing::FaultRequest;
using testing::FaultResource;
using testing::FaultStep;
using testing::LighttpdServer;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

constexpr size_t kBodySize = 512 * 1024;

class LoginTest : public testing::DownLoaderFixture {
 protected:
  // Every connection logs in on its own: even this small file is split between five of them.
  LoginTest() : DownLoaderFixture("login") { FDownLoader.SetMinSegmentSize(kBodySize / 5); }

  TksDownLoadItem* DownLoad(const std::string& url, const std::string& user = {},
                            const std::string& password = {}) {
    TksDownLoadItem* item = AddItem(url);
    if (!user.empty()) item->SetUserName(user);
    if (!password.empty()) item->SetPassword(password);
    item->SetThreadCount(5);
    FDownLoader.Start(item, true);
    EXPECT_TRUE(WaitUntilIdle());
    return item;
  }

  const std::string FBody = PatternBytes(kBodySize, 11);
};

struct TDigestCase {
  const char* Name;
  bool CredentialsInUrl;  // else given to the item, as the command line's --user does
  std::string Password;
  // expected
  TksProcessStatus Status;
};

TEST_F(LoginTest, DigestLoginAgainstARealServer) {
  LighttpdServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("digest/file.bin", FBody);
  const TDigestCase cases[] = {
      {"credentials in the URL", true, LighttpdServer::kPassword, psSuccess},
      {"credentials given to the item", false, LighttpdServer::kPassword, psSuccess},
      {"wrong password", false, "wrong", psFailed},
  };
  for (const TDigestCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = "/digest/file.bin";
    const std::string url =
        c.CredentialsInUrl ? "http://" + std::string(LighttpdServer::kUser) + ":" + c.Password +
                                 "@127.0.0.1:" + std::to_string(server.Port()) + path
                           : server.Url(path);
    TksDownLoadItem* item =
        c.CredentialsInUrl ? DownLoad(url) : DownLoad(url, LighttpdServer::kUser, c.Password);
    EXPECT_EQ(item->ResourceState().LastStatus(), c.Status) << item->Errors().Text();
    if (c.Status == psSuccess) {
      // A thread that ended first may have split a part off one that had not begun.
      EXPECT_GE(item->ResourceState().Count(), 5);
      EXPECT_TRUE(ReadFile(FFolder.Path() / "file.bin") == FBody);
    } else {
      ASSERT_GT(item->Errors().Count(), 0);
      EXPECT_EQ(item->Errors().ErrorCodes(0), 401) << item->Errors().Text();
    }
    fs::remove(FFolder.Path() / "file.bin");
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The server checks that a Type 1 message opens the handshake and that the Type 3 answer to its
// challenge comes on the same connection and names the user; the crypto is libcurl's.
TEST_F(LoginTest, NtlmHandshakeCompletesOnEveryConnection) {
  FaultHttpServer server;
  server.SetResource("/file.bin", FaultResource::Of(FBody, {FaultStep::RequireNtlm("ntuser")}));
  const std::string url =
      "http://ntuser:ntpass@127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";

  TksDownLoadItem* item = DownLoad(url);
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  // A thread that ended first may have split a part off one that had not begun.
  EXPECT_GE(item->ResourceState().Count(), 5);
  EXPECT_TRUE(ReadFile(FFolder.Path() / "file.bin") == FBody);

  size_t negotiations = 0, answers = 0;
  for (const FaultRequest& request : server.Requests()) {
    const std::string authorization = request.Header("Authorization");
    EXPECT_FALSE(StartsWith(authorization, "Basic")) << "credentials sent in clear";
    // "TlRMTVNTUAAB" and "TlRMTVNTUAAD" are "NTLMSSP\0" with the types 1 and 3 in Base64.
    if (StartsWith(authorization, "NTLM TlRMTVNTUAAB")) ++negotiations;
    if (StartsWith(authorization, "NTLM TlRMTVNTUAAD")) ++answers;
  }
  // The information request and the five segments each log in on their own connection.
  EXPECT_GE(negotiations, 6u);
  EXPECT_EQ(answers, negotiations);
}

struct TRedirectCase {
  const char* Name;
  bool ThroughProxy;
  // Host A asks for the credentials before it redirects; else only host B asks for them.
  bool HostAAsks;
  // expected
  TksProcessStatus Status;
};

// Host B is another name for the loopback address, so a cookie or credential given for host A
// would show there. A host that never asked for the credentials gets none either.
TEST_F(LoginTest, CredentialsAndCookiesStayWithTheirHostAcrossARedirect) {
  const TRedirectCase cases[] = {
      {"direct", false, true, psSuccess},
      {"through an HTTP proxy", true, true, psSuccess},
      {"only the redirect's target asks", false, false, psFailed},
      {"only the redirect's target asks, through an HTTP proxy", true, false, psFailed},
  };
  for (const TRedirectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer hostA;
    FaultHttpServer hostB;
    FaultHttpServer proxy;
    const std::string targetB = "http://localhost:" + std::to_string(hostB.Port()) + "/b.bin";
    const std::vector<std::string> redirect = {"Location: " + targetB,
                                               "Set-Cookie: session=for-a-only; Path=/"};
    FaultHttpServer& serverA = c.ThroughProxy ? proxy : hostA;
    FaultHttpServer& serverB = c.ThroughProxy ? proxy : hostB;
    serverA.SetResource(
        "/a.bin", FaultResource::Of("", {c.HostAAsks ? FaultStep::RequireBasicAuth("user", "secret",
                                                                                   302, redirect)
                                                     : FaultStep::Status(302, redirect)}));
    serverB.SetResource(
        "/b.bin", c.HostAAsks
                      ? FaultResource::Of(FBody)
                      : FaultResource::Of(FBody, {FaultStep::RequireBasicAuth("user", "secret")}));
    if (c.ThroughProxy) {
      FDownLoader.HttpProxySettings().SetServer("127.0.0.1");
      FDownLoader.HttpProxySettings().SetPort(proxy.Port());
    }
    const std::string url =
        "http://user:secret@127.0.0.1:" + std::to_string(hostA.Port()) + "/a.bin";

    TksDownLoadItem* item = DownLoad(url);
    EXPECT_EQ(item->ResourceState().LastStatus(), c.Status) << item->Errors().Text();
    if (c.Status == psSuccess) {
      // Named after the redirect's target, as the server gave no name.
      EXPECT_TRUE(ReadFile(FFolder.Path() / "b.bin") == FBody);
    }

    bool authorizedAtA = false;
    for (const FaultRequest& request : serverA.RequestsFor("/a.bin"))
      if (request.HasHeader("Authorization")) authorizedAtA = true;
    EXPECT_EQ(authorizedAtA, c.HostAAsks);
    const auto requestsAtB = serverB.RequestsFor("/b.bin");
    EXPECT_FALSE(requestsAtB.empty());
    for (const FaultRequest& request : requestsAtB) {
      EXPECT_FALSE(request.HasHeader("Authorization")) << request.Header("Authorization");
      EXPECT_FALSE(request.HasHeader("Cookie")) << request.Header("Cookie");
      if (c.ThroughProxy) {
        EXPECT_EQ(request.Target, targetB);
      }
    }
    fs::remove(FFolder.Path() / "a.bin");
    FDownLoader.HttpProxySettings().Clear();
  }
}

}  // namespace
}  // namespace tarvik
