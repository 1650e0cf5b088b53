// tarvik-cli: the command line over the download component.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/CliApplication.h"
#include "cli/CliEventLoop.h"
#include "cli/CliOptions.h"
#include "internet/ksWinInet.h"

int main(int argc, char** argv) {
  using namespace tarvik;
  // Before anything can start a thread, so that no thread but the loop ever sees these.
  TCliEventLoop::BlockStopSignals();
  // A reader that goes away early (`tarvik-cli URL | head -1`) must not end the downloads: writes
  // to it fail with EPIPE instead, and the progress output stops while the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  InternetStartup();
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
