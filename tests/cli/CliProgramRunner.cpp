#include "CliProgramRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/SanitizerReports.h"

extern char** environ;

namespace tarvik::testing {

namespace {

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

std::vector<std::string> ChildEnvironment(const EnvironmentChanges& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    const std::string name = variable.substr(0, variable.find('='));
    if (changes.count(name) == 0) result.push_back(variable);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  for (const TSanitizerVariable& variable : SanitizerExitCodeVariables(result)) {
    std::erase_if(result, [&](const std::string& entry) {
      return entry.compare(0, variable.Name.size() + 1, variable.Name + "=") == 0;
    });
    result.push_back(variable.Name + "=" + variable.Value);
  }
  return result;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string CliProgram() {
  return TARVIK_CLI_PROGRAM;
}

ProgramRun::ProgramRun(const std::vector<std::string>& arguments,
                       const EnvironmentChanges& environment,
                       const std::filesystem::path& workFolder, TStandardOutput output,
                       const std::vector<std::string>& launcher)
    : FOutFile(workFolder / ".cli-stdout"), FErrFile(workFolder / ".cli-stderr") {
  std::vector<std::string> argv = launcher;
  argv.push_back(CliProgram());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = ChildEnvironment(environment);
  std::vector<char*> argvPointers = PointersOf(argv);
  std::vector<char*> envpPointers = PointersOf(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  if (output == TStandardOutput::kClosedPipe) {
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FOutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, FErrFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
  // The test runner's own signal state must not leak into the program under test.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = posix_spawn(&FPid, argv[0].c_str(), &actions, &attributes, argvPointers.data(),
                                envpPointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child holds the writing end now, and nobody reads.
  for (const int end : pipeEnds)
    if (end >= 0) close(end);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ProgramRun::~ProgramRun() {
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
}

ProgramResult ProgramRun::Wait(std::chrono::milliseconds timeout) {
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(FPid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == FPid) {
    FPid = -1;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  result.out = ReadWholeFile(FOutFile);
  result.err = ReadWholeFile(FErrFile);
  // Whatever status the test expects, a report is a fault of the program.
  const std::string report = SanitizerReportIn(result.exitCode, result.err);
  if (!report.empty()) ADD_FAILURE() << "tarvik-cli ended with a " << report << ":\n" << result.err;
  return result;
}

ProgramResult RunCli(const std::vector<std::string>& arguments,
                     const std::filesystem::path& workFolder, const EnvironmentChanges& environment,
                     std::chrono::milliseconds timeout, TStandardOutput output,
                     const std::vector<std::string>& launcher) {
  ProgramRun run(arguments, environment, workFolder, output, launcher);
  return run.Wait(timeout);
}

}  // namespace tarvik::testing
