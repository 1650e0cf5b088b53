// tarvik-cli run again with the same command after it was interrupted or killed in the middle of
// a download: the second run fetches only what the first one did not, even when told to skip
// files that exist.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProgramRunner.h"
#include "cli/CliFormat.h"
#include "control/ksDownloadState.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/NginxServer.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Five connections of nginx's slow location fetch it in about three seconds; the state file
// follows the data once a second.
constexpr size_t kSize = 1024 * 1024;
constexpr int kConnections = 5;
// Generous for a head; nginx counts it in the bytes it sent.
constexpr int64_t kMaxHeadBytes = 1024;

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

int64_t BytesDone(const TksDownloadState& state) {
  int64_t done = 0;
  for (const TksStateSegment& segment : state.Segments) done += segment.Position - segment.Start;
  return done;
}

std::vector<NginxLoggedRequest> RequestsFor(const NginxServer& server, const std::string& path) {
  std::vector<NginxLoggedRequest> found;
  for (const NginxLoggedRequest& request : server.AccessLog())
    if (request.RequestLine.find(" " + path + " ") != std::string::npos) found.push_back(request);
  return found;
}

bool WaitUntilLogged(const NginxServer& server, const std::string& path, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (RequestsFor(server, path).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct InterruptionRow {
  const char* name;
  int signal;
  int exitCode;  // of the interrupted run
};

class CliResumeTest : public ::testing::TestWithParam<InterruptionRow> {};

TEST_P(CliResumeTest, TheSameCommandAgainFetchesOnlyTheMissingBytes) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  TempDir folder("cli-resume");
  const std::string content = RandomBytes(kSize, 31);
  nginx.WriteFile("resume.bin", content);
  const std::string path = "/slow/resume.bin";
  const std::vector<std::string> command = {"--on-exists",
                                            "skip",
                                            "--min-split-size",
                                            std::to_string(kSize / kConnections),
                                            "-n",
                                            std::to_string(kConnections),
                                            nginx.HttpUrl(path)};
  const fs::path file = folder.Path() / "resume.bin";
  const std::string stateFile = DownloadStateFileName(file.string());

  ProgramRun first(command, {}, folder.Path());
  // Interrupted once the state file tells of some data, however long a loaded machine takes.
  std::optional<TksDownloadState> state;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline &&
         !((state = ReadDownloadState(stateFile)) && BytesDone(*state) > 0))
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(state && BytesDone(*state) > 0) << "no progress in the state file";
  kill(first.Pid(), GetParam().signal);
  const ProgramResult interrupted = first.Wait(20s);
  EXPECT_EQ(interrupted.exitCode, GetParam().exitCode) << interrupted.out << interrupted.err;

  state = ReadDownloadState(stateFile);
  ASSERT_TRUE(state) << "the interrupted run left a valid state file";
  const int64_t missing = static_cast<int64_t>(kSize) - BytesDone(*state);
  ASSERT_GT(missing, 0);
  // nginx logs a request once it is done with it: the information request and one per segment.
  ASSERT_TRUE(WaitUntilLogged(nginx, path, 1 + kConnections));
  const size_t firstRunRequests = RequestsFor(nginx, path).size();

  const ProgramResult second = RunCli(command, folder.Path());

  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(second.out.rfind("Done     ", 0), 0u) << second.out;
  // The line tells of this run's bytes and speed, and of those fetched before.
  EXPECT_NE(second.out.find(" (" + FormatBytes(static_cast<double>(missing)) + " in "),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find(
                ", resumed after " +
                FormatBytes(static_cast<double>(static_cast<int64_t>(kSize) - missing)) + ")\n"),
            std::string::npos)
      << second.out;
  EXPECT_TRUE(ReadFile(file) == content) << "the file differs from what the server holds";
  EXPECT_FALSE(fs::exists(stateFile));
  int64_t dataSent = 0;
  int dataRequests = 0;
  const std::vector<NginxLoggedRequest> requests = RequestsFor(nginx, path);
  for (size_t i = firstRunRequests; i < requests.size(); ++i) {
    if (requests[i].Range == "-") continue;
    dataSent += requests[i].BytesSent;
    ++dataRequests;
  }
  EXPECT_GE(dataSent, missing);
  EXPECT_LE(dataSent, missing + dataRequests * kMaxHeadBytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, CliResumeTest,
                         ::testing::Values(InterruptionRow{"CtrlC", SIGINT, 128 + SIGINT},
                                           InterruptionRow{"Kill9", SIGKILL, 128 + SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::testing
