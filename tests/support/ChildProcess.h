// Helpers for test servers that run as programs: a child process that is stopped when its
// owner goes away, a temporary folder removed with its owner, and loopback ports.
//
//   TempDir dir("nginx");                       // /tmp/tarvik-nginx-XXXXXX, removed at the end
//   ChildProcess server({"/usr/sbin/nginx", ...}, dir.Path() / "output.log");
//   bool up = WaitForPort(port, std::chrono::seconds(10), server);
//
// A child also receives SIGTERM when the thread that started it ends, so start servers from
// the test's own thread (or one that outlives them).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvik::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& purpose);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (a path) with stdout and stderr going to outputFile.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  bool Started() const { return FPid > 0; }
  // The process's id while it runs (or has ended but is not reaped yet); -1 after.
  pid_t Pid() const { return FPid; }
  // False once the process has ended (it is then reaped).
  bool Running();
  // The exit status of a process that ended by itself (128 + the signal when a signal ended
  // it); -1 while it runs and after Stop.
  int ExitStatus() const { return FExitStatus; }
  // SIGTERM, at most two seconds for the process to end, then SIGKILL.
  void Stop();
  // SIGKILL at once, as a crash or a power cut ends a program: it cleans nothing up.
  void Kill();
  // Sends a signal without waiting for its effect.
  void Signal(int signal);

 private:
  pid_t FPid = -1;
  int FExitStatus = -1;
};

// A loopback TCP port that was free a moment ago. A server given it may still lose a race with
// another process; fixtures retry with a new port when binding fails.
uint16_t FreeLoopbackPort();

// A socket listening on 127.0.0.1 at a port the system chose, which goes to port. Raises
// std::runtime_error with "cannot start the <server>" when it cannot listen.
int ListenOnLoopback(uint16_t& port, const std::string& server);

// Waits until 127.0.0.1:port accepts connections; false after timeout or when the process
// ended first.
bool WaitForPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& process);

// How many TCP connections of this machine have port as their local port and are still open on
// that side: established, or ended by the peer but not yet closed by the server. A server that
// holds none is done with every request it was sent.
int ServerConnectionsOpen(uint16_t port);

std::string ReadTextFile(const std::filesystem::path& file);
void WriteTextFile(const std::filesystem::path& file, const std::string& text);

}  // namespace tarvik::testing
