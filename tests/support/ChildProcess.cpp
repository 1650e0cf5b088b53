/*
 * Starts and supervises test servers as child processes, along with the folders, ports and files
 * they use. A ChildProcess owns one pid. Running reaps an ended child with a non-blocking waitpid
 * and forgets the pid. Stop, which the destructor and move assignment call, builds on Running, so
 * a reaped child is never signalled again. WaitForPort pairs that check with connect probes, while
 * ServerConnectionsOpen reads the kernel's TCP tables instead of talking to the server.
 */
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvik::testing {

namespace {

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool Accepts(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  const sockaddr_in address = LoopbackAddress(port);
  const bool connected =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(socket);
  return connected;
}

}  // namespace

TempDir::TempDir(const std::string& purpose) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("tarvik-" + purpose + "-XXXXXX")).string();
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern holds the created folder afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  FPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, for instance when the folder is
  // already gone.
  std::filesystem::remove_all(FPath, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& outputFile) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor out of other programs, while the dup2 copies made in the child
  // lose that flag and so survive exec.
  const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (output < 0) throw std::runtime_error("cannot open " + outputFile.string());
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come; a parent id
    // other than the one recorded before fork reveals that race.
    if (getppid() != parent) _exit(127);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    // execv does no PATH search and only returns on failure; _exit then skips the atexit handlers
    // and buffered output copied from the parent.
    execv(arguments[0], arguments.data());
    _exit(127);
  }
  ::close(output);
  // Only the parent reaches this point; the log descriptor is closed before a fork failure throws,
  // so it does not leak.
  if (FPid < 0) throw std::runtime_error("cannot start " + argv.front());
}

ChildProcess::~ChildProcess() {
  Stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : FPid(other.FPid), FEndStatus(other.FEndStatus) {
  other.FPid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    FPid = other.FPid;
    FEndStatus = other.FEndStatus;
    other.FPid = -1;
  }
  return *this;
}

bool ChildProcess::Running() {
  if (FPid <= 0) return false;
  // waitpid returns 0 while the child runs; a reaped child and an error both count as ended.
  if (waitpid(FPid, &FEndStatus, WNOHANG) == 0) return true;
  FPid = -1;
  return false;
}

void ChildProcess::Stop() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  // 200 rounds of 10 ms give SIGTERM about two seconds.
  for (int i = 0; i < 200; ++i) {
    if (!Running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(FPid, SIGKILL);
  int status = 0;
  waitpid(FPid, &status, 0);
  FPid = -1;
}

// Port 0 lets the kernel pick; the socket is closed before returning, so the port is free again
// but not reserved.
uint16_t FreeLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw std::runtime_error("cannot create a socket");
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(socket);
  return ntohs(address.sin_port);
}

int ListenOnLoopback(uint16_t& port, const std::string& server) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("cannot start the " + server);
  }
  port = ntohs(address.sin_port);
  return listener;
}

// Lines of /proc/net/tcp and tcp6: "  0: 0100007F:1F90 0100007F:D2A4 01 ...", the local
// address and port in hexadecimal, then the remote one, then the state.
int ServerConnectionsOpen(uint16_t port) {
  constexpr unsigned kEstablished = 0x01;
  constexpr unsigned kCloseWait = 0x08;
  int open = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote;
      unsigned state = 0;
      if (!(fields >> slot >> local >> remote >> std::hex >> state)) continue;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The port is hexadecimal, so 1F90 is 8080. Only the local side is matched, so a client's
      // sockets to this port, which hold it as the remote port, do not count.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (state == kEstablished || state == kCloseWait) ++open;
    }
  }
  return open;
}

// Running is checked first, so a server that crashed on start fails fast instead of at the
// deadline.
bool WaitForPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& process) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process.Running()) return false;
    if (Accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ReadTextFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string rather than an error.
  text << stream.rdbuf();
  return text.str();
}

void WriteTextFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
  if (!stream) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tarvik::testing
