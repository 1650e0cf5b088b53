// The settings of the JSON-RPC service, named after the options of aria2 that existing front ends
// and users know (--rpc-listen-port, --rpc-secret, ...).
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

// aria2's defaults: port 6800, loopback only, requests up to 2 MiB.
inline constexpr uint16_t kDefaultRpcPort = 6800;
inline constexpr int64_t kDefaultRpcMaxRequestSize = 2 * 1024 * 1024;

// Where the daemon keeps its session, apart from the window's task list.
inline constexpr const char* kServiceSessionKey = "\\Software\\orreltools\\Tarvik\\Service";

struct TServiceOptions {
  uint16_t ListenPort = kDefaultRpcPort;
  // Accept connections on every interface instead of loopback only.
  bool ListenAll = false;
  // Every call must carry "token:<Secret>" as its first parameter; empty for no secret.
  std::string Secret;
  // TLS with the given PEM certificate and private key.
  bool Secure = false;
  std::string CertificateFile;
  std::string PrivateKeyFile;
  // Answers carry "Access-Control-Allow-Origin: *", so that a page of any site may call.
  bool AllowOriginAll = false;
  int64_t MaxRequestSize = kDefaultRpcMaxRequestSize;
  // The folder of downloads that name none.
  std::string Directory;
  std::string SessionKey = kServiceSessionKey;
};

}  // namespace tarvik
