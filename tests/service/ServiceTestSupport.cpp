#include "service/ServiceTestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "support/Waiting.h"

#ifndef TARVIK_CLI_PROGRAM
#error "TARVIK_CLI_PROGRAM must name the tarvik-cli program"
#endif

namespace tarvik::testing {

namespace {

size_t AppendBody(char* AData, size_t ASize, size_t ACount, void* ABody) {
  static_cast<std::string*>(ABody)->append(AData, ASize * ACount);
  return ASize * ACount;
}

}  // namespace

RpcHttpAnswer PostRpc(uint16_t APort, const std::string& ABody) {
  RpcHttpAnswer answer;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(APort) + "/jsonrpc";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ABody.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  const auto start = std::chrono::steady_clock::now();
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
  answer.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  curl_easy_cleanup(curl);
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body));
  answer.Object = document.object();
  answer.Array = document.array();
  return answer;
}

ServiceDaemon::ServiceDaemon(std::vector<std::string> AExtraArguments)
    : FFolder("service"),
      FDownloadFolder(FFolder.Path() / "downloads"),
      FExtraArguments(std::move(AExtraArguments)) {
  std::filesystem::create_directories(FDownloadFolder);
}

ServiceDaemon::~ServiceDaemon() {
  FProcess.Stop();
}

bool ServiceDaemon::Start() {
  FPort = FreeLoopbackPort();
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
  argv.insert(argv.end(), FExtraArguments.begin(), FExtraArguments.end());
  FProcess = ChildProcess(argv, FFolder.Path() / "daemon.log");
  return WaitForPort(FPort, kGenerousWait, FProcess);
}

std::string ServiceDaemon::Output() const {
  return ReadTextFile(FFolder.Path() / "daemon.log");
}

QJsonObject ServiceDaemon::Call(const std::string& AMethod, QJsonArray AParams) {
  AParams.prepend(QString("token:") + kTestSecret);
  const QJsonObject request{{"jsonrpc", "2.0"},
                            {"id", "t"},
                            {"method", QString::fromStdString(AMethod)},
                            {"params", AParams}};
  return PostRpc(FPort, QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString()).Object;
}

QJsonValue ServiceDaemon::Result(const std::string& AMethod, QJsonArray AParams) {
  const QJsonObject answer = Call(AMethod, std::move(AParams));
  EXPECT_TRUE(answer.contains("result"))
      << AMethod << ": " << QJsonDocument(answer).toJson().toStdString();
  return answer.value("result");
}

QJsonObject ServiceDaemon::Status(const std::string& AGid) {
  return Result("aria2.tellStatus", {QString::fromStdString(AGid)}).toObject();
}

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
