/*
 * Builds a private nginx in a temporary folder and runs it as a child process. The constructor
 * lays out the document root and writes three certificates: a valid one, an expired one, and a
 * client one that is also the only accepted authority. It also writes a plain-text password file
 * and the stall page, opens the blackhole socket, then calls StartOnce up to kStartAttempts times.
 * Each attempt draws four new loopback ports, rewrites nginx.conf around them and waits until
 * every port listens; a failed attempt stops the child so the next one starts clean. ErrorLog and
 * AccessLog read the files that configuration names.
 */
#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace tarvik::testing {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
// Each attempt draws a new set of ports, so a set that nginx could not listen on is retried with
// another.
constexpr int kStartAttempts = 5;

// Run as root, nginx would hand its work to "nobody", who cannot read our private folder.
std::string UserDirective() {
  // Without root nginx keeps the caller's identity, so no directive is written; a failed name
  // lookup also leaves it out. Otherwise the result reads "user <name> <group>;\n" for the
  // effective user and group.
  if (geteuid() != 0) return {};
  const passwd* user = getpwuid(geteuid());
  const group* group = getgrgid(getegid());
  if (!user || !group) return {};
  return std::string("user ") + user->pw_name + " " + group->gr_name + ";\n";
}

// Returns a listening descriptor the caller owns and closes. Connections complete in the kernel's
// queue (up to 64) but are never accepted, so a peer connects and then neither reads nor answers
// anything. Throws when any step fails, closing the socket if it was opened.
int ListenWithoutAccepting(uint16_t& port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The zero-initialised address leaves the port at 0, so bind lets the kernel pick one, and
  // getsockname reads the chosen port back into address.
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket, 64) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket >= 0) ::close(socket);
    throw std::runtime_error("cannot open the blackhole socket");
  }
  // The out parameter is written only on success.
  port = ntohs(address.sin_port);
  return socket;
}

}  // namespace

// FDir is declared before FDocumentRoot, so its path exists when this initialiser runs.
NginxServer::NginxServer() : FDocumentRoot(FDir.Path() / "www") {
  std::filesystem::create_directories(FDocumentRoot / "dav");
  std::filesystem::create_directories(FDocumentRoot / "auth");
  // Holds the per-kind temporary folders that WriteConfiguration points nginx at.
  std::filesystem::create_directories(FDir.Path() / "temp");
  const TestCertificate server = MakeSelfSignedCertificate("tarvik test server", {"IP:127.0.0.1"});
  WriteTextFile(FDir.Path() / "server.crt", server.certificatePem);
  WriteTextFile(FDir.Path() / "server.key", server.privateKeyPem);
  // Both offsets lie in the past, 48 and 24 hours back, so the certificate is already out of date
  // when served.
  const TestCertificate expired = MakeSelfSignedCertificate(
      "tarvik expired server", {"IP:127.0.0.1"}, std::chrono::hours(-48), std::chrono::hours(-24));
  WriteTextFile(FDir.Path() / "expired.crt", expired.certificatePem);
  WriteTextFile(FDir.Path() / "expired.key", expired.privateKeyPem);
  // Self-signed, so the certificate itself serves as client-ca.crt and is the only client the
  // third server accepts.
  FClientCertificate = MakeSelfSignedCertificate("tarvik test client", {});
  WriteTextFile(FDir.Path() / "client-ca.crt", FClientCertificate.certificatePem);
  // The {PLAIN} prefix makes nginx compare the password as written, with no hashing.
  WriteTextFile(FDir.Path() / "htpasswd", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  WriteStallPage();
  // Opened before the first StartOnce because WriteConfiguration writes FBlackholePort into the
  // proxy_pass of /blackhole/.
  FBlackhole = ListenWithoutAccepting(FBlackholePort);
  // Stops at the first success. If every attempt fails, FStarted stays false and no exception is
  // thrown; tests check Started().
  for (int attempt = 0; attempt < kStartAttempts && !FStarted; ++attempt) FStarted = StartOnce();
}

NginxServer::~NginxServer() {
  // The child is stopped before the blackhole closes, so nginx sees no refused proxy connection
  // while it shuts down.
  FProcess.Stop();
  if (FBlackhole >= 0) ::close(FBlackhole);
}

bool NginxServer::StartOnce() {
  FHttpPort = FreeLoopbackPort();
  FHttpsPort = FreeLoopbackPort();
  FExpiredHttpsPort = FreeLoopbackPort();
  FClientCertificateHttpsPort = FreeLoopbackPort();
  WriteConfiguration();
  // The trailing slash matters because file names are appended to prefix directly.
  const std::string prefix = FDir.Path().string() + "/";
  // "daemon off;" keeps nginx in the foreground so the child process is nginx itself, and -e sends
  // errors from before the configuration is read to the same error.log.
  FProcess = ChildProcess({kNginx, "-p", prefix, "-c", prefix + "nginx.conf", "-e",
                           prefix + "error.log", "-g", "daemon off;"},
                          FDir.Path() / "output.log");
  // Waits up to ten seconds per port. A single port that does not open fails the attempt.
  for (uint16_t port : {FHttpPort, FHttpsPort, FExpiredHttpsPort, FClientCertificateHttpsPort}) {
    if (!WaitForPort(port, std::chrono::seconds(10), FProcess)) {
      FProcess.Stop();
      return false;
    }
  }
  return true;
}

// The page lives in FDir/stall, outside the document root; /stall/ sets its root to FDir, so
// "/stall/" maps to that index.html.
void NginxServer::WriteStallPage() const {
  // Server-side includes send what precedes an include at once and then wait for it; the
  // include asks the blackhole, which never answers.
  WriteTextFile(FDir.Path() / "stall" / "index.html",
                std::string(kStallPrefix, 's') + "<!--# include virtual=\"/blackhole/\" -->");
}

void NginxServer::WriteConfiguration() const {
  const std::string dir = FDir.Path().string();
  const std::string root = FDocumentRoot.string();
  const std::string temp = dir + "/temp";
  std::string conf = UserDirective();
  // No master process and one worker keep nginx to a single process, with its pid file in the
  // private folder.
  conf += "master_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n";
  conf += "error_log " + dir + "/error.log warn;\n";
  conf += "events { worker_connections 512; }\n";
  conf += "http {\n";
  // This types block replaces nginx's defaults, so only these extensions get a type and everything
  // else falls to application/octet-stream.
  conf += "  types { text/html html htm; text/plain txt; text/css css; application/json json;\n";
  conf += "          application/gzip gz; application/octet-stream bin; application/zip zip;\n";
  conf += "          image/gif gif; image/png png; text/javascript js; video/webm webm; }\n";
  conf += "  default_type application/octet-stream;\n";
  // Tab-separated, as the request line contains blanks.
  conf += "  log_format bytes '$request\\t$http_range\\t$status\\t$bytes_sent';\n";
  conf += "  access_log " + dir + "/access.log bytes;\n";
  conf += "  sendfile on;\n  keepalive_timeout 30s;\n";
  // Every temporary path points into the private folder, so none relies on nginx's built-in
  // locations.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf += std::string("  ") + kind + "_temp_path " + temp + "/" + kind + ";\n";
  }
  // A minimum length of 1 compresses even the tiny files tests write.
  conf += "  gzip on;\n  gzip_min_length 1;\n  gzip_types text/plain text/css application/json;\n";
  conf += "  gzip_static on;\n";
  conf += "  ssl_protocols TLSv1.2 TLSv1.3;\n";
  conf += "  server {\n";
  conf += "    listen 127.0.0.1:" + std::to_string(FHttpPort) + ";\n";
  conf += "    listen 127.0.0.1:" + std::to_string(FHttpsPort) + " ssl;\n";
  conf += "    ssl_certificate " + dir + "/server.crt;\n";
  conf += "    ssl_certificate_key " + dir + "/server.key;\n";
  conf += "    root " + root + ";\n";
  // create_full_put_path lets a PUT create missing folders below /dav/.
  conf += "    location /dav/ { dav_methods PUT DELETE MKCOL; create_full_put_path on; }\n";
  conf +=
      "    location /auth/ { auth_basic \"tarvik\"; auth_basic_user_file " + dir + "/htpasswd; }\n";
  conf +=
      "    location /attachment/ { add_header Content-Disposition "
      "'attachment; filename=\"report.txt\"'; }\n";
  conf +=
      "    location /echo/proxy-authorization { default_type text/plain; "
      "return 200 \"proxy-authorization=[$http_proxy_authorization]\"; }\n";
  // The alias maps /slow/x to root/x, and limit_rate caps each response at kSlowRate bytes per
  // second.
  conf += "    location /slow/ { alias " + root + "/; limit_rate " + std::to_string(kSlowRate) +
          "; }\n";
  // An absolute target with the redirect flag makes nginx answer 302 with that Location.
  conf += "    location /to-http/ { rewrite ^/to-http/(.*)$ http://127.0.0.1:" +
          std::to_string(FHttpPort) + "/$1 redirect; }\n";
  conf += "    location /to-https/ { rewrite ^/to-https/(.*)$ https://127.0.0.1:" +
          std::to_string(FHttpsPort) + "/$1 redirect; }\n";
  // postpone_output 0 sends the prefix at once instead of holding it for a fuller buffer. With
  // gzip off, compression cannot hold it back either.
  conf += "    location /stall/ { root " + dir + "; ssi on; postpone_output 0; gzip off; }\n";
  // One-hour timeouts keep nginx waiting on the silent blackhole for the length of any test
  // instead of answering with a gateway error.
  conf +=
      "    location /blackhole/ { proxy_pass http://127.0.0.1:" + std::to_string(FBlackholePort) +
      "; proxy_read_timeout 1h; proxy_send_timeout 1h; proxy_buffering off; }\n";
  conf += "  }\n";
  // Second server: the same document root, served with the expired certificate.
  conf += "  server {\n";
  conf += "    listen 127.0.0.1:" + std::to_string(FExpiredHttpsPort) + " ssl;\n";
  conf += "    ssl_certificate " + dir + "/expired.crt;\n";
  conf += "    ssl_certificate_key " + dir + "/expired.key;\n";
  conf += "    root " + root + ";\n";
  conf += "  }\n";
  // Third server: ssl_verify_client on requires a certificate signed by client-ca.crt, which here
  // is the client certificate itself.
  conf += "  server {\n";
  conf += "    listen 127.0.0.1:" + std::to_string(FClientCertificateHttpsPort) + " ssl;\n";
  conf += "    ssl_certificate " + dir + "/server.crt;\n";
  conf += "    ssl_certificate_key " + dir + "/server.key;\n";
  conf += "    ssl_verify_client on;\n";
  conf += "    ssl_client_certificate " + dir + "/client-ca.crt;\n";
  conf += "    root " + root + ";\n";
  conf += "  }\n";
  conf += "}\n";
  WriteTextFile(FDir.Path() / "nginx.conf", conf);
}

std::string NginxServer::ErrorLog() const {
  // nginx's own log first, then what the child wrote to its output.
  return ReadTextFile(FDir.Path() / "error.log") + ReadTextFile(FDir.Path() / "output.log");
}

std::vector<NginxLoggedRequest> NginxServer::AccessLog() const {
  std::vector<NginxLoggedRequest> requests;
  std::istringstream lines(ReadTextFile(FDir.Path() / "access.log"));
  std::string line;
  // Each line holds four tab-separated fields. The last field is read to the end of the line, and
  // Range holds "-" when the request had none.
  while (std::getline(lines, line)) {
    NginxLoggedRequest request;
    std::istringstream fields(line);
    std::string status, bytes;
    if (!std::getline(fields, request.RequestLine, '\t') ||
        !std::getline(fields, request.Range, '\t') || !std::getline(fields, status, '\t') ||
        !std::getline(fields, bytes)) {
      continue;  // a line nginx is still writing
    }
    request.Status = std::stoi(status);
    request.BytesSent = std::stoll(bytes);
    requests.push_back(std::move(request));
  }
  return requests;
}

std::string NginxServer::HttpUrl(const std::string& path) const {
  // path is appended as given, so it needs its leading "/".
  return "http://127.0.0.1:" + std::to_string(FHttpPort) + path;
}

std::string NginxServer::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(FHttpsPort) + path;
}

std::filesystem::path NginxServer::CertificateFile() const {
  return FDir.Path() / "server.crt";
}

void NginxServer::WriteFile(const std::string& relativePath, const std::string& content) const {
  WriteTextFile(FDocumentRoot / relativePath, content);
}

}  // namespace tarvik::testing
