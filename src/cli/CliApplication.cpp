#include "cli/CliApplication.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliBrowserSetup.h"
#include "cli/CliEventLoop.h"
#include "cli/CliFailure.h"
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
constexpr const char* kCompressedDataCutShort =
    "the compressed data ended before its end: the output is incomplete";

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

// The item's errors in the command line's words, one a line.
std::vector<std::string> ErrorTexts(const TCliOptions& AOptions, const TksInternetItem& AItem) {
  const TksErrorList& errors = AItem.Errors();
  std::vector<std::string> texts;
  for (int i = 0; i < errors.Count(); ++i) {
    texts.push_back(ErrorWords(AOptions, AItem.URL(), AItem.LocalFile(), errors.Errors(i),
                               errors.ErrorCodes(i)));
  }
  return texts;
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
void PrintJsonLine(std::FILE* AOut, const TCliOptions& AOptions, const TItemRecord& ARecord,
                   const char* AWord) {
  const TksDownLoadItem& item = *ARecord.Item;
  const TksResourceStateList& state = item.ResourceState();
  std::string errors;
  for (const std::string& text : ErrorTexts(AOptions, item))
    errors += (errors.empty() ? "" : "\n") + text;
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

// What a stored task's last download came to, in the window's words; empty for a task that
// never ran. A state file beside the local file says more than the list: the download stopped
// with what it has.
std::string TaskStateWord(const TksDownLoadItem& AItem) {
  if (AItem.ResourceState().LastStatus() == psTerminated) return "Stopped";
  switch (AItem.TaskState()) {
    case tkDone:
      return "Done";
    case tkFailed:
      return "Failed";
    case tkStopped:
      return "Stopped";
    case tkQueued:
      return "Queued";
    default:
      return {};
  }
}

std::string LocalTimeText(int64_t ASeconds) {
  const std::time_t time = static_cast<std::time_t>(ASeconds);
  std::tm local{};
  char text[64] = {};
  if (!localtime_r(&time, &local)) return {};
  std::strftime(text, sizeof text, TCliLocale::FromEnvironment().DateTimeFormat.c_str(), &local);
  return text;
}

// For scripts: ISO 8601 in UTC, whatever the user's locale and time zone.
std::string UtcTimeText(int64_t ASeconds) {
  const std::time_t time = static_cast<std::time_t>(ASeconds);
  std::tm utc{};
  char text[32] = {};
  if (!gmtime_r(&time, &utc)) return {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// "Done 1.50 MiB 2026-12-14 10:20:30", "Failed: 404 Not Found", "Stopped 40% 3 segments",
// "Queued"; empty for a task that never ran.
std::string TaskStateText(const TksDownLoadItem& AItem) {
  const std::string word = TaskStateWord(AItem);
  const TksResourceStateList& state = AItem.ResourceState();
  if (word == "Done" && AItem.DoneTime() > 0)
    return word + " " + FormatBytes(static_cast<double>(AItem.DoneSize())) + " " +
           LocalTimeText(AItem.DoneTime());
  if (word == "Failed" && !AItem.FailReason().empty()) return word + ": " + AItem.FailReason();
  if (word == "Stopped" && state.Count() > 0) {
    std::string text = word;
    if (state.ResourceSize() > 0)
      text += " " + std::to_string(state.BytesProceed() * 100 / state.ResourceSize()) + "%";
    return text + " " + std::to_string(state.Count()) +
           (state.Count() == 1 ? " segment" : " segments");
  }
  return word;
}

// One stored task as one line of JSON.
std::string TaskJson(const TksDownLoadItem& AItem) {
  const std::string word = TaskStateWord(AItem);
  const TksResourceStateList& state = AItem.ResourceState();
  const bool done = word == "Done";
  const int64_t size = done ? AItem.DoneSize() : state.BytesProceed();
  const std::string finished = done && AItem.DoneTime() > 0 ? UtcTimeText(AItem.DoneTime()) : "";
  const std::string error = AItem.FailReason();
  return "{\"url\":" + JsonString(DisplayURL(AItem.URL())) +
         ",\"file\":" + JsonString(AItem.LocalFile()) +
         ",\"status\":" + JsonString(word.empty() ? "Ready" : word) +
         ",\"size\":" + std::to_string(size) + ",\"total\":" +
         (done || state.ResourceSize() > 0
              ? std::to_string(done ? AItem.DoneSize() : state.ResourceSize())
              : std::string("null")) +
         ",\"segments\":" + std::to_string(state.Count()) +
         ",\"finished\":" + (finished.empty() ? "null" : JsonString(finished)) +
         ",\"error\":" + (error.empty() ? "null" : JsonString(error)) + "}";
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

void PrintErrors(TCliProgress& AProgress, const TCliOptions& AOptions, const TksInternetItem& AItem,
                 const std::string& AName) {
  for (const std::string& text : ErrorTexts(AOptions, AItem))
    AProgress.Error(ErrorLine(AName, text));
}

// What a live line starts with: the local file's name, or before the item has one the last
// segment of the URL's path, which usually becomes it.
std::string LiveName(const TItemRecord& ARecord) {
  const std::string& file = ARecord.Item->LocalFile();
  if (!file.empty() && !file.ends_with('/')) return file.substr(file.rfind('/') + 1);
  const std::string path = ARecord.Name.substr(0, ARecord.Name.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  return segment.empty() ? ARecord.Name : segment;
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
    // A resumed download's earlier bytes took no time of this run; counting them would tell of
    // a speed the connection never had.
    const int64_t earlier = state.BytesProceed() - state.BytesProceedThisRun();
    const double bytes = static_cast<double>(state.BytesProceedThisRun());
    const double seconds = state.ElapsedTime();
    detail = " (" + FormatBytes(bytes) + " in " + FormatDuration(seconds);
    if (seconds > 0) detail += ", " + FormatBytes(bytes / seconds) + "/s";
    if (earlier > 0) detail += ", resumed after " + FormatBytes(static_cast<double>(earlier));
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
    case TCliMode::cmBrowserSetup:
      return SetUpBrowsers(FOptions.RemoveBrowserSetup, InstalledBrowserHost(), FOut, FErr)
                 ? kCliExitSuccess
                 : kCliExitFailure;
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
    case TCliMode::cmZshCompletion:
      std::fputs(CliZshCompletion().c_str(), FOut);
      return kCliExitSuccess;
    case TCliMode::cmFishCompletion:
      std::fputs(CliFishCompletion().c_str(), FOut);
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
  // A bad line is a failure of its own class, so the run's status can name no one class, unless
  // the user stopped it.
  constexpr int kFirstSignalStatus = 128;
  return listGood || status > kFirstSignalStatus ? status : kCliExitFailure;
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
  TCliRunStatus runStatus;
  bool stopRequested = false;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, FTargets, items);
  TCliDownLoader& downLoader = *owner;

  downLoader.SetOnFileExists([&](TObject*, const std::string& AFileName, std::string& ANewName,
                                 TksFileExistsAction& AAction) {
    const TCliExistsAction answer = FOptions.OnExists.value_or(kCliDefaultExistsAction);
    if (TItemRecord* record = items.FindOpenByFile(AFileName)) record->ExistsAnswer = answer;
    if (answer == TCliExistsAction::eaRename)
      ANewName = downLoader.FreeLocalFileName(AFileName, nullptr);
    if (answer == TCliExistsAction::eaStop) {
      stopRequested = true;
      runStatus.Failed(TCliFailure::cfOther);
    }
    AAction = ComponentAction(answer);
  });
  downLoader.SetOnFileTaken([](TksDownLoadItem& AItem, const std::string& ATakenFile) {
    RecordOf(&AItem).TakenFile = ATakenFile;
  });
  downLoader.SetOnDataPhase([](TksDownLoadItem& AItem) {
    TItemRecord& record = RecordOf(&AItem);
    const TksResourceInfo* info = AItem.ResourceInfo();
    if (record.OutputStream && info && info->Compressed()) record.OutputStream->DecodeGzip();
  });
  downLoader.SetOnDataTextProceed(
      [](TObject*, TksDownLoadItem* AItem, TStrings&) { RecordOf(AItem).DataPhaseEnded = true; });
  downLoader.SetOnProcessCompleted([&](TObject*, TksInternetItem* AItem) {
    TItemRecord& record = RecordOf(AItem);
    record.Completed = true;
    TOutcome outcome = DownloadOutcome(record);
    const bool cutShort =
        outcome.Success && record.OutputStream && !record.OutputStream->Complete();
    if (cutShort)
      outcome = {ItemLine(StatusWord(psFailed), record, ""), StatusWord(psFailed), false};
    if (!outcome.Success)
      runStatus.Failed(cutShort ? TCliFailure::cfNetwork : FailureOfItem(*record.Item));
    progress.Finished(outcome.Line);
    PrintErrors(progress, FOptions, *record.Item, record.Name);
    if (cutShort) progress.Error(ErrorLine(record.Name, kCompressedDataCutShort));
    if (FOptions.PrintJson) PrintJsonLine(FOut, FOptions, record, outcome.Word);
    summary.Add(record, outcome.Word, outcome.Success);
  });
  loop.SetOnStopSignal([&] {
    runStatus.StoppedBySignal(loop.StopSignal());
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
              running.push_back({LiveName(*record), record->Name, &record->Item->ResourceState(),
                                 record->Item->RetryStatusText()});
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
    if (FOptions.PrintJson) PrintJsonLine(FOut, FOptions, *record, StatusWord(psTerminated));
    summary.Add(*record, StatusWord(psTerminated), false);
    runStatus.Failed(TCliFailure::cfOther);
  }
  // JSON lines leave standard output to the script that reads them; the table is for the user.
  if (FOptions.Summary) summary.Print(FOptions.PrintJson ? FErr : messages);
  owner.reset();
  return runStatus.ExitStatus();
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
  TCliRunStatus runStatus;
  bool stopRequested = false;
  int completed = 0;
  downLoader->SetOnProcessCompleted([&](TObject*, TksInternetItem* AItem) {
    ++completed;
    auto* item = static_cast<TksDownLoadItem*>(AItem);
    const TksProcessStatus status = item->ResourceState().LastStatus();
    const bool failed = status != psSuccess && status != psErrors;
    if (failed) runStatus.Failed(FailureOfItem(*item));
    const std::string name = DisplayURL(item->URL());
    if (failed)
      progress.Finished(Format("%s %s", StatusWord(status), name.c_str()));
    else if (item->DownloadSkipped())
      progress.Finished(Format("Refused %s (content type)", name.c_str()));
    else
      progress.Finished(Format("Saved %s -> %s", name.c_str(), item->LocalFile().c_str()));
    PrintErrors(progress, FOptions, *item, name);
  });
  loop.SetOnStopSignal([&] {
    runStatus.StoppedBySignal(loop.StopSignal());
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
  return runStatus.ExitStatus();
}

int TCliApplication::PrintResourceInfo() {
  TCliEventLoop loop;
  TCliProgress progress(FOut, FErr, false, false);
  TItemSet items;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, FTargets, items);
  TCliDownLoader& downLoader = *owner;

  downLoader.SetOnProcessCompleted(
      [](TObject*, TksInternetItem* AItem) { RecordOf(AItem).Completed = true; });
  TCliRunStatus runStatus;
  loop.SetOnStopSignal([&] {
    runStatus.StoppedBySignal(loop.StopSignal());
    downLoader.Stop(nullptr);
  });
  for (const auto& record : items.Records()) downLoader.GetResourceInfo(record->Item, true);
  loop.RunUntil([&] { return DownLoaderIdle(downLoader); });

  const TCliLocale locale = TCliLocale::FromEnvironment();
  bool first = true;
  for (const auto& record : items.Records()) {
    if (!first) std::fputs("\n", FOut);
    first = false;
    for (const std::string& line : ResourceInfoLines(record->Item->ResourceInfo(), locale))
      std::fprintf(FOut, "%s\n", line.c_str());
    std::fflush(FOut);
    PrintErrors(progress, FOptions, *record->Item, record->Name);
    if (!record->Completed || record->Item->ResourceState().LastStatus() != psSuccess)
      runStatus.Failed(FailureOfItem(*record->Item));
  }
  owner.reset();
  return runStatus.ExitStatus();
}

int TCliApplication::DeleteResources() {
  TCliEventLoop loop;
  TCliProgress progress(FOut, FErr, false, !FOptions.Quiet);
  TItemSet items;
  bool stopRequested = false;
  std::unique_ptr<TCliDownLoader> owner = NewRunDownLoader(FOptions, FTargets, items);

  TCliRunStatus runStatus;
  loop.SetOnStopSignal([&] {
    runStatus.StoppedBySignal(loop.StopSignal());
    stopRequested = true;
  });
  for (const auto& record : items.Records()) {
    // A deletion blocks this thread until it ends; a Ctrl+C meanwhile stops the ones after it.
    loop.TakePendingSignals();
    if (stopRequested) {
      progress.Finished(Format("%-9s%s", StatusWord(psTerminated), record->Name.c_str()));
      continue;
    }
    try {
      record->Item->DeleteRemoteFile();
      progress.Finished(Format("%-9s%s", "Deleted", record->Name.c_str()));
    } catch (const EksInternetError& error) {
      progress.Finished(Format("%-9s%s", StatusWord(psFailed), record->Name.c_str()));
      progress.Error(ErrorLine(record->Name, ErrorWords(FOptions, record->Item->URL(), {},
                                                        error.Message(), error.ErrorCode())));
      runStatus.Failed(FailureOfCode(error.ErrorCode()));
    }
  }
  owner.reset();
  return runStatus.ExitStatus();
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
    if (FOptions.PrintJson) {
      std::fprintf(FOut, "%s\n", TaskJson(item).c_str());
      continue;
    }
    const std::string url = Trim(item.URL()).empty() ? "Undefined" : DisplayURL(item.URL());
    const std::string state = TaskStateText(item);
    std::fprintf(FOut, "%s%s%s\n", url.c_str(),
                 item.LocalFile().empty() ? "" : (" -> " + item.LocalFile()).c_str(),
                 state.empty() ? "" : ("  " + state).c_str());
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
