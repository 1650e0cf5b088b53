/*
 * Runs tarvik-cli as a daemon child process and talks JSON-RPC to it over HTTP with libcurl.
 * SendRpcHttp makes one blocking exchange: two curl callbacks collect the body and the header
 * lines, with header names lowercased, and the body is then parsed as JSON. PostRpc fixes the URL
 * for a plain POST. ServiceDaemon owns a temporary folder holding the download and configuration
 * folders. Start picks a fresh free port on each call and waits until it accepts connections.
 * Call, Result, Status and WaitForStatus put the secret first in the parameters and post to FPort,
 * so they need a successful Start first.
 */
#include "service/ServiceTestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <cctype>

#include "support/Waiting.h"

#ifndef TARVIK_CLI_PROGRAM
#error "TARVIK_CLI_PROGRAM must name the tarvik-cli program"
#endif

namespace tarvik::testing {

namespace {

// Returning the full byte count tells curl every byte was taken; any smaller count would make curl
// abort the transfer.
size_t AppendBody(char* AData, size_t ASize, size_t ACount, void* ABody) {
  static_cast<std::string*>(ABody)->append(AData, ASize * ACount);
  return ASize * ACount;
}

// curl hands over one header line per call, CRLF included. Only the name before the first colon is
// lowercased, so values keep their case. The status line has no colon and is appended unchanged.
size_t AppendHeader(char* AData, size_t ASize, size_t ACount, void* AHeaders) {
  std::string line(AData, ASize * ACount);
  const size_t colon = line.find(':');
  // The npos check keeps the loop from running over a line that has no colon at all.
  for (size_t i = 0; i < colon && colon != std::string::npos; ++i)
    line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
  static_cast<std::string*>(AHeaders)->append(line);
  return ASize * ACount;
}

}  // namespace

RpcHttpAnswer SendRpcHttp(const RpcHttpRequest& ARequest) {
  RpcHttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& header : ARequest.Headers)
    headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, ARequest.Url.c_str());
  // CUSTOMREQUEST sets the verb for every method, OPTIONS included. For POST, the explicit size
  // sends exactly Body.size() bytes instead of relying on a terminating zero. curl reads Body in
  // place during the transfer, and ARequest outlives curl_easy_perform.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, ARequest.Method.c_str());
  if (ARequest.Method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ARequest.Body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(ARequest.Body.size()));
  }
  // Set only for https tests; it makes curl trust the given self-signed certificate.
  if (!ARequest.CAFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ARequest.CAFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.Headers);
  // Caps the whole exchange at 60 s, so a daemon that hangs fails the call rather than the whole
  // run.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  const auto start = std::chrono::steady_clock::now();
  // On any curl failure (refused connection, timeout, TLS rejection), Status stays 0, while
  // Elapsed is still filled in.
  answer.Connected = curl_easy_perform(curl) == CURLE_OK;
  if (answer.Connected) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
  answer.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // A body that is not JSON leaves both Object and Array empty. A single object leaves Array
  // empty, and a batch leaves Object empty, so tests read whichever fits.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body));
  answer.Object = document.object();
  answer.Array = document.array();
  return answer;
}

RpcHttpAnswer PostRpc(uint16_t APort, const std::string& ABody) {
  RpcHttpRequest request;
  request.Url = "http://127.0.0.1:" + std::to_string(APort) + "/jsonrpc";
  request.Body = ABody;
  return SendRpcHttp(request);
}

// FDownloadFolder is built from FFolder, so this relies on FFolder being declared before it in the
// class.
ServiceDaemon::ServiceDaemon(std::vector<std::string> AExtraArguments)
    : FFolder("service"),
      FDownloadFolder(FFolder.Path() / "downloads"),
      FExtraArguments(std::move(AExtraArguments)) {
  std::filesystem::create_directories(FDownloadFolder);
}

// Stops the child in the body, before the members, the folder among them, are destroyed.
ServiceDaemon::~ServiceDaemon() {
  FProcess.Stop();
}

bool ServiceDaemon::Start() {
  // A new port is chosen on every Start, so after a restart Port() changes and the old port must
  // not be reused.
  FPort = FreeLoopbackPort();
  // XDG_CONFIG_HOME points the daemon at the test's own config folder, so a restart on the same
  // object finds the previous run's state there.
  std::vector<std::string> argv{"/usr/bin/env",
                                "XDG_CONFIG_HOME=" + (FFolder.Path() / "config").string(),
                                TARVIK_CLI_PROGRAM,
                                "--daemon",
                                "--rpc-listen-port",
                                std::to_string(FPort),
                                "--rpc-secret",
                                kTestSecret,
                                "-d",
                                FDownloadFolder.string()};
  // Extra arguments go after the fixed ones.
  argv.insert(argv.end(), FExtraArguments.begin(), FExtraArguments.end());
  FProcess = ChildProcess(argv, FFolder.Path() / "daemon.log");
  // Reports false when the port does not accept connections within kGenerousWait.
  return WaitForPort(FPort, kGenerousWait, FProcess);
}

std::string ServiceDaemon::Output() const {
  return ReadTextFile(FFolder.Path() / "daemon.log");
}

// AParams is taken by value, so prepending the token leaves the caller's array untouched. The id
// is always "t".
QJsonObject ServiceDaemon::Call(const std::string& AMethod, QJsonArray AParams) {
  AParams.prepend(QString("token:") + kTestSecret);
  const QJsonObject request{{"jsonrpc", "2.0"},
                            {"id", "t"},
                            {"method", QString::fromStdString(AMethod)},
                            {"params", AParams}};
  return PostRpc(FPort, QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString()).Object;
}

// Uses EXPECT, not ASSERT, so a failed call is recorded and the test goes on with an undefined
// value (empty string, empty array).
QJsonValue ServiceDaemon::Result(const std::string& AMethod, QJsonArray AParams) {
  const QJsonObject answer = Call(AMethod, std::move(AParams));
  EXPECT_TRUE(answer.contains("result"))
      << AMethod << ": " << QJsonDocument(answer).toJson().toStdString();
  return answer.value("result");
}

QJsonObject ServiceDaemon::Status(const std::string& AGid) {
  return Result("aria2.tellStatus", {QString::fromStdString(AGid)}).toObject();
}

// Polls with Call rather than Status, so rounds that do not yet match record no test failures.
// Only the "status" key is asked for, to keep each answer small.
bool ServiceDaemon::WaitForStatus(const std::string& AGid, const std::string& AStatus) {
  return WaitUntil([&] {
    return Call("aria2.tellStatus", {QString::fromStdString(AGid), QJsonArray{"status"}})
               .value("result")
               .toObject()
               .value("status")
               .toString()
               .toStdString() == AStatus;
  });
}

}  // namespace tarvik::testing
