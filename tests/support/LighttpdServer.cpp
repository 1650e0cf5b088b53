/*
 * Starts lighttpd as a child process serving a temporary document root, with digest authentication
 * required below /digest/. The constructor writes the htdigest user file once, then makes up to
 * five attempts to start on a freshly chosen port. Each attempt rewrites the configuration,
 * because the port is part of it. Test files are written under the root, and their folders are
 * created as needed.
 */
#include "support/LighttpdServer.h"

#include <openssl/evp.h>

#include <cstdio>

namespace tarvik::testing {

namespace {

constexpr const char* kLighttpd = "/usr/sbin/lighttpd";
constexpr int kStartAttempts = 5;

}  // namespace

// Lowercase hex of the MD5 digest, two digits per byte, the form an htdigest line holds.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Three chars: two hex digits and the terminating NUL that snprintf writes.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

LighttpdServer::LighttpdServer() : FDocumentRoot(FDir.Path() / "root") {
  std::filesystem::create_directories(FDocumentRoot / "digest");
  // The htdigest line: user, realm, and MD5 of "user:realm:password".
  const std::string credentials = std::string(kUser) + ":" + kRealm;
  WriteTextFile(FDir.Path() / "htdigest",
                credentials + ":" + Md5Hex(credentials + ":" + kPassword) + "\n");
  for (int attempt = 0; attempt < kStartAttempts && !FStarted; ++attempt) FStarted = StartOnce();
}

LighttpdServer::~LighttpdServer() {
  FProcess.Stop();
}

bool LighttpdServer::StartOnce() {
  FPort = FreeLoopbackPort();
  const std::string dir = FDir.Path().string();
  std::string conf;
  conf += "server.document-root = \"" + FDocumentRoot.string() + "\"\n";
  conf += "server.bind = \"127.0.0.1\"\n";
  conf += "server.port = " + std::to_string(FPort) + "\n";
  conf += "server.errorlog = \"" + dir + "/error.log\"\n";
  conf += "server.modules = (\"mod_auth\", \"mod_authn_file\")\n";
  // Every file, whatever its extension, is served as application/octet-stream.
  conf += "mimetype.assign = (\"\" => \"application/octet-stream\")\n";
  conf += "auth.backend = \"htdigest\"\n";
  conf += "auth.backend.htdigest.userfile = \"" + dir + "/htdigest\"\n";
  conf +=
      std::string("auth.require = (\"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"") +
      kRealm + "\", \"require\" => \"valid-user\"))\n";
  WriteTextFile(FDir.Path() / "lighttpd.conf", conf);
  // -D keeps lighttpd in the foreground, so the child process is the server itself.
  FProcess =
      ChildProcess({kLighttpd, "-D", "-f", dir + "/lighttpd.conf"}, FDir.Path() / "output.log");
  if (WaitForPort(FPort, std::chrono::seconds(10), FProcess)) return true;
  FProcess.Stop();
  return false;
}

std::string LighttpdServer::ErrorLog() const {
  return ReadTextFile(FDir.Path() / "error.log") + ReadTextFile(FDir.Path() / "output.log");
}

std::string LighttpdServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void LighttpdServer::WriteFile(const std::string& relativePath, const std::string& content) const {
  const std::filesystem::path file = FDocumentRoot / relativePath;
  std::filesystem::create_directories(file.parent_path());
  WriteTextFile(file, content);
}

}  // namespace tarvik::testing
