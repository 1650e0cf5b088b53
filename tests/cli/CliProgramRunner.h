// Runs tarvik-cli as a child process for the end-to-end tests, with its output captured in files
// (no pipe can fill up and stall it) and every wait bounded. A sanitizer report of the child fails
// the running test, whatever status the test expects (support/SanitizerReports.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::testing {

struct ProgramResult {
  int exitCode = -1;  // -1 when the program did not end by itself in time
  std::string out;
  std::string err;
};

// Environment changes for the child: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Where the program's standard output goes: a file the result reads, or a pipe whose reading end
// is closed before the program starts, as when its reader (`| head -1`) has already gone.
enum class TStandardOutput { kFile, kClosedPipe };

class ProgramRun {
 public:
  // launcher: a program (absolute path) with its arguments that runs tarvik-cli in turn, such
  // as setpriv with the capabilities to drop; empty to run it directly.
  ProgramRun(const std::vector<std::string>& arguments, const EnvironmentChanges& environment,
             const std::filesystem::path& workFolder,
             TStandardOutput output = TStandardOutput::kFile,
             const std::vector<std::string>& launcher = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t Pid() const { return FPid; }
  // Waits for the end; after timeout the program is killed and the result has exit code -1.
  ProgramResult Wait(std::chrono::milliseconds timeout);

 private:
  pid_t FPid = -1;
  std::filesystem::path FOutFile, FErrFile;
};

// The path of the program under test.
std::string CliProgram();

// Starts the program in workFolder and waits for it, at most timeout.
ProgramResult RunCli(const std::vector<std::string>& arguments,
                     const std::filesystem::path& workFolder,
                     const EnvironmentChanges& environment = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     TStandardOutput output = TStandardOutput::kFile,
                     const std::vector<std::string>& launcher = {});

}  // namespace tarvik::testing
