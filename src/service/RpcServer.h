// The transports of the JSON-RPC service: HTTP POST to /jsonrpc and WebSocket at /jsonrpc,
// over Qt HttpServer and Qt WebSockets, with TLS when asked for. WebSocket clients also receive
// the notifications of the tasks.
#pragma once

#include <QAbstractHttpServer>
#include <QWebSocket>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/RpcMethods.h"
#include "service/ServiceOptions.h"

namespace tarvik {

class TRpcServer : public QAbstractHttpServer {
 public:
  TRpcServer(TRpcMethods& AMethods, const TServiceOptions& AOptions);
  ~TRpcServer() override;

  // Listens on loopback (both IPv4 and IPv6 where the machine has them), or on every interface
  // with ListenAll; raises Exception with the reason when the port cannot be had or the
  // certificate and key cannot be read.
  void Start();
  // Sends {"method": "aria2.<AEvent>", "params": [{"gid": AGid}]} to every WebSocket client.
  void Notify(const char* AEvent, const std::string& AGid);

 protected:
  bool handleRequest(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) override;
  void missingHandler(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) override;

 private:
  void SetUpTls();
  void TakeWebSockets();
  void AnswerWebSocket(QWebSocket* AClient, const QString& AMessage);
  // Queues a text for a client; a client that reads so slowly that too much waits for it is
  // disconnected instead of growing the service's memory without bound.
  void SendTo(QWebSocket* AClient, const QByteArray& AText);
  void DropClient(QWebSocket* AClient);

  TRpcMethods& FMethods;
  TServiceOptions FOptions;
  std::vector<std::unique_ptr<QWebSocket>> FClients;
};

}  // namespace tarvik
