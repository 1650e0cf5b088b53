// The daemon's session in the registry store: one JSON value with the global options the
// clients changed and every task that was not removed. The transfer state of an unfinished task
// is not in it: the state file beside the task's local file keeps the segments.
#include <QJsonArray>
#include <QJsonDocument>

#include "platform/Registry.h"
#include "service/ServiceTasks.h"

namespace tarvik {

namespace {

constexpr const char* kSessionValue = "Session";

QJsonObject TaskRecord(const TServiceTask& ATask) {
  QJsonArray uris;
  for (const std::string& uri : ATask.Uris) uris.append(QString::fromStdString(uri));
  const TksResourceStateList& state = ATask.Item->ResourceState();
  return QJsonObject{
      {"gid", QString::fromStdString(ATask.Gid)},
      {"uris", uris},
      {"options", ATask.Options},
      {"file", QString::fromStdString(ATask.Item->LocalFile())},
      {"paused", ATask.Paused},
      {"finished", ATask.Finished},
      {"errorCode", ATask.ErrorCode},
      {"errorMessage", QString::fromStdString(ATask.ErrorMessage)},
      {"length",
       QString::number(ATask.Finished ? std::max(state.ResourceSize(), ATask.RestoredLength) : 0)},
  };
}

std::vector<std::string> TextList(const QJsonArray& AArray) {
  std::vector<std::string> texts;
  for (const QJsonValue& value : AArray) texts.push_back(value.toString().toStdString());
  return texts;
}

}  // namespace

// Never raises: it runs inside the downloader's events too, and a session that cannot be written
// must not stop a download. The reason is kept for aria2.saveSession to report.
bool TServiceTasks::SaveSession() {
  QJsonArray tasks;
  for (const auto& task : FTasks) {
    if (!task->Removed) tasks.append(TaskRecord(*task));
  }
  const QByteArray data =
      QJsonDocument(QJsonObject{{"global", FGlobalOptions}, {"tasks", tasks}}).toJson();
  TRegistry registry;
  try {
    if (!registry.OpenKey(FSessionKey, true))
      throw ERegistryException("Cannot open the session key " + FSessionKey);
    registry.WriteBinaryData(kSessionValue, data.constData(), data.size());
  } catch (const Exception& error) {
    FSaveError = error.Message();
    return false;
  }
  FSaveError.clear();
  return true;
}

// A task whose record cannot be used any more (an option this version refuses) is left out
// rather than keeping the daemon from starting.
void TServiceTasks::LoadSession() {
  TRegistry registry;
  if (!registry.OpenKey(FSessionKey, false) || !registry.ValueExists(kSessionValue)) return;
  const std::vector<uint8_t> bytes = registry.ReadBinaryData(kSessionValue);
  const QJsonObject session =
      QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<qsizetype>(bytes.size())))
          .object();
  try {
    ApplyGlobalOptions(session.value("global").toObject());
  } catch (const ETaskError&) {
    FGlobalOptions = {};
  }
  for (const QJsonValue& value : session.value("tasks").toArray()) {
    const QJsonObject record = value.toObject();
    const std::string gid = record.value("gid").toString().toStdString();
    if (gid.size() != 16) continue;
    try {
      TServiceTask& task = CreateTask(gid, TextList(record.value("uris").toArray()),
                                      record.value("options").toObject());
      const std::string file = record.value("file").toString().toStdString();
      if (!file.empty()) task.Item->SetLocalFile(file);
      task.Paused = record.value("paused").toBool();
      task.Finished = record.value("finished").toBool();
      task.ErrorCode = record.value("errorCode").toInt();
      task.ErrorMessage = record.value("errorMessage").toString().toStdString();
      task.RestoredLength = record.value("length").toString().toLongLong();
      if (task.Finished) task.StoppedOrder = ++FStoppedCount;
    } catch (const ETaskError&) {
      continue;
    }
  }
  for (const auto& task : FTasks) {
    if (!task->Paused && !task->Finished) StartTask(*task);
  }
}

}  // namespace tarvik
