// nginx on free loopback ports, for tests that need a real HTTP and HTTPS peer.
//
//   NginxServer server;                       // started here, stopped when destroyed
//   ASSERT_TRUE(server.Started()) << server.ErrorLog();
//   server.WriteFile("a.bin", "0123456789");
//   std::string url = server.HttpUrl("/a.bin");
//
// Locations (files come from DocumentRoot(); everything answers byte ranges):
//   /             the document root. Text types (text/plain, text/html, text/css,
//                 application/json) are gzip-encoded on the fly for clients that accept gzip;
//                 a request for "x" is answered with "x.gz" when that file exists (gzip_static).
//   /dav/         writable: PUT, DELETE and MKCOL on DocumentRoot()/dav.
//   /auth/        basic authentication as kUser / kPassword.
//   /attachment/  adds "Content-Disposition: attachment; filename=\"report.txt\"".
//   /slow/x       DocumentRoot()/x at kSlowRate bytes per second.
//   /echo/proxy-authorization  "proxy-authorization=[<the request's Proxy-Authorization>]".
//   /stall/       the head and the first kStallPrefix bytes of a body, then nothing more.
//   /blackhole/   no answer at all, not even a head.
//   /to-http/x    a redirect (302) to the plain http URL of /x, /to-https/x to its https URL.
// Every finished request is logged; AccessLog() reads the log, so a test can see how many bytes
// the server sent for each request (including what it pushed into a connection that the client
// then closed).
// HTTPS: HttpsPort() with a self-signed certificate for 127.0.0.1 (CertificateFile() is its own
// authority); ExpiredHttpsPort() with an expired one; ClientCertificateHttpsPort() asks for a
// client certificate and accepts ClientCertificate() only (others get status 400).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestCertificate.h"

namespace tarvik::testing {

// One request of nginx's access log.
struct NginxLoggedRequest {
  std::string RequestLine;  // "GET /a.bin HTTP/1.1"
  std::string Range;        // the request's Range field, "-" when absent
  int Status = 0;
  int64_t BytesSent = 0;  // head and body, as the server wrote them to the connection
};

class NginxServer {
 public:
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "secret";
  static constexpr int kSlowRate = 64 * 1024;
  static constexpr int kStallPrefix = 2048;

  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Started() const { return FStarted; }
  std::string ErrorLog() const;
  // The requests nginx has finished so far, in the order it finished them.
  std::vector<NginxLoggedRequest> AccessLog() const;

  uint16_t HttpPort() const { return FHttpPort; }
  uint16_t HttpsPort() const { return FHttpsPort; }
  uint16_t ExpiredHttpsPort() const { return FExpiredHttpsPort; }
  uint16_t ClientCertificateHttpsPort() const { return FClientCertificateHttpsPort; }
  // "http://127.0.0.1:<port>" + path, and the same for HTTPS.
  std::string HttpUrl(const std::string& path) const;
  std::string HttpsUrl(const std::string& path) const;

  const std::filesystem::path& DocumentRoot() const { return FDocumentRoot; }
  std::filesystem::path CertificateFile() const;
  const TestCertificate& ClientCertificate() const { return FClientCertificate; }
  // Writes a file below the document root, creating its folders.
  void WriteFile(const std::string& relativePath, const std::string& content) const;

 private:
  bool StartOnce();
  void WriteConfiguration() const;
  void WriteStallPage() const;

  TempDir FDir{"nginx"};
  std::filesystem::path FDocumentRoot;
  TestCertificate FClientCertificate;
  int FBlackhole = -1;  // listening socket that never accepts
  uint16_t FBlackholePort = 0;
  uint16_t FHttpPort = 0, FHttpsPort = 0, FExpiredHttpsPort = 0, FClientCertificateHttpsPort = 0;
  ChildProcess FProcess;
  bool FStarted = false;
};

}  // namespace tarvik::testing
