// tarvik-cli: the command line over the download component.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/CliApplication.h"
#include "cli/CliEventLoop.h"
#include "cli/CliOptions.h"
#include "internet/ksWinInet.h"

namespace {

using namespace tarvik;

// Longer than an item waits for its own ending threads, so that the message below means that a
// thread hangs.
constexpr std::chrono::seconds kThreadEndLimit{10};

int RunCommandLine(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const TCliParseResult parsed = ParseCommandLine(arguments);
  if (!parsed.Ok()) {
    std::fprintf(stderr, "%s\n", parsed.Error.c_str());
    return kCliExitUsage;
  }
  try {
    return TCliApplication(parsed.Options, stdout, stderr).Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvik-cli: %s\n", error.what());
    return kCliExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can start a thread, so that no thread but the loop ever sees these.
  TCliEventLoop::BlockStopSignals();
  // A reader that goes away early (`tarvik-cli URL | head -1`) must not end the downloads: writes
  // to it fail with EPIPE instead, and the progress output stops while the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  InternetStartup();
  const int exitCode = RunCommandLine(argc, argv);
  const int running = InternetShutdown(kThreadEndLimit);
  if (running == 0) return exitCode;
  std::fprintf(
      stderr,
      "tarvik-cli: %d of its threads did not end within %lld seconds; ending without them\n",
      running, static_cast<long long>(kThreadEndLimit.count()));
  // A normal exit would tear down the libraries and static objects under the threads that still
  // use them.
  std::fflush(nullptr);
  std::_Exit(exitCode);
}
