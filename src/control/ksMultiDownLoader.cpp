// The multi downloader and its download items.
#include "control/ksMultiDownLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "content/ksDigest.h"
#include "content/ksZLibStreams.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// Appended to the local file's name for the file that receives compressed data.
constexpr const char* kCompressedFileSuffix = "~";

// Our own texts for failures that no lower layer reports.
constexpr const char* SksCannotPreallocate = "Cannot reserve %lld bytes for the file %s: %s";
constexpr const char* SksCompressedDataIncomplete =
    "The compressed data ended before its end was reached";
constexpr const char* SksChecksumMismatch =
    "The file's %s digest is %s, but %s was expected: the file is not verified";
constexpr const char* SksChecksumUnreadable = "The file's %s digest cannot be computed: %s";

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

bool IsDotsOnly(const std::string& AName) {
  return AName.find_first_not_of('.') == std::string::npos;
}

// A file name that a server proposes, reduced to a plain name inside the output folder: no
// folder parts, no control characters, and nothing that names the folder itself or its parent.
// Empty when nothing usable remains.
std::string PlainFileName(const std::string& AProposed) {
  std::string name = NamePart(AProposed);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  name = Trim(name);
  return IsDotsOnly(name) ? std::string() : name;
}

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

}  // namespace

// ---------------------------------------------------------------------------------------------
// TksDownLoadItem

TksDownLoadItem::TksDownLoadItem(TCollection* ACollection)
    : TksInternetItem(ACollection, static_cast<TksDownLoadList*>(ACollection)->DownLoader()),
      FPreview(std::make_unique<TStringList>()),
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
  TksInternetItem::SetURL(Value);
  if (IsControlLoading()) return;
  const std::string folder = GetLocalFolder();
  if (folder.empty()) return;
  TksUrlCorrector corrector;
  const std::string localFile = corrector.GetLocalFileByURL(Value, folder);
  SetLocalFile(corrector.Extra().empty() ? localFile : std::string());
}

void TksDownLoadItem::BeginRun(bool AIsGetResourceInfo) {
  FIsDownloadMode = !AIsGetResourceInfo;
  FIsDownloadProceed = false;
  FDataPhaseStarted = false;
  FResourceChanged = false;
  FStartedOver = false;
  FChecksumState = csNotChecked;
  TksInternetItem::BeginRun(true);
}

void TksDownLoadItem::SetLastStatus(TksProcessStatus Status) {
  if (FIsDownloadMode && Status != psUnknown && Status != psProcess && Status != psTerminated)
    Status = psProcess;
  TksInternetItem::SetLastStatus(Status);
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
  Threader->SetAllowCompression(FAllowCompression);
}

TksCustomThreader* TksDownLoadItem::CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) {
  return new TksDownLoadThreader(URL(), ADataStream, AIsGetResourceInfo);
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

// A local file without a name part (none yet, or only the folder) takes the name the server
// proposes, reduced to a plain name inside the output folder.
void TksDownLoadItem::TakeDispositionFileName() {
  if (!NamePart(LocalFile()).empty()) return;
  const std::string folder = GetLocalFolder();
  if (folder.empty()) return;
  const std::string name =
      PlainFileName(GetHeaderParam(ResourceInfo()->ContentDisposition(), "filename="));
  if (name.empty()) return;
  SetLocalFile(EnsureTrailingPathDelimiter(folder) + name);
}

// The segments of an interrupted download are resumed only into the very file they were
// written to, and only while it still has the resource's full size.
bool TksDownLoadItem::CanResume(const std::string& AFileName) {
  if (ResourceState().Count() == 0) return false;
  if (!FileExists(AFileName) || !CanOpenForReading(AFileName)) return false;
  const int64_t size = GetResourceSize();
  return size <= 0 || FileSize(AFileName) == size;
}

TStream* TksDownLoadItem::OpenDataStream() {
  if (!DataStream() && !LocalFile().empty()) {
    const std::string fileName = ReceivingFileName();
    uint32_t mode = fmOpenReadWrite;
    if (!CanResume(fileName)) {
      ForgetSegments();
      mode = fmCreate;
    }
    ForceFileFolder(LocalFile());
    FCompressedFile = fileName;
    SetSelfDataStream(std::make_unique<TFileStream>(FCompressedFile, mode));
  }
  if (!DataStream()) SetSelfDataStream(std::make_unique<TMemoryStream>());
  return DataStream();
}

int32_t TksDownLoadItem::GetDownloadThreadCount() const {
  const int64_t size = GetResourceSize();
  const bool shared = Control()->Connection() != nullptr || KeepConnection();
  if (size <= 0 || !ResourceInfo()->AllowsRandomAccess() || shared) return 1;
  const int64_t count = std::min<int64_t>(size / Control()->BatchSize(), ThreadCount());
  return count > 0 ? static_cast<int32_t>(count) : 1;
}

void TksDownLoadItem::StartDownload(const TksUrlParser& AURLParser) {
  if (TStream* stream = OpenDataStream())
    PreallocateStream(*stream, FCompressedFile, GetResourceSize());
  TksResourceStateList& segments = ResourceState();
  const TksProcessStatus informationStatus = segments.LastStatus();
  segments.Init(GetDownloadThreadCount(), GetResourceSize());
  segments.UpdateStatus(nullptr, informationStatus);
  FDataPhaseStarted = true;
  for (int i = 0; i < segments.Count(); ++i) {
    TksCustomThreader* threader = CreateSegmentThreader(segments.Items(i), false);
    threader->SetResourceInfo(ResourceInfo());
    threader->SetURLParser(AURLParser);
    threader->Perform();
  }
}

bool TksDownLoadItem::CanDownload() {
  const TksProcessStatus status = ResourceState().LastStatus();
  return status != psFailed && status != psTerminated && CanProcess();
}

void TksDownLoadItem::FailRun(const std::string& AError) {
  AddError(AError, 0);
  MarkRunFailed();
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
  Errors().Clear();
  ResourceState().InitStatistic();
  // The new information may call for another receiving file (compressed or not), and what the
  // file holds belongs to the earlier version: it is made anew.
  if (HasSelfDataStream()) FreeSelfDataStream();
  FIsDownloadMode = true;
  FDataPhaseStarted = false;
  CreateSegmentThreader(nullptr, true)->Perform();
  return true;
}

void TksDownLoadItem::ThreaderTerminated(TksCustomThreader* Threader) {
  if (Threader->Status() == psFailed && Threader->LastErrorCode() == ksResourceChangedErrorCode &&
      !FResourceChanged)
    AbandonChangedResource();
  TksInternetItem::ThreaderTerminated(Threader);
}

void TksDownLoadItem::AbandonDownload() {
  FIsDownloadMode = false;
  SetLastStatus(ResourceState().LastStatus());
}

void TksDownLoadItem::ProcessCompleted(TksCustomThreader* Threader) {
  if (FIsDownloadMode) {
    if (CanDownload()) {
      FIsDownloadMode = false;
      FIsDownloadProceed = true;
      try {
        StartDownload(Threader->URLParser());
      } catch (const std::exception& error) {
        FailRun(error.what());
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
      if (StartOverAfterChange()) return;
      MarkRunFailed();
    }
    UpdatePreview();
  }
  TksInternetItem::ProcessCompleted(Threader);
}

void TksDownLoadItem::UpdatePreview() {
  FPreview->Clear();
  if (TStream* stream = OpenDataStream()) {
    const std::string text =
        GetStreamPreview(*stream, GetPreviewCharCount(), DownLoader()->DefaultChar());
    AddTextLines(*FPreview, text);
  }
  DoDataTextProceed(*FPreview);
}

void TksDownLoadItem::DecodeCompressedFile() {
  std::string decoderError;
  {
    TFileStream source(FCompressedFile, fmOpenRead);
    TFileStream destination(LocalFile(), fmCreate);
    TksGZipInflateStream decoder(destination);
    try {
      decoder.CopyFrom(source, 0);
      if (!decoder.IsTrailerVerified()) decoderError = SksCompressedDataIncomplete;
    } catch (const EksZLibError& error) {
      decoderError = error.Message();
    }
  }
  unlink(FCompressedFile.c_str());
  if (!decoderError.empty()) FailRun(decoderError);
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

void TksDownLoadItem::Commit() {
  TksInternetItem::Commit();
  if (!FDataPhaseStarted) return;
  try {
    if (!CanDownload()) return;
    if (IsCompressedResource() && FCompressedFile != LocalFile() && FileExists(FCompressedFile))
      DecodeCompressedFile();
    // A file that failed to decode is no file to verify, and data handed to the caller's own
    // stream is in no file at all.
    if (!FChecksum.empty() && !LocalFile().empty() && !HasOutsideDataStream() &&
        ResourceState().LastStatus() != psFailed)
      VerifyChecksum();
    if (GetCorrectResourceTime() && ResourceInfo() && FileExists(LocalFile()))
      SetLocalFileTime(LocalFile(), ResourceInfo()->Date());
  } catch (const std::exception& error) {
    FailRun(error.what());
  }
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

void TksMultiDownLoader::SetDownLoadList(const TksDownLoadList& Value) {
  FDownLoadList->Assign(Value);
  if (!IsLoading()) UpdateLocalFiles();
}

void TksMultiDownLoader::SetLocalFolder(const std::string& Value) {
  if (Value == FLocalFolder) return;
  FLocalFolder = Value;
  if (!IsLoading()) UpdateLocalFiles();
}

void TksMultiDownLoader::SetPreviewCharCount(int32_t Value) {
  if (Value >= 0) FPreviewCharCount = Value;
}

// An item whose segments are laid out has begun writing its file (or is done with it). A new
// name would leave that data behind, and would drop the segments an interrupted transfer resumes
// from, so such an item keeps its file; a new folder is for the items yet to write.
void TksMultiDownLoader::UpdateLocalFiles() {
  for (int i = 0; i < FDownLoadList->Count(); ++i) {
    TksDownLoadItem* item = FDownLoadList->Items(i);
    if (item->ResourceState().Count() > 0) continue;
    item->SetLocalFile(CombineFolderAndFileName(item->LocalFile(), FLocalFolder));
  }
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
  if (item->IsCommit() || item->LocalFile().empty() || !FileExists(item->LocalFile())) return true;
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
      return false;
    case faStop:
      Stop(nullptr);
      return false;
  }
  return true;
}

}  // namespace tarvik
