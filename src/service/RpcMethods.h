// The JSON-RPC 2.0 methods of aria2's interface (aria2.*, system.*) over the service's tasks.
// The transport (HTTP or WebSocket) hands in the text of a request or a batch and sends back the
// text of the answer; nothing here knows about connections.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>
#include <functional>
#include <string>

namespace tarvik {

class TServiceTasks;

// The standard JSON-RPC codes, and aria2's code for every refusal of a method itself.
inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcMethodError = 1;

// What a method refuses with: a JSON-RPC error object's code and message.
struct ERpcError {
  int Code;
  QString Message;
};

class TRpcMethods {
 public:
  enum class TShutdown { sdGraceful, sdForce };
  using TOnShutdown = std::function<void(TShutdown)>;

  // ASecret empty: no token is asked for (a token that comes anyway is taken off).
  TRpcMethods(TServiceTasks& ATasks, std::string ASecret, std::string AVersion);

  // Called once the answer to aria2.shutdown or aria2.forceShutdown is on its way; the caller
  // ends the service after that answer went out.
  void SetOnShutdown(TOnShutdown AHandler) { FOnShutdown = std::move(AHandler); }

  struct TAnswer {
    QByteArray Text;
    // A call carried a wrong token or none: the transport waits a moment before answering, so
    // that guessing the secret is slow.
    bool Unauthorized = false;
  };
  TAnswer Handle(const QByteArray& ARequest);

  static QStringList MethodNames();
  static QStringList NotificationNames();

 private:
  QJsonValue HandleOne(const QJsonValue& ARequest, bool& AUnauthorized);
  // Runs one method, raising ERpcError for a refusal.
  QJsonValue Call(const QString& AMethod, QJsonArray AParams, bool& AUnauthorized);
  // Takes the "token:..." parameter off; false when a secret is set and the token is not it.
  bool TakeToken(QJsonArray& AParams) const;
  QJsonValue CallAria2(const QString& AName, const QJsonArray& AParams);
  QJsonValue MultiCall(const QJsonArray& AParams, bool& AUnauthorized);

  TServiceTasks& FTasks;
  std::string FSecret;
  std::string FVersion;
  QString FSessionId;
  TOnShutdown FOnShutdown;
};

}  // namespace tarvik
