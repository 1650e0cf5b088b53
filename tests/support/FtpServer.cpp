/*
 * Runs an FTP server script under Python as a child process, rooted in a temporary folder, and
 * learns its port from a file the script writes. The constructor turns Options into command-line
 * flags, then polls for that file for up to 15 seconds. FPort, which Started() reports, is set
 * only once the port accepts connections.
 */
#include "support/FtpServer.h"

#include <thread>

namespace tarvik::testing {

namespace {

// Debian's interpreter has python3-pyftpdlib; a python3 earlier in PATH may not.
std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace

FtpServer::FtpServer(const Options& options) : FRoot(FDir.Path() / "root") {
  std::filesystem::create_directories(FRoot);
  const std::filesystem::path portFile = FDir.Path() / "port";
  std::vector<std::string> argv = {
      Python(),      std::string(TARVIK_SOURCE_DIR) + "/tests/support/ftp_server.py",
      "--root",      FRoot.string(),
      "--user",      kUser,
      "--password",  kPassword,
      "--port-file", portFile.string()};
  for (const std::string& user : options.extraUsers) {
    argv.push_back("--extra-user");
    argv.push_back(user);
  }
  if (!options.mlsd) argv.push_back("--no-mlsd");
  if (!options.active) argv.push_back("--passive-only");
  if (!options.rest) argv.push_back("--no-rest");
  if (options.throttleBytesPerSecond > 0) {
    argv.push_back("--throttle");
    argv.push_back(std::to_string(options.throttleBytesPerSecond));
  }
  FProcess = ChildProcess(argv, FDir.Path() / "server.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The loop also ends when the child exits, so a server that dies at start does not cost the full
  // 15 seconds.
  while (std::chrono::steady_clock::now() < deadline && FProcess.Running()) {
    if (std::filesystem::exists(portFile)) {
      const uint16_t port = static_cast<uint16_t>(std::stoi(ReadTextFile(portFile)));
      // The break comes whether or not the port answers; a failed wait leaves FPort at 0.
      if (WaitForPort(port, std::chrono::seconds(5), FProcess)) FPort = port;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FtpServer::~FtpServer() {
  FProcess.Stop();
}

std::string FtpServer::Log() const {
  return ReadTextFile(FDir.Path() / "server.log");
}

void FtpServer::WriteFile(const std::string& relativePath, const std::string& content) const {
  WriteTextFile(FRoot / relativePath, content);
}

}  // namespace tarvik::testing
