// A real FTP server on a free loopback port (python3-pyftpdlib), for tests.
//
//   FtpServer server;                         // started here, stopped when destroyed
//   ASSERT_TRUE(server.Started()) << server.Log();
//   server.WriteFile("dir/a.txt", "hello");
//   // log in as FtpServer::kUser / kPassword (all rights) or anonymously (read only)
//
// Passive and active mode both work (unless Options::active is false); Root() is writable. With
// Options::mlsd false the server refuses MLSD and MLST like older servers, so clients must read
// LIST. The log names every REST and RETR with the path and the reply code
// ("...-[tester] REST 1048576 350").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace tarvik::testing {

class FtpServer {
 public:
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "secret";

  struct Options {
    bool mlsd = true;
    // False makes the server refuse PORT and EPRT, so that only passive transfers work.
    bool active = true;
    // More users with kPassword and all rights (for example "tester@ftp.example" to stand in
    // for the user an FTP gateway logs in with).
    std::vector<std::string> extraUsers;
    // False makes the server refuse REST, so that files are read from their start only.
    bool rest = true;
    // Bytes a second each data connection sends at most; 0 for no limit.
    int64_t throttleBytesPerSecond = 0;
  };

  FtpServer() : FtpServer(Options{}) {}
  explicit FtpServer(const Options& options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  bool Started() const { return FPort != 0; }
  uint16_t Port() const { return FPort; }
  std::string Log() const;

  const std::filesystem::path& Root() const { return FRoot; }
  void WriteFile(const std::string& relativePath, const std::string& content) const;

 private:
  TempDir FDir{"ftp"};
  std::filesystem::path FRoot;
  ChildProcess FProcess;
  uint16_t FPort = 0;
};

}  // namespace tarvik::testing
