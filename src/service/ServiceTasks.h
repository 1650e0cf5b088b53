// The tasks of the service: one download item of the component per task, known to clients by a
// gid, with the state words and options that aria2's clients expect. The task list is the
// daemon's session; it is written to the registry store on every change and read back when the
// daemon starts again, so unfinished tasks resume (the item's state file beside its local file
// keeps the segments).
#pragma once

#include <QJsonObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/ksMultiDownLoader.h"
#include "platform/SysUtils.h"

namespace tarvik {

enum class TTaskState { tsActive, tsWaiting, tsPaused, tsError, tsComplete, tsRemoved };

// "active", "waiting", "paused", "error", "complete" or "removed".
const char* TaskStateWord(TTaskState AState);

// A refused request about tasks; its message goes to the client.
class ETaskError : public Exception {
 public:
  using Exception::Exception;
};

struct TServiceTask {
  std::string Gid;  // 16 lower-case hexadecimal digits
  std::vector<std::string> Uris;
  // The options as the client gave them (aria2 names, string values; "header" an array).
  QJsonObject Options;
  // Owned by the downloader's list; removed from it when the task's result is purged.
  TksDownLoadItem* Item = nullptr;
  bool Paused = false;
  bool Removed = false;
  bool Finished = false;  // the run ended: complete, or error when ErrorCode is not 0
  int ErrorCode = 0;
  std::string ErrorMessage;
  // Started again while its stopped run still winds down: it starts once that run has ended.
  bool StartWhenIdle = false;
  // onDownloadStart was told for the current run.
  bool StartTold = false;
  // Bytes of a finished task read back from the session, whose item ran in an earlier process.
  int64_t RestoredLength = 0;
  // Order in which tasks stopped, for the list of stopped tasks.
  uint64_t StoppedOrder = 0;
};

// The downloader the service drives: an item without a local file when its data phase begins
// gets the last segment of its URL's path (or index.html) in the downloader's folder, since the
// data of a daemon's download must land in a file.
class TServiceDownLoader : public TksMultiDownLoader {
 public:
  using TksMultiDownLoader::TksMultiDownLoader;
  bool CanProcessItem(TksInternetItem* Item) override;
};

class TServiceTasks {
 public:
  // Events a client is told about: "onDownloadStart", "onDownloadPause", "onDownloadStop",
  // "onDownloadComplete", "onDownloadError".
  using TOnTaskEvent = std::function<void(const char* AEvent, const std::string& AGid)>;

  // The session lives in the registry store under ASessionKey.
  explicit TServiceTasks(std::string ASessionKey);
  ~TServiceTasks();
  TServiceTasks(const TServiceTasks&) = delete;
  TServiceTasks& operator=(const TServiceTasks&) = delete;

  TServiceDownLoader& DownLoader() { return *FDownLoader; }
  void SetOnTaskEvent(TOnTaskEvent AHandler) { FOnTaskEvent = std::move(AHandler); }

  // Reads the stored session and starts the unfinished tasks that are not paused.
  void LoadSession();
  // False when the session could not be written; SaveError says why.
  bool SaveSession();
  const std::string& SaveError() const { return FSaveError; }

  // Raises ETaskError for a URI that is not http, https or ftp, or an option value that cannot
  // be used. With "pause" "true" the task waits paused.
  TServiceTask& Add(const std::vector<std::string>& AUris, const QJsonObject& AOptions);
  // Raises ETaskError "GID ... is not found" (code 1).
  TServiceTask& Find(const std::string& AGid);
  TTaskState State(const TServiceTask& ATask) const;
  const std::vector<std::unique_ptr<TServiceTask>>& Tasks() const { return FTasks; }
  // Tasks in one of the states, in list order (stopped ones in the order they stopped).
  std::vector<TServiceTask*> InStates(std::initializer_list<TTaskState> AStates) const;

  // Raises ETaskError when the task cannot be paused, unpaused or removed in its state.
  void Pause(TServiceTask& ATask);
  void Unpause(TServiceTask& ATask);
  void Remove(TServiceTask& ATask);
  // Pauses or unpauses every task that can be; no error for the others.
  void PauseAll();
  void UnpauseAll();
  // Forgets a stopped task (complete, error or removed); raises ETaskError for another.
  void RemoveResult(TServiceTask& ATask);
  void PurgeResults();
  // Options of a task, with the values in effect for those the client did not give.
  QJsonObject EffectiveOptions(const TServiceTask& ATask) const;
  void ChangeOptions(TServiceTask& ATask, const QJsonObject& AOptions);
  QJsonObject GlobalOptions() const;
  void ChangeGlobalOptions(const QJsonObject& AOptions);

  // Stops every run, for the end of the daemon; the session keeps them unfinished.
  void StopAll();
  bool Idle() const;

 private:
  TServiceTask& CreateTask(std::string AGid, const std::vector<std::string>& AUris,
                           const QJsonObject& AOptions);
  void ApplyGlobalOptions(const QJsonObject& AOptions);
  void StartTask(TServiceTask& ATask);
  void StopTask(TServiceTask& ATask);
  void MarkStopped(TServiceTask& ATask);
  void ItemCompleted(TksInternetItem* AItem);
  void StatusChanged(TksInternetItem* AItem, TksProcessStatus AStatus);
  TServiceTask* TaskOfItem(const TksInternetItem* AItem) const;
  void Tell(const char* AEvent, const TServiceTask& ATask) const;
  std::string NewGid() const;
  void ForgetTask(TServiceTask& ATask);

  std::string FSessionKey;
  std::unique_ptr<TServiceDownLoader> FDownLoader;
  std::vector<std::unique_ptr<TServiceTask>> FTasks;
  TOnTaskEvent FOnTaskEvent;
  uint64_t FStoppedCount = 0;
  std::string FSaveError;
  // Global options the clients changed, kept in the session; the downloader's own settings
  // among them are read from the downloader.
  QJsonObject FGlobalOptions;
};

}  // namespace tarvik
