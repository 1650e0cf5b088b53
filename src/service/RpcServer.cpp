#include "service/RpcServer.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "platform/SysUtils.h"

namespace tarvik {

namespace {

constexpr const char* kRpcPath = "/jsonrpc";
// How long an answer to a call with a wrong secret waits: long enough that guessing is slow,
// short enough that a user who mistyped it hardly notices.
constexpr std::chrono::milliseconds kUnauthorizedPause{1000};
// A WebSocket client with more than this waiting to be sent to it is dropped.
constexpr qint64 kMaxPendingBytes = 4 * 1024 * 1024;

using StatusCode = QHttpServerResponder::StatusCode;

QByteArray ReadWholeFile(const std::string& AFile, const char* AWhat) {
  QFile file(QString::fromStdString(AFile));
  if (!file.open(QIODevice::ReadOnly))
    throw Exception(Format("cannot read the %s %s: %s", AWhat, AFile.c_str(),
                           file.errorString().toStdString().c_str()));
  return file.readAll();
}

}  // namespace

TRpcServer::TRpcServer(TRpcMethods& AMethods, const TServiceOptions& AOptions)
    : FMethods(AMethods), FOptions(AOptions) {
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { TakeWebSockets(); });
}

TRpcServer::~TRpcServer() = default;

void TRpcServer::SetUpTls() {
  const QByteArray certificateText = ReadWholeFile(FOptions.CertificateFile, "certificate");
  const QByteArray keyText = ReadWholeFile(FOptions.PrivateKeyFile, "private key");
  const QList<QSslCertificate> certificates = QSslCertificate::fromData(certificateText);
  if (certificates.isEmpty()) throw Exception("no PEM certificate in " + FOptions.CertificateFile);
  QSslKey key(keyText, QSsl::Rsa);
  if (key.isNull()) key = QSslKey(keyText, QSsl::Ec);
  if (key.isNull()) throw Exception("no PEM private key in " + FOptions.PrivateKeyFile);
  sslSetup(certificates.first(), key);
}

void TRpcServer::Start() {
  if (FOptions.Secure) SetUpTls();
  if (FOptions.ListenAll) {
    if (listen(QHostAddress::Any, FOptions.ListenPort) == 0)
      throw Exception(Format("cannot listen on port %u", FOptions.ListenPort));
    return;
  }
  if (listen(QHostAddress::LocalHost, FOptions.ListenPort) == 0)
    throw Exception(Format("cannot listen on 127.0.0.1 port %u", FOptions.ListenPort));
  // A machine without IPv6 still serves 127.0.0.1.
  listen(QHostAddress::LocalHostIPv6, FOptions.ListenPort);
}

bool TRpcServer::handleRequest(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  if (ARequest.url().path() != kRpcPath) return false;
  // An upgrade counted as handled, without an answer, goes on to the WebSocket server, which
  // hands the connection to TakeWebSockets.
  if (ARequest.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) return true;
  QHttpServerResponder responder = makeResponder(ARequest, ASocket);
  const bool cors = FOptions.AllowOriginAll;
  if (ARequest.method() == QHttpServerRequest::Method::Options) {
    // The preflight of a page on another site: allowed only with --rpc-allow-origin-all.
    if (!cors) {
      responder.write(StatusCode::Forbidden);
      return true;
    }
    responder.write({{"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Content-Type"},
                     {"Access-Control-Max-Age", "1728000"},
                     {"Content-Length", "0"}},
                    StatusCode::Ok);
    return true;
  }
  if (ARequest.method() != QHttpServerRequest::Method::Post) {
    responder.write(QByteArray("Only POST is served at /jsonrpc\n"), "text/plain",
                    StatusCode::MethodNotAllowed);
    return true;
  }
  if (ARequest.body().size() > FOptions.MaxRequestSize) {
    responder.write(QByteArray("Request too large\n"), "text/plain", StatusCode::PayloadTooLarge);
    ASocket->disconnectFromHost();
    return true;
  }
  const TRpcMethods::TAnswer answer = FMethods.Handle(ARequest.body());
  auto send = [cors, text = answer.Text](QHttpServerResponder& AResponder) {
    if (cors) {
      AResponder.write(
          text, {{"Content-Type", "application/json-rpc"}, {"Access-Control-Allow-Origin", "*"}});
    } else {
      AResponder.write(text, {{"Content-Type", "application/json-rpc"}});
    }
  };
  if (!answer.Unauthorized) {
    send(responder);
    return true;
  }
  // The answer goes out later from the event loop, so the pause holds up no one else. The timer
  // belongs to the socket: a client that went away meanwhile gets nothing.
  auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
  QTimer::singleShot(kUnauthorizedPause, ASocket, [held, send] { send(*held); });
  return true;
}

void TRpcServer::missingHandler(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  makeResponder(ARequest, ASocket).write(StatusCode::NotFound);
}

void TRpcServer::TakeWebSockets() {
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> client = nextPendingWebSocketConnection();
    if (client->requestUrl().path() != kRpcPath) {
      client->close(QWebSocketProtocol::CloseCodePolicyViolated);
      client.release()->deleteLater();
      continue;
    }
    QWebSocket* raw = client.get();
    raw->setMaxAllowedIncomingMessageSize(static_cast<quint64>(FOptions.MaxRequestSize));
    raw->setMaxAllowedIncomingFrameSize(static_cast<quint64>(FOptions.MaxRequestSize));
    connect(raw, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& AMessage) { AnswerWebSocket(raw, AMessage); });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { DropClient(raw); });
    FClients.push_back(std::move(client));
  }
}

void TRpcServer::AnswerWebSocket(QWebSocket* AClient, const QString& AMessage) {
  const TRpcMethods::TAnswer answer = FMethods.Handle(AMessage.toUtf8());
  if (!answer.Unauthorized) {
    SendTo(AClient, answer.Text);
    return;
  }
  QTimer::singleShot(kUnauthorizedPause, AClient,
                     [this, AClient, text = answer.Text] { SendTo(AClient, text); });
}

void TRpcServer::SendTo(QWebSocket* AClient, const QByteArray& AText) {
  if (AClient->bytesToWrite() > kMaxPendingBytes) {
    AClient->abort();
    return;
  }
  AClient->sendTextMessage(QString::fromUtf8(AText));
}

// Called from the client's own signal: it is deleted once that signal has returned.
void TRpcServer::DropClient(QWebSocket* AClient) {
  const auto found = std::find_if(FClients.begin(), FClients.end(),
                                  [&](const auto& AEach) { return AEach.get() == AClient; });
  if (found == FClients.end()) return;
  found->release()->deleteLater();
  FClients.erase(found);
}

void TRpcServer::Notify(const char* AEvent, const std::string& AGid) {
  const QJsonObject notification{
      {"jsonrpc", "2.0"},
      {"method", QString("aria2.") + AEvent},
      {"params", QJsonArray{QJsonObject{{"gid", QString::fromStdString(AGid)}}}}};
  const QByteArray text = QJsonDocument(notification).toJson(QJsonDocument::Compact);
  // SendTo may drop a client, which changes the list.
  std::vector<QWebSocket*> clients;
  for (const auto& client : FClients) clients.push_back(client.get());
  for (QWebSocket* client : clients) SendTo(client, text);
}

}  // namespace tarvik
