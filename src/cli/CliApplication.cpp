#include "cli/CliApplication.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliEventLoop.h"
#include "cli/CliFormat.h"
#include "cli/CliInputList.h"
#include "cli/CliMetalink.h"
#include "cli/CliOutputStream.h"
#include "cli/CliProgress.h"
#include "cli/CliSettings.h"
#include "internet/ksWinInetErrors.h"
#include "platform/Registry.h"
#include "platform/XdgFolders.h"
#include "service/ServiceDaemon.h"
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
  // The file this item was to write but another item of this run writes; empty when none does.
  std::string TakenFile;
  // Where the data goes when it goes to standard output instead of a file.
  std::unique_ptr<TCliOutputStream> OutputStream;
};

TItemRecord& RecordOf(TksInternetItem* AItem) {
  return *static_cast<TItemRecord*>(AItem->Data());
}

// The items of one run, one per URL in the order given. Declared before the downloader, so
// that the records outlive every event the downloader can still raise.
class TItemSet {
 public:
  void Add(TksMultiDownLoader& ADownLoader, const TCliOptions& AOptions,
           const std::vector<TCliTarget>& ATargets, const std::string& AFolder) {
    for (const TCliTarget& target : ATargets) {
      TksDownLoadItem* item = ADownLoader.DownLoadList().Add();
      ApplyItemSettings(*item, AOptions, target, AFolder);
      auto record = std::make_unique<TItemRecord>();
      record->Item = item;
      record->Name = DisplayURL(target.URL);
      if (target.OutputFile == "-") {
        record->OutputStream = std::make_unique<TCliOutputStream>(STDOUT_FILENO);
        item->SetDataStream(record->OutputStream.get());
      }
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
std::unique_ptr<TCliDownLoader> NewRunDownLoader(const TCliOptions& AOptions,
                                                 const std::vector<TCliTarget>& ATargets,
                                                 TItemSet& AItems) {
  auto downLoader = std::make_unique<TCliDownLoader>(nullptr);
  const std::string folder = OutputFolder(AOptions);
  downLoader->SetLocalFolder(folder);
  ApplyDownLoaderSettings(*downLoader, AOptions);
  AItems.Add(*downLoader, AOptions, ATargets, folder);
  return downLoader;
}

const char* ChecksumWord(const TksDownLoadItem& AItem) {
  switch (AItem.ChecksumState()) {
    case csVerified:
      return "verified";
    case csNotVerified:
      return "not verified";
    case csNotChecked:
      break;
  }
  return "none";
}

std::string ErrorsText(const TksInternetItem& AItem) {
  const TksErrorList& errors = AItem.Errors();
  std::string text;
  for (int i = 0; i < errors.Count(); ++i) {
    if (i > 0) text += '\n';
    text += errors.Errors(i);
  }
  return text;
}

// The URL the answer came from after the redirects, shown without credentials; empty when no
// answer came.
std::string FinalUrl(const TksDownLoadItem& AItem) {
  const TksResourceInfo* info = AItem.ResourceInfo();
  return info && !info->FinalURL().empty() ? DisplayURL(info->FinalURL()) : std::string();
}

// An https download that a redirect took to plain http: what it fetched could have been read
// or changed on the way.
bool WasDowngraded(const TksDownLoadItem& AItem) {
  return LowerCase(AItem.URL()).starts_with("https:") &&
         LowerCase(FinalUrl(AItem)).starts_with("http:");
}

// One finished download as one line of JSON, for scripts.
void PrintJsonLine(std::FILE* AOut, const TItemRecord& ARecord, const char* AWord) {
  const TksDownLoadItem& item = *ARecord.Item;
  const TksResourceStateList& state = item.ResourceState();
  const std::string errors = ErrorsText(item);
  const std::string finalUrl = FinalUrl(item);
  std::fprintf(
      AOut,
      "{\"url\":%s,\"final_url\":%s,\"downgraded\":%s,\"file\":%s,\"size\":%lld,"
      "\"status\":%s,\"error\":%s,\"seconds\":%.3f,\"checksum\":%s}\n",
      JsonString(ARecord.Name).c_str(), finalUrl.empty() ? "null" : JsonString(finalUrl).c_str(),
      WasDowngraded(item) ? "true" : "false", JsonString(item.LocalFile()).c_str(),
      static_cast<long long>(state.BytesProceed()), JsonString(AWord).c_str(),
      errors.empty() ? "null" : JsonString(errors).c_str(),
      ARecord.Completed ? state.ElapsedTime() : 0.0, JsonString(ChecksumWord(item)).c_str());
  std::fflush(AOut);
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
  std::string line = Format("%-9s%s%s", AWord, TargetText(ARecord).c_str(), ADetail.c_str());
  if (!ARecord.TakenFile.empty())
    line += " (" + ARecord.TakenFile + " is written by another download of this run)";
  return line;
}

// The outcome of a completed item: its line, its status word, and whether it counts as a
// success.
struct TOutcome {
  std::string Line;
  const char* Word;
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
      return {ItemLine("Stopped", ARecord, " (the file exists)"), "Stopped", false};
    if (ARecord.ExistsAnswer == TCliExistsAction::eaSkip && item.ChecksumState() == csVerified)
      return {ItemLine("Done", ARecord, " (the file exists and is verified)"), "Done", true};
    if (ARecord.ExistsAnswer == TCliExistsAction::eaSkip)
      return {ItemLine("Skipped", ARecord, " (the file exists)"), "Skipped", true};
    const int64_t size = item.ResourceInfo() ? item.ResourceInfo()->Size() : 0;
    return {
        ItemLine("Skipped", ARecord,
                 Format(" (%lld bytes is outside the size limits)", static_cast<long long>(size))),
        "Skipped", true};
  }
  std::string detail;
  if (status == psSuccess) {
    const double bytes = static_cast<double>(state.BytesProceed());
    const double seconds = state.ElapsedTime();
    detail = " (" + FormatBytes(bytes) + " in " + FormatDuration(seconds);
    if (seconds > 0) detail += ", " + FormatBytes(bytes / seconds) + "/s";
    detail += ")";
    if (WasDowngraded(item)) detail += " (redirected to plain http: " + FinalUrl(item) + ")";
  }
  return {ItemLine(StatusWord(status), ARecord, detail), StatusWord(status), status == psSuccess};
}

// The table --summary prints at the end of a run.
class TSummary {
 public:
  void Add(const TItemRecord& ARecord, const char* AWord, bool ASuccess) {
    const TksResourceStateList& state = ARecord.Item->ResourceState();
    FRows.push_back({AWord, FormatBytes(static_cast<double>(state.BytesProceed())),
                     ARecord.Completed ? FormatDuration(state.ElapsedTime()) : "-",
                     TargetText(ARecord)});
    if (ASuccess) ++FSucceeded;
  }

  void Print(std::FILE* AOut) const {
    std::fprintf(AOut, "\n%-9s%12s%10s  %s\n", "Status", "Size", "Time", "Download");
    for (const TRow& row : FRows) {
      std::fprintf(AOut, "%-9s%12s%10s  %s\n", row.Word, row.Size.c_str(), row.Time.c_str(),
                   row.Target.c_str());
    }
    std::fprintf(AOut, "%zu downloads: %zu succeeded, %zu did not\n", FRows.size(), FSucceeded,
                 FRows.size() - FSucceeded);
    std::fflush(AOut);
  }

 private:
  struct TRow {
    const char* Word;
    std::string Size, Time, Target;
  };
  std::vector<TRow> FRows;
  size_t FSucceeded = 0;
};

}  // namespace

bool TCliApplication::LoadTargets() {
  FTargets = CommandLineTargets(FOptions);
  if (!FOptions.Metalink.empty() && !LoadMetalinkTargets()) return false;
  if (FOptions.InputList.empty()) return true;
  const bool fromStandardInput = FOptions.InputList == "-";
  std::ifstream file;
  if (!fromStandardInput) {
    file.open(FOptions.InputList, std::ios::binary);
    if (!file) {
      std::fprintf(FErr, "tarvik-cli: cannot read the list %s: %s\n", FOptions.InputList.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  std::istream& input = fromStandardInput ? std::cin : file;
  TCliInputList list =
      ParseInputList(input, fromStandardInput ? "standard input" : FOptions.InputList);
  for (const std::string& error : list.Errors)
    std::fprintf(FErr, "tarvik-cli: %s\n", error.c_str());
  std::fflush(FErr);
  for (TCliTarget& target : list.Targets) FTargets.push_back(std::move(target));
  return list.Errors.empty();
}

bool TCliApplication::LoadMetalinkTargets() {
  TCliMetalink metalink = LoadMetalink(FOptions);
  for (const std::string& error : metalink.Errors)
    std::fprintf(FErr, "tarvik-cli: %s\n", error.c_str());
  std::fflush(FErr);
  for (TCliTarget& target : metalink.Targets) FTargets.push_back(std::move(target));
  return metalink.Errors.empty();
}

int TCliApplication::Run() {
  switch (FOptions.Mode) {
    case TCliMode::cmDownload:
    case TCliMode::cmInfo:
    case TCliMode::cmDelete:
    case TCliMode::cmQueue:
      return RunWithTargets();
    case TCliMode::cmTasks:
      return PrintTasks();
    case TCliMode::cmListFtp:
      return ListFtpFolder();
    case TCliMode::cmCookies:
      return PrintCookies();
    case TCliMode::cmGrab:
      return GrabWebsite();
    case TCliMode::cmForm:
      return SendForm();
    case TCliMode::cmDaemon:
      return RunDaemon();
    case TCliMode::cmHelp:
      std::fputs(CliUsageText().c_str(), FOut);
      return kCliExitSuccess;
    case TCliMode::cmVersion:
      std::fputs(CliVersionText().c_str(), FOut);
      return kCliExitSuccess;
    case TCliMode::cmManualPage:
      std::fputs(CliManualPage().c_str(), FOut);
      return kCliExitSuccess;
    case TCliMode::cmBashCompletion:
      std::fputs(CliBashCompletion().c_str(), FOut);
      return kCliExitSuccess;
  }
  return kCliExitUsage;
}

// A bad line of an input list does not keep the good ones from running, but the run fails.
int TCliApplication::RunWithTargets() {
  const bool listGood = LoadTargets();
  if (FTargets.empty()) return listGood ? kCliExitSuccess : kCliExitFailure;
  int status = kCliExitUsage;
  switch (FOptions.Mode) {
    case TCliMode::cmDownload:
      status = RunDownloads();
      break;
    case TCliMode::cmInfo:
      status = PrintResourceInfo();
      break;
    case TCliMode::cmDelete:
      status = DeleteResources();
      break;
    case TCliMode::cmQueue:
      status = QueueTasks();
      break;
    default:
      break;
  }
  return listGood ? status : kCliExitFailure;
}

int TCliApplication::RunDownloads() {
  // Data on standard output leaves only standard error for what the user reads; JSON lines
  // leave standard output to the script that reads them.
  std::FILE* messages = FOptions.ToStandardOutput() ? FErr : FOut;
  const bool lines = !FOptions.Quiet && !FOptions.PrintJson;
  const bool live = lines && !FOptions.ToStandardOutput() && isatty(fileno(messages));
  TCliEventLoop loop;
  TCliProgress progress(messages, FErr, live, lines);
  TSummary summary;
  TItemSet items;
  bool allSucceeded = true;
  bool stopRequested = false;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, FTargets, items);
  TCliDownLoader& downLoader = *owner;

  downLoader.SetOnFileExists([&](TObject*, const std::string& AFileName, std::string& ANewName,
                                 TksFileExistsAction& AAction) {
    const TCliExistsAction answer = FOptions.OnExists.value_or(kCliDefaultExistsAction);
    if (TItemRecord* record = items.FindOpenByFile(AFileName)) record->ExistsAnswer = answer;
    if (answer == TCliExistsAction::eaRename)
      ANewName = downLoader.FreeLocalFileName(AFileName, nullptr);
    if (answer == TCliExistsAction::eaStop) stopRequested = true;
    AAction = ComponentAction(answer);
  });
  downLoader.SetOnFileTaken([](TksDownLoadItem& AItem, const std::string& ATakenFile) {
    RecordOf(&AItem).TakenFile = ATakenFile;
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
    if (FOptions.PrintJson) PrintJsonLine(FOut, record, outcome.Word);
    summary.Add(record, outcome.Word, outcome.Success);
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
              running.push_back(
                  {record->Name, &record->Item->ResourceState(), record->Item->RetryStatusText()});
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
    if (FOptions.PrintJson) PrintJsonLine(FOut, *record, StatusWord(psTerminated));
    summary.Add(*record, StatusWord(psTerminated), false);
    allSucceeded = false;
  }
  if (FOptions.Summary) summary.Print(messages);
  owner.reset();
  return allSucceeded && !stopRequested ? kCliExitSuccess : kCliExitFailure;
}

// One line for each file the grab looked at: saved, refused for its content type, or failed
// with its errors. The run fails when any download failed or the grab was stopped.
int TCliApplication::GrabWebsite() {
  TCliEventLoop loop;
  TCliProgress progress(FOut, FErr, false, !FOptions.Quiet);
  auto downLoader = std::make_unique<TksMultiDownLoader>(nullptr);
  downLoader->SetLocalFolder(OutputFolder(FOptions));
  ApplyDownLoaderSettings(*downLoader, FOptions);
  if (FOptions.GrabOptions) downLoader->SetGrabOptions(*FOptions.GrabOptions);
  bool allSucceeded = true;
  bool stopRequested = false;
  int completed = 0;
  downLoader->SetOnProcessCompleted([&](TObject*, TksInternetItem* AItem) {
    ++completed;
    auto* item = static_cast<TksDownLoadItem*>(AItem);
    const TksProcessStatus status = item->ResourceState().LastStatus();
    const bool failed = status != psSuccess && status != psErrors;
    allSucceeded = allSucceeded && !failed;
    const std::string name = DisplayURL(item->URL());
    if (failed)
      progress.Finished(Format("%s %s", StatusWord(status), name.c_str()));
    else if (item->DownloadSkipped())
      progress.Finished(Format("Refused %s (content type)", name.c_str()));
    else
      progress.Finished(Format("Saved %s -> %s", name.c_str(), item->LocalFile().c_str()));
    const TksErrorList& errors = item->Errors();
    for (int i = 0; i < errors.Count(); ++i) progress.Error(ErrorLine(name, errors.Errors(i)));
  });
  loop.SetOnStopSignal([&] {
    stopRequested = true;
    downLoader->Stop(nullptr);
  });
  downLoader->GrabWebsite(FOptions.URLs.front(), *FOptions.GrabDepth);
  loop.RunUntil([&] { return !downLoader->IsGrabbing() && DownLoaderIdle(*downLoader); });
  downLoader.reset();
  // A root that could not even be requested (no usable URL, no place for its file) would
  // otherwise end the run in silence.
  if (completed == 0 && !stopRequested) {
    progress.Error(ErrorLine(DisplayURL(FOptions.URLs.front()), "nothing could be grabbed"));
    return kCliExitFailure;
  }
  return allSucceeded && !stopRequested ? kCliExitSuccess : kCliExitFailure;
}

int TCliApplication::PrintResourceInfo() {
  TCliEventLoop loop;
  TCliProgress progress(FOut, FErr, false, false);
  TItemSet items;
  bool stopRequested = false;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, FTargets, items);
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
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, FTargets, items);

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
  TRegistry registry;
  if (!registry.OpenKey(kTarvikRegistryKey, true))
    throw ERegistryException("The stored task list cannot be opened");
  {
    // A running window saves the same list whenever its tasks change: reading the list, adding
    // to it and writing it back is one step for both, or one of them loses the other's tasks.
    const TRegistryValueLock lock(registry, kTarvikRegistryValue);
    downLoader.ReadRegistry(kTarvikRegistryKey);
    const std::string folder =
        FOptions.Directory.empty() ? downLoader.LocalFolder() : OutputFolder(FOptions);
    items.Add(downLoader, FOptions, FTargets, folder);
    downLoader.WriteRegistry(kTarvikRegistryKey);
  }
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

// Downloads that name no folder go to -d, else to the user's download folder: a service has no
// current folder that means anything to its clients.
int TCliApplication::RunDaemon() {
  TServiceOptions options = FOptions.Rpc;
  options.Directory = FOptions.Directory.empty() ? UserDownloadFolder() : OutputFolder(FOptions);
  return RunServiceDaemon(
      options,
      [this](TksMultiDownLoader& ADownLoader) { ApplyDownLoaderSettings(ADownLoader, FOptions); },
      FErr);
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
