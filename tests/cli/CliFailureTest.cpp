// What tarvik-cli tells a script and its user when downloads fail: the exit status of each class
// of failure and the words on standard error, against real servers on loopback. Also the words
// and classes of single error codes, which the program's rows cannot all reach.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliProgramRunner.h"
#include "cli/CliFailure.h"
#include "cli/CliOptions.h"
#include "internet/ksDCErrors.h"
#include "internet/ksDCUtils.h"
#include "internet/ksWinInetErrors.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

// A loopback port that nothing listens on: bound once to be given a free one, then closed.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Root passes every permission check; without its capabilities it meets them like any user.
std::vector<std::string> WithoutPrivileges() {
  if (geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--bounding-set=-all", "--inh-caps=-all"};
}

struct FailureRow {
  const char* name;
  // "@N" stands for the nginx server's address, "@F" for the fault server's (also as a proxy),
  // "@C" for a port nobody listens on, "%" for the download folder.
  std::vector<std::string> arguments;
  int exitCode;
  std::string err;  // exact, after the same replacements
};

// Servers on loopback for every test of the suite, and a download folder for each.
class CliFailureServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FNginx = std::make_unique<NginxServer>();
    FNginx->WriteFile("ok.bin", "0123456789");
    FFault = std::make_unique<FaultHttpServer>();
    FFault->SetResource("/busy", FaultResource::Of("x", {FaultStep::Status(503)}));
    FFault->SetResource("/guarded", FaultResource::Of("x", {FaultStep::ProxyAuthRequired()}));
    FClosedPort = ClosedPort();
  }
  static void TearDownTestSuite() {
    FNginx.reset();
    FFault.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(FNginx->Started()) << FNginx->ErrorLog();
    FOut = FDir.Path() / "out";
    fs::create_directories(FOut);
    // Every user may write the download folder, none the folder inside it.
    fs::permissions(FOut, fs::perms::all, fs::perm_options::replace);
    fs::create_directories(FOut / "locked");
    fs::permissions(FOut / "locked", fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
  }

  std::string Expand(std::string text) const {
    const std::pair<std::string, std::string> replacements[] = {
        {"@N", "http://127.0.0.1:" + std::to_string(FNginx->HttpPort())},
        {"@F", "http://127.0.0.1:" + std::to_string(FFault->Port())},
        {"@C", "127.0.0.1:" + std::to_string(FClosedPort)},
        {"%", FOut.string()},
    };
    for (const auto& [mark, value] : replacements) {
      for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size())
        text.replace(at, mark.size(), value);
    }
    return text;
  }

  static std::unique_ptr<NginxServer> FNginx;
  static std::unique_ptr<FaultHttpServer> FFault;
  static uint16_t FClosedPort;
  TempDir FDir{"cli-failure"};
  fs::path FOut;
};

std::unique_ptr<NginxServer> CliFailureServers::FNginx;
std::unique_ptr<FaultHttpServer> CliFailureServers::FFault;
uint16_t CliFailureServers::FClosedPort = 0;

class CliFailureTest : public CliFailureServers,
                       public ::testing::WithParamInterface<FailureRow> {};

TEST_P(CliFailureTest, ExitStatusAndWordsOfTheClass) {
  std::vector<std::string> arguments = {"-q", "--try-count", "1"};
  for (const std::string& argument : GetParam().arguments) arguments.push_back(Expand(argument));

  const ProgramResult result = RunCli(arguments, FOut, {}, std::chrono::seconds(60),
                                      TStandardOutput::kFile, WithoutPrivileges());

  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.out << result.err;
  EXPECT_EQ(result.err, Expand(GetParam().err));
}

const std::string kCannotConnect = GetInternetErrorText(int32_t(ERROR_INTERNET_CANNOT_CONNECT));

const FailureRow kFailureRows[] = {
    {"AllDone", {"@N/ok.bin"}, kCliExitSuccess, ""},
    {"NotFoundIsTheServersRefusal",
     {"@N/missing.bin"},
     kCliExitServerRefused,
     "@N/missing.bin: 404 Not Found\n"},
    {"ServerErrorAfterEveryAttemptIsANetworkFailure",
     {"@F/busy"},
     kCliExitNetwork,
     "@F/busy: 503 Service Unavailable\n"},
    {"NoServerListening",
     {"http://@C/file.bin"},
     kCliExitNetwork,
     "http://@C/file.bin: " + kCannotConnect + "\n"},
    {"ProxyRefusingTheCredentialsIsNamed",
     {"--proxy", "@F", "http://127.0.0.1:9/guarded"},
     kCliExitServerRefused,
     "http://127.0.0.1:9/guarded: the proxy @F failed: 407 Proxy Authentication Required\n"},
    {"UnreachableProxyIsNamed",
     {"--proxy", "http://@C", "http://127.0.0.1:9/file.bin"},
     kCliExitNetwork,
     "http://127.0.0.1:9/file.bin: the proxy http://@C failed: " + kCannotConnect + "\n"},
    {"BypassedProxyIsNotNamed",
     {"--proxy", "http://@C", "--proxy-bypass", "127.0.0.1", "@N/missing.bin"},
     kCliExitServerRefused,
     "@N/missing.bin: 404 Not Found\n"},
    {"ChecksumMismatch",
     {"--checksum", "md5=00000000000000000000000000000000", "@N/ok.bin"},
     kCliExitChecksum,
     "@N/ok.bin: The file's md5 digest is 781e5e245d69b566979b86e28d23f2c7, but "
     "00000000000000000000000000000000 was expected: the file is not verified\n"},
    {"UnwritableFolderIsNamedAsSuch",
     {"-d", "%/locked", "@N/ok.bin"},
     kCliExitLocalFile,
     "@N/ok.bin: the folder %/locked cannot be written: Permission denied\n"},
    {"DifferentClassesFailTheRunAsSuch",
     {"-j", "1", "@N/missing.bin", "http://@C/file.bin"},
     kCliExitFailure,
     "@N/missing.bin: 404 Not Found\nhttp://@C/file.bin: " + kCannotConnect + "\n"},
    {"OneClassAmongSuccesses",
     {"-j", "1", "@N/missing.bin", "@N/ok.bin"},
     kCliExitServerRefused,
     "@N/missing.bin: 404 Not Found\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliFailureTest, ::testing::ValuesIn(kFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The data stream refuses the bytes on a worker thread: a local failure, not the network's.
TEST_F(CliFailureServers, StandardOutputWhoseReaderIsGoneIsALocalFailure) {
  const std::string url = Expand("@N/ok.bin");

  const ProgramResult result = RunCli({"-q", "-O", "-", url}, FOut, {}, std::chrono::seconds(60),
                                      TStandardOutput::kClosedPipe);

  EXPECT_EQ(result.exitCode, kCliExitLocalFile) << result.err;
  EXPECT_EQ(result.err, url + ": Standard output: Broken pipe\n");
}

TEST(CliFailureClassTest, EachCodeHasTheClassOfWhatTheCallerCanDo) {
  struct Case {
    const char* name;
    int32_t code;
    TCliFailure failure;
  };
  const Case cases[] = {
      {"no code", 0, TCliFailure::cfOther},
      {"404", 404, TCliFailure::cfServerRefused},
      {"407", 407, TCliFailure::cfServerRefused},
      {"500", 500, TCliFailure::cfNetwork},
      {"time-out", int32_t(ERROR_INTERNET_TIMEOUT), TCliFailure::cfNetwork},
      {"own time-out", ksTimeoutErrorCode, TCliFailure::cfNetwork},
      {"answer ended early", ksAnswerEndedEarlyErrorCode, TCliFailure::cfNetwork},
      {"FTP error reply", int32_t(ERROR_INTERNET_EXTENDED_ERROR), TCliFailure::cfServerRefused},
      {"login refused", int32_t(ERROR_INTERNET_LOGIN_FAILURE), TCliFailure::cfServerRefused},
      {"untrusted authority", int32_t(ERROR_INTERNET_INVALID_CA), TCliFailure::cfCertificate},
      {"expired certificate", int32_t(ERROR_INTERNET_SEC_CERT_DATE_INVALID),
       TCliFailure::cfCertificate},
      {"local file", ksLocalFileErrorCode, TCliFailure::cfLocalFile},
      {"stream took fewer bytes", ksShortWriteErrorCode, TCliFailure::cfLocalFile},
      {"bad header line of the user", ksInvalidRequestHeaderLineErrorCode, TCliFailure::cfOther},
      {"refused downgrade", int32_t(ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR), TCliFailure::cfOther},
      {"redirect not followed", ksRedirectNotFollowedErrorCode, TCliFailure::cfOther},
      {"too many redirects", int32_t(ERROR_HTTP_REDIRECT_FAILED), TCliFailure::cfOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOfCode(c.code), c.failure);
  }
}

TEST(CliRunStatusTest, OneClassNamesItsStatusAndASignalWinsOverAll) {
  struct Case {
    const char* name;
    std::vector<TCliFailure> failures;
    int signal;
    int exitCode;
  };
  const Case cases[] = {
      {"nothing failed", {}, 0, kCliExitSuccess},
      {"one class twice", {TCliFailure::cfNetwork, TCliFailure::cfNetwork}, 0, kCliExitNetwork},
      {"two classes", {TCliFailure::cfNetwork, TCliFailure::cfChecksum}, 0, kCliExitFailure},
      {"Ctrl+C", {TCliFailure::cfNetwork}, 2, 130},
      {"SIGTERM without failures", {}, 15, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCliRunStatus status;
    for (const TCliFailure failure : c.failures) status.Failed(failure);
    if (c.signal != 0) status.StoppedBySignal(c.signal);
    EXPECT_EQ(status.ExitStatus(), c.exitCode);
  }
}

TEST(CliErrorWordsTest, StatusesHaveTheirPhrases) {
  const std::pair<int32_t, const char*> cases[] = {
      {404, "404 Not Found"},           {407, "407 Proxy Authentication Required"},
      {503, "503 Service Unavailable"}, {499, "499 (a client error)"},
      {599, "599 (a server error)"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(HttpStatusText(status), text);
}

}  // namespace
}  // namespace tarvik::testing
