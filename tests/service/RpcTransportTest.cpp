// The transports of the daemon: CORS only when allowed, TLS with the given certificate, and
// bad input over WebSocket (tests/service/ws_bad_input.js, a raw client from npm's ws package).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "service/ServiceTestSupport.h"
#include "support/TestCertificate.h"

namespace tarvik::testing {
namespace {

// A call that must succeed on any working transport, so each test checks only the transport it
// sets up.
const std::string kVersionCall =
    std::string(R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion","params":["token:)") +
    kTestSecret + "\"]}";

std::string RpcUrl(const char* AScheme, uint16_t APort) {
  return std::string(AScheme) + "://127.0.0.1:" + std::to_string(APort) + "/jsonrpc";
}

// Headers are raw "Name: value" lines. SendRpcHttp sends the body only when AMethod is "POST".
RpcHttpRequest Request(const std::string& AUrl, const std::string& ABody,
                       const std::string& AMethod = "POST",
                       const std::vector<std::string>& AHeaders = {}) {
  RpcHttpRequest request;
  request.Url = AUrl;
  request.Body = ABody;
  request.Method = AMethod;
  request.Headers = AHeaders;
  return request;
}

// A plain substring search over the header text. AppendHeader lowercases names but not values, so
// ALine needs a lowercase name and the exact value.
bool HasHeader(const RpcHttpAnswer& AAnswer, const std::string& ALine) {
  return AAnswer.Headers.find(ALine) != std::string::npos;
}

// Each row starts its own daemon. By default the preflight is refused with 403 and no allow-origin
// header; with the flag it gets 200 and "*".
TEST(RpcTransportTest, CrossOriginCallsAreAllowedOnlyWhenAskedFor) {
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    long PreflightStatus;
    bool AllowsOrigin;
  } kCases[] = {
      {"default", {}, 403, false},
      {"--rpc-allow-origin-all", {"--rpc-allow-origin-all"}, 200, true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.Name);
    ServiceDaemon daemon(row.Arguments);
    ASSERT_TRUE(daemon.Start()) << daemon.Output();
    const RpcHttpAnswer preflight =
        SendRpcHttp({RpcUrl("http", daemon.Port()),
                     "",
                     "OPTIONS",
                     "",
                     {"Origin: http://elsewhere.example", "Access-Control-Request-Method: POST"}});
    EXPECT_EQ(preflight.Status, row.PreflightStatus);
    const RpcHttpAnswer call = SendRpcHttp({RpcUrl("http", daemon.Port()),
                                            kVersionCall,
                                            "POST",
                                            "",
                                            {"Origin: http://elsewhere.example"}});
    // The cross-origin POST is answered in both rows. The daemon differs only in whether it sends
    // the allow-origin header.
    EXPECT_TRUE(call.Object.contains("result")) << call.Body;
    EXPECT_EQ(HasHeader(preflight, "access-control-allow-origin: *"), row.AllowsOrigin);
    EXPECT_EQ(HasHeader(call, "access-control-allow-origin: *"), row.AllowsOrigin);
  }
}

TEST(RpcTransportTest, SecureServiceAnswersOverTlsOnly) {
  TempDir certificates("service-tls");
  const TestCertificate certificate = MakeSelfSignedCertificate("tarvik rpc", {"IP:127.0.0.1"});
  const std::filesystem::path certificateFile = certificates.Path() / "rpc.crt";
  const std::filesystem::path keyFile = certificates.Path() / "rpc.key";
  WriteTextFile(certificateFile, certificate.certificatePem);
  WriteTextFile(keyFile, certificate.privateKeyPem);
  ServiceDaemon daemon({"--rpc-secure", "--rpc-certificate", certificateFile.string(),
                        "--rpc-private-key", keyFile.string()});
  ASSERT_TRUE(daemon.Start()) << daemon.Output();

  RpcHttpRequest secureRequest = Request(RpcUrl("https", daemon.Port()), kVersionCall);
  secureRequest.CAFile = certificateFile.string();
  const RpcHttpAnswer secure = SendRpcHttp(secureRequest);
  EXPECT_TRUE(secure.Object.value("result").toObject().contains("version")) << secure.Body;
  const RpcHttpAnswer plain = SendRpcHttp(Request(RpcUrl("http", daemon.Port()), kVersionCall));
  // Plain HTTP sent to the TLS port must get no JSON result.
  EXPECT_FALSE(plain.Object.contains("result"));
}

TEST(RpcTransportTest, MissingCertificateKeepsTheDaemonFromStarting) {
  ServiceDaemon daemon({"--rpc-secure", "--rpc-certificate", "/nonexistent/rpc.crt",
                        "--rpc-private-key", "/nonexistent/rpc.key"});
  EXPECT_FALSE(daemon.Start());
  // Start fails, and the log must name the certificate path it could not read.
  EXPECT_NE(daemon.Output().find("cannot read the certificate /nonexistent/rpc.crt"),
            std::string::npos)
      << daemon.Output();
}

TEST(RpcTransportTest, WebSocketBadInputIsAnsweredOrDropped) {
  const std::filesystem::path modules = std::filesystem::path(TARVIK_NPM_FOLDER) / "node_modules";
  // The test is skipped, not failed, when the ws package is missing.
  if (!std::filesystem::exists(modules / "ws" / "package.json"))
    GTEST_SKIP() << "the npm package ws (brought by aria2) is not installed in " << modules
                 << " (scripts/test installs it; npm may have been unreachable)";
  // 64K here matches the 65536 given to the script, i.e. 64 * 1024.
  ServiceDaemon daemon({"--rpc-max-request-size", "64K"});
  ASSERT_TRUE(daemon.Start()) << daemon.Output();
  const std::filesystem::path output = daemon.Folder() / "client.log";
  // The script gets the port, the secret and the size limit. Its output goes to client.log, and
  // timeout stops it after 180 s.
  const std::string command = "NODE_PATH='" + modules.string() +
                              "' timeout 180 node '" TARVIK_SOURCE_DIR
                              "/tests/service/ws_bad_input.js' " +
                              std::to_string(daemon.Port()) + " '" + kTestSecret + "' 65536 > '" +
                              output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, decoded with WIFEXITED and WEXITSTATUS. A run stopped by
  // timeout exits non-zero.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadTextFile(output);
  EXPECT_EQ(ReadTextFile(output), "OK\n");
  // The daemon must survive every bad input the script sent.
  EXPECT_TRUE(daemon.Running());
}

}  // namespace
}  // namespace tarvik::testing
