// tarvik-cli run as a program against real servers on loopback: downloads over HTTP, HTTPS and
// FTP checked byte for byte, the information and deletion modes, the stored task list, the
// answers to an existing file, and the exit statuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProgramRunner.h"
#include "cli/CliOptions.h"
#include "cli/CliSettings.h"
#include "internet/ksWinInetCookies.h"
#include "platform/Registry.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/FileText.h"
#include "support/FtpServer.h"
#include "support/GzipData.h"
#include "support/NginxServer.h"
#include "support/Waiting.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Text that compresses well, so that nginx sends it gzip-encoded.
std::string SampleText(size_t lines) {
  std::ostringstream text;
  for (size_t i = 0; i < lines; ++i) text << "line " << i << " of the sample text\n";
  return text.str();
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Expects the file to hold exactly the bytes, without printing megabytes on a mismatch.
void ExpectFileBytes(const fs::path& file, const std::string& expected) {
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string actual = ReadFile(file);
  EXPECT_EQ(actual.size(), expected.size()) << file;
  EXPECT_TRUE(actual == expected) << file << " differs from what the server holds";
}

class CliProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FNginx = std::make_unique<NginxServer>(); }
  static void TearDownTestSuite() { FNginx.reset(); }

  void SetUp() override {
    ASSERT_TRUE(FNginx->Started()) << FNginx->ErrorLog();
    FOut = FDir.Path() / "out";
    fs::create_directories(FOut);
  }

  // Runs the program with the download folder as its current folder.
  ProgramResult Run(const std::vector<std::string>& arguments,
                    const EnvironmentChanges& environment = {}) {
    return RunCli(arguments, FOut, environment);
  }

  static NginxServer& Nginx() { return *FNginx; }

  static std::unique_ptr<NginxServer> FNginx;
  TempDir FDir{"cli"};
  fs::path FOut;
};

std::unique_ptr<NginxServer> CliProgramTest::FNginx;

struct HttpDownloadRow {
  const char* name;
  std::string serverPath;  // below the document root
  std::string content;
  std::vector<std::string> options;
  std::string urlSuffix;  // appended to the file's URL
  std::string localFile;  // expected, relative to the download folder
};

class CliHttpDownloadTest : public CliProgramTest,
                            public ::testing::WithParamInterface<HttpDownloadRow> {};

TEST_P(CliHttpDownloadTest, FileIsByteIdentical) {
  const HttpDownloadRow& row = GetParam();
  Nginx().WriteFile(row.serverPath, row.content);
  const std::string url = Nginx().HttpUrl("/" + row.serverPath) + row.urlSuffix;
  std::vector<std::string> arguments = row.options;
  arguments.push_back(url);

  const ProgramResult result = Run(arguments);

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  ExpectFileBytes(FOut / row.localFile, row.content);
  EXPECT_EQ(
      result.out.rfind("Done     " + url + " -> " + (FOut / row.localFile).string() + " (", 0), 0u)
      << result.out;
  EXPECT_FALSE(fs::exists(FOut / (row.localFile + "~"))) << "the compressed side file stays";
}

const HttpDownloadRow kHttpDownloadRows[] = {
    {"BinaryInFiveSegments",
     "five.bin",
     RandomBytes(3 * 1024 * 1024 + 17, 1),
     {"-n", "5"},
     "",
     "five.bin"},
    {"BinaryOverOneConnection", "one.bin", RandomBytes(300 * 1024, 2), {"-n", "1"}, "", "one.bin"},
    {"SmallBatchesManyBlocks",
     "batch.bin",
     RandomBytes(200 * 1024 + 3, 3),
     {"--batch-size", "1000", "-n", "3"},
     "",
     "batch.bin"},
    {"TextArrivesCompressedAndIsDecoded", "sample.txt", SampleText(20000), {}, "", "sample.txt"},
    {"TextWithoutCompression",
     "plain.txt",
     SampleText(3000),
     {"--no-compression"},
     "",
     "plain.txt"},
    {"QueryKeepsTheLastPathSegment",
     "query.bin",
     RandomBytes(5000, 4),
     {},
     "?a=1&b=2",
     "query.bin"},
    {"OutputNamesTheFileInTheFolder",
     "named.bin",
     RandomBytes(70000, 5),
     {"-o", "sub/x.bin"},
     "",
     "sub/x.bin"},
    {"AttachmentNameFromTheServer",
     "attachment/download.php",
     RandomBytes(9000, 6),
     {},
     "?id=7",
     "report.txt"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliHttpDownloadTest, ::testing::ValuesIn(kHttpDownloadRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliProgramTest, DirectoryOptionChoosesTheFolder) {
  const std::string content = RandomBytes(40000, 7);
  Nginx().WriteFile("dir.bin", content);
  const ProgramResult result = Run({"-q", "-d", "elsewhere", Nginx().HttpUrl("/dir.bin")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "") << "quiet prints nothing for a success";
  ExpectFileBytes(FOut / "elsewhere" / "dir.bin", content);
}

struct HttpsRow {
  const char* name;
  bool expiredServer;
  bool trustCertificate;
  std::vector<std::string> options;
  int exitCode;
};

class CliHttpsTest : public CliProgramTest, public ::testing::WithParamInterface<HttpsRow> {};

// The servers' certificates are self-signed: trusted only when TARVIK_CA_FILE names the
// certificate, or when --ignore-cert switches off the checks that fail.
TEST_P(CliHttpsTest, CertificateChecks) {
  const HttpsRow& row = GetParam();
  const std::string content = RandomBytes(250 * 1024, 8);
  Nginx().WriteFile("secure.bin", content);
  const uint16_t port = row.expiredServer ? Nginx().ExpiredHttpsPort() : Nginx().HttpsPort();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/secure.bin";
  std::vector<std::string> arguments;
  for (const std::string& option : row.options)
    arguments.push_back(option == "@ca" ? Nginx().CertificateFile().string() : option);
  arguments.push_back(url);
  EnvironmentChanges environment{{"TARVIK_CA_FILE", std::nullopt}};
  if (row.trustCertificate) environment["TARVIK_CA_FILE"] = Nginx().CertificateFile().string();

  const ProgramResult result = Run(arguments, environment);

  EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
  if (row.exitCode == 0) {
    ExpectFileBytes(FOut / "secure.bin", content);
  } else {
    EXPECT_EQ(result.out.rfind("Failed   " + url, 0), 0u) << result.out;
    EXPECT_NE(result.err, "") << "the certificate error is shown";
  }
}

const HttpsRow kHttpsRows[] = {
    {"TrustedCertificateIsVerified", false, true, {"-n", "3"}, 0},
    {"CaFileOptionTrustsItsAuthority", false, false, {"--ca-file", "@ca"}, 0},
    {"CaFileOptionWinsOverTheEnvironment",
     false,
     true,
     {"--try-count", "1", "--ca-file", "/etc/ssl/certs/ca-certificates.crt"},
     kCliExitCertificate},
    {"UnknownAuthorityIsRefused", false, false, {"--try-count", "1"}, kCliExitCertificate},
    {"IgnoringTheAuthorityAcceptsIt", false, false, {"--ignore-cert", "authority"}, 0},
    {"ExpiredIsRefusedWhenOnlyTheAuthorityIsIgnored",
     true,
     false,
     {"--try-count", "1", "--ignore-cert=authority"},
     kCliExitCertificate},
    {"ExpiredIsAcceptedWhenItsDateIsIgnoredToo", true, false, {"--ignore-cert=date,authority"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliHttpsTest, ::testing::ValuesIn(kHttpsRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A download asked for over https whose redirect led to plain http says so, in its line and in
// its JSON, which names the URL the file came from.
TEST_F(CliProgramTest, HttpsRedirectedToPlainHttpIsReported) {
  const std::string content = RandomBytes(3000, 11);
  Nginx().WriteFile("moved/plain.bin", content);
  const std::string url = Nginx().HttpsUrl("/to-http/moved/plain.bin");
  const std::string finalUrl = Nginx().HttpUrl("/moved/plain.bin");
  const std::string ca = Nginx().CertificateFile().string();

  const ProgramResult line = Run({"--ca-file", ca, url});
  EXPECT_EQ(line.exitCode, 0) << line.out << line.err;
  ExpectFileBytes(FOut / "plain.bin", content);
  EXPECT_NE(line.out.find(" (redirected to plain http: " + finalUrl + ")\n"), std::string::npos)
      << line.out;

  const ProgramResult json = Run({"--ca-file", ca, "--print-json", "-o", "again.bin", url});
  EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
  EXPECT_EQ(
      json.out.rfind(
          "{\"url\":\"" + url + "\",\"final_url\":\"" + finalUrl + "\",\"downgraded\":true,", 0),
      0u)
      << json.out;
}

// With --no-downgrade the redirect to plain http fails the download at once, without a request
// over plain http and without a file; a redirect to another https URL is still followed.
TEST_F(CliProgramTest, NoDowngradeRefusesOnlyTheRedirectToPlainHttp) {
  const std::string content = RandomBytes(2000, 12);
  const std::string ca = Nginx().CertificateFile().string();
  const struct {
    const char* Name;
    const char* Redirect;
    const char* File;
    int ExitCode;
  } rows[] = {
      {"to plain http", "/to-http", "refused.bin", 1},
      {"to https", "/to-https", "kept.bin", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Nginx().WriteFile(std::string("secure/") + row.File, content);
    const std::string url = Nginx().HttpsUrl(row.Redirect + std::string("/secure/") + row.File);
    const ProgramResult result = Run({"--ca-file", ca, "--no-downgrade", "--print-json", url});
    EXPECT_EQ(result.exitCode, row.ExitCode) << result.out << result.err;
    EXPECT_NE(result.out.find("\"downgraded\":false"), std::string::npos) << result.out;
    if (row.ExitCode == 0) {
      ExpectFileBytes(FOut / row.File, content);
    } else {
      EXPECT_FALSE(fs::exists(FOut / row.File));
      EXPECT_EQ(result.err, url +
                                ": A redirect from a secure (https) to a plain (http) connection "
                                "was refused\n");
    }
  }
  for (const NginxLoggedRequest& request : Nginx().AccessLog())
    EXPECT_EQ(request.RequestLine.find(" /secure/refused.bin "), std::string::npos)
        << "sent over plain http: " << request.RequestLine;
}

TEST_F(CliProgramTest, FtpDownloadWithPasswordFromFile) {
  FtpServer ftp;
  ASSERT_TRUE(ftp.Started()) << ftp.Log();
  const std::string content = RandomBytes(600 * 1024 + 5, 9);
  ftp.WriteFile("data/file.bin", content);
  const fs::path passwordFile = FDir.Path() / "password";
  WriteFile(passwordFile, std::string(FtpServer::kPassword) + "\n");
  const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/data/file.bin";

  const ProgramResult result = Run({"--passive-ftp", "-n", "3", "--user", FtpServer::kUser,
                                    "--password-file", passwordFile.string(), url});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err << ftp.Log();
  ExpectFileBytes(FOut / "file.bin", content);
}

TEST_F(CliProgramTest, CredentialsNeverAppearInTheOutput) {
  Nginx().WriteFile("auth/private.bin", RandomBytes(1000, 10));
  const std::string url = Nginx().HttpUrl("/auth/private.bin");
  const std::string withCredentials =
      "http://" + std::string(NginxServer::kUser) + ":wrong-Pa55word@" + url.substr(7);

  const ProgramResult refused = Run({"--try-count", "1", withCredentials});
  EXPECT_EQ(refused.exitCode, kCliExitServerRefused);
  EXPECT_EQ(refused.out.rfind("Failed   " + url, 0), 0u) << refused.out;
  EXPECT_EQ((refused.out + refused.err).find("wrong-Pa55word"), std::string::npos)
      << refused.out << refused.err;

  const ProgramResult accepted =
      Run({"--user", NginxServer::kUser, "--password", NginxServer::kPassword, url});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.out << accepted.err;
  EXPECT_EQ((accepted.out + accepted.err).find(NginxServer::kPassword), std::string::npos);
}

struct ExitStatusRow {
  const char* name;
  std::vector<std::string> arguments;  // "@" stands for the server's address
  int exitCode;
  std::string out;  // exact, or the start when it ends in "..."
  std::string err;
};

class CliExitStatusTest : public CliProgramTest,
                          public ::testing::WithParamInterface<ExitStatusRow> {};

TEST_P(CliExitStatusTest, ExitStatusAndOutput) {
  Nginx().WriteFile("ok.bin", "0123456789");
  const std::string base = Nginx().HttpUrl("");
  std::vector<std::string> arguments;
  for (std::string argument : GetParam().arguments) {
    if (argument.starts_with("@")) argument = base + argument.substr(1);
    arguments.push_back(argument);
  }
  auto expand = [&](std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, base);
    for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, FOut.string());
    return text;
  };

  const ProgramResult result = Run(arguments);

  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.out << result.err;
  const std::string out = expand(GetParam().out);
  if (out.ends_with("...")) {
    EXPECT_EQ(result.out.rfind(out.substr(0, out.size() - 3), 0), 0u) << result.out;
  } else {
    EXPECT_EQ(result.out, out);
  }
  EXPECT_EQ(result.err, expand(GetParam().err));
}

const ExitStatusRow kExitStatusRows[] = {
    {"UsageErrorNamesTheOption",
     {"--threads", "11", "@/ok.bin"},
     2,
     "",
     "tarvik-cli: invalid value \"11\" for --threads: expected a whole number from 1 to 10\n"},
    {"NoUrl", {}, 2, "", "tarvik-cli: no URL given (see --help)\n"},
    {"Help", {"--help"}, 0, "Usage:...", ""},
    {"Version", {"--version"}, 0, CliVersionText(), ""},
    {"Success", {"@/ok.bin"}, 0, "Done     @/ok.bin -> %/ok.bin (10 B in ...", ""},
    {"MissingResourceFails",
     {"-q", "--try-count", "1", "@/missing.bin"},
     kCliExitServerRefused,
     "",
     "@/missing.bin: 404 Not Found\n"},
    {"OneFailureFailsTheRun",
     {"-j", "1", "--try-count", "1", "@/missing.bin", "@/ok.bin"},
     kCliExitServerRefused,
     "Failed   @/missing.bin -> %/missing.bin\nDone     @/ok.bin -> %/ok.bin (10 B in ...",
     "@/missing.bin: 404 Not Found\n"},
    {"TooLargeIsSkipped",
     {"--max-size", "9", "@/ok.bin"},
     0,
     "Skipped  @/ok.bin -> %/ok.bin (10 bytes is outside the size limits)\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliExitStatusTest, ::testing::ValuesIn(kExitStatusRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExistingFileRow {
  const char* name;
  std::string action;
  int exitCode;
  std::string word;
  bool replaced;            // ok.bin holds the server's bytes afterwards
  std::string renamedFile;  // where the data went instead, if anywhere
};

class CliExistingFileTest : public CliProgramTest,
                            public ::testing::WithParamInterface<ExistingFileRow> {};

TEST_P(CliExistingFileTest, AnswerDecidesWhereTheDataGoes) {
  const ExistingFileRow& row = GetParam();
  const std::string content = RandomBytes(20000, 11);
  const std::string old = "old content";
  Nginx().WriteFile("exists.bin", content);
  WriteFile(FOut / "exists.bin", old);
  WriteFile(FOut / "exists1.bin", old);

  std::vector<std::string> arguments = {Nginx().HttpUrl("/exists.bin")};
  if (!row.action.empty()) arguments.insert(arguments.begin(), {"--on-exists", row.action});

  const ProgramResult result = Run(arguments);

  EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
  EXPECT_EQ(result.out.rfind(row.word, 0), 0u) << result.out;
  EXPECT_EQ(ReadFile(FOut / "exists.bin") == content, row.replaced);
  if (!row.replaced) {
    EXPECT_EQ(ReadFile(FOut / "exists.bin"), old);
  }
  if (!row.renamedFile.empty()) {
    ExpectFileBytes(FOut / row.renamedFile, content);
  }
  EXPECT_EQ(ReadFile(FOut / "exists1.bin"), old) << "a name in use is never taken";
}

const ExistingFileRow kExistingFileRows[] = {
    {"WithoutAnAnswerRenames", "", 0, "Done     ", false, "exists2.bin"},
    {"Replace", "replace", 0, "Done     ", true, ""},
    {"RenamePicksAFreeName", "rename", 0, "Done     ", false, "exists2.bin"},
    {"Skip", "skip", 0, "Skipped  ", false, ""},
    {"Stop", "stop", 1, "Stopped  ", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliExistingFileTest, ::testing::ValuesIn(kExistingFileRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Two URLs of one run that name the same file: the later one never takes the earlier one's file,
// whatever --on-exists says (it is about files the user has), and its line says where it went.
TEST_F(CliProgramTest, TwoDownloadsOfOneRunNeverShareAFile) {
  const std::string first = RandomBytes(300 * 1024, 12);
  const std::string second = RandomBytes(200 * 1024, 13);
  Nginx().WriteFile("one/same.bin", first);
  Nginx().WriteFile("two/same.bin", second);
  const std::string firstUrl = Nginx().HttpUrl("/one/same.bin");
  const std::string secondUrl = Nginx().HttpUrl("/two/same.bin");
  const fs::path list = FDir.Path() / "urls.txt";
  WriteFile(list, secondUrl + "\n");
  const std::string taken =
      " (" + (FOut / "same.bin").string() + " is written by another download of this run)";
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
  } rows[] = {
      {"default answer", {"-j", "1", firstUrl, secondUrl}},
      {"replace", {"--on-exists", "replace", "-j", "1", firstUrl, secondUrl}},
      {"at once, from a list", {"-n", "1", firstUrl, "-i", list.string()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    fs::remove_all(FOut);
    fs::create_directories(FOut);

    const ProgramResult result = Run(row.Arguments);

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    // Whichever begins writing first keeps the name.
    const bool firstKeeps = ReadFile(FOut / "same.bin") == first;
    ExpectFileBytes(FOut / "same.bin", firstKeeps ? first : second);
    ExpectFileBytes(FOut / "same1.bin", firstKeeps ? second : first);
    const std::string laterUrl = firstKeeps ? secondUrl : firstUrl;
    const std::string laterLine =
        "Done     " + laterUrl + " -> " + (FOut / "same1.bin").string() + " (";
    const size_t at = result.out.find(laterLine);
    ASSERT_NE(at, std::string::npos) << result.out;
    const size_t lineEnd = result.out.find('\n', at);
    EXPECT_TRUE(result.out.substr(at, lineEnd - at).ends_with(taken)) << result.out;
    EXPECT_EQ(result.out.find(taken), lineEnd - taken.size()) << "only the later line says so";
  }
}

TEST_F(CliProgramTest, InterruptStopsEverythingAndKeepsThePreallocatedFile) {
  // The slow location sends 64 KiB a second: the transfer is still running when interrupted.
  const std::string content = RandomBytes(2 * 1024 * 1024, 12);
  Nginx().WriteFile("interrupt.bin", content);
  ProgramRun run({"-n", "2", "-j", "1", Nginx().HttpUrl("/slow/interrupt.bin"),
                  Nginx().HttpUrl("/slow/interrupt.bin?second")},
                 {}, FOut);
  const fs::path file = FOut / "interrupt.bin";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(file) && fs::file_size(file) == content.size())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(file) && fs::file_size(file) == content.size())
      << "the file is preallocated before the data arrives";
  // The interrupt comes once the first bytes are in, however long a loaded machine takes.
  const auto head = content.substr(0, 4096);
  while (std::chrono::steady_clock::now() < deadline && ReadFile(file).substr(0, 4096) != head) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(run.Pid(), SIGINT);

  const ProgramResult result = run.Wait(std::chrono::seconds(20));

  EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.out << result.err;
  const std::string url = Nginx().HttpUrl("/slow/interrupt.bin");
  EXPECT_NE(result.out.find("Stopped  " + url + " -> " + file.string()), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Stopped  " + url + "?second"), std::string::npos)
      << "the queued item is reported too\n"
      << result.out;
  EXPECT_EQ(fs::file_size(file), content.size()) << "the partial file stays at full size";
  const std::string partial = ReadFile(file);
  EXPECT_EQ(partial.substr(0, 4096), content.substr(0, 4096)) << "what arrived was written";
}

// As in `tarvik-cli URL URL | head -1`: the reader is gone before the first line is written.
TEST_F(CliProgramTest, OutputWhoseReaderIsGoneDoesNotEndTheRun) {
  const std::string first = RandomBytes(300000, 13);
  const std::string second = RandomBytes(200000, 14);
  Nginx().WriteFile("pipe/first.bin", first);
  Nginx().WriteFile("pipe/second.bin", second);

  const ProgramResult result =
      RunCli({"-j", "1", Nginx().HttpUrl("/pipe/first.bin"), Nginx().HttpUrl("/pipe/second.bin")},
             FOut, {}, std::chrono::seconds(60), TStandardOutput::kClosedPipe);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ExpectFileBytes(FOut / "first.bin", first);
  ExpectFileBytes(FOut / "second.bin", second);
}

// A 1 MB header line is the server's fault, not a lack of memory on this side.
TEST_F(CliProgramTest, OverlongHeaderLineIsReportedAsSuch) {
  FaultHttpServer server;
  server.SetResource(
      "/long-header.bin",
      FaultResource::Of(
          "", {FaultStep::Status(200, {"X-Long: " + std::string(1 << 20, 'a')}, "body")}));
  const std::string url = server.Url("/long-header.bin");

  const ProgramResult result = Run({"--try-count", "1", url});

  EXPECT_EQ(result.exitCode, kCliExitNetwork) << result.out << result.err;
  EXPECT_EQ(result.err, url + ": The server sent a header that is too long\n");
}

// The slow location keeps sending, so no time-out ever passes; --max-time ends the download.
TEST_F(CliProgramTest, MaxTimeEndsADownloadThatIsStillReceiving) {
  Nginx().WriteFile("long.bin", RandomBytes(4 * 1024 * 1024, 21));
  const std::string url = Nginx().HttpUrl("/slow/long.bin");
  const auto start = std::chrono::steady_clock::now();

  const ProgramResult result = Run({"--max-time", "2", "-n", "2", url});

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(result.exitCode, kCliExitNetwork) << result.out << result.err;
  EXPECT_NE(result.err.find(url + ": The download did not end within the time allowed for it"),
            std::string::npos)
      << result.err;
}

// Two processes writing one local file would mix their bytes: the second one fails before it
// touches the file, and the first one ends with the server's bytes.
TEST_F(CliProgramTest, ASecondRunOfTheSameFileFailsAndTheFirstCompletes) {
  // The slow location sends 64 KiB a second: the first run still writes when the second starts.
  const std::string content = RandomBytes(192 * 1024, 21);
  Nginx().WriteFile("shared.bin", content);
  ProgramRun first({"-n", "1", Nginx().HttpUrl("/slow/shared.bin")}, {}, FOut);
  const fs::path file = FOut / "shared.bin";
  const auto head = content.substr(0, 4096);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(file) && ReadFile(file).substr(0, 4096) == head)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ReadFile(file).substr(0, 4096), head) << "the first run began writing";

  const ProgramResult second = Run({Nginx().HttpUrl("/shared.bin")});

  EXPECT_EQ(second.exitCode, kCliExitFailure) << second.out << second.err;
  EXPECT_NE(second.err.find("in use by another download"), std::string::npos)
      << second.out << second.err;
  const ProgramResult result = first.Wait(std::chrono::seconds(60));
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  ExpectFileBytes(file, content);
}

TEST_F(CliProgramTest, InfoPrintsTheInformationBoxLines) {
  Nginx().WriteFile("info.bin", std::string(1234567, 'x'));

  const ProgramResult result = Run(
      {"--info", "--try-count", "1", Nginx().HttpUrl("/info.bin"), Nginx().HttpUrl("/missing.bin")},
      {{"LC_ALL", "C"}, {"LANG", std::nullopt}, {"LC_NUMERIC", std::nullopt}});

  EXPECT_EQ(result.exitCode, kCliExitServerRefused) << "the second resource has no information";
  std::istringstream lines(result.out);
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  ASSERT_EQ(out.size(), 6u) << result.out;
  EXPECT_EQ(out[0], "Resource /info.bin");
  EXPECT_EQ(out[1], "Size 1,234,567.00 Bytes");
  EXPECT_EQ(out[2].rfind("Date 20", 0), 0u) << out[2];
  EXPECT_EQ(out[3], "Type application/octet-stream");
  EXPECT_EQ(out[4], "");
  EXPECT_EQ(out[5], "There are no any info available.");
  EXPECT_EQ(result.err, Nginx().HttpUrl("/missing.bin") + ": 404 Not Found\n");
}

TEST_F(CliProgramTest, InfoMarksCompressedContent) {
  Nginx().WriteFile("info.txt", SampleText(2000));
  const ProgramResult result = Run({"--info", Nginx().HttpUrl("/info.txt")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with("\nCompressed\n")) << result.out;
}

TEST_F(CliProgramTest, DeleteRemovesTheRemoteFile) {
  Nginx().WriteFile("dav/gone.txt", "to be deleted");
  const fs::path remote = Nginx().DocumentRoot() / "dav" / "gone.txt";

  const ProgramResult deleted = Run({"--delete", Nginx().HttpUrl("/dav/gone.txt")});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.out << deleted.err;
  EXPECT_EQ(deleted.out, "Deleted  " + Nginx().HttpUrl("/dav/gone.txt") + "\n");
  EXPECT_FALSE(fs::exists(remote));

  const ProgramResult again =
      Run({"--delete", "--try-count", "1", Nginx().HttpUrl("/dav/gone.txt")});
  EXPECT_EQ(again.exitCode, kCliExitServerRefused);
  EXPECT_EQ(again.out, "Failed   " + Nginx().HttpUrl("/dav/gone.txt") + "\n");
  EXPECT_EQ(again.err, Nginx().HttpUrl("/dav/gone.txt") + ": 404 Not Found\n");
}

TEST_F(CliProgramTest, ListFtpPrintsNamesOrDetails) {
  FtpServer ftp;
  ASSERT_TRUE(ftp.Started()) << ftp.Log();
  ftp.WriteFile("pub/a.txt", "hello");
  fs::create_directories(ftp.Root() / "pub" / "sub");
  const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/pub/";

  const ProgramResult names = Run({"--list-ftp", "--passive-ftp", url});
  EXPECT_EQ(names.exitCode, 0) << names.err;
  EXPECT_EQ(SortedLines(names.out), (std::vector<std::string>{"a.txt", "sub"}));

  const ProgramResult details = Run({"--list-ftp", "--details", url});
  EXPECT_EQ(details.exitCode, 0) << details.err;
  const std::vector<std::string> lines = SortedLines(details.out);
  ASSERT_EQ(lines.size(), 2u) << details.out;
  for (const std::string& line : lines) EXPECT_EQ(line.size() > 17 ? line[17] : '\0', ' ') << line;
  const auto endsWith = [&lines](const std::string& end) {
    return std::any_of(lines.begin(), lines.end(),
                       [&end](const std::string& line) { return line.ends_with(end); });
  };
  EXPECT_TRUE(endsWith(std::string(20, ' ') + "5 a.txt")) << details.out;
  EXPECT_TRUE(endsWith("       <DIR>          sub")) << details.out;

  const ProgramResult missing = Run({"--list-ftp", url + "missing/"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind(url + "missing/: ", 0), 0u) << missing.err;
  EXPECT_NE(missing.err.find("550"), std::string::npos) << missing.err;
}

TEST_F(CliProgramTest, GrabMirrorsASiteIntoTheCurrentFolder) {
  Nginx().WriteFile("grabsite/index.html",
                    "<a href=\"/grabsite/page.htm\">page</a><img src=\"logo.gif\">"
                    "<a href=\"notes.txt\">notes</a>");
  Nginx().WriteFile("grabsite/page.htm", "<a href=\"deeper.htm\">deeper</a>");
  Nginx().WriteFile("grabsite/deeper.htm", "deepest");
  Nginx().WriteFile("grabsite/logo.gif", "GIF89a");
  Nginx().WriteFile("grabsite/notes.txt", "plain text");
  const std::string root = Nginx().HttpUrl("/grabsite/");

  const ProgramResult result =
      Run({"--grab", root, "--depth", "2", "--grab-options", "images,browsable"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(SortedLines(result.out),
            (std::vector<std::string>{
                "Refused " + root + "notes.txt (content type)",
                "Saved " + root + " -> " + (FOut / "grabsite/index.htm").string(),
                "Saved " + root + "logo.gif -> " + (FOut / "grabsite/logo.gif").string(),
                "Saved " + root + "page.htm -> " + (FOut / "grabsite/page.htm").string()}));
  EXPECT_EQ(ReadFile(FOut / "grabsite/index.htm"),
            "<a href=\"page.htm\">page</a><img src=\"logo.gif\"><a href=\"notes.txt\">notes</a>");
  EXPECT_FALSE(fs::exists(FOut / "grabsite/deeper.htm"));

  const ProgramResult nothing = Run({"--grab", "http://", "--depth", "1"});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "http://: nothing could be grabbed\n");
}

TEST_F(CliProgramTest, CookiesPrintsTheStoredCookiesOfAUrl) {
  const fs::path data = FDir.Path() / "data";
  {
    CookieJar jar((data / "tarvik" / "cookies").string());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const char* cookie : {"cart=3; Max-Age=3600", "lang=en; Max-Age=3600"}) {
      ASSERT_EQ(jar.SetCookie("http://shop.example.test/", cookie, CookieJar::Api::Http, now), 0u);
    }
  }
  const EnvironmentChanges environment{{"XDG_DATA_HOME", data.string()}};

  const ProgramResult found = Run({"--cookies", "http://shop.example.test/basket"}, environment);
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, "cart=3\nlang=en\n");

  const ProgramResult none = Run({"--cookies", "http://other.example.test/"}, environment);
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST_F(CliProgramTest, QueuedTasksAreStoredForTheWindow) {
  const fs::path config = FDir.Path() / "config";
  const EnvironmentChanges environment{{"XDG_CONFIG_HOME", config.string()},
                                       {"XDG_DOWNLOAD_DIR", (FDir.Path() / "dl").string()}};

  const ProgramResult empty = Run({"--tasks"}, environment);
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  const ProgramResult first =
      Run({"--queue", "-n", "2", "http://bob:S3cret@example.test/a.zip"}, environment);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  const ProgramResult second = Run(
      {"--queue", "-d", "/srv/files", "-o", "b.iso", "ftp://example.test/pub/b.iso"}, environment);
  EXPECT_EQ(second.exitCode, 0) << second.err;

  const ProgramResult tasks = Run({"--tasks"}, environment);
  EXPECT_EQ(tasks.exitCode, 0) << tasks.err;
  EXPECT_EQ(tasks.out, "http://example.test/a.zip -> " + (FDir.Path() / "dl" / "a.zip").string() +
                           "\nftp://example.test/pub/b.iso -> /srv/files/b.iso\n");
  EXPECT_TRUE(
      fs::exists(config / "tarvik" / "registry" / "Software" / "orreltools" / "Tarvik" / "Data"));
}

// Whether the process has the file open: a program waiting for a lock holds its lock file.
bool HasFileOpen(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code gone;
    if (fs::read_symlink(entry.path(), gone) == file) return true;
  }
  return false;
}

// Whether the child has ended, leaving it to be reaped by whoever waits for it.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The window reads, merges and writes the stored list under the list's lock. A queue started
// while it does so waits and adds its task to what the window wrote, rather than writing the
// list it read before over the window's.
TEST_F(CliProgramTest, QueueingWaitsForAWriterThatHoldsTheStoredList) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kTarvikRegistryKey, true));
  registry.DeleteValue(kTarvikRegistryValue);
  const fs::path lockFile =
      fs::path(TRegistry::RootFolder()) / "Software/orreltools/Tarvik/Data.lock";
  std::optional<ProgramRun> queue;
  {
    const TRegistryValueLock lock(registry, kTarvikRegistryValue);
    TksMultiDownLoader window(nullptr);
    window.ReadRegistry(kTarvikRegistryKey);
    queue.emplace(std::vector<std::string>{"--queue", "-q", "http://example.test/queued.zip"},
                  EnvironmentChanges{}, FOut);
    ASSERT_TRUE(
        WaitUntil([&] { return HasFileOpen(queue->Pid(), lockFile) || HasEnded(queue->Pid()); }));
    window.DownLoadList().Add()->SetURL("http://example.test/window.zip");
    window.WriteRegistry(kTarvikRegistryKey);
  }
  const ProgramResult queued = queue->Wait(std::chrono::seconds(60));
  EXPECT_EQ(queued.exitCode, 0) << queued.err;

  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(kTarvikRegistryKey);
  std::vector<std::string> urls;
  for (int i = 0; i < stored.DownLoadList().Count(); ++i)
    urls.push_back(stored.DownLoadList().Items(i)->URL());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://example.test/window.zip",
                                            "http://example.test/queued.zip"}));
  registry.DeleteValue(kTarvikRegistryValue);
}

// What a shell command prints on standard output and standard error.
std::string CommandOutput(const std::string& ACommand) {
  std::FILE* pipe = popen((ACommand + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run " + ACommand;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// What python3 prints running the script with the file as its argument.
std::string RunPython(const fs::path& AFolder, const std::string& AScript, const fs::path& AFile) {
  const fs::path script = AFolder / "script.py";
  WriteFile(script, AScript);
  return CommandOutput("python3 '" + script.string() + "' '" + AFile.string() + "'");
}

// The digest of the bytes by OpenSSL directly, in hexadecimal.
std::string DigestOf(const std::string& AAlgorithm, const std::string& ABytes) {
  const EVP_MD* method = AAlgorithm == "sha-256" ? EVP_sha256()
                         : AAlgorithm == "sha-1" ? EVP_sha1()
                                                 : EVP_md5();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(ABytes.data(), ABytes.size(), digest, &length, method, nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += tarvik::Format("%02x", digest[i]);
  return hex;
}

struct ChecksumRow {
  const char* name;
  std::string algorithm;
  bool matches;
};

class CliChecksumTest : public CliProgramTest, public ::testing::WithParamInterface<ChecksumRow> {};

// The text is sent gzip-encoded: the digest is that of the decoded file.
TEST_P(CliChecksumTest, FinishedFileIsCheckedAgainstTheDigest) {
  const ChecksumRow& row = GetParam();
  const std::string content = SampleText(20000);
  Nginx().WriteFile("checked.txt", content);
  const std::string actual = DigestOf(row.algorithm, content);
  const std::string expected = row.matches ? actual : DigestOf(row.algorithm, content + "!");
  const std::string url = Nginx().HttpUrl("/checked.txt");

  const ProgramResult result =
      Run({"--try-count", "1", "--print-json", "--checksum", row.algorithm + "=" + expected, url});

  if (row.matches) {
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\"checksum\":\"verified\""), std::string::npos) << result.out;
  } else {
    EXPECT_EQ(result.exitCode, kCliExitChecksum) << result.out << result.err;
    EXPECT_EQ(result.err, url + ": The file's " + row.algorithm + " digest is " + actual +
                              ", but " + expected + " was expected: the file is not verified\n");
    EXPECT_NE(result.out.find("\"checksum\":\"not verified\""), std::string::npos) << result.out;
  }
  ExpectFileBytes(FOut / "checked.txt", content);
  EXPECT_EQ(fs::exists(FOut / "checked.txt.tarvik"), !row.matches)
      << "a file that failed its checksum keeps the mark of an unfinished one";
}

// A file that is there is checked instead of accepted; it stays as it is either way.
TEST_F(CliProgramTest, SkippingAnExistingFileWithAChecksumVerifiesIt) {
  const std::string kept = SampleText(100);
  Nginx().WriteFile("kept.txt", SampleText(200));
  const std::string url = Nginx().HttpUrl("/kept.txt");
  const struct {
    const char* Name;
    std::string Digest;
    int ExitCode;
    std::string Line;
    std::string Err;
  } rows[] = {
      {"same digest", DigestOf("md5", kept), 0,
       "Done     " + url + " -> " + (FOut / "kept.txt").string() +
           " (the file exists and is verified)\n",
       ""},
      {"other digest", DigestOf("md5", kept + "!"), kCliExitChecksum,
       "Failed   " + url + " -> " + (FOut / "kept.txt").string() + "\n",
       url + ": The file's md5 digest is " + DigestOf("md5", kept) + ", but " +
           DigestOf("md5", kept + "!") + " was expected: the file is not verified\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    WriteFile(FOut / "kept.txt", kept);

    const ProgramResult result =
        Run({"--on-exists", "skip", "--checksum", "md5=" + row.Digest, url});

    EXPECT_EQ(result.exitCode, row.ExitCode) << result.out << result.err;
    EXPECT_EQ(result.out, row.Line);
    EXPECT_EQ(result.err, row.Err);
    EXPECT_EQ(ReadFile(FOut / "kept.txt"), kept);
    EXPECT_FALSE(fs::exists(FOut / "kept1.txt"));
  }
}

const ChecksumRow kChecksumRows[] = {
    {"Sha256Matches", "sha-256", true}, {"Sha256Differs", "sha-256", false},
    {"Sha1Matches", "sha-1", true},     {"Sha1Differs", "sha-1", false},
    {"Md5Matches", "md5", true},        {"Md5Differs", "md5", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliChecksumTest, ::testing::ValuesIn(kChecksumRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct RequestHeaderRow {
  const char* name;
  std::vector<std::string> options;
  std::string header;
  std::string value;  // on every request to the resource
};

class CliRequestHeaderTest : public CliProgramTest,
                             public ::testing::WithParamInterface<RequestHeaderRow> {};

TEST_P(CliRequestHeaderTest, EveryRequestCarriesIt) {
  const RequestHeaderRow& row = GetParam();
  FaultHttpServer server;
  // Large enough to be split: a file one connection fetches is asked for once.
  server.SetResource("/asked.bin", FaultResource::Of(RandomBytes(3 * 1024 * 1024, 21)));
  std::vector<std::string> arguments = row.options;
  arguments.push_back(server.Url("/asked.bin"));

  const ProgramResult result = Run(arguments);

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::vector<FaultRequest> requests = server.RequestsFor("/asked.bin");
  ASSERT_GE(requests.size(), 2u) << "the information request and the data requests";
  for (const FaultRequest& request : requests)
    EXPECT_EQ(request.Header(row.header), row.value) << request.RequestLine;
}

const RequestHeaderRow kRequestHeaderRows[] = {
    {"OwnHeaderLine", {"--header", "X-Token: abc 123"}, "X-Token", "abc 123"},
    {"SecondHeaderLine", {"--header", "X-One: 1", "--header=X-Two: 2"}, "X-Two", "2"},
    {"UserAgent", {"--user-agent", "tester/2.0"}, "User-Agent", "tester/2.0"},
    {"DefaultUserAgentIsTheSystemsOwn", {}, "User-Agent", SksDefaultInternetAgent},
    {"Referer",
     {"--referer", "http://pages.test/list.html"},
     "Referer",
     "http://pages.test/list.html"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliRequestHeaderTest, ::testing::ValuesIn(kRequestHeaderRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct RedirectRow {
  const char* name;
  std::vector<std::string> options;
  int exitCode;
  std::string error;  // "@" stands for the server's address
};

class CliRedirectTest : public CliProgramTest, public ::testing::WithParamInterface<RedirectRow> {};

// /hop1 -> /hop2 -> /hop3 -> /target.bin: three redirects in a row.
TEST_P(CliRedirectTest, RedirectsFollowedAsAsked) {
  const RedirectRow& row = GetParam();
  FaultHttpServer server;
  const std::string content = RandomBytes(100000, 22);
  server.SetResource("/target.bin", FaultResource::Of(content));
  server.SetResource("/hop3",
                     FaultResource::Of("", {FaultStep::Status(302, {"Location: /target.bin"})}));
  server.SetResource("/hop2", FaultResource::Of("", {FaultStep::Status(302, {"Location: /hop3"})}));
  server.SetResource("/hop1", FaultResource::Of("", {FaultStep::Status(302, {"Location: /hop2"})}));
  std::vector<std::string> arguments = row.options;
  arguments.insert(arguments.end(), {"--try-count", "1", "-o", "got.bin", server.Url("/hop1")});

  const ProgramResult result = Run(arguments);

  EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
  std::string error = row.error;
  for (size_t at; (at = error.find('@')) != std::string::npos;)
    error.replace(at, 1, server.Url(""));
  EXPECT_EQ(result.err, error);
  if (row.exitCode == 0) ExpectFileBytes(FOut / "got.bin", content);
}

const RedirectRow kRedirectRows[] = {
    {"FollowedByDefault", {}, 0, ""},
    {"NoRedirectLeavesTheFirstAnswer",
     {"--no-redirect"},
     1,
     "@/hop1: The server answered with the redirect 302 to \"/hop2\", which was not followed\n"},
    {"AsManyAsAllowed", {"--max-redirects", "3"}, 0, ""},
    {"OneTooMany", {"--max-redirects", "2"}, 1, "@/hop1: The redirection failed\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliRedirectTest, ::testing::ValuesIn(kRedirectRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliProgramTest, OutputDocumentDashWritesTheDataToStandardOutput) {
  const std::string content = RandomBytes(700000, 23);
  Nginx().WriteFile("piped.bin", content);
  const std::string url = Nginx().HttpUrl("/piped.bin");

  const ProgramResult result = Run({"-O", "-", url});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.size(), content.size());
  EXPECT_TRUE(result.out == content) << "standard output differs from what the server holds";
  EXPECT_EQ(result.err.rfind("Done     " + url + " (", 0), 0u) << result.err;
  EXPECT_FALSE(fs::exists(FOut / "piped.bin")) << "no file is written";
}

// A server may send gzip even unasked: standard output gets the resource, decoded, as a file
// would; gzip data that ends before its trailer fails the download instead of passing short.
TEST_F(CliProgramTest, OutputDocumentDashDecodesGzipContent) {
  const std::string text = SampleText(3000);
  const std::string gzip = Gzip(text);
  FaultHttpServer server;
  const struct {
    const char* name;
    std::string body;
    int exitCode;
    std::string out;
    std::string errorLine;  // the line after the finished one; empty: none
  } rows[] = {
      {"whole", gzip, 0, text, ""},
      {"cut before the trailer", gzip.substr(0, gzip.size() - 8), kCliExitNetwork, text,
       "the compressed data ended before its end: the output is incomplete"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = std::string("/") + (row.exitCode == 0 ? "whole" : "cut") + ".txt";
    FaultResource resource = FaultResource::Of(row.body);
    resource.ContentType = "text/plain";
    resource.ExtraHeaders = {"Content-Encoding: gzip"};
    server.SetResource(path, resource);
    const std::string url = server.Url(path);

    const ProgramResult result = Run({"-O", "-", "--try-count", "1", url});

    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    EXPECT_TRUE(result.out == row.out) << "standard output is not the decoded text";
    if (row.errorLine.empty()) {
      EXPECT_EQ(result.err.rfind("Done     " + url + " (", 0), 0u) << result.err;
    } else {
      EXPECT_EQ(result.err, "Failed   " + url + "\n" + url + ": " + row.errorLine + "\n");
    }
  }
}

// An input list with a bad line and a missing resource: the good entries run where the list
// says (a URL that names no file too: its fallback name goes into its own folder), each finished
// item is one JSON line, and the run fails.
TEST_F(CliProgramTest, InputListEntriesRunAndReportAsJsonLines) {
  const std::string first = RandomBytes(200000, 24);
  const std::string second = RandomBytes(1000, 25);
  const std::string page = SampleText(500);
  Nginx().WriteFile("list/first.bin", first);
  Nginx().WriteFile("list/second.bin", second);
  Nginx().WriteFile("list/index.html", page);
  const fs::path list = FDir.Path() / "urls.txt";
  WriteFile(list, "# two files and a missing one\n" + Nginx().HttpUrl("/list/first.bin") +
                      "\n  out=renamed.bin\n  checksum=md5=" + DigestOf("md5", first) + "\n" +
                      Nginx().HttpUrl("/list/second.bin") + "\n  dir=sub\n" + "  bogus=1\n" +
                      Nginx().HttpUrl("/list/missing.bin") + "\n" + Nginx().HttpUrl("/list/") +
                      "\n  dir=pages\n");
  const fs::path jsonFile = FDir.Path() / "lines.json";

  const ProgramResult result =
      // Uncompressed, so that the page's size in its JSON line is the file's.
      Run({"-j", "1", "--try-count", "1", "--no-compression", "--print-json", "-i", list.string()});

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  ExpectFileBytes(FOut / "renamed.bin", first);
  ExpectFileBytes(FOut / "pages" / "index.html", page);
  EXPECT_FALSE(fs::exists(FOut / "index.html")) << "not in the run's folder";
  EXPECT_FALSE(fs::exists(FOut / "sub")) << "the entry with a bad line is left out";
  EXPECT_EQ(result.err.rfind("tarvik-cli: " + list.string() +
                                 ":7: unknown option \"bogus\" (out, dir or checksum) (the URL of "
                                 "line 5 is left out)\n",
                             0),
            0u)
      << result.err;

  // Read back by a real JSON parser, one object a line.
  WriteFile(jsonFile, result.out);
  const std::string script =
      "import json,sys\n"
      "for line in open(sys.argv[1]):\n"
      "  o = json.loads(line)\n"
      "  print(o['url'].rsplit('/',1)[1], o['file'].rsplit('/',1)[-1], o['size'], o['status'],\n"
      "        o['error'] is None, o['checksum'], isinstance(o['seconds'], float))\n";
  const std::string pythonOut = RunPython(FDir.Path(), script, jsonFile);
  EXPECT_EQ(pythonOut,
            "first.bin renamed.bin 200000 Done True verified True\n"
            "missing.bin missing.bin 0 Failed False none True\n"
            " index.html " +
                std::to_string(page.size()) + " Done True none True\n");
}

// The table goes where the user reads: with JSON lines on standard output, to standard error.
TEST_F(CliProgramTest, SummaryTableListsEveryDownload) {
  Nginx().WriteFile("sum/a.bin", std::string(1024, 'a'));
  const std::string good = Nginx().HttpUrl("/sum/a.bin");
  const std::string missing = Nginx().HttpUrl("/sum/none.bin");
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool tableOnStandardError;
  } rows[] = {
      {"lines", {}, false},
      {"JSON lines", {"--print-json"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(FOut / "a.bin");
    std::vector<std::string> arguments = {"-j", "1", "--try-count", "1", "--summary"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.insert(arguments.end(), {good, missing});

    const ProgramResult result = Run(arguments);

    EXPECT_EQ(result.exitCode, kCliExitServerRefused) << result.out << result.err;
    const std::string& tableOutput = row.tableOnStandardError ? result.err : result.out;
    const std::string& otherOutput = row.tableOnStandardError ? result.out : result.err;
    EXPECT_EQ(otherOutput.find("Status   "), std::string::npos) << otherOutput;
    const size_t table = tableOutput.find("\nStatus   ");
    ASSERT_NE(table, std::string::npos) << tableOutput;
    std::istringstream lines(tableOutput.substr(table + 1));
    std::string header, first, second, total;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, total);
    EXPECT_EQ(first.rfind("Done         1.00 KiB", 0), 0u) << first;
    EXPECT_TRUE(first.ends_with(good + " -> " + (FOut / "a.bin").string())) << first;
    EXPECT_EQ(second.rfind("Failed", 0), 0u) << second;
    EXPECT_TRUE(second.ends_with(missing + " -> " + (FOut / "none.bin").string())) << second;
    EXPECT_EQ(total, "2 downloads: 1 succeeded, 1 did not");
    if (row.tableOnStandardError) {
      for (std::istringstream json(result.out); std::getline(json, header);)
        EXPECT_EQ(header.rfind("{\"url\":", 0), 0u) << "only JSON on standard output: " << header;
    }
  }
}

// The installed copies in data/ are what the program writes; `cmake --build build --target
// tarvik-cli-docs` writes them anew.
TEST_F(CliProgramTest, ManualPageRendersAndMatchesTheInstalledCopy) {
  const ProgramResult page = Run({"--help-man"});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_TRUE(page.out == ReadFile(fs::path(TARVIK_SOURCE_DIR) / "data" / "tarvik-cli.1"))
      << "data/tarvik-cli.1 is out of date";
  const fs::path file = FDir.Path() / "tarvik-cli.1";
  WriteFile(file, page.out);

  const std::string warnings = CommandOutput("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" +
                                             file.string() + "' >/dev/null");
  const std::string rendered =
      CommandOutput("LC_ALL=C.UTF-8 MANWIDTH=80 man -l '" + file.string() + "'");

  EXPECT_EQ(warnings, "");
  EXPECT_NE(rendered.find("--max-redirects N"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("EXIT STATUS"), std::string::npos) << rendered;
}

TEST_F(CliProgramTest, BashCompletionIsValidAndCompletesOptionsAndValues) {
  const ProgramResult script = Run({"--help-bash"});
  ASSERT_EQ(script.exitCode, 0) << script.err;
  EXPECT_TRUE(script.out ==
              ReadFile(fs::path(TARVIK_SOURCE_DIR) / "data" / "tarvik-cli.bash-completion"))
      << "data/tarvik-cli.bash-completion is out of date";
  const fs::path file = FDir.Path() / "tarvik-cli.bash";
  WriteFile(file, script.out);
  const auto complete = [&](const std::string& AWords, int AWord) {
    return CommandOutput("bash -c 'source \"" + file.string() + "\"; COMP_WORDS=(" + AWords +
                         "); COMP_CWORD=" + std::to_string(AWord) +
                         "; _tarvik_cli; echo \"${COMPREPLY[*]}\"'");
  };

  EXPECT_EQ(CommandOutput("bash -n '" + file.string() + "'"), "");
  const struct {
    const char* words;
    int word;
    const char* offered;
  } rows[] = {
      {"tarvik-cli --max-r", 1, "--max-redirects\n"},
      {"tarvik-cli --on-exists re", 2, "replace rename\n"},
      {"tarvik-cli --grab-options b", 2, "browsable\n"},
      {"tarvik-cli --grab-options images,a", 2, "images,av images,all\n"},
      {"tarvik-cli --ignore-cert name,da", 2, "name,date\n"},
      {"tarvik-cli --depth \"\"", 2, "\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(complete(row.words, row.word), row.offered) << row.words;
  // Readline's fallback to file names would offer them wherever the function offers nothing,
  // after --depth or --timeout too.
  EXPECT_EQ(CommandOutput("bash -c 'source \"" + file.string() + "\"; complete -p tarvik-cli'"),
            "complete -F _tarvik_cli tarvik-cli\n");
}

// zsh and fish get completions from the same table; each shell checks its own script's syntax,
// and fish, which completes a command line on request, shows what a user is offered.
TEST_F(CliProgramTest, ZshAndFishCompletionsAreValidAndMatchTheInstalledCopies) {
  const struct {
    const char* option;
    const char* installed;
    const char* syntaxCheck;
  } shells[] = {
      {"--help-zsh", "tarvik-cli.zsh-completion", "zsh -n"},
      {"--help-fish", "tarvik-cli.fish", "fish --no-execute"},
  };
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.option);
    const ProgramResult script = Run({shell.option});
    ASSERT_EQ(script.exitCode, 0) << script.err;
    EXPECT_TRUE(script.out == ReadFile(fs::path(TARVIK_SOURCE_DIR) / "data" / shell.installed))
        << "data/" << shell.installed << " is out of date";
    const fs::path file = FDir.Path() / shell.installed;
    WriteFile(file, script.out);
    EXPECT_EQ(CommandOutput(std::string(shell.syntaxCheck) + " '" + file.string() + "'"), "");
  }

  WriteFile(FOut / "list.txt", "");
  const fs::path fishScript = FDir.Path() / "tarvik-cli.fish";
  const auto offered = [&](const std::string& ALine) {
    return CommandOutput("cd '" + FOut.string() + "' && HOME='" + FDir.Path().string() +
                         "' fish --no-config -c 'source \"" + fishScript.string() +
                         "\"; complete -C \"" + ALine + "\" | cut -f1'");
  };
  const struct {
    const char* line;
    const char* offered;
  } rows[] = {
      {"tarvik-cli --on-exists re", "rename\nreplace\n"},
      {"tarvik-cli --max-redi", "--max-redirects\n"},
      {"tarvik-cli --depth ", ""},
      {"tarvik-cli -i ", "list.txt\n"},
      {"tarvik-cli ", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(offered(row.line), row.offered) << row.line;
}

}  // namespace
}  // namespace tarvik::testing
