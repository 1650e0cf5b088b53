// HTTPS: certificate checks, the security flags that switch them off, client certificates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksWinInet.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

using namespace testing;

class HttpsTest : public ::testing::Test {
 protected:
  // Each test needs the local server running, and its error log is printed when it is not, so a
  // start failure is not misread as a TLS failure.
  void SetUp() override { ASSERT_TRUE(FServer.Started()) << FServer.ErrorLog(); }
  // Clears the variable that TrustTestAuthority sets, so trust of the test authority does not
  // carry into the next test.
  void TearDown() override { unsetenv("TARVIK_CA_FILE"); }

  // Points TARVIK_CA_FILE at the server's certificate file, and the third argument overwrites any
  // earlier value; the cases with trustTestAuthority false rely on this variable being unset to
  // get ERROR_INTERNET_INVALID_CA.
  void TrustTestAuthority() { setenv("TARVIK_CA_FILE", FServer.CertificateFile().c_str(), 1); }

  // Each call replaces FConnection, so the fixture holds only the newest connection;
  // INTERNET_FLAG_SECURE makes the request use TLS, and INTERNET_FLAG_RELOAD makes it fetch from
  // the server instead of a cache.
  UniqueInternet OpenSecure(const std::string& host, uint16_t port, const std::string& path) {
    FConnection = ConnectHttp(FRoot.get(), host, port);
    return OpenRequest(FConnection.get(), "GET", path, INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
  }

  NginxServer FServer;
  // Members are destroyed in reverse order, so FConnection is released before FRoot and both
  // before FServer stops.
  UniqueInternet FRoot = OpenDirect();
  UniqueInternet FConnection;
};

enum class Certificate { kValid, kExpired };

struct TlsCase {
  // Used as the suffix of the test name by the lambda at the end of INSTANTIATE_TEST_SUITE_P.
  const char* name;
  const char* host;
  Certificate certificate;
  bool trustTestAuthority;
  uint32_t securityFlags;
  uint32_t expectedError;  // 0: the request succeeds
};

class HttpsCheckTest : public HttpsTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(HttpsCheckTest, FailsWithTheProblemsCodeUnlessItsCheckIsOff) {
  const TlsCase& c = GetParam();
  FServer.WriteFile("hello.txt", "secure hello");
  if (c.trustTestAuthority) TrustTestAuthority();
  // The expired certificate is served on its own port, so the case picks the server by port.
  const uint16_t port =
      c.certificate == Certificate::kValid ? FServer.HttpsPort() : FServer.ExpiredHttpsPort();
  UniqueInternet request = OpenSecure(c.host, port, "/hello.txt");
  // Zero leaves the request's default flags, so those cases check that every certificate check is
  // on by default.
  if (c.securityFlags) {
    ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &c.securityFlags,
                                  sizeof(c.securityFlags)));
  }
  const bool sent = HttpSendRequest(request.get(), nullptr, 0, nullptr, 0);
  if (c.expectedError != 0) {
    EXPECT_FALSE(sent);
    // Read straight after the failed send, before any other call can change the last error.
    EXPECT_EQ(GetLastError(), c.expectedError);
    return;
  }
  ASSERT_TRUE(sent) << GetLastError();
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get(), 100), "secure hello");
}

// Each case ignores only the flags it names: "OtherChecksStayOnWhenOneIsOff" ignores the name
// mismatch but still fails on the untrusted authority, and the expired cases ignore the unknown
// authority so that the date check is the one that fails.
INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsCheckTest,
    ::testing::Values(
        TlsCase{"Trusted", "127.0.0.1", Certificate::kValid, true, 0, 0},
        TlsCase{"UnknownAuthority", "127.0.0.1", Certificate::kValid, false, 0,
                ERROR_INTERNET_INVALID_CA},
        TlsCase{"UnknownAuthorityIgnored", "127.0.0.1", Certificate::kValid, false,
                SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0},
        TlsCase{"NameMismatch", "localhost", Certificate::kValid, true, 0,
                ERROR_INTERNET_SEC_CERT_CN_INVALID},
        TlsCase{"NameMismatchIgnored", "localhost", Certificate::kValid, true,
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID, 0},
        TlsCase{"OtherChecksStayOnWhenOneIsOff", "localhost", Certificate::kValid, false,
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID, ERROR_INTERNET_INVALID_CA},
        TlsCase{"Expired", "127.0.0.1", Certificate::kExpired, false,
                SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        TlsCase{"ExpiredIgnored", "127.0.0.1", Certificate::kExpired, false,
                SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, 0}),
    [](const auto& info) { return std::string(info.param.name); });

std::string AnsweredUrl(HINTERNET request) {
  char url[512] = {};
  uint32_t length = sizeof url;
  // The length is passed in as the buffer size, and what the query writes back sets how many bytes
  // are kept; "(failed)" never equals a real URL, so a failed query makes the comparisons fail.
  if (!InternetQueryOption(request, INTERNET_OPTION_URL, url, &length)) return "(failed)";
  return std::string(url, length);
}

// A redirect from https to plain http is followed, and the request then names the plain URL its
// answer came from, unless the request refuses such a downgrade.
TEST_F(HttpsTest, RedirectToPlainHttpIsFollowedUnlessRefused) {
  FServer.WriteFile("moved.txt", "plain");
  TrustTestAuthority();
  const std::string asked =
      "https://127.0.0.1:" + std::to_string(FServer.HttpsPort()) + "/to-http/moved.txt";
  // Runs once with downgrades allowed (0) and once refused (1); SCOPED_TRACE labels any failure
  // with the value.
  for (const uint32_t refuse : {0u, 1u}) {
    SCOPED_TRACE(refuse);
    UniqueInternet request = OpenSecure("127.0.0.1", FServer.HttpsPort(), "/to-http/moved.txt");
    ASSERT_TRUE(
        InternetSetOption(request.get(), KS_INTERNET_OPTION_NO_DOWNGRADE, &refuse, sizeof refuse));
    // Before sending, the request reports the https URL it was opened with.
    EXPECT_EQ(AnsweredUrl(request.get()), asked);
    const bool sent = HttpSendRequest(request.get(), nullptr, 0, nullptr, 0);
    if (refuse != 0) {
      EXPECT_FALSE(sent);
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
    } else {
      ASSERT_TRUE(sent) << GetLastError();
      // After the redirect has been followed, the request reports the plain http URL of the
      // answer.
      EXPECT_EQ(AnsweredUrl(request.get()), FServer.HttpUrl("/moved.txt"));
    }
  }
}

TEST_F(HttpsTest, SecurityFlagsAddedAfterAFailureApplyToTheNextSend) {
  FServer.WriteFile("hello.txt", "secure hello");
  UniqueInternet request = OpenSecure("127.0.0.1", FServer.HttpsPort(), "/hello.txt");
  // Without trust in the test authority, the first send fails, which leaves the request in place
  // for a second send.
  ASSERT_FALSE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0));
  ASSERT_EQ(GetLastError(), ERROR_INTERNET_INVALID_CA);
  uint32_t flags = 0;
  uint32_t length = sizeof(flags);
  ASSERT_TRUE(InternetQueryOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &length));
  // Only SECURITY_FLAG_SECURE is set after the failure, so the OR below adds just the
  // unknown-authority exception.
  EXPECT_EQ(flags, SECURITY_FLAG_SECURE);
  flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, length));
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(ReadAll(request.get(), 100), "secure hello");
}

TEST_F(HttpsTest, AClientCertificateIsPresentedWhenGiven) {
  TrustTestAuthority();
  FServer.WriteFile("private.txt", "for known clients");
  UniqueInternet without =
      OpenSecure("127.0.0.1", FServer.ClientCertificateHttpsPort(), "/private.txt");
  ASSERT_TRUE(HttpSendRequest(without.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  // Without a client certificate the server still answers, with 400, so the send succeeds and only
  // the status shows the refusal.
  EXPECT_EQ(QueryStatus(without.get()), 400u);

  UniqueInternet with =
      OpenSecure("127.0.0.1", FServer.ClientCertificateHttpsPort(), "/private.txt");
  // Built from the server's client certificate and private key as PEM text.
  const CERT_CONTEXT certificate{FServer.ClientCertificate().certificatePem,
                                 FServer.ClientCertificate().privateKeyPem};
  ASSERT_TRUE(InternetSetOption(with.get(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, &certificate,
                                sizeof(certificate)));
  ASSERT_TRUE(HttpSendRequest(with.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryStatus(with.get()), 200u);
  EXPECT_EQ(ReadAll(with.get(), 100), "for known clients");
}

}  // namespace
}  // namespace tarvik
