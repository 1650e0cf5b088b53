// lighttpd on a free loopback port with a Digest-protected area, for tests of Digest logins
// against a real server.
//
//   LighttpdServer server;                    // started here, stopped when destroyed
//   ASSERT_TRUE(server.Started()) << server.ErrorLog();
//   server.WriteFile("digest/a.bin", "...");
//   std::string url = server.Url("/digest/a.bin");
//
// Locations (files come from DocumentRoot(); everything answers byte ranges):
//   /          the document root, open to everyone.
//   /digest/   Digest authentication (MD5, qop "auth") as kUser / kPassword in realm kRealm.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/ChildProcess.h"

namespace tarvik::testing {

// The MD5 of the text as 32 lower-case hexadecimal digits, computed apart from the code under
// test: the server's password file and the tests' expected Digest answers are built with it.
std::string Md5Hex(const std::string& text);

class LighttpdServer {
 public:
  static constexpr const char* kUser = "digester";
  static constexpr const char* kPassword = "digest-secret";
  static constexpr const char* kRealm = "tarvik tests";

  LighttpdServer();
  ~LighttpdServer();
  LighttpdServer(const LighttpdServer&) = delete;
  LighttpdServer& operator=(const LighttpdServer&) = delete;

  bool Started() const { return FStarted; }
  std::string ErrorLog() const;
  uint16_t Port() const { return FPort; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const;
  const std::filesystem::path& DocumentRoot() const { return FDocumentRoot; }
  void WriteFile(const std::string& relativePath, const std::string& content) const;

 private:
  bool StartOnce();

  TempDir FDir{"lighttpd"};
  std::filesystem::path FDocumentRoot;
  ChildProcess FProcess;
  uint16_t FPort = 0;
  bool FStarted = false;
};

}  // namespace tarvik::testing
