/*
 * Turns the text of a JSON-RPC request or batch into the text of its answer by running aria2-style
 * methods against the service's task list. Handle parses the text and passes each request to
 * HandleOne, which checks its shape, calls Call and turns any thrown ERpcError or Exception into
 * an error answer. Call answers the system.* methods itself. For everything else it checks the
 * method is known, checks the token, refuses unsupported methods, and passes the name without its
 * prefix to CallAria2. MultiCall sends each inner call back through Call. The Unauthorized flag is
 * set by any call in the request.
 */
#include "service/RpcMethods.h"

#include <openssl/crypto.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <map>

#include "service/RpcStatus.h"
#include "service/ServiceTasks.h"

namespace tarvik {

namespace {

// Its length, 6, is cut off every name that reaches CallAria2; the three system.* names are
// answered before that cut.
constexpr const char* kMethodPrefix = "aria2.";

// What every aria2 front end may call, in aria2's order.
const QStringList& BuiltMethods() {
  // This is what system.listMethods reports, and Call treats a name as known only if it is here or
  // in UnsupportedMethods.
  static const QStringList names{"aria2.addUri",
                                 "aria2.remove",
                                 "aria2.forceRemove",
                                 "aria2.pause",
                                 "aria2.pauseAll",
                                 "aria2.forcePause",
                                 "aria2.forcePauseAll",
                                 "aria2.unpause",
                                 "aria2.unpauseAll",
                                 "aria2.tellStatus",
                                 "aria2.getUris",
                                 "aria2.getFiles",
                                 "aria2.getServers",
                                 "aria2.tellActive",
                                 "aria2.tellWaiting",
                                 "aria2.tellStopped",
                                 "aria2.getOption",
                                 "aria2.changeOption",
                                 "aria2.getGlobalOption",
                                 "aria2.changeGlobalOption",
                                 "aria2.getGlobalStat",
                                 "aria2.purgeDownloadResult",
                                 "aria2.removeDownloadResult",
                                 "aria2.getVersion",
                                 "aria2.getSessionInfo",
                                 "aria2.shutdown",
                                 "aria2.forceShutdown",
                                 "aria2.saveSession",
                                 "system.multicall",
                                 "system.listMethods",
                                 "system.listNotifications"};
  return names;
}

// aria2's methods that have no meaning for a downloader of http, https and ftp resources.
const QStringList& UnsupportedMethods() {
  // These count as known, so they pass the token check before being refused: a caller without the
  // secret gets Unauthorized, not the "not supported" message.
  static const QStringList names{"aria2.addTorrent", "aria2.addMetalink", "aria2.getPeers",
                                 "aria2.changePosition", "aria2.changeUri"};
  return names;
}

// Every parameter refusal goes through here, so all of them share the invalid-params code and
// message prefix.
[[noreturn]] void RefuseParams(const QString& AWhat) {
  throw ERpcError{kRpcInvalidParams, "Invalid params: " + AWhat};
}

// Typed access to the positional parameters; a wrong type is an invalid-params error.
class TParams {
 public:
  explicit TParams(const QJsonArray& AParams) : FParams(AParams) {}

  // The token has already been taken off, so index 0 is the method's first real parameter.
  bool Has(qsizetype AIndex) const { return AIndex < FParams.size(); }
  QString Text(qsizetype AIndex, const char* AName) const {
    if (!Has(AIndex) || !FParams.at(AIndex).isString())
      RefuseParams(QString("%1 must be a string").arg(AName));
    return FParams.at(AIndex).toString();
  }
  std::string Gid(qsizetype AIndex = 0) const { return Text(AIndex, "the GID").toStdString(); }
  QJsonObject Object(qsizetype AIndex, const char* AName) const {
    // A missing options object is not an error: it reads as an empty object.
    if (!Has(AIndex)) return {};
    if (!FParams.at(AIndex).isObject()) RefuseParams(QString("%1 must be an object").arg(AName));
    return FParams.at(AIndex).toObject();
  }
  QJsonArray Array(qsizetype AIndex, const char* AName) const {
    if (!Has(AIndex) || !FParams.at(AIndex).isArray())
      RefuseParams(QString("%1 must be an array").arg(AName));
    return FParams.at(AIndex).toArray();
  }
  // Both checks refuse a missing or non-number value, since that is not a double and 0.5 fails the
  // round trip. A fraction fails the round trip through int64_t: 2.5 becomes 2, and 2.0 != 2.5.
  int64_t Integer(qsizetype AIndex, const char* AName) const {
    const QJsonValue value = Has(AIndex) ? FParams.at(AIndex) : QJsonValue();
    const double number = value.toDouble(0.5);
    if (!value.isDouble() || number != static_cast<double>(static_cast<int64_t>(number)))
      RefuseParams(QString("%1 must be an integer").arg(AName));
    return static_cast<int64_t>(number);
  }
  // The "keys" parameter: an array of strings, empty when absent.
  QStringList Keys(qsizetype AIndex) const {
    QStringList keys;
    if (!Has(AIndex)) return keys;
    for (const QJsonValue& key : Array(AIndex, "keys")) {
      if (!key.isString()) RefuseParams("keys must be strings");
      keys.append(key.toString());
    }
    return keys;
  }

 private:
  QJsonArray FParams;
};

// A single non-string entry refuses the whole list; order is kept.
std::vector<std::string> UriList(const QJsonArray& AUris) {
  std::vector<std::string> uris;
  for (const QJsonValue& uri : AUris) {
    if (!uri.isString()) RefuseParams("every URI must be a string");
    uris.push_back(uri.toString().toStdString());
  }
  return uris;
}

// aria2's paging of a list: from AOffset on, or with a negative offset from the end backwards.
std::vector<TServiceTask*> Page(const std::vector<TServiceTask*>& ATasks, int64_t AOffset,
                                int64_t ANum) {
  std::vector<TServiceTask*> page;
  // A negative num is refused before anything is read; num 0 gives an empty page.
  if (ANum < 0) RefuseParams("num must not be negative");
  const int64_t count = static_cast<int64_t>(ATasks.size());
  if (AOffset >= 0) {
    for (int64_t i = AOffset; i < count && static_cast<int64_t>(page.size()) < ANum; ++i)
      page.push_back(ATasks[static_cast<size_t>(i)]);
  } else {
    // With a negative offset the walk starts at count + offset and goes toward index 0, so items
    // come in reverse order.
    for (int64_t i = count + AOffset; i >= 0 && static_cast<int64_t>(page.size()) < ANum; --i) {
      if (i < count) page.push_back(ATasks[static_cast<size_t>(i)]);
    }
  }
  return page;
}

QJsonObject ErrorObject(int ACode, const QString& AMessage) {
  return QJsonObject{{"code", ACode}, {"message", AMessage}};
}

// This is the standard JSON-RPC error shape; the id is null when the request had none or could not
// be read.
QJsonObject ErrorAnswer(const QJsonValue& AId, int ACode, const QString& AMessage) {
  return QJsonObject{{"jsonrpc", "2.0"}, {"id", AId}, {"error", ErrorObject(ACode, AMessage)}};
}

// Compares digests of both texts, so the time taken tells nothing about where they differ or
// how long the secret is.
bool SameSecret(const std::string& AGiven, const std::string& ASecret) {
  // Both inputs become 32-byte SHA-256 digests, so the compared lengths always match whatever the
  // lengths of the texts.
  const QByteArray given =
      QCryptographicHash::hash(QByteArray::fromStdString(AGiven), QCryptographicHash::Sha256);
  const QByteArray secret =
      QCryptographicHash::hash(QByteArray::fromStdString(ASecret), QCryptographicHash::Sha256);
  return CRYPTO_memcmp(given.constData(), secret.constData(), static_cast<size_t>(given.size())) ==
         0;
}

QString NewSessionId() {
  // 20 random bytes give a 40-character hex identifier, made once per TRpcMethods.
  QByteArray bytes(20, '\0');
  for (char& byte : bytes) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(bytes.toHex());
}

}  // namespace

TRpcMethods::TRpcMethods(TServiceTasks& ATasks, std::string ASecret, std::string AVersion)
    : FTasks(ATasks),
      FSecret(std::move(ASecret)),
      FVersion(std::move(AVersion)),
      FSessionId(NewSessionId()) {}

QStringList TRpcMethods::MethodNames() {
  return BuiltMethods();
}

QStringList TRpcMethods::NotificationNames() {
  return {"aria2.onDownloadStart", "aria2.onDownloadPause", "aria2.onDownloadStop",
          "aria2.onDownloadComplete", "aria2.onDownloadError"};
}

// A parse error or an empty batch gets a single error answer. A non-empty batch gets an array with
// one answer per element, in order.
TRpcMethods::TAnswer TRpcMethods::Handle(const QByteArray& ARequest) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(ARequest, &parseError);
  TAnswer answer;
  if (parseError.error != QJsonParseError::NoError) {
    answer.Text = QJsonDocument(ErrorAnswer(QJsonValue::Null, kRpcParseError, "Parse error."))
                      .toJson(QJsonDocument::Compact);
    return answer;
  }
  if (document.isArray()) {
    const QJsonArray batch = document.array();
    if (batch.isEmpty()) {
      answer.Text =
          QJsonDocument(ErrorAnswer(QJsonValue::Null, kRpcInvalidRequest, "Invalid Request."))
              .toJson(QJsonDocument::Compact);
      return answer;
    }
    QJsonArray answers;
    // The same Unauthorized flag is passed to every element, so one bad token anywhere in the
    // batch marks the whole answer.
    for (const QJsonValue& request : batch) answers.append(HandleOne(request, answer.Unauthorized));
    answer.Text = QJsonDocument(answers).toJson(QJsonDocument::Compact);
    return answer;
  }
  // Any document that is not an array is read as one object.
  const QJsonValue single = document.object();
  answer.Text = QJsonDocument(HandleOne(single, answer.Unauthorized).toObject())
                    .toJson(QJsonDocument::Compact);
  return answer;
}

// The id is read before the shape is checked, so even an Invalid Request answer carries the
// caller's id. A non-object request yields an empty object and a null id.
QJsonValue TRpcMethods::HandleOne(const QJsonValue& ARequest, bool& AUnauthorized) {
  const QJsonObject request = ARequest.toObject();
  const QJsonValue id = request.contains("id") ? request.value("id") : QJsonValue::Null;
  if (!ARequest.isObject() || !request.value("method").isString())
    return ErrorAnswer(id, kRpcInvalidRequest, "Invalid Request.");
  // A missing params reads as an empty array; any other non-array value is refused.
  const QJsonValue params = request.value("params");
  if (!params.isUndefined() && !params.isArray())
    return ErrorAnswer(id, kRpcInvalidParams, "Invalid params: params must be an array");
  try {
    const QJsonValue result =
        Call(request.value("method").toString(), params.toArray(), AUnauthorized);
    return QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
  } catch (const ERpcError& error) {
    return ErrorAnswer(id, error.Code, error.Message);
  } catch (const Exception& error) {
    return ErrorAnswer(id, kRpcMethodError, QString::fromStdString(error.Message()));
  }
}

bool TRpcMethods::TakeToken(QJsonArray& AParams) const {
  // The token is recognised only as the first parameter, and only with the "token:" prefix, whose
  // 6 characters are cut off below.
  const bool hasToken = !AParams.isEmpty() && AParams.first().isString() &&
                        AParams.first().toString().startsWith("token:");
  std::string token;
  if (hasToken) {
    token = AParams.first().toString().mid(6).toStdString();
    // It is removed even when no secret is set, so methods always see their own parameters from
    // index 0.
    AParams.removeFirst();
  }
  // With no secret every call is allowed, token or not.
  if (FSecret.empty()) return true;
  return hasToken && SameSecret(token, FSecret);
}

QJsonValue TRpcMethods::Call(const QString& AMethod, QJsonArray AParams, bool& AUnauthorized) {
  // These three run before the token check, so they need no token; inside a multicall, each inner
  // call checks its own token.
  if (AMethod == "system.listMethods") return QJsonArray::fromStringList(MethodNames());
  if (AMethod == "system.listNotifications") return QJsonArray::fromStringList(NotificationNames());
  if (AMethod == "system.multicall") return MultiCall(AParams, AUnauthorized);
  const bool known = BuiltMethods().contains(AMethod) || UnsupportedMethods().contains(AMethod);
  // An unknown name is rejected before the token is looked at.
  if (!known) throw ERpcError{kRpcMethodNotFound, "Method not found."};
  if (!TakeToken(AParams)) {
    // The flag is set before the throw, because HandleOne or MultiCall turns the throw into an
    // answer and only the flag reaches the transport.
    AUnauthorized = true;
    throw ERpcError{kRpcMethodError, "Unauthorized"};
  }
  if (UnsupportedMethods().contains(AMethod))
    throw ERpcError{kRpcMethodError,
                    AMethod +
                        " is not supported: this service downloads http, https and ftp "
                        "resources, one URI at a time"};
  return CallAria2(AMethod.mid(static_cast<qsizetype>(std::strlen(kMethodPrefix))), AParams);
}

QJsonValue TRpcMethods::MultiCall(const QJsonArray& AParams, bool& AUnauthorized) {
  // The first parameter must be an array of objects, each with methodName and an optional params
  // array.
  const QJsonArray calls = TParams(AParams).Array(0, "the list of calls");
  QJsonArray results;
  // A failing call does not stop the rest. A success is stored as a one-element array around its
  // result, a failure as a bare error object, so both lists stay the same length.
  for (const QJsonValue& call : calls) {
    const QJsonObject object = call.toObject();
    const QString method = object.value("methodName").toString();
    try {
      if (!call.isObject() || !object.value("methodName").isString())
        throw ERpcError{kRpcInvalidRequest, "Invalid Request: methodName is missing"};
      // Nesting is refused here, since Call would otherwise run system.multicall again.
      if (method == "system.multicall")
        throw ERpcError{kRpcMethodError, "system.multicall cannot be nested"};
      const QJsonValue params = object.value("params");
      if (!params.isUndefined() && !params.isArray()) RefuseParams("params must be an array");
      results.append(QJsonArray{Call(method, params.toArray(), AUnauthorized)});
    } catch (const ERpcError& error) {
      results.append(ErrorObject(error.Code, error.Message));
    } catch (const Exception& error) {
      results.append(ErrorObject(kRpcMethodError, QString::fromStdString(error.Message())));
    }
  }
  return results;
}

QJsonValue TRpcMethods::CallAria2(const QString& AName, const QJsonArray& AParams) {
  const TParams params(AParams);
  // Methods that act on one task answer with that task's GID as a string.
  auto gidResult = [](const TServiceTask& ATask) { return QString::fromStdString(ATask.Gid); };
  auto statuses = [this](const std::vector<TServiceTask*>& ATasks, const QStringList& AKeys) {
    QJsonArray list;
    for (const TServiceTask* task : ATasks) list.append(TaskStatus(FTasks, *task, AKeys));
    return list;
  };

  if (AName == "addUri") {
    const std::vector<std::string> uris = UriList(params.Array(0, "the URIs"));
    const QJsonObject options = params.Object(1, "the options");
    return gidResult(FTasks.Add(uris, options));
  }
  // The force variants do exactly what the plain ones do here.
  if (AName == "remove" || AName == "forceRemove") {
    TServiceTask& task = FTasks.Find(params.Gid());
    FTasks.Remove(task);
    return gidResult(task);
  }
  if (AName == "pause" || AName == "forcePause") {
    TServiceTask& task = FTasks.Find(params.Gid());
    FTasks.Pause(task);
    return gidResult(task);
  }
  if (AName == "unpause") {
    TServiceTask& task = FTasks.Find(params.Gid());
    FTasks.Unpause(task);
    return gidResult(task);
  }
  if (AName == "pauseAll" || AName == "forcePauseAll") {
    FTasks.PauseAll();
    return "OK";
  }
  if (AName == "unpauseAll") {
    FTasks.UnpauseAll();
    return "OK";
  }
  if (AName == "tellStatus") return TaskStatus(FTasks, FTasks.Find(params.Gid()), params.Keys(1));
  if (AName == "getUris") return TaskUris(FTasks, FTasks.Find(params.Gid()));
  if (AName == "getFiles") return TaskFiles(FTasks, FTasks.Find(params.Gid()));
  if (AName == "getServers") {
    TServiceTask& task = FTasks.Find(params.Gid());
    // Only an active task has servers; for any other state the GID is named in the refusal.
    if (FTasks.State(task) != TTaskState::tsActive)
      throw ERpcError{kRpcMethodError,
                      QString("No active download for GID#%1").arg(gidResult(task))};
    return TaskServers(task);
  }
  // tellActive takes keys at index 0. tellWaiting and tellStopped take offset, num and then keys
  // at index 2, and waiting includes paused tasks.
  if (AName == "tellActive")
    return statuses(FTasks.InStates({TTaskState::tsActive}), params.Keys(0));
  if (AName == "tellWaiting") {
    return statuses(Page(FTasks.InStates({TTaskState::tsWaiting, TTaskState::tsPaused}),
                         params.Integer(0, "offset"), params.Integer(1, "num")),
                    params.Keys(2));
  }
  if (AName == "tellStopped") {
    return statuses(
        Page(FTasks.InStates({TTaskState::tsComplete, TTaskState::tsError, TTaskState::tsRemoved}),
             params.Integer(0, "offset"), params.Integer(1, "num")),
        params.Keys(2));
  }
  if (AName == "getOption") return FTasks.EffectiveOptions(FTasks.Find(params.Gid()));
  if (AName == "changeOption") {
    TServiceTask& task = FTasks.Find(params.Gid());
    FTasks.ChangeOptions(task, params.Object(1, "the options"));
    return "OK";
  }
  if (AName == "getGlobalOption") return FTasks.GlobalOptions();
  if (AName == "changeGlobalOption") {
    FTasks.ChangeGlobalOptions(params.Object(0, "the options"));
    return "OK";
  }
  if (AName == "getGlobalStat") {
    // The speed is summed over every task, whatever its state. All counts go out as decimal
    // strings, and numStoppedTotal equals numStopped here.
    int64_t speed = 0;
    for (const auto& task : FTasks.Tasks()) speed += TaskSpeed(FTasks, *task);
    const auto stopped =
        FTasks.InStates({TTaskState::tsComplete, TTaskState::tsError, TTaskState::tsRemoved});
    return QJsonObject{
        {"downloadSpeed", QString::number(speed)},
        {"uploadSpeed", "0"},
        {"numActive", QString::number(FTasks.InStates({TTaskState::tsActive}).size())},
        {"numWaiting",
         QString::number(FTasks.InStates({TTaskState::tsWaiting, TTaskState::tsPaused}).size())},
        {"numStopped", QString::number(stopped.size())},
        {"numStoppedTotal", QString::number(stopped.size())},
    };
  }
  if (AName == "purgeDownloadResult") {
    FTasks.PurgeResults();
    return "OK";
  }
  if (AName == "removeDownloadResult") {
    FTasks.RemoveResult(FTasks.Find(params.Gid()));
    return "OK";
  }
  if (AName == "getVersion") {
    return QJsonObject{{"version", QString::fromStdString(FVersion)},
                       {"enabledFeatures", QJsonArray{"GZip", "HTTPS", "Message Digest"}}};
  }
  if (AName == "getSessionInfo") return QJsonObject{{"sessionId", FSessionId}};
  if (AName == "saveSession") {
    if (!FTasks.SaveSession())
      throw ERpcError{kRpcMethodError, QString::fromStdString(FTasks.SaveError())};
    return "OK";
  }
  if (AName == "shutdown" || AName == "forceShutdown") {
    // With no handler set the call still answers OK; the caller ends the service after this answer
    // is sent.
    if (FOnShutdown) FOnShutdown(AName == "shutdown" ? TShutdown::sdGraceful : TShutdown::sdForce);
    return "OK";
  }
  // This is reached only by a name that passed Call's known check but has no branch above.
  throw ERpcError{kRpcMethodNotFound, "Method not found."};
}

}  // namespace tarvik
