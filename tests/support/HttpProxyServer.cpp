/*
 * Starts tinyproxy as a child process with a generated configuration that listens on loopback and
 * demands basic credentials. Each attempt picks a free port, writes the configuration and waits
 * for the port. The constructor makes up to five attempts, each with a fresh port.
 */
#include "support/HttpProxyServer.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace tarvik::testing {

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr int kStartAttempts = 5;

// Run as root, tinyproxy would switch to a user that cannot read our private folder.
std::string UserDirectives() {
  if (geteuid() != 0) return {};
  const passwd* user = getpwuid(geteuid());
  const group* group = getgrgid(getegid());
  if (!user || !group) return {};
  // The effective user's and group's own names, so tinyproxy keeps running as the current
  // identity.
  return std::string("User ") + user->pw_name + "\nGroup " + group->gr_name + "\n";
}

}  // namespace

HttpProxyServer::HttpProxyServer() {
  for (int attempt = 0; attempt < kStartAttempts && !FStarted; ++attempt) FStarted = StartOnce();
}

HttpProxyServer::~HttpProxyServer() {
  FProcess.Stop();
}

bool HttpProxyServer::StartOnce() {
  FPort = FreeLoopbackPort();
  const std::string dir = FDir.Path().string();
  std::string conf = UserDirectives();
  conf += "Port " + std::to_string(FPort) + "\n";
  conf += "Listen 127.0.0.1\n";
  conf += "Timeout 600\n";
  conf += "LogFile \"" + dir + "/tinyproxy.log\"\n";
  conf += "LogLevel Info\n";
  conf += "PidFile \"" + dir + "/tinyproxy.pid\"\n";
  conf += "MaxClients 100\n";
  conf += "Allow 127.0.0.1\n";
  conf += "DisableViaHeader Yes\n";
  conf += std::string("BasicAuth ") + kUser + " " + kPassword + "\n";
  WriteTextFile(FDir.Path() / "tinyproxy.conf", conf);
  // -d keeps tinyproxy in the foreground, so the child process is the proxy itself; a failed wait
  // stops it before the next attempt.
  FProcess =
      ChildProcess({kTinyproxy, "-d", "-c", dir + "/tinyproxy.conf"}, FDir.Path() / "output.log");
  if (WaitForPort(FPort, std::chrono::seconds(10), FProcess)) return true;
  FProcess.Stop();
  return false;
}

std::string HttpProxyServer::Log() const {
  return ReadTextFile(FDir.Path() / "tinyproxy.log") + ReadTextFile(FDir.Path() / "output.log");
}

}  // namespace tarvik::testing
