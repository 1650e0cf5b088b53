/*
 * Keeps the daemon's list of RPC tasks, each a gid bound to one item of a TServiceDownLoader, and
 * turns the downloader's callbacks into task states and aria2 events. A task's state is not
 * stored: State derives it from the Removed, Finished and Paused flags and from whether the item
 * is busy. Commands such as Add, Pause, Unpause, Remove and ChangeOptions check that state, act on
 * the downloader, save the session and report an event through FOnTaskEvent. ItemCompleted and
 * StatusChanged receive the downloader's reports, and StoppedOrder numbers tasks as they stop so
 * that lists of stopped tasks keep that order.
 */
#include "service/ServiceTasks.h"

#include <QJsonArray>
#include <algorithm>
#include <random>

#include "internet/ksDCErrors.h"
#include "internet/ksWinInetErrors.h"
#include "platform/MessageQueue.h"
#include "service/ServiceTaskOptions.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// aria2's error numbers for what ended a download.
constexpr int kAria2UnknownError = 1;
constexpr int kAria2TimeOut = 2;
constexpr int kAria2ResourceNotFound = 3;
constexpr int kAria2NetworkProblem = 6;
constexpr int kAria2NoDiskSpace = 9;
constexpr int kAria2NameResolutionFailed = 19;
constexpr int kAria2BadHttpResponse = 22;
constexpr int kAria2AuthorizationFailed = 24;
constexpr int kAria2ChecksumFailed = 32;

// Maps the item's last error code onto aria2's numbers; it takes HTTP statuses, the component's
// timeout code, WinInet codes and ENOSPC. For example, 404 gives 3 and 503 gives 22 through the
// range test below; anything else gives 1.
int Aria2ErrorCode(int32_t ACode) {
  switch (ACode) {
    case 404:
    case 410:
      return kAria2ResourceNotFound;
    case 401:
    case 407:
      return kAria2AuthorizationFailed;
    case ksTimeoutErrorCode:
    case static_cast<int32_t>(ERROR_INTERNET_TIMEOUT):
      return kAria2TimeOut;
    case static_cast<int32_t>(ERROR_INTERNET_NAME_NOT_RESOLVED):
      return kAria2NameResolutionFailed;
    case static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT):
    case static_cast<int32_t>(ERROR_INTERNET_CONNECTION_ABORTED):
    case static_cast<int32_t>(ERROR_INTERNET_CONNECTION_RESET):
      return kAria2NetworkProblem;
    case ENOSPC:
      return kAria2NoDiskSpace;
    default:
      break;
  }
  if (ACode >= 400 && ACode <= 599) return kAria2BadHttpResponse;
  return kAria2UnknownError;
}

bool IsSupportedUri(const std::string& AUri) {
  const std::string lower = LowerCase(AUri);
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("ftp://");
}

bool IsStopped(TTaskState AState) {
  return AState == TTaskState::tsComplete || AState == TTaskState::tsError ||
         AState == TTaskState::tsRemoved;
}

}  // namespace

const char* TaskStateWord(TTaskState AState) {
  switch (AState) {
    case TTaskState::tsActive:
      return "active";
    case TTaskState::tsWaiting:
      return "waiting";
    case TTaskState::tsPaused:
      return "paused";
    case TTaskState::tsError:
      return "error";
    case TTaskState::tsComplete:
      return "complete";
    case TTaskState::tsRemoved:
      return "removed";
  }
  return "error";
}

bool TServiceDownLoader::CanProcessItem(TksInternetItem* Item) {
  auto* item = static_cast<TksDownLoadItem*>(Item);
  const std::string file = item->LocalFile();
  if (file.empty() || file.ends_with('/')) {
    const std::string folder = file.empty() ? EnsureTrailingPathDelimiter(LocalFolder()) : file;
    item->RenameLocalFile(folder + FallbackFileName(item->URL()));
  }
  return TksMultiDownLoader::CanProcessItem(Item);
}

TServiceTasks::TServiceTasks(std::string ASessionKey)
    : FSessionKey(std::move(ASessionKey)),
      FDownLoader(std::make_unique<TServiceDownLoader>(nullptr)) {
  // A file of the same name that is complete stays; the new download takes the first free name,
  // as aria2 renames by default.
  FDownLoader->SetOnFileExists([](TObject*, const std::string& AFileName, std::string& ANewName,
                                  TksFileExistsAction& AAction) {
    ANewName = FindFreeFileName(AFileName);
    AAction = faRename;
  });
  FDownLoader->SetOnProcessCompleted(
      [this](TObject*, TksInternetItem* AItem) { ItemCompleted(AItem); });
  FDownLoader->SetOnStatusChanged(
      [this](TObject*, TksInternetItem* AItem, TksProcessStatus AStatus) {
        StatusChanged(AItem, AStatus);
      });
}

// Clearing the callbacks, which capture this, keeps anything the downloader reports while being
// destroyed from reaching this object's handlers.
TServiceTasks::~TServiceTasks() {
  FDownLoader->SetOnProcessCompleted(nullptr);
  FDownLoader->SetOnStatusChanged(nullptr);
}

std::string TServiceTasks::NewGid() const {
  // The static generator is shared by every instance and seeded once. The loop draws 16 hex digits
  // until it finds a gid that no task holds.
  static std::mt19937_64 generator{std::random_device{}()};
  for (;;) {
    const std::string gid = Format("%016llx", static_cast<unsigned long long>(generator()));
    const bool taken = std::any_of(FTasks.begin(), FTasks.end(),
                                   [&](const auto& ATask) { return ATask->Gid == gid; });
    if (!taken) return gid;
  }
}

TServiceTask& TServiceTasks::CreateTask(std::string AGid, const std::vector<std::string>& AUris,
                                        const QJsonObject& AOptions) {
  // The URIs are checked before any item exists, so these errors leave nothing behind in the
  // download list.
  if (AUris.empty()) throw ETaskError("No URI to download.");
  for (const std::string& uri : AUris) {
    if (!IsSupportedUri(uri))
      throw ETaskError("Unsupported URI \"" + uri + "\": http, https and ftp are downloaded");
  }
  TksDownLoadItem* item = FDownLoader->DownLoadList().Add();
  try {
    item->SetURL(AUris.front());
    // The URIs of one task are mirrors of one file, as aria2 takes them.
    for (size_t i = 1; i < AUris.size(); ++i) item->Mirrors().Add(AUris[i]);
    ApplyTaskOptions(*item, AOptions, FDownLoader->LocalFolder());
  } catch (...) {
    // If setting the URL or the options throws, the new item is deleted again so the list holds no
    // item without a task, and the exception goes on to the caller.
    FDownLoader->DownLoadList().Delete(item->Index());
    throw;
  }
  auto task = std::make_unique<TServiceTask>();
  task->Gid = std::move(AGid);
  task->Uris = AUris;
  task->Options = AOptions;
  task->Item = item;
  FTasks.push_back(std::move(task));
  return *FTasks.back();
}

TServiceTask& TServiceTasks::Add(const std::vector<std::string>& AUris,
                                 const QJsonObject& AOptions) {
  TServiceTask& task = CreateTask(NewGid(), AUris, AOptions);
  // Only the string "true" pauses; a JSON boolean true converts to an empty string and does not.
  task.Paused = AOptions.value("pause").toString() == "true";
  if (!task.Paused) StartTask(task);
  SaveSession();
  return task;
}

TServiceTask& TServiceTasks::Find(const std::string& AGid) {
  for (const auto& task : FTasks) {
    if (task->Gid == AGid) return *task;
  }
  // Throws rather than returning null, so callers can use the reference directly.
  throw ETaskError("GID " + AGid + " is not found");
}

TServiceTask* TServiceTasks::TaskOfItem(const TksInternetItem* AItem) const {
  for (const auto& task : FTasks) {
    if (task->Item == AItem) return task.get();
  }
  return nullptr;
}

TTaskState TServiceTasks::State(const TServiceTask& ATask) const {
  // The order of the tests decides the state: Removed beats Finished, which beats Paused. A paused
  // task whose run is still winding down reads as paused, not as active.
  if (ATask.Removed) return TTaskState::tsRemoved;
  if (ATask.Finished) return ATask.ErrorCode ? TTaskState::tsError : TTaskState::tsComplete;
  if (ATask.Paused) return TTaskState::tsPaused;
  if (ATask.Item->IsBusy()) return TTaskState::tsActive;
  return TTaskState::tsWaiting;
}

std::vector<TServiceTask*> TServiceTasks::InStates(
    std::initializer_list<TTaskState> AStates) const {
  std::vector<TServiceTask*> found;
  for (const auto& task : FTasks) {
    if (std::find(AStates.begin(), AStates.end(), State(*task)) != AStates.end())
      found.push_back(task.get());
  }
  // Stopped tasks are sorted by when they stopped, as tellStopped-style lists need; any list that
  // includes a running state keeps the order of FTasks.
  if (std::all_of(AStates.begin(), AStates.end(), IsStopped)) {
    std::stable_sort(found.begin(), found.end(), [](const TServiceTask* A, const TServiceTask* B) {
      return A->StoppedOrder < B->StoppedOrder;
    });
  }
  return found;
}

void TServiceTasks::Tell(const char* AEvent, const TServiceTask& ATask) const {
  if (FOnTaskEvent) FOnTaskEvent(AEvent, ATask.Gid);
}

// A run that is still winding down (stopped a moment ago) cannot start yet; it starts when it
// has ended.
void TServiceTasks::StartTask(TServiceTask& ATask) {
  // Clears the previous run's result so that an unpaused or restarted task no longer reads as
  // finished or failed.
  ATask.Finished = false;
  ATask.ErrorCode = 0;
  ATask.ErrorMessage.clear();
  // The old run is still busy, so only StartWhenIdle is set; ItemCompleted posts the start once
  // that run has ended.
  if (ATask.Item->IsBusy()) {
    ATask.StartWhenIdle = true;
    return;
  }
  ATask.StartWhenIdle = false;
  ATask.StartTold = false;
  FDownLoader->Start(ATask.Item, true);
  // StatusChanged may already have sent onDownloadStart from inside Start; StartTold keeps it to
  // one event per run.
  if (ATask.Item->IsBusy() && !ATask.StartTold) {
    ATask.StartTold = true;
    Tell("onDownloadStart", ATask);
  }
}

void TServiceTasks::StopTask(TServiceTask& ATask) {
  // Clearing StartWhenIdle cancels a start that was waiting for the old run to end.
  ATask.StartWhenIdle = false;
  FDownLoader->Stop(ATask.Item);
}

void TServiceTasks::MarkStopped(TServiceTask& ATask) {
  // A growing counter, so a later stop always sorts after an earlier one.
  ATask.StoppedOrder = ++FStoppedCount;
}

// A run that waited for admission starts without a call of ours.
void TServiceTasks::StatusChanged(TksInternetItem* AItem, TksProcessStatus AStatus) {
  TServiceTask* task = TaskOfItem(AItem);
  // Only the first psProcess of a run is reported, and never for a paused or removed task.
  if (!task || AStatus != psProcess || task->StartTold || task->Paused || task->Removed) return;
  task->StartTold = true;
  Tell("onDownloadStart", *task);
}

void TServiceTasks::ItemCompleted(TksInternetItem* AItem) {
  TServiceTask* task = TaskOfItem(AItem);
  // Pause and Remove have already sent their event, and the end of a run they stopped does not
  // finish the task.
  if (!task || task->Removed || task->Paused) return;
  if (task->StartWhenIdle) {
    // The run that was paused has ended; the one asked for since starts once this event is over.
    const std::string gid = task->Gid;
    // The start is posted rather than made inside the completion callback, and the task is looked
    // up again by its copied gid because it may have been paused, removed or forgotten before the
    // message runs.
    TMessageQueue::Current()->Post([this, gid] {
      for (const auto& each : FTasks) {
        if (each->Gid == gid && each->StartWhenIdle && !each->Paused && !each->Removed)
          StartTask(*each);
      }
    });
    return;
  }
  const TksDownLoadItem& item = *task->Item;
  const TksProcessStatus status = item.ResourceState().LastStatus();
  // Stopped for the end of the daemon: the task stays unfinished in the session.
  if (status == psTerminated) return;
  task->Finished = true;
  // Both psSuccess and psErrors count as success unless the checksum state is csNotVerified.
  const bool succeeded =
      (status == psSuccess || status == psErrors) && item.ChecksumState() != csNotVerified;
  if (succeeded) {
    task->ErrorCode = 0;
  } else if (item.ChecksumState() == csNotVerified) {
    // A checksum failure takes precedence over any network error the item recorded.
    task->ErrorCode = kAria2ChecksumFailed;
  } else {
    const TksErrorList& errors = item.Errors();
    task->ErrorCode =
        errors.Count() ? Aria2ErrorCode(errors.ErrorCodes(errors.Count() - 1)) : kAria2UnknownError;
  }
  if (!succeeded && item.Errors().Count())
    task->ErrorMessage = item.Errors().Errors(item.Errors().Count() - 1);
  // MarkStopped runs before SaveSession, and the event goes out last, after the session has been
  // saved.
  MarkStopped(*task);
  SaveSession();
  Tell(succeeded ? "onDownloadComplete" : "onDownloadError", *task);
}

void TServiceTasks::Pause(TServiceTask& ATask) {
  const TTaskState state = State(ATask);
  // Only active and waiting tasks can be paused; pausing a paused or stopped task throws.
  if (state != TTaskState::tsActive && state != TTaskState::tsWaiting)
    throw ETaskError("GID " + ATask.Gid + " cannot be paused now");
  ATask.Paused = true;
  StopTask(ATask);
  SaveSession();
  Tell("onDownloadPause", ATask);
}

void TServiceTasks::Unpause(TServiceTask& ATask) {
  if (State(ATask) != TTaskState::tsPaused)
    throw ETaskError("GID " + ATask.Gid + " cannot be unpaused now");
  ATask.Paused = false;
  StartTask(ATask);
  SaveSession();
}

void TServiceTasks::Remove(TServiceTask& ATask) {
  // Active, waiting and paused tasks can be removed; a stopped one throws.
  if (IsStopped(State(ATask))) throw ETaskError("GID " + ATask.Gid + " cannot be removed now");
  ATask.Removed = true;
  StopTask(ATask);
  MarkStopped(ATask);
  SaveSession();
  Tell("onDownloadStop", ATask);
}

void TServiceTasks::PauseAll() {
  // InStates returns a separate vector of pointers, so Pause changing the states does not disturb
  // the loop.
  for (TServiceTask* task : InStates({TTaskState::tsActive, TTaskState::tsWaiting})) Pause(*task);
}

void TServiceTasks::UnpauseAll() {
  for (TServiceTask* task : InStates({TTaskState::tsPaused})) Unpause(*task);
}

void TServiceTasks::ForgetTask(TServiceTask& ATask) {
  // The item pointer is kept before the task is erased, because erasing the unique_ptr destroys
  // the task.
  TksDownLoadItem* item = ATask.Item;
  FTasks.erase(std::find_if(FTasks.begin(), FTasks.end(),
                            [&](const auto& AEach) { return AEach.get() == &ATask; }));
  // A removed task's run may still be winding down; the item's destruction waits for it.
  FDownLoader->DownLoadList().Delete(item->Index());
}

void TServiceTasks::RemoveResult(TServiceTask& ATask) {
  if (!IsStopped(State(ATask)))
    throw ETaskError("Could not remove download result of GID#" + ATask.Gid);
  ForgetTask(ATask);
  SaveSession();
}

void TServiceTasks::PurgeResults() {
  // ForgetTask erases from FTasks while this loop walks InStates' own vector, which stays valid.
  for (TServiceTask* task :
       InStates({TTaskState::tsComplete, TTaskState::tsError, TTaskState::tsRemoved}))
    ForgetTask(*task);
  SaveSession();
}

QJsonObject TServiceTasks::EffectiveOptions(const TServiceTask& ATask) const {
  // The stored options overlaid with the item's current values: "/dl/a.iso" gives dir "/dl" and
  // out "a.iso", "/dl/" gives dir "/dl" with no out, and a file without a slash gives the
  // downloader's folder.
  QJsonObject options = ATask.Options;
  const TksDownLoadItem& item = *ATask.Item;
  const std::string& file = item.LocalFile();
  const size_t slash = file.rfind('/');
  options["dir"] = QString::fromStdString(slash == std::string::npos ? FDownLoader->LocalFolder()
                                                                     : file.substr(0, slash));
  if (slash != std::string::npos && slash + 1 < file.size())
    options["out"] = QString::fromStdString(file.substr(slash + 1));
  options["split"] = QString::number(item.ThreadCount());
  options["max-download-limit"] = QString::number(item.MaxSpeed());
  return options;
}

void TServiceTasks::ChangeOptions(TServiceTask& ATask, const QJsonObject& AOptions) {
  const TTaskState state = State(ATask);
  if (IsStopped(state)) throw ETaskError("GID " + ATask.Gid + " has stopped");
  QJsonObject merged = ATask.Options;
  // Keys in the new options replace stored ones of the same name; the rest stay.
  for (auto it = AOptions.begin(); it != AOptions.end(); ++it) merged[it.key()] = it.value();
  // Settings a run has taken up change with its next run: those of a running task only when
  // they can change while it runs.
  if (state == TTaskState::tsActive) {
    ApplyRunningTaskOptions(*ATask.Item, AOptions);
  } else {
    ApplyTaskOptions(*ATask.Item, merged, FDownLoader->LocalFolder());
  }
  // The merged options are stored only after applying succeeded; an ETaskError above leaves the
  // stored options unchanged.
  ATask.Options = merged;
  SaveSession();
}

QJsonObject TServiceTasks::GlobalOptions() const {
  QJsonObject options = FGlobalOptions;
  options["dir"] = QString::fromStdString(FDownLoader->LocalFolder());
  options["max-concurrent-downloads"] = QString::number(FDownLoader->MaxStartedItems());
  options["max-overall-download-limit"] = QString::number(FDownLoader->MaxSpeed());
  options["user-agent"] = QString::fromStdString(FDownLoader->InternetAgent());
  // The downloader's timeout is in milliseconds and aria2's in seconds: 30000 gives "30".
  options["timeout"] = QString::number(FDownLoader->TimeOut() / 1000);
  options["max-tries"] = QString::number(FDownLoader->TryCount());
  return options;
}

void TServiceTasks::ChangeGlobalOptions(const QJsonObject& AOptions) {
  ApplyGlobalOptions(AOptions);
  SaveSession();
}

void TServiceTasks::ApplyGlobalOptions(const QJsonObject& AOptions) {
  for (auto it = AOptions.begin(); it != AOptions.end(); ++it) {
    const std::string name = it.key().toStdString();
    // Every value must be a string. A bad value throws partway through, and the options before it
    // stay applied.
    if (!it.value().isString())
      throw ETaskError("Invalid option '" + name + "': expected a string");
    const std::string value = it.value().toString().toStdString();
    int64_t number = 0;
    if (name == "max-overall-download-limit") {
      FDownLoader->SetMaxSpeed(ParseSpeedOption(name, it.value()));
    } else if (name == "max-concurrent-downloads") {
      // Values from 1 to INT32_MAX are accepted, so the cast below cannot overflow.
      if (!TryParseDigits(value, number) || number < 1 || number > INT32_MAX)
        throw ETaskError("Invalid option '" + name + "': expected a whole number from 1");
      FDownLoader->SetMaxStartedItems(static_cast<int32_t>(number));
    } else if (name == "dir") {
      if (value.empty() || value.front() != '/')
        throw ETaskError("Invalid option 'dir': an absolute folder is expected");
      FDownLoader->SetLocalFolder(value);
    } else if (name == "user-agent") {
      FDownLoader->SetInternetAgent(value);
    }
    // Every key is kept as given, unknown ones included; GlobalOptions lays the live values over
    // them.
    FGlobalOptions[it.key()] = it.value();
  }
}

void TServiceTasks::StopAll() {
  // Clearing StartWhenIdle keeps ItemCompleted from posting new starts while the daemon stops.
  for (const auto& task : FTasks) task->StartWhenIdle = false;
  FDownLoader->Stop(nullptr);
}

bool TServiceTasks::Idle() const {
  // The downloader must be neither busy nor holding delayed items; the daemon polls this before it
  // saves the session and quits.
  return !FDownLoader->IsBusy() && FDownLoader->DelayedItemCount() == 0;
}

}  // namespace tarvik
