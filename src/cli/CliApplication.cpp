#include "cli/CliApplication.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliEventLoop.h"
#include "cli/CliFormat.h"
#include "cli/CliProgress.h"
#include "cli/CliSettings.h"
#include "internet/ksWinInetErrors.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{200};

// What the command line knows of one item beyond the item itself.
struct TItemRecord {
  TksDownLoadItem* Item = nullptr;
  std::string Name;  // the URL as shown, without credentials
  bool Completed = false;
  bool DataPhaseEnded = false;
  // The answer given when the local file existed, if the question came up.
  std::optional<TCliExistsAction> ExistsAnswer;
};

TItemRecord& RecordOf(TksInternetItem* AItem) {
  return *static_cast<TItemRecord*>(AItem->Data());
}

// The items of one run, one per URL in the order given. Declared before the downloader, so
// that the records outlive every event the downloader can still raise.
class TItemSet {
 public:
  void Add(TksMultiDownLoader& ADownLoader, const TCliOptions& AOptions,
           const std::string& AFolder) {
    for (const std::string& url : AOptions.URLs) {
      TksDownLoadItem* item = ADownLoader.DownLoadList().Add();
      ApplyItemSettings(*item, AOptions, url, AFolder);
      auto record = std::make_unique<TItemRecord>();
      record->Item = item;
      record->Name = DisplayURL(url);
      item->SetData(record.get());
      FRecords.push_back(std::move(record));
    }
  }

  const std::vector<std::unique_ptr<TItemRecord>>& Records() const { return FRecords; }

  // The item, not yet completed, whose local file is AFileName: the file-exists question names
  // the file only. It comes between two phases, when the item has no thread running.
  TItemRecord* FindOpenByFile(const std::string& AFileName) const {
    for (const auto& record : FRecords) {
      if (!record->Completed && record->Item->LocalFile() == AFileName) return record.get();
    }
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<TItemRecord>> FRecords;
};

// The downloader of one run: the command line's settings, the output folder as its LocalFolder,
// and an item per URL, recorded in AItems.
std::unique_ptr<TCliDownLoader> NewRunDownLoader(const TCliOptions& AOptions, TItemSet& AItems) {
  auto downLoader = std::make_unique<TCliDownLoader>(nullptr);
  const std::string folder = OutputFolder(AOptions);
  downLoader->SetLocalFolder(folder);
  ApplyDownLoaderSettings(*downLoader, AOptions);
  AItems.Add(*downLoader, AOptions, folder);
  return downLoader;
}

TksFileExistsAction ComponentAction(TCliExistsAction AAction) {
  switch (AAction) {
    case TCliExistsAction::eaReplace:
      return faReplace;
    case TCliExistsAction::eaRename:
      return faRename;
    case TCliExistsAction::eaSkip:
      return faSkip;
    case TCliExistsAction::eaStop:
      return faStop;
  }
  return faReplace;
}

bool DownLoaderIdle(const TksMultiDownLoader& ADownLoader) {
  return !ADownLoader.IsBusy() && ADownLoader.DelayedItemCount() == 0;
}

// Several URLs may run at once, so every error line says which one it belongs to.
std::string ErrorLine(const std::string& AName, const std::string& AError) {
  return AName + ": " + AError;
}

void PrintErrors(TCliProgress& AProgress, const TItemRecord& ARecord) {
  const TksErrorList& errors = ARecord.Item->Errors();
  for (int i = 0; i < errors.Count(); ++i)
    AProgress.Error(ErrorLine(ARecord.Name, errors.Errors(i)));
}

std::string TargetText(const TItemRecord& ARecord) {
  const std::string& file = ARecord.Item->LocalFile();
  return file.empty() ? ARecord.Name : ARecord.Name + " -> " + file;
}

std::string ItemLine(const char* AWord, const TItemRecord& ARecord, const std::string& ADetail) {
  return Format("%-9s%s%s", AWord, TargetText(ARecord).c_str(), ADetail.c_str());
}

// The outcome of a completed item: its line, and whether it counts as a success.
struct TOutcome {
  std::string Line;
  bool Success;
};

TOutcome DownloadOutcome(const TItemRecord& ARecord) {
  const TksDownLoadItem& item = *ARecord.Item;
  const TksResourceStateList& state = item.ResourceState();
  const TksProcessStatus status = state.LastStatus();
  // Without a data phase the item's status is that of its information request: an answer to
  // the file-exists question, or the size limits, kept it from downloading.
  if (!ARecord.DataPhaseEnded && status == psSuccess) {
    if (ARecord.ExistsAnswer == TCliExistsAction::eaStop)
      return {ItemLine("Stopped", ARecord, " (the file exists)"), false};
    if (ARecord.ExistsAnswer == TCliExistsAction::eaSkip)
      return {ItemLine("Skipped", ARecord, " (the file exists)"), true};
    const int64_t size = item.ResourceInfo() ? item.ResourceInfo()->Size() : 0;
    return {
        ItemLine("Skipped", ARecord,
                 Format(" (%lld bytes is outside the size limits)", static_cast<long long>(size))),
        true};
  }
  std::string detail;
  if (status == psSuccess) {
    const double bytes = static_cast<double>(state.BytesProceed());
    const double seconds = state.ElapsedTime();
    detail = " (" + FormatBytes(bytes) + " in " + FormatDuration(seconds);
    if (seconds > 0) detail += ", " + FormatBytes(bytes / seconds) + "/s";
    detail += ")";
  }
  return {ItemLine(StatusWord(status), ARecord, detail), status == psSuccess};
}

}  // namespace

int TCliApplication::Run() {
  switch (FOptions.Mode) {
    case TCliMode::cmDownload:
      return RunDownloads();
    case TCliMode::cmInfo:
      return PrintResourceInfo();
    case TCliMode::cmDelete:
      return DeleteResources();
    case TCliMode::cmQueue:
      return QueueTasks();
    case TCliMode::cmTasks:
      return PrintTasks();
    case TCliMode::cmListFtp:
      return ListFtpFolder();
    case TCliMode::cmCookies:
      return PrintCookies();
    case TCliMode::cmHelp:
      std::fputs(CliUsageText().c_str(), FOut);
      return kCliExitSuccess;
    case TCliMode::cmVersion:
      std::fputs(CliVersionText().c_str(), FOut);
      return kCliExitSuccess;
  }
  return kCliExitUsage;
}

int TCliApplication::RunDownloads() {
  const bool live = !FOptions.Quiet && isatty(fileno(FOut));
  TCliEventLoop loop;
  TCliProgress progress(FOut, FErr, live, !FOptions.Quiet);
  TItemSet items;
  bool allSucceeded = true;
  bool stopRequested = false;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, items);
  TCliDownLoader& downLoader = *owner;

  downLoader.SetOnFileExists([&](TObject*, const std::string& AFileName, std::string& ANewName,
                                 TksFileExistsAction& AAction) {
    const TCliExistsAction answer = FOptions.OnExists.value_or(TCliExistsAction::eaReplace);
    if (TItemRecord* record = items.FindOpenByFile(AFileName)) record->ExistsAnswer = answer;
    if (answer == TCliExistsAction::eaRename) ANewName = FindFreeFileName(AFileName);
    if (answer == TCliExistsAction::eaStop) stopRequested = true;
    AAction = ComponentAction(answer);
  });
  downLoader.SetOnDataTextProceed(
      [](TObject*, TksDownLoadItem* AItem, TStrings&) { RecordOf(AItem).DataPhaseEnded = true; });
  downLoader.SetOnProcessCompleted([&](TObject*, TksInternetItem* AItem) {
    TItemRecord& record = RecordOf(AItem);
    record.Completed = true;
    const TOutcome outcome = DownloadOutcome(record);
    allSucceeded = allSucceeded && outcome.Success;
    progress.Finished(outcome.Line);
    PrintErrors(progress, record);
  });
  loop.SetOnStopSignal([&] {
    if (stopRequested) return;
    stopRequested = true;
    downLoader.Stop(nullptr);
  });
  if (live) {
    loop.SetOnTick(
        [&] {
          std::vector<TCliProgress::TLiveItem> running;
          for (const auto& record : items.Records()) {
            if (record->Item->IsBusy())
              running.push_back({record->Name, &record->Item->ResourceState()});
          }
          progress.Redraw(running);
        },
        kRedrawInterval);
  }

  for (const auto& record : items.Records()) downLoader.Start(record->Item, true);
  loop.RunUntil([&] { return DownLoaderIdle(downLoader); });
  progress.ClearLive();

  // Runs still waiting for admission when everything was stopped never started.
  for (const auto& record : items.Records()) {
    if (record->Completed) continue;
    progress.Finished(ItemLine(StatusWord(psTerminated), *record, ""));
    allSucceeded = false;
  }
  owner.reset();
  return allSucceeded && !stopRequested ? kCliExitSuccess : kCliExitFailure;
}

int TCliApplication::PrintResourceInfo() {
  TCliEventLoop loop;
  TCliProgress progress(FOut, FErr, false, false);
  TItemSet items;
  bool stopRequested = false;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, items);
  TCliDownLoader& downLoader = *owner;

  downLoader.SetOnProcessCompleted(
      [](TObject*, TksInternetItem* AItem) { RecordOf(AItem).Completed = true; });
  loop.SetOnStopSignal([&] {
    stopRequested = true;
    downLoader.Stop(nullptr);
  });
  for (const auto& record : items.Records()) downLoader.GetResourceInfo(record->Item, true);
  loop.RunUntil([&] { return DownLoaderIdle(downLoader); });

  const TCliLocale locale = TCliLocale::FromEnvironment();
  bool allSucceeded = !stopRequested;
  bool first = true;
  for (const auto& record : items.Records()) {
    if (!first) std::fputs("\n", FOut);
    first = false;
    for (const std::string& line : ResourceInfoLines(record->Item->ResourceInfo(), locale))
      std::fprintf(FOut, "%s\n", line.c_str());
    std::fflush(FOut);
    PrintErrors(progress, *record);
    allSucceeded = allSucceeded && record->Completed &&
                   record->Item->ResourceState().LastStatus() == psSuccess;
  }
  owner.reset();
  return allSucceeded ? kCliExitSuccess : kCliExitFailure;
}

int TCliApplication::DeleteResources() {
  TCliEventLoop loop;
  TCliProgress progress(FOut, FErr, false, !FOptions.Quiet);
  TItemSet items;
  bool stopRequested = false;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, items);

  loop.SetOnStopSignal([&] { stopRequested = true; });
  bool allSucceeded = true;
  for (const auto& record : items.Records()) {
    // A deletion blocks this thread until it ends; a Ctrl+C meanwhile stops the ones after it.
    loop.TakePendingSignals();
    if (stopRequested) {
      progress.Finished(Format("%-9s%s", StatusWord(psTerminated), record->Name.c_str()));
      allSucceeded = false;
      continue;
    }
    try {
      record->Item->DeleteRemoteFile();
      progress.Finished(Format("%-9s%s", "Deleted", record->Name.c_str()));
    } catch (const EksInternetError& error) {
      progress.Finished(Format("%-9s%s", StatusWord(psFailed), record->Name.c_str()));
      progress.Error(ErrorLine(record->Name, error.Message()));
      allSucceeded = false;
    }
  }
  owner.reset();
  return allSucceeded ? kCliExitSuccess : kCliExitFailure;
}

int TCliApplication::QueueTasks() {
  TItemSet items;
  TksMultiDownLoader downLoader(nullptr);
  // As the window starts: its folder unless the stored settings name another.
  downLoader.SetLocalFolder(UserDownloadFolder());
  downLoader.ReadRegistry(kTarvikRegistryKey);
  const std::string folder =
      FOptions.Directory.empty() ? downLoader.LocalFolder() : OutputFolder(FOptions);
  items.Add(downLoader, FOptions, folder);
  downLoader.WriteRegistry(kTarvikRegistryKey);
  if (!FOptions.Quiet) {
    for (const auto& record : items.Records())
      std::fprintf(FOut, "%s\n", ItemLine("Queued", *record, "").c_str());
  }
  return kCliExitSuccess;
}

int TCliApplication::PrintTasks() {
  TksMultiDownLoader downLoader(nullptr);
  downLoader.SetLocalFolder(UserDownloadFolder());
  downLoader.ReadRegistry(kTarvikRegistryKey);
  TksDownLoadList& list = downLoader.DownLoadList();
  for (int i = 0; i < list.Count(); ++i) {
    const TksDownLoadItem& item = *list.Items(i);
    const std::string url = Trim(item.URL()).empty() ? "Undefined" : DisplayURL(item.URL());
    std::fprintf(FOut, "%s%s\n", url.c_str(),
                 item.LocalFile().empty() ? "" : (" -> " + item.LocalFile()).c_str());
  }
  return kCliExitSuccess;
}

int TCliApplication::PrintLines(const std::function<void(TStrings&)>& AFill) {
  TStringList lines;
  try {
    AFill(lines);
  } catch (const EksInternetError& error) {
    std::fprintf(FErr, "%s\n",
                 ErrorLine(DisplayURL(FOptions.URLs.front()), error.Message()).c_str());
    return kCliExitFailure;
  }
  for (int i = 0; i < lines.Count(); ++i) std::fprintf(FOut, "%s\n", lines[i].c_str());
  return kCliExitSuccess;
}

// The listing runs on this thread and blocks it; each network step is bounded by --timeout.
int TCliApplication::ListFtpFolder() {
  TksMultiDownLoader downLoader(nullptr);
  ApplyDownLoaderSettings(downLoader, FOptions);
  return PrintLines([&](TStrings& ALines) {
    downLoader.GetFtpDirList(FOptions.URLs.front(), FOptions.UserName.value_or(""),
                             FOptions.Password.value_or(""), ALines, FOptions.Details);
  });
}

// A URL without cookies is no failure here: the answer is an empty list.
int TCliApplication::PrintCookies() {
  TksMultiDownLoader downLoader(nullptr);
  return PrintLines([&](TStrings& ALines) {
    try {
      downLoader.GetAllCookies(FOptions.URLs.front(), ALines);
    } catch (const EksInternetError& error) {
      if (error.ErrorCode() != static_cast<int32_t>(ERROR_NO_MORE_ITEMS)) throw;
    }
  });
}

}  // namespace tarvik
