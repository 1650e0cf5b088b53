// A daemon (tarvik-cli --daemon) started by a test on a free loopback port, with its own
// configuration folder (so its session is the test's own) and download folder, and a JSON-RPC
// client over HTTP.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace tarvik::testing {

inline constexpr const char* kTestSecret = "s3cr3t-token";

// One HTTP exchange with the service.
struct RpcHttpRequest {
  std::string Url;
  std::string Body;
  std::string Method = "POST";
  std::string CAFile;  // for https: the authority to trust
  std::vector<std::string> Headers;
};

struct RpcHttpAnswer {
  bool Connected = false;  // the exchange took place (curl reported no error)
  long Status = 0;
  std::string Headers;  // the answer's header lines, names in lower case
  std::string Body;
  QJsonObject Object;  // the answer when it is one JSON object
  QJsonArray Array;    // the answer when it is a batch
  std::chrono::milliseconds Elapsed{0};
};

RpcHttpAnswer SendRpcHttp(const RpcHttpRequest& ARequest);
// POSTs ABody to http://127.0.0.1:APort/jsonrpc.
RpcHttpAnswer PostRpc(uint16_t APort, const std::string& ABody);

class ServiceDaemon {
 public:
  // The folders live as long as the object; Start and Kill may be called again on them, as a
  // restart on the same machine.
  explicit ServiceDaemon(std::vector<std::string> AExtraArguments = {});
  ~ServiceDaemon();

  // Starts the daemon and waits until it accepts connections; false when it did not.
  bool Start();
  void Kill() { FProcess.Kill(); }
  void Terminate() { FProcess.Signal(15); }
  bool Running() { return FProcess.Running(); }
  std::string Output() const;

  uint16_t Port() const { return FPort; }
  const std::filesystem::path& DownloadFolder() const { return FDownloadFolder; }
  const std::filesystem::path& Folder() const { return FFolder.Path(); }

  // Calls a method with the secret as its first parameter; the whole answer object.
  QJsonObject Call(const std::string& AMethod, QJsonArray AParams = {});
  // The "result" of a call that must succeed (a failed call fails the test).
  QJsonValue Result(const std::string& AMethod, QJsonArray AParams = {});
  QJsonObject Status(const std::string& AGid);
  // Waits until the task's status word is AStatus; false after the generous limit.
  bool WaitForStatus(const std::string& AGid, const std::string& AStatus);

 private:
  TempDir FFolder;
  std::filesystem::path FDownloadFolder;
  std::vector<std::string> FExtraArguments;
  uint16_t FPort = 0;
  ChildProcess FProcess;
};

}  // namespace tarvik::testing
