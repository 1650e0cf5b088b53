/*
 * Runs the TCP client's TLS layer against a local nginx: each fetch opens the client, lets the
 * handshake run, sends a plain HTTP/1.0 request for tls.txt and reads until the server closes. The
 * cases cover which check each certificate flag lifts, OnVerifyServer overriding the verdict, old
 * protocol flags, when TLS starts under each UseTLS mode, TLS through a SOCKS5 proxy, client
 * certificates from PEM or PKCS#12 files, and certificate files that must be refused. A refused
 * server certificate must surface as an EksSocketError carrying the matching internet error code
 * and message, and must leave the client closed.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <memory>
#include <string>
#include <vector>

#include "http/ksTcpClient.h"
#include "http/ksTlsNetworkStream.h"
#include "internet/ksWinInetErrors.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"
#include "support/SocksServers.h"

namespace tarvik {
namespace {

// The body nginx serves as tls.txt; a fetch counts as successful when the answer ends with it.
const std::string kBody = "served over TLS\n";

class TlsClientTest : public ::testing::Test {
 protected:
  // Every test needs nginx running, and each one writes tls.txt again before fetching it.
  void SetUp() override {
    ASSERT_TRUE(FNginx.Started()) << FNginx.ErrorLog();
    FNginx.WriteFile("tls.txt", kBody);
  }

  // Opens the client (which runs the handshake) and fetches /tls.txt.
  static std::string Fetch(TksTcpClient& client) {
    client.Open();
    // For modes where Open leaves the connection plain, this call starts the handshake; Fetch
    // makes it for every mode.
    client.ExplicitStartTls();
    client.Connection()->WriteString("GET /tls.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // HTTP/1.0 makes nginx close after its answer, so reading until close returns the whole
    // response.
    client.Connection()->SetIsReadUntilClose(true);
    return client.Connection()->ReadString();
  }

  static bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  // Every test starts from implicit TLS with a time-out of 10000; rows that need another mode set
  // it afterwards.
  void Prepare(TksTcpClient& client, const std::string& server, uint16_t port) {
    client.SetServer(server);
    client.SetPort(port);
    client.SetUseTLS(ctImplicit);
    client.SetTimeOut(10000);
  }

  testing::NginxServer FNginx;
};

// One row of certificate checks: the host name to dial, whether to use nginx's port with the
// expired certificate, the checks to ignore, and the internet error expected.
struct VerifyCase {
  const char* Name;
  std::string Server;
  bool Expired;
  TksCertificateVerifyFlags Flags;
  uint32_t RefusedWith;  // 0: accepted
};

class TlsVerifyTest : public TlsClientTest, public ::testing::WithParamInterface<VerifyCase> {};

// The server's certificate is self-signed for the address 127.0.0.1 only, so "localhost" is a
// name it does not carry.
TEST_P(TlsVerifyTest, EachFlagSwitchesOffExactlyItsCheck) {
  const VerifyCase& row = GetParam();
  TksTcpClient client(nullptr);
  Prepare(client, row.Server, row.Expired ? FNginx.ExpiredHttpsPort() : FNginx.HttpsPort());
  client.SetCertificateFlags(row.Flags);
  // Accepted rows must get a 200 status line with kBody as the answer's end.
  if (row.RefusedWith == 0) {
    const std::string answer = Fetch(client);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(EndsWith(answer, kBody)) << answer;
    return;
  }
  try {
    Fetch(client);
    FAIL() << "the certificate should have been refused";
  } catch (const EksSocketError& e) {
    // The refusal's code and message are the internet error value of the check that failed.
    EXPECT_EQ(e.ErrorCode(), static_cast<int>(row.RefusedWith));
    EXPECT_EQ(e.Message(), InternetErrorMessage(row.RefusedWith));
  }
  EXPECT_FALSE(client.Active());
}

// The certificate is self-signed, so rows that test the name or date also ignore the unknown
// authority to reach that check. Flags for other checks leave the authority refusal in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVerifyTest,
    ::testing::Values(
        VerifyCase{"SelfSignedIsRefused", "127.0.0.1", false, {}, ERROR_INTERNET_INVALID_CA},
        VerifyCase{"UnknownAuthorityIgnored", "127.0.0.1", false, {cfIgnoreUnknownAuthority}, 0},
        VerifyCase{"OtherFlagsLeaveTheAuthorityCheck",
                   "127.0.0.1",
                   false,
                   {cfIgnoreCommonNameInvalid, cfIgnoreDateInvalid, cfIgnoreRevocation,
                    cfIgnoreWrongUsage},
                   ERROR_INTERNET_INVALID_CA},
        VerifyCase{"WrongNameIsRefused",
                   "localhost",
                   false,
                   {cfIgnoreUnknownAuthority},
                   ERROR_INTERNET_SEC_CERT_CN_INVALID},
        VerifyCase{"WrongNameIgnored",
                   "localhost",
                   false,
                   {cfIgnoreUnknownAuthority, cfIgnoreCommonNameInvalid},
                   0},
        VerifyCase{"ExpiredIsRefused",
                   "127.0.0.1",
                   true,
                   {cfIgnoreUnknownAuthority},
                   ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        VerifyCase{"ExpiredIgnored",
                   "127.0.0.1",
                   true,
                   {cfIgnoreUnknownAuthority, cfIgnoreDateInvalid},
                   0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TlsClientTest, OnVerifyServerGetsTheVerdictAndHasTheLastWord) {
  struct Row {
    const char* Name;
    TksCertificateVerifyFlags Flags;
    bool HandlerSays;
    int ExpectedStatus;
    bool Accepted;
  };
  // In the first row the authority check fails, so the handler sees ERROR_INTERNET_INVALID_CA with
  // verified false, and setting it true accepts. In the second the flags let it pass with status 0
  // and verified true, and setting it false refuses.
  const Row rows[] = {
      {"handler accepts an unknown authority",
       {},
       true,
       static_cast<int>(ERROR_INTERNET_INVALID_CA),
       true},
      {"handler refuses a certificate the flags let pass",
       {cfIgnoreUnknownAuthority},
       false,
       0,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TksTcpClient client(nullptr);
    Prepare(client, "127.0.0.1", FNginx.HttpsPort());
    client.SetCertificateFlags(row.Flags);
    int calls = 0;
    client.OnVerifyServer = [&](TObject* sender, TksCertificate* certificate,
                                const std::string& text, int status, bool& verified) {
      ++calls;
      EXPECT_EQ(sender, &client);
      ASSERT_NE(certificate, nullptr);
      EXPECT_NE(certificate->Context().certificatePem.find("BEGIN CERTIFICATE"), std::string::npos);
      EXPECT_EQ(status, row.ExpectedStatus);
      // A nonzero status comes with a nonempty text, and verified arrives holding the client's own
      // verdict.
      EXPECT_EQ(text.empty(), status == 0);
      EXPECT_EQ(verified, status == 0);
      verified = row.HandlerSays;
    };
    if (row.Accepted) {
      EXPECT_TRUE(EndsWith(Fetch(client), kBody));
    } else {
      EXPECT_THROW(Fetch(client), EksSocketError);
      EXPECT_FALSE(client.Active());
    }
    // The handler runs exactly once per handshake, whether it accepts or refuses.
    EXPECT_EQ(calls, 1);
  }
}

// The flags name only protocols that are never offered; the client still speaks TLS 1.2 or
// later instead of failing or falling back.
TEST_F(TlsClientTest, OldProtocolFlagsStillGetAModernProtocol) {
  TksTcpClient client(nullptr);
  Prepare(client, "127.0.0.1", FNginx.HttpsPort());
  client.SetCertificateFlags({cfIgnoreUnknownAuthority});
  client.SetTLSFlags({tfUseSSL2, tfUseSSL3});
  EXPECT_TRUE(EndsWith(Fetch(client), kBody));
}

TEST_F(TlsClientTest, WhenTlsStartsFollowsUseTLS) {
  struct Row {
    const char* Name;
    TksClientTlsMode Mode;
    int DefaultPort;  // the HTTPS port as default port makes "automatic" wait to be asked
  };
  const Row rows[] = {
      {"implicit", ctImplicit, 80},
      {"automatic on another port", ctAutomatic, 80},
      {"automatic on the default port, started when asked", ctAutomatic, 0},
      {"explicit, started when asked", ctExplicit, 80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const uint16_t port = FNginx.HttpsPort();
    // With DefaultPort 0 the HTTPS port itself becomes the client's default port, which per the
    // row comment makes automatic mode wait for ExplicitStartTls.
    TksTcpClient client(nullptr, row.DefaultPort == 0 ? port : row.DefaultPort);
    Prepare(client, "127.0.0.1", port);
    client.SetUseTLS(row.Mode);
    client.SetCertificateFlags({cfIgnoreUnknownAuthority});
    EXPECT_TRUE(EndsWith(Fetch(client), kBody));
  }
  TksTcpClient plain(nullptr);
  plain.SetUseTLS(ctNone);
  // Under ctNone ExplicitStartTls declines by returning false instead of throwing.
  EXPECT_FALSE(plain.ExplicitStartTls());
}

TEST_F(TlsClientTest, TlsRunsInsideASocks5Tunnel) {
  testing::MicrosocksServer socks;
  ASSERT_TRUE(socks.Started());
  TksTcpClient client(nullptr);
  Prepare(client, "127.0.0.1", FNginx.HttpsPort());
  client.SetCertificateFlags({cfIgnoreUnknownAuthority});
  TksFirewallSettings firewall;
  // Open connects through the SOCKS5 proxy to nginx and runs TLS over that tunnel, since IsTls is
  // already true right after Open.
  firewall.SetFirewallType(ftSocks5);
  firewall.SetServer("127.0.0.1");
  firewall.SetPort(socks.Port());
  client.SetFirewallSettings(firewall);
  client.Open();
  EXPECT_TRUE(client.IsTls());
  client.Connection()->WriteString("GET /tls.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  client.Connection()->SetIsReadUntilClose(true);
  EXPECT_TRUE(EndsWith(client.Connection()->ReadString(), kBody));
}

// Turns the PEM certificate and key into a DER-encoded PKCS#12 bundle under the friendly name
// "client", protected by password; the zeros select OpenSSL's defaults.
std::string ToPkcs12(const testing::TestCertificate& pem, const std::string& password) {
  BIO* certificateBio =
      BIO_new_mem_buf(pem.certificatePem.data(), static_cast<int>(pem.certificatePem.size()));
  BIO* keyBio =
      BIO_new_mem_buf(pem.privateKeyPem.data(), static_cast<int>(pem.privateKeyPem.size()));
  X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  PKCS12* bundle =
      PKCS12_create(password.c_str(), "client", key, certificate, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  // Because der starts null, i2d_PKCS12 allocates the buffer itself and returns its length;
  // OPENSSL_free releases it after the copy.
  const int size = i2d_PKCS12(bundle, &der);
  std::string result(reinterpret_cast<char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  PKCS12_free(bundle);
  EVP_PKEY_free(key);
  X509_free(certificate);
  BIO_free(keyBio);
  BIO_free(certificateBio);
  return result;
}

TEST_F(TlsClientTest, ClientCertificateFromPemOrPkcs12File) {
  testing::TempDir dir("client-certificate");
  const testing::TestCertificate& pem = FNginx.ClientCertificate();
  // The PEM file holds the certificate followed by its private key, so one file carries both.
  testing::WriteTextFile(dir.Path() / "client.pem", pem.certificatePem + pem.privateKeyPem);
  testing::WriteTextFile(dir.Path() / "client.p12", ToPkcs12(pem, "pass"));
  struct Row {
    const char* Name;
    std::string File, Password;
    const char* Status;
  };
  const Row rows[] = {
      {"no certificate", "", "", "HTTP/1.1 400"},
      {"PEM file", (dir.Path() / "client.pem").string(), "", "HTTP/1.1 200"},
      {"PKCS#12 file", (dir.Path() / "client.p12").string(), "pass", "HTTP/1.1 200"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<TksCertificate> certificate;
    if (!row.File.empty()) certificate = LoadCertificateFromFile(row.File, row.Password);
    TksTcpClient client(nullptr);
    Prepare(client, "127.0.0.1", FNginx.ClientCertificateHttpsPort());
    client.SetCertificateFlags({cfIgnoreUnknownAuthority});
    int asked = 0;
    // The handler hands over the loaded certificate, which is null in the first row, and marks the
    // request handled; it must be asked exactly once per handshake.
    client.OnGetCertificate = [&](TObject*, TksCertificate*& chosen, TksCertificateList*,
                                  bool& handled) {
      ++asked;
      chosen = certificate.get();
      handled = true;
    };
    const std::string answer = Fetch(client);
    EXPECT_EQ(answer.rfind(row.Status, 0), 0u) << answer.substr(0, 100);
    EXPECT_EQ(asked, 1);
  }
}

TEST(LoadCertificateFromFile, RefusesFilesWithoutACertificateAndItsKey) {
  testing::TempDir dir("bad-certificate");
  const testing::TestCertificate pem = testing::MakeSelfSignedCertificate("x", {});
  testing::WriteTextFile(dir.Path() / "only-cert.pem", pem.certificatePem);
  testing::WriteTextFile(dir.Path() / "garbage.p12", "not a certificate");
  testing::WriteTextFile(dir.Path() / "bundle.p12", ToPkcs12(pem, "right"));
  // Each file must be refused: a certificate without its key, bytes that are no PKCS#12 data, a
  // bundle opened with the wrong password, and a file that does not exist.
  const std::pair<std::string, std::string> cases[] = {
      {(dir.Path() / "only-cert.pem").string(), ""},
      {(dir.Path() / "garbage.p12").string(), ""},
      {(dir.Path() / "bundle.p12").string(), "wrong"},
      {(dir.Path() / "missing.pem").string(), ""},
  };
  for (const auto& [file, password] : cases) {
    SCOPED_TRACE(file);
    EXPECT_THROW(LoadCertificateFromFile(file, password), EksSocketError);
  }
  // The same bundle loads with the right password, so its refusal above came from the password
  // alone.
  EXPECT_FALSE(LoadCertificateFromFile((dir.Path() / "bundle.p12").string(), "right")->Empty());
}

}  // namespace
}  // namespace tarvik
