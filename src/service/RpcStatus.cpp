/*
 * Builds the JSON shapes that the status methods return for one task, reading the item's resource
 * state and the task's derived state from TServiceTasks. Every number goes out as a decimal string
 * through Number, and each task is shown as one file in one piece, so totalLength, the file's
 * length and pieceLength all come from TotalLength. TaskStatus assembles the full object from the
 * other builders, adds the result fields of a stopped task, and only then narrows it to the keys
 * asked for.
 */
#include "service/RpcStatus.h"

#include <algorithm>

namespace tarvik {

namespace {

QString Number(int64_t AValue) {
  return QString::number(AValue);
}

// The larger of the live resource size and the length restored from the session, and never below
// 0; for example, a resource size of -1 with a restored length of 0 gives 0.
int64_t TotalLength(const TServiceTask& ATask) {
  return std::max<int64_t>({ATask.Item->ResourceState().ResourceSize(), ATask.RestoredLength, 0});
}

int64_t CompletedLength(const TServiceTasks& ATasks, const TServiceTask& ATask) {
  // A task that completed in an earlier run of the daemon has no segments here.
  if (ATasks.State(ATask) == TTaskState::tsComplete && ATask.RestoredLength > 0)
    return std::max(ATask.RestoredLength, ATask.Item->ResourceState().BytesProceed());
  // Any other task reports the bytes its current item has processed.
  return ATask.Item->ResourceState().BytesProceed();
}

std::string FolderOf(const std::string& AFile) {
  const size_t slash = AFile.rfind('/');
  // std::max keeps the root folder: "/file" gives "/" rather than an empty string, "a/b/c" gives
  // "a/b", and a name without a slash gives an empty string.
  return slash == std::string::npos ? std::string() : AFile.substr(0, std::max<size_t>(slash, 1));
}

}  // namespace

int64_t TaskSpeed(const TServiceTasks& ATasks, const TServiceTask& ATask) {
  // Paused, waiting and stopped tasks report 0, whatever speed the resource state holds.
  if (ATasks.State(ATask) != TTaskState::tsActive) return 0;
  return static_cast<int64_t>(ATask.Item->ResourceState().Speed());
}

QJsonArray TaskUris(const TServiceTasks& ATasks, const TServiceTask& ATask) {
  QJsonArray uris;
  // The component fetches segments from every URI at once: the others are its mirrors.
  for (const std::string& uri : ATask.Uris)
    uris.append(QJsonObject{{"uri", QString::fromStdString(uri)}, {"status", "used"}});
  return uris;
}

QJsonArray TaskFiles(const TServiceTasks& ATasks, const TServiceTask& ATask) {
  return QJsonArray{QJsonObject{
      {"index", "1"},
      {"path", QString::fromStdString(ATask.Item->LocalFile())},
      {"length", Number(TotalLength(ATask))},
      {"completedLength", Number(CompletedLength(ATasks, ATask))},
      {"selected", "true"},
      {"uris", TaskUris(ATasks, ATask)},
  }};
}

QJsonArray TaskServers(const TServiceTask& ATask) {
  const QString uri = QString::fromStdString(ATask.Item->URL());
  return QJsonArray{QJsonObject{
      {"index", "1"},
      {"servers", QJsonArray{QJsonObject{
                      {"uri", uri},
                      {"currentUri", uri},
                      {"downloadSpeed",
                       Number(static_cast<int64_t>(ATask.Item->ResourceState().Speed()))}}}}}};
}

QJsonObject TaskStatus(const TServiceTasks& ATasks, const TServiceTask& ATask,
                       const QStringList& AKeys) {
  const TTaskState state = ATasks.State(ATask);
  QJsonObject status{
      {"gid", QString::fromStdString(ATask.Gid)},
      {"status", TaskStateWord(state)},
      {"totalLength", Number(TotalLength(ATask))},
      {"completedLength", Number(CompletedLength(ATasks, ATask))},
      {"uploadLength", "0"},
      {"downloadSpeed", Number(TaskSpeed(ATasks, ATask))},
      {"uploadSpeed", "0"},
      {"connections",
       Number(state == TTaskState::tsActive ? ATask.Item->ResourceConnectionCount() : 0)},
      {"numPieces", "1"},
      {"pieceLength", Number(TotalLength(ATask))},
      {"dir", QString::fromStdString(FolderOf(ATask.Item->LocalFile()))},
      {"files", TaskFiles(ATasks, ATask)},
  };
  // Only stopped tasks carry errorCode; a completed one reports its ErrorCode of 0, and
  // errorMessage appears only when a message was recorded.
  if (state == TTaskState::tsError || state == TTaskState::tsComplete ||
      state == TTaskState::tsRemoved) {
    status["errorCode"] = Number(ATask.ErrorCode);
    if (!ATask.ErrorMessage.empty())
      status["errorMessage"] = QString::fromStdString(ATask.ErrorMessage);
  }
  // An empty key list returns everything. Keys the object does not hold are skipped, so asking for
  // "errorCode" of an active task yields an object without it.
  if (AKeys.isEmpty()) return status;
  QJsonObject selected;
  for (const QString& key : AKeys) {
    if (status.contains(key)) selected[key] = status.value(key);
  }
  return selected;
}

}  // namespace tarvik
