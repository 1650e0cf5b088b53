// The multi downloader and its download items.
#include "control/ksMultiDownLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "content/ksDigest.h"
#include "content/ksStreams.h"
#include "content/ksZLibStreams.h"
#include "control/ksDownloadState.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// Appended to the local file's name for the file that receives compressed data.
constexpr const char* kCompressedFileSuffix = "~";

// The name of a local file when neither the URL's path nor the server names one.
constexpr const char* kDefaultFileName = "index.html";

// The preview is read on the main thread, so it stays small whatever PreviewCharCount says.
constexpr int64_t kMaxPreviewBytes = 64 * 1024;
// Compressed bytes are decoded for the preview this many at a time, until it has its text.
constexpr int64_t kPreviewDecodeChunk = 16 * 1024;

// Our own texts for failures that no lower layer reports.
constexpr const char* SksCannotPreallocate = "Cannot reserve %lld bytes for the file %s: %s";
constexpr const char* SksCannotFlush = "Cannot write the file %s to the disk: %s";
constexpr const char* SksCompressedDataIncomplete =
    "The compressed data ended before its end was reached";
constexpr const char* SksChecksumMismatch =
    "The file's %s digest is %s, but %s was expected: the file is not verified";
constexpr const char* SksChecksumUnreadable = "The file's %s digest cannot be computed: %s";
constexpr const char* SksFileInUse = "The file %s is in use by another download";
constexpr const char* SksCannotOpenFile = "Cannot open file \"%s\". %s";
constexpr const char* SksNoLocalFile =
    "No local file name: neither the URL nor the server names the file, and no folder is set";
constexpr const char* SksDecodedTooLarge =
    "The decoded resource is larger than the size limit of %lld bytes";
constexpr const char* SksResourceTooSmall =
    "The resource is smaller than the size limit of %lld bytes";
bool FileExists(const std::string& AFileName) {
  struct stat info {};
  return stat(AFileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// -1 when the file cannot be examined.
int64_t FileSize(const std::string& AFileName) {
  struct stat info {};
  if (stat(AFileName.c_str(), &info) != 0) return -1;
  return info.st_size;
}

bool CanOpenForReading(const std::string& AFileName) {
  const int handle = open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  close(handle);
  return true;
}

// The part of a path after its last folder separator; the server may write either kind.
std::string NamePart(const std::string& APath) {
  const size_t separator = APath.find_last_of("/\\");
  return separator == std::string::npos ? APath : APath.substr(separator + 1);
}

// The file name a server proposes in its Content-Disposition, as a plain name inside the output
// folder and never a hidden file.
std::string ServerFileName(const std::string& ADisposition) {
  std::string name = PlainFileName(GetDispositionFileName(ADisposition));
  name.erase(0, name.find_first_not_of('.'));
  return name;
}

// A file stream that holds an exclusive lock on its file while it is open, so that no other
// download, in this process or another, writes the same file meanwhile. An open file
// description lock conflicts with every other open of the file, in this process too, and ends
// with the descriptor. A file made anew is emptied only once the lock is held, so a download
// that finds the file in use never touches the data of the one that writes it. A file that is
// empty already is left as it is: ext4 takes a truncation to zero for a file being replaced and
// writes its new data out when it is closed, which for a small download costs more than the
// download itself.
class TLockedFileStream : public THandleStream {
 public:
  TLockedFileStream(const std::string& AFileName, bool AMakeAnew) : THandleStream(-1) {
    FHandle = open(AFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (FHandle < 0) Fail(AFileName, errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(FHandle, F_OFD_SETLK, &lock) != 0) FailLocked(AFileName, errno);
    if (AMakeAnew && HoldsBytes() && ftruncate(FHandle, 0) != 0) Fail(AFileName, errno);
  }
  ~TLockedFileStream() override {
    if (FHandle >= 0) close(FHandle);
  }
  TLockedFileStream(const TLockedFileStream&) = delete;
  TLockedFileStream& operator=(const TLockedFileStream&) = delete;

 private:
  bool HoldsBytes() const {
    struct stat info {};
    return fstat(FHandle, &info) != 0 || info.st_size > 0;
  }

  [[noreturn]] void Fail(const std::string& AFileName, int AError) {
    CloseHandle();
    throw EFOpenError(
        Format(SksCannotOpenFile, AFileName.c_str(), SysErrorMessage(AError).c_str()));
  }

  // Only the lock answers EAGAIN or EACCES for a file that another download holds; the same
  // EACCES from open() means a folder or file the user may not write.
  [[noreturn]] void FailLocked(const std::string& AFileName, int AError) {
    if (AError != EAGAIN && AError != EACCES) Fail(AFileName, AError);
    CloseHandle();
    throw EFOpenError(Format(SksFileInUse, AFileName.c_str()));
  }

  void CloseHandle() {
    if (FHandle >= 0) close(FHandle);
    FHandle = -1;
  }
};

// Reserves the blocks of the whole file now, so that a full disk shows before the transfer
// starts instead of as a failed write in the middle of it. File systems that cannot reserve
// get the plain size, which leaves the file sparse.
void PreallocateFile(THandleStream& AStream, const std::string& AFileName, int64_t ASize) {
  if (AStream.Size() > ASize) AStream.SetSize(ASize);
  if (ASize <= 0) return;
  const int result = posix_fallocate(AStream.Handle(), 0, ASize);
  if (result == 0) return;
  if (result == EOPNOTSUPP || result == ENOSYS || result == EINVAL) {
    AStream.SetSize(ASize);
    return;
  }
  throw EWriteError(Format(SksCannotPreallocate, static_cast<long long>(ASize), AFileName.c_str(),
                           SysErrorMessage(result).c_str()));
}

void PreallocateStream(TStream& AStream, const std::string& AFileName, int64_t ASize) {
  if (auto* file = dynamic_cast<THandleStream*>(&AStream)) {
    PreallocateFile(*file, AFileName, ASize);
    return;
  }
  AStream.SetSize(ASize);
}

// The file's bytes and size reach the disk (not its times, which fdatasync leaves). A file that
// cannot be flushed, such as a device, has nothing to lose.
void FlushFileData(THandleStream& AStream, const std::string& AFileName) {
  if (fdatasync(AStream.Handle()) == 0 || errno == EINVAL || errno == EROFS) return;
  throw EWriteError(Format(SksCannotFlush, AFileName.c_str(), SysErrorMessage(errno).c_str()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TksDownLoadItem

TksDownLoadItem::TksDownLoadItem(TCollection* ACollection)
    : TksInternetItem(ACollection, static_cast<TksDownLoadList*>(ACollection)->DownLoader()),
      FPreview(std::make_unique<TStringList>()),
      FMirrors(std::make_unique<TStringList>()),
      FDataAccessor(std::make_unique<TCriticalSection>()) {
  SetThreadCount(5);
}

TksDownLoadItem::~TksDownLoadItem() {
  DestroyItem();
}

void TksDownLoadItem::ReleaseItemResources() {
  FPreview->Clear();
  TksInternetItem::ReleaseItemResources();
}

void TksDownLoadItem::Assign(const TCollectionItem& Source) {
  TksInternetItem::Assign(Source);
  if (const auto* item = dynamic_cast<const TksDownLoadItem*>(&Source)) {
    FAllowCompression = item->FAllowCompression;
    FChecksum = item->FChecksum;
    FTaskState = item->TaskState();
    FDoneSize = item->FDoneSize;
    FDoneTime = item->FDoneTime;
    FFailReason = item->FailReason();
    FMirrors->Assign(*item->FMirrors);
    FPieceHashes = item->FPieceHashes;
  }
}

void TksDownLoadItem::SetChecksum(const std::string& Value) {
  if (Value.empty()) {
    FChecksum.clear();
    return;
  }
  if (const std::optional<TksChecksum> checksum = ParseChecksum(Value))
    FChecksum = checksum->Text();
}

TksMultiDownLoader* TksDownLoadItem::DownLoader() const {
  return static_cast<TksMultiDownLoader*>(GetControl());
}

bool TksDownLoadItem::GetCorrectResourceTime() const {
  return DownLoader()->CorrectResourceTime();
}

int32_t TksDownLoadItem::GetPreviewCharCount() const {
  return DownLoader()->PreviewCharCount();
}

std::string TksDownLoadItem::GetLocalFolder() const {
  return DownLoader()->LocalFolder();
}

void TksDownLoadItem::DoDataTextProceed(TStrings& Text) {
  DownLoader()->DoDataTextProceed(this, Text);
}

void TksDownLoadItem::SetURL(const std::string& Value) {
  if (Value == URL()) return;
  // The preview and the errors of the old address say nothing about the new one; they go
  // before the change is reported.
  if (!IsBusy() && !IsControlLoading()) {
    FPreview->Clear();
    Errors().Clear();
    FTaskState = tkNone;
    FDoneSize = 0;
    FDoneTime = 0;
    FFailReason.clear();
  }
  TksInternetItem::SetURL(Value);
  if (IsControlLoading()) return;
  const std::string folder = GetLocalFolder();
  if (folder.empty()) return;
  // The query does not name the file: the last path segment does until the server names it.
  TksUrlCorrector corrector;
  SetLocalFile(corrector.GetLocalFileByURL(Value, folder));
  FNameFromQueryUrl = !corrector.Extra().empty();
}

void TksDownLoadItem::SetLocalFile(const std::string& Value) {
  if (Value == LocalFile()) return;
  FNameFromQueryUrl = false;
  TksInternetItem::SetLocalFile(Value);
}

void TksDownLoadItem::BeginRun(bool AIsGetResourceInfo) {
  FIsDownloadMode = !AIsGetResourceInfo;
  // The errors of the failed download that is the task's state go with the new run.
  FFailReason = FailReason();
  FRunsDownload = !AIsGetResourceInfo;
  FIsDownloadProceed = false;
  FDataPhaseStarted = false;
  FResourceChanged = false;
  FStartedOver = false;
  FChecksumState = csNotChecked;
  FOneConnection = false;
  FDownloadSkipped = false;
  FKeepsExistingFile = false;
  FKeepsStateFile = false;
  FWritesInOrder = false;
  FCompressedFile.clear();
  FDroppedSources.assign(static_cast<size_t>(FMirrors->Count()) + 1, false);
  FNextSource = 0;
  FSegmentSources.clear();
  FSkippedTurns.clear();
  FVerifiedPieces.assign(FPieceHashes.Digests.size(), false);
  FPieceFailures.assign(FPieceHashes.Digests.size(), 0);
  FPieceBadSources.assign(FPieceHashes.Digests.size(), {});
  FForcedSource.reset();
  TksInternetItem::BeginRun(true);
}

void TksDownLoadItem::SetLastStatus(TksProcessStatus Status) {
  if (FIsDownloadMode && Status != psUnknown && Status != psProcess && Status != psTerminated)
    Status = psProcess;
  RecordTaskState(Status);
  TksInternetItem::SetLastStatus(Status);
}

void TksDownLoadItem::RecordTaskState(TksProcessStatus Status) {
  if (!FRunsDownload) return;
  switch (Status) {
    case psSuccess:
    case psErrors:
      // A skipped download fetched nothing: the file is whatever it was before.
      if (FDownloadSkipped) return;
      FTaskState = tkDone;
      FDoneSize = std::max<int64_t>(ResourceState().ResourceSize(), ResourceState().BytesProceed());
      FDoneTime = static_cast<int64_t>(std::time(nullptr));
      FFailReason.clear();
      break;
    case psFailed:
      FTaskState = tkFailed;
      break;
    case psTerminated:
      FTaskState = tkStopped;
      break;
    default:
      return;
  }
  if (FTaskState != tkDone) {
    FDoneSize = 0;
    FDoneTime = 0;
  }
}

TksTaskState TksDownLoadItem::TaskState() const {
  const auto* control = dynamic_cast<const TksMultiInternetControl*>(Control());
  if (control && control->IsQueued(this)) return tkQueued;
  // Should the program end now, the download is stopped with what it has.
  if (FRunsDownload && IsBusy()) return tkStopped;
  return FTaskState;
}

// The errors of this program's own run are the newest; a stored reason stands until then.
std::string TksDownLoadItem::FailReason() const {
  if (FTaskState != tkFailed) return {};
  if (FRunsDownload && Errors().Count() > 0) return Errors().Errors(Errors().Count() - 1);
  return FFailReason;
}

bool TksDownLoadItem::CanProcess() {
  // A run started over writes the file it was already admitted to write: asking again whether
  // that file may be replaced would see the run's own file.
  if (!FStartedOver && !TksInternetItem::CanProcess()) return false;
  const int64_t size = GetResourceSize();
  return size <= 0 || IsResourceSizeAllowed(size);
}

void TksDownLoadItem::AssignThreaderParams(TksCustomThreader* Threader) {
  TksInternetItem::AssignThreaderParams(Threader);
  Threader->SetDataAccessor(FDataAccessor.get());
  // Only the information request tells the item that the answer is compressed, and only then is
  // it decoded; without that request the gzip bytes would be saved as the file.
  Threader->SetAllowCompression(FAllowCompression && !Control()->DoNotGetResourceInfo());
  if (auto* threader = dynamic_cast<TksDownLoadThreader*>(Threader))
    threader->SetSplittable(FIsDownloadProceed && CanSplitSegments());
}

TksCustomThreader* TksDownLoadItem::CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) {
  if (AIsGetResourceInfo) return new TksDownLoadThreader(RequestURL(), ADataStream, true);
  const size_t source =
      FForcedSource ? *std::exchange(FForcedSource, std::nullopt) : NextLiveSource();
  auto* threader = new TksDownLoadThreader(SourceURL(source), ADataStream, false);
  FThreaderSources[threader] = source;
  return threader;
}

std::string TksDownLoadItem::RequestURL() const {
  if (!UseHttpRequest() || !HttpRequest()) return URL();
  const std::string query = Trim(HttpRequest()->RequestSource().Text());
  if (query.empty()) return URL();
  // A URL that has a query already takes the request's fields as further parameters.
  return URL() + (URL().find('?') == std::string::npos ? "?" : "&") + query;
}

int64_t TksDownLoadItem::GetResourceSize() const {
  return ResourceInfo() ? ResourceInfo()->Size() : 0;
}

bool TksDownLoadItem::IsCompressedResource() const {
  return !Control()->DoNotGetResourceInfo() && FAllowCompression && ResourceInfo() &&
         ResourceInfo()->Compressed();
}

std::string TksDownLoadItem::ReceivingFileName() const {
  return IsCompressedResource() ? LocalFile() + kCompressedFileSuffix : LocalFile();
}

void TksDownLoadItem::TakeResourceInfo(TksResourceInfo* Info) {
  TksInternetItem::TakeResourceInfo(Info);
  TksResourceInfo* info = ResourceInfo();
  if (!info || Control()->DoNotGetResourceInfo()) return;
  if (info->Size() == 0 || !info->AllowsRandomAccess()) ForgetSegments();
  TakeDispositionFileName();
}

// A local file without a name part (none yet, or only the folder), or named after the path of
// a URL with a query, takes the name the server proposes, reduced to a plain name inside the
// folder. The server's choice never replaces a file that is there already, nor takes the file of
// another item (another page of a grab, say): such a name gets a number.
void TksDownLoadItem::TakeDispositionFileName() {
  ResolveRelativeLocalFile();
  const bool nameFromUrl = IsNamedAfterURL();
  if (!NamePart(LocalFile()).empty() && !FNameFromQueryUrl && !nameFromUrl) return;
  const std::string folder =
      LocalFile().empty() ? GetLocalFolder() : LocalFile().substr(0, LocalFile().rfind('/') + 1);
  if (folder.empty()) return;
  std::string name = ServerFileName(ResourceInfo()->ContentDisposition());
  // Without a name from the server, the address the redirects ended at names the file, as a
  // browser names it: the first address is often only a counter or a mirror chooser.
  if (name.empty()) name = FinalURLFileName();
  if (name.empty() || name == NamePart(LocalFile())) return;
  SetLocalFile(DownLoader()->FreeLocalFileName(EnsureTrailingPathDelimiter(folder) + name, this));
}

// A name the user typed is kept; only the name the URL's path gave may follow the redirects. A
// file with resume state under that name keeps it, or the bytes it has would be lost.
bool TksDownLoadItem::IsNamedAfterURL() const {
  if (NamePart(LocalFile()).empty() || FileExists(DownloadStateFileName(LocalFile()))) return false;
  const std::string folder = LocalFile().substr(0, LocalFile().rfind('/') + 1);
  TksUrlCorrector corrector;
  return corrector.GetLocalFileByURL(URL(), folder) == LocalFile();
}

std::string TksDownLoadItem::FinalURLFileName() const {
  const std::string& finalUrl = ResourceInfo()->FinalURL();
  if (finalUrl.empty() || finalUrl == RequestURL()) return {};
  TksUrlCorrector corrector;
  return NamePart(corrector.GetLocalFileByURL(finalUrl, "/"));
}

// A relative "Save To File" names a file in the output folder, not in whatever folder the
// program was started from.
void TksDownLoadItem::ResolveRelativeLocalFile() {
  if (LocalFile().empty() || LocalFile().front() == '/' || HasOutsideDataStream()) return;
  const std::string folder = GetLocalFolder();
  if (folder.empty()) return;
  StoreLocalFile(EnsureTrailingPathDelimiter(folder) + LocalFile());
  Control()->DoChanged(this);
}

// The item is not busy between its two phases, so the new name must not go through Changed,
// which would drop the resource information the data phase needs.
bool TksDownLoadItem::EnsureLocalFileName() {
  ResolveRelativeLocalFile();
  if (HasOutsideDataStream() || !NamePart(LocalFile()).empty()) return true;
  const std::string folder = LocalFile().empty() ? GetLocalFolder() : LocalFile();
  if (folder.empty()) {
    FailRun(SksNoLocalFile);
    return false;
  }
  StoreLocalFile(EnsureTrailingPathDelimiter(folder) + kDefaultFileName);
  Control()->DoChanged(this);
  return true;
}

bool TksDownLoadItem::HasFullSize(const std::string& AFileName) const {
  if (!FileExists(AFileName) || !CanOpenForReading(AFileName)) return false;
  const int64_t size = GetResourceSize();
  return size > 0 && FileSize(AFileName) == size;
}

TStream* TksDownLoadItem::OpenDataStream() {
  if (!DataStream() && !LocalFile().empty()) OpenReceivingFile();
  if (!DataStream()) SetSelfDataStream(std::make_unique<TMemoryStream>());
  return DataStream();
}

// A file made anew is emptied only once its lock is held, and the state file is written only
// then as well, so a download that finds the file in use touches neither.
void TksDownLoadItem::OpenReceivingFile() {
  const std::string fileName = ReceivingFileName();
  const bool resume = RestoreSegments(fileName);
  if (!resume) ForgetSegments();
  ForceFileFolder(LocalFile());
  FCompressedFile = fileName;
  SetSelfDataStream(std::make_unique<TLockedFileStream>(FCompressedFile, !resume));
  FKeepsStateFile = !IsCompressedResource();
  // A file reserved by an earlier run stays reserved, with its state file flushed.
  FWritesInOrder = IsFetchedInOrder() && !(resume && HasFullSize(fileName));
}

// A larger resource over one connection is still reserved, so that a full disk shows at once,
// and keeps a state file that survives a power loss, so that it can be resumed.
bool TksDownLoadItem::IsFetchedInOrder() const {
  return GetDownloadThreadCount() == 1 && GetResourceSize() <= MinSplitBytes();
}

int32_t TksDownLoadItem::GetDownloadThreadCount() const {
  const int64_t size = GetResourceSize();
  const bool shared = Control()->Connection() != nullptr || KeepConnection();
  if (size <= 0 || !ResourceInfo()->AllowsRandomAccess() || shared) return 1;
  const int64_t smallest =
      std::max<int64_t>(DownLoader()->MinSegmentSize(), Control()->BatchSize());
  const int64_t count = std::min<int64_t>(size / smallest, ThreadCount());
  return count > 0 ? static_cast<int32_t>(count) : 1;
}

// The state file is written, and flushed to the disk, before the file is reserved, so a file of
// the full size is never without the mark that it is unfinished, not even after a power loss. A
// file written in order is never longer than the bytes it holds, so it is not reserved, and its
// mark need not reach the disk first: flushing it would cost a small file more than its bytes.
void TksDownLoadItem::BeginDataPhase() {
  TStream* stream = OpenDataStream();
  TksResourceStateList& segments = ResourceState();
  const TksProcessStatus informationStatus = segments.LastStatus();
  segments.Init(GetDownloadThreadCount(), GetResourceSize());
  segments.UpdateStatus(nullptr, informationStatus);
  if (FKeepsStateFile) SaveState();
  if (stream && !FWritesInOrder) PreallocateStream(*stream, FCompressedFile, GetResourceSize());
  FDataPhaseStarted = true;
}

void TksDownLoadItem::StartDownload(const TksUrlParser& AURLParser) {
  BeginDataPhase();
  // Every segment's thread exists before the first one starts, so that the first requests
  // already share the speed limits between all of them.
  std::vector<TksCustomThreader*> threaders;
  const auto performAll = [&threaders] {
    for (TksCustomThreader* threader : threaders) threader->Perform();
  };
  try {
    for (TksResourceStateItem* segment : SegmentsToStart()) {
      TksCustomThreader* threader = CreateSegmentThreader(segment, false);
      threader->SetResourceInfo(ResourceInfo());
      // A mirror's thread parses its own URL.
      if (SourceOf(threader) == 0) threader->SetURLParser(AURLParser);
      threaders.push_back(threader);
    }
  } catch (...) {
    // A listed thread that never runs would never end, and the item would wait for it forever;
    // the caller stops them.
    performAll();
    throw;
  }
  performAll();
}

void TksDownLoadItem::AssignThreaderEvents(TksCustomThreader* Threader) {
  TksInternetItem::AssignThreaderEvents(Threader);
  if (auto* threader = dynamic_cast<TksDownLoadThreader*>(Threader)) {
    threader->OnRangeNotHonoured = [this, Threader](TObject*, bool, TksRangeAnswerAction& Action) {
      AnswerRangeNotHonoured(Threader, Action);
    };
    threader->OnInformationEnd = [this, threader](TObject*) { HandOverDataPhase(threader); };
  }
}

// The information thread's end would otherwise start the data phase; here it is begun while
// that thread waits, which then ends as the data phase's only thread instead. What the item
// shows is what the other way shows: the information phase succeeded (which a listener may
// answer with a stop), then the segment runs. Data phases of several threads, and runs that
// only ask for the information, go the other way.
void TksDownLoadItem::HandOverDataPhase(TksDownLoadThreader* Threader) {
  if (!FIsDownloadMode || ResourceConnectionCount() != 1 || !Threader->LastError().empty() ||
      GetDownloadThreadCount() != 1)
    return;
  ResourceState().UpdateStatus(nullptr, psSuccess);
  if (!CanBeginDataPhase()) {
    // Asked once: the information thread's end completes the run without a data phase.
    AbandonDownload();
    return;
  }
  FIsDownloadMode = false;
  try {
    BeginDataPhase();
  } catch (const std::exception& error) {
    // The thread fails with the error, and the item completes as when the data phase cannot
    // begin after the information thread has ended.
    Threader->FailHandOver(error.what());
    return;
  }
  FIsDownloadProceed = true;
  TksResourceStateItem* segment = SegmentsToStart().front();
  GiveSegment(Threader, segment);
  Threader->SetResourceInfo(ResourceInfo());
  Threader->TakeSegment(DataStream());
  ResourceState().UpdateStatus(segment, psProcess);
}

// The server does not serve parts, at least not for this thread, so splitting the resource
// between threads cannot work; the bytes other threads wrote are right but the one thread that
// now fetches everything writes them again. A whole answer is taken as it is; a thread with a
// part from elsewhere asks once more, for the whole resource.
void TksDownLoadItem::AnswerRangeNotHonoured(TksCustomThreader* Threader,
                                             TksRangeAnswerAction& Action) {
  TksResourceStateItem* own = FindStateItem(Threader);
  if (!own) {
    // Another thread fetches the whole resource already.
    Action = IsReleased(Threader) ? raEndQuietly : raAsAsked;
    return;
  }
  // A mirror that serves no ranges fails its thread and is dropped; the other sources may.
  if (SourceOf(Threader) != 0) return;
  if (StopRequested() || GetResourceSize() <= 0) return;
  FOneConnection = true;
  DropSegmentsExcept(own);
  own->SetResourcePos(0);
  own->SetBytesToProceed(GetResourceSize());
  ResourceState().UpdateProceed(own, 0);
  Action = raTakeWhole;
}

bool TksDownLoadItem::CanDownload() {
  const TksProcessStatus status = ResourceState().LastStatus();
  return status != psFailed && status != psTerminated && CanProcess();
}

bool TksDownLoadItem::CanBeginDataPhase() {
  const TksProcessStatus status = ResourceState().LastStatus();
  if (status == psFailed || status == psTerminated) return false;
  // A stop whose threads had ended already still ends the run.
  if (StopRequested()) {
    ResourceState().UpdateStatus(nullptr, psTerminated);
    return false;
  }
  if (!EnsureLocalFileName()) return false;
  if (CanProcess()) return true;
  FDownloadSkipped = true;
  return false;
}

void TksDownLoadItem::CheckMinimumSizeReceived() {
  const int64_t minimum = Control()->MinResourceSize();
  if (minimum == 0 || GetResourceSize() > 0 || ResourceState().LastStatus() != psSuccess) return;
  if (ResourceState().BytesProceed() < minimum)
    FailRun(Format(SksResourceTooSmall, static_cast<long long>(minimum)));
}

void TksDownLoadItem::MarkRunFailed() {
  ResourceState().UpdateStatus(nullptr, psFailed);
  SetLastStatus(ResourceState().LastStatus());
}

void TksDownLoadItem::AbandonChangedResource() {
  FResourceChanged = true;
  // Without segments, the threads that end from now on hand their place to no failed one.
  ForgetSegments();
  for (int i = 0; i < ResourceConnectionCount(); ++i) GetThreader(i)->Stop();
}

// Only after every thread of the data phase has ended, so nothing of the changed resource is
// still being written when the new layout is made.
bool TksDownLoadItem::StartOverAfterChange() {
  FResourceChanged = false;
  if (FStartedOver) return false;
  FStartedOver = true;
  FOneConnection = false;
  Errors().Clear();
  ResourceState().InitStatistic();
  // The new information may call for another receiving file (compressed or not), and what the
  // file holds belongs to the earlier version: it is made anew, and a side file of compressed
  // content, which no run resumes, goes.
  RemoveCompressedFile();
  if (HasSelfDataStream()) FreeSelfDataStream();
  FKeepsStateFile = false;
  FIsDownloadMode = true;
  FDataPhaseStarted = false;
  CreateSegmentThreader(nullptr, true)->Perform();
  return true;
}

// Another version of the resource on a mirror says nothing of the resource at URL: the mirror
// is dropped, while the same answer from URL itself starts the download over.
void TksDownLoadItem::ThreaderTerminated(TksCustomThreader* Threader) {
  if (IsFailedMirrorThread(Threader)) {
    DropMirror(Threader);
  } else if (Threader->Status() == psFailed &&
             Threader->LastErrorCode() == ksResourceChangedErrorCode && !FResourceChanged) {
    AbandonChangedResource();
  } else if (Threader->Status() != psFailed && ChecksPieces()) {
    if (const TksResourceStateItem* own = FindStateItem(Threader))
      FSegmentSources[own] = SourceOf(Threader);
    VerifyFinishedPieces();
  }
  TksInternetItem::ThreaderTerminated(Threader);
  FThreaderSources.erase(Threader);
}

void TksDownLoadItem::AbandonDownload() {
  FIsDownloadMode = false;
  SetLastStatus(ResourceState().LastStatus());
}

void TksDownLoadItem::ProcessCompleted(TksCustomThreader* Threader) {
  if (FIsDownloadMode) {
    if (CanBeginDataPhase()) {
      FIsDownloadMode = false;
      FIsDownloadProceed = true;
      try {
        StartDownload(Threader->URLParser());
      } catch (const std::exception& error) {
        FailRun(error);
        // Threads already started for some segments end first; the item completes then.
        Stop();
      }
      if (IsBusy()) return;
    } else {
      AbandonDownload();
    }
  } else if (FIsDownloadProceed) {
    FIsDownloadProceed = false;
    if (FResourceChanged) {
      if (!StopRequested() && StartOverAfterChange()) return;
      MarkRunFailed();
    }
    CheckMinimumSizeReceived();
    UpdatePreview();
  }
  TksInternetItem::ProcessCompleted(Threader);
}

int64_t TksDownLoadItem::PreviewByteCount() const {
  const int64_t count = GetPreviewCharCount();
  return count <= 0 || count > kMaxPreviewBytes ? kMaxPreviewBytes : count;
}

// A compressed download's stream holds gzip bytes, which are decoded only when the item commits;
// its preview shows the text they stand for. Only the start is decoded, a chunk at a time, so a
// large file costs no more than a small one.
namespace {

void DecodePreviewPrefix(TStream& ACompressed, int64_t ACount, TMemoryStream& ADecoded) {
  const int64_t position = ACompressed.Position();
  TksGZipInflateStream decoder(ADecoded);
  std::vector<uint8_t> chunk(kPreviewDecodeChunk);
  ACompressed.SetPosition(0);
  try {
    while (ADecoded.Size() < ACount) {
      const int64_t got = ACompressed.Read(chunk.data(), kPreviewDecodeChunk);
      if (got <= 0) break;
      decoder.Write(chunk.data(), got);
    }
  } catch (const EksZLibError&) {
    // What was decoded before the damage still shows; decoding the whole file reports it.
  }
  ACompressed.SetPosition(position);
}

}  // namespace

// Only the stream the data phase wrote is read: opening one now could make the file anew. The
// preview merely shows the data, so a stream that cannot be read back leaves it empty rather
// than keep the item from completing.
void TksDownLoadItem::UpdatePreview() {
  FPreview->Clear();
  try {
    if (TStream* stream = DataStream()) {
      TMemoryStream decoded;
      if (IsCompressedResource()) DecodePreviewPrefix(*stream, PreviewByteCount(), decoded);
      TStream& shown = IsCompressedResource() ? decoded : *stream;
      const std::string text =
          GetStreamPreview(shown, PreviewByteCount(), DownLoader()->DefaultChar());
      AddTextLines(*FPreview, text);
    }
  } catch (const std::exception&) {
    FPreview->Clear();
  }
  DoDataTextProceed(*FPreview);
}

// The size limit holds for the decoded bytes too: a few kilobytes of gzip can stand for
// gigabytes, and decoding stops as soon as the limit is passed instead of filling the disk. The
// decoded file is on the disk before the caller removes its mark.
bool TksDownLoadItem::DecodeCompressedFile() {
  std::string decoderError;
  {
    TFileStream source(FCompressedFile, fmOpenRead);
    TLockedFileStream destination(LocalFile(), true);
    const int64_t maximum = Control()->MaxResourceSize();
    TksBoundedStream bounded(destination, maximum > 0 ? maximum : INT64_MAX);
    TksGZipInflateStream decoder(bounded);
    try {
      decoder.CopyFrom(source, 0);
      if (!decoder.IsTrailerVerified()) decoderError = SksCompressedDataIncomplete;
    } catch (const EksZLibError& error) {
      decoderError = error.Message();
    } catch (const EksStreamLimitError&) {
      decoderError = Format(SksDecodedTooLarge, static_cast<long long>(maximum));
    }
    if (decoderError.empty()) FlushFileData(destination, LocalFile());
  }
  unlink(FCompressedFile.c_str());
  if (decoderError.empty()) return true;
  FailRun(decoderError);
  return false;
}

// The whole file is read on the main thread, as it is decoded there: the item completes only
// once its file is known to be the one expected.
void TksDownLoadItem::VerifyChecksum() {
  const std::optional<TksChecksum> expected = ParseChecksum(FChecksum);
  FChecksumState = csNotVerified;
  std::string actual;
  try {
    actual = FileDigest(expected->Algorithm, LocalFile());
  } catch (const EStreamError& error) {
    FailRun(Format(SksChecksumUnreadable, expected->Algorithm.c_str(), error.Message().c_str()));
    return;
  }
  if (actual == expected->Digest) {
    FChecksumState = csVerified;
    return;
  }
  FailRun(Format(SksChecksumMismatch, expected->Algorithm.c_str(), actual.c_str(),
                 expected->Digest.c_str()));
}

bool TksDownLoadItem::HoldsCompressedFile() const {
  return HasSelfDataStream() && IsCompressedResource() && !LocalFile().empty() &&
         FCompressedFile == LocalFile() + kCompressedFileSuffix;
}

// Compressed content is never resumed, so its side file is of no use once its run ended without
// all of it; it is hidden, and as large as the resource, so it goes. It is removed while this run
// still holds its lock, so that it is never another download's file.
void TksDownLoadItem::RemoveCompressedFile() {
  if (HoldsCompressedFile()) unlink(FCompressedFile.c_str());
}

// A mark that no run resumes from: it names no segments.
void TksDownLoadItem::MarkLocalFileUnfinished() {
  TksDownloadState mark;
  mark.URL = URL();
  WriteDownloadState(DownloadStateFileName(LocalFile()), mark);
}

void TksDownLoadItem::MarkVerificationFailed() {
  TksDownloadState state = CurrentState();
  state.VerificationFailed = true;
  WriteDownloadState(DownloadStateFileName(LocalFile()), state);
}

// The receiving file stays open, and so locked, until its state is settled: decoded, flushed,
// verified, and its mark removed or kept. No other download takes it meanwhile.
void TksDownLoadItem::Commit() {
  try {
    CommitReceivingFile();
  } catch (const std::exception& error) {
    FailRun(error);
  }
  TksInternetItem::Commit();
}

// The mark of an unfinished file is removed only once the file's bytes are on the disk and, with
// a Checksum, have the expected digest, so that after a power loss a file without its mark is
// whole. A file that fails the digest keeps its mark for good.
void TksDownLoadItem::CommitReceivingFile() {
  // Checked only now that the run's threads have ended, so that the outcome stays.
  if (FKeepsExistingFile) {
    if (!FChecksum.empty() && !LocalFile().empty() && !HasOutsideDataStream()) VerifyChecksum();
    return;
  }
  if (!FDataPhaseStarted || !HasAllData() || !CanDownload()) {
    if (FKeepsStateFile) SaveState();
    RemoveCompressedFile();
    return;
  }
  // Only this run's side file of this very local file is decoded, never one left over. The
  // decoded file is marked unfinished until it is whole, whatever state file an earlier plain
  // download of it left.
  const bool decodes = HoldsCompressedFile() && FileExists(FCompressedFile);
  if (decodes) {
    MarkLocalFileUnfinished();
    if (!DecodeCompressedFile()) return;
  } else if (auto* file = dynamic_cast<THandleStream*>(DataStream()); file && FKeepsStateFile) {
    FlushFileData(*file, LocalFile());
  }
  // Data handed to the caller's own stream is in no file at all.
  if (!FChecksum.empty() && !LocalFile().empty() && !HasOutsideDataStream()) VerifyChecksum();
  if (FChecksumState == csNotVerified)
    MarkVerificationFailed();
  else if (FKeepsStateFile || decodes)
    RemoveState();
  if (GetCorrectResourceTime() && ResourceInfo() && FileExists(LocalFile()))
    SetLocalFileTime(LocalFile(), ResourceInfo()->Date());
}

// ---------------------------------------------------------------------------------------------
// TksDownLoadList

TksDownLoadList::TksDownLoadList(TksMultiDownLoader* ADownLoader)
    : TCollection([](TCollection* owner) { return std::make_unique<TksDownLoadItem>(owner); }),
      FDownLoader(ADownLoader) {}

TksDownLoadItem* TksDownLoadList::Add() {
  auto* item = static_cast<TksDownLoadItem*>(TCollection::Add());
  item->SetLocalFile(CombineFolderAndFileName(item->LocalFile(), FDownLoader->LocalFolder()));
  return item;
}

void TksDownLoadList::ItemAdded(TCollectionItem* AItem) {
  FDownLoader->ItemCreated(static_cast<TksDownLoadItem*>(AItem));
}

TksDownLoadItem* TksDownLoadList::Items(int Index) const {
  return static_cast<TksDownLoadItem*>(GetItem(Index));
}

void TksDownLoadList::SetItems(int Index, const TksDownLoadItem& Value) {
  Items(Index)->Assign(Value);
}

// ---------------------------------------------------------------------------------------------
// TksMultiDownLoader

TksMultiDownLoader::TksMultiDownLoader(TComponent* AOwner)
    : TksMultiInternetControl(AOwner), FDownLoadList(std::make_unique<TksDownLoadList>(this)) {}

// The items still report to the downloader while they go, so they go first; none of their
// completions may start a queued run meanwhile.
TksMultiDownLoader::~TksMultiDownLoader() {
  Destroying();
  ClearDelayedItems();
  InternalStop(nullptr);
  FDownLoadList->Clear();
}

void TksMultiDownLoader::Loaded() {
  TksMultiInternetControl::Loaded();
  for (int i = 0; i < FDownLoadList->Count(); ++i)
    FDownLoadList->Items(i)->RestoreUnfinishedProgress();
}

void TksMultiDownLoader::SetDownLoadList(const TksDownLoadList& Value) {
  FDownLoadList->Assign(Value);
  if (!IsLoading()) UpdateLocalFiles();
}

void TksMultiDownLoader::SetLocalFolder(const std::string& Value) {
  if (Value == FLocalFolder) return;
  const std::string previous = FLocalFolder;
  FLocalFolder = Value;
  if (!IsLoading()) UpdateLocalFiles(&previous);
}

void TksMultiDownLoader::SetPreviewCharCount(int32_t Value) {
  if (Value >= 0) FPreviewCharCount = Value;
}

void TksMultiDownLoader::SetMinSegmentSize(int64_t Value) {
  if (Value >= 0) FMinSegmentSize = Value;
}

// An item whose segments are laid out has begun writing its file (or is done with it). A new
// name would leave that data behind, and would drop the segments an interrupted transfer resumes
// from, so such an item keeps its file; a new folder is for the items yet to write.
//
// A file outside the previous folder was chosen by the user, not derived from the folder, and
// stays where it is.
void TksMultiDownLoader::UpdateLocalFiles(const std::string* APreviousFolder) {
  const std::string previous =
      APreviousFolder ? EnsureTrailingPathDelimiter(*APreviousFolder) : std::string();
  for (int i = 0; i < FDownLoadList->Count(); ++i) {
    TksDownLoadItem* item = FDownLoadList->Items(i);
    if (item->ResourceState().Count() > 0) continue;
    const std::string& file = item->LocalFile();
    if (APreviousFolder && !file.empty() && file.substr(0, file.rfind('/') + 1) != previous)
      continue;
    item->SetLocalFile(CombineFolderAndFileName(item->LocalFile(), FLocalFolder));
  }
}

std::string TksMultiDownLoader::FreeLocalFileName(const std::string& APath,
                                                  const TksDownLoadItem* AExcept) const {
  const auto taken = [&](const std::string& candidate) {
    struct stat info {};
    if (lstat(candidate.c_str(), &info) == 0) return true;
    for (int i = 0; i < FDownLoadList->Count(); ++i) {
      const TksDownLoadItem* item = FDownLoadList->Items(i);
      if (item != AExcept && item->LocalFile() == candidate) return true;
    }
    return false;
  };
  // The number goes before the name's extension; a dot in a folder name is not one.
  const size_t nameStart = APath.rfind('/') + 1;
  size_t dot = APath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = APath.size();
  std::string candidate = APath;
  for (int counter = 1; taken(candidate); ++counter)
    candidate = APath.substr(0, dot) + IntToStr(counter) + APath.substr(dot);
  return candidate;
}

void TksMultiDownLoader::DoDataTextProceed(TksDownLoadItem* Item, TStrings& Text) {
  if (FOnDataTextProceed) FOnDataTextProceed(this, Item, Text);
}

void TksMultiDownLoader::DoFileExists(const std::string& AFileName, std::string& ANewName,
                                      TksFileExistsAction& Action) {
  if (FOnFileExists) FOnFileExists(this, AFileName, ANewName, Action);
}

bool TksMultiDownLoader::CanProcessItem(TksInternetItem* Item) {
  if (!TksMultiInternetControl::CanProcessItem(Item)) return false;
  auto* item = static_cast<TksDownLoadItem*>(Item);
  if (FIsGrabbing && item->ResourceInfo() && !IsGrabbedContentAccepted(*item->ResourceInfo()))
    return false;
  if (item->IsCommit() || item->LocalFile().empty() || !FileExists(item->LocalFile()) ||
      item->HasUnfinishedFile())
    return true;
  std::string newName;
  TksFileExistsAction action = faReplace;
  DoFileExists(item->LocalFile(), newName, action);
  switch (action) {
    case faReplace:
      return true;
    case faRename:
      item->RenameLocalFile(newName);
      return true;
    case faSkip:
      item->KeepExistingFile();
      return false;
    case faStop:
      Stop(nullptr);
      return false;
  }
  return true;
}

}  // namespace tarvik
