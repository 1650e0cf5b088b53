// The state file of a download item: written while its data phase runs, read to resume the
// segments an earlier run left, in this process or another, removed once the file is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"

namespace tarvik {

namespace {

// Data may arrive thousands of times a second; the state file follows at most once a second,
// so a killed program loses at most a second of progress.
constexpr std::chrono::seconds kStateSaveInterval{1};

// -1 when the file cannot be examined.
int64_t RegularFileSize(const std::string& AFileName) {
  struct stat info {};
  if (stat(AFileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

// A file reserved at its full size holds whatever its segments say they have. A file written in
// order was never reserved: it grows with its one segment, whose bytes are written before they
// are counted, so it is at least as long as the segment's position.
bool FileHoldsState(const TksDownloadState& AState, const std::string& AFileName) {
  const int64_t size = RegularFileSize(AFileName);
  if (size < 0 || size > AState.Size) return false;
  if (size == AState.Size) return true;
  return AState.Segments.size() == 1 && AState.Segments[0].Start == 0 &&
         size >= AState.Segments[0].Position;
}

}  // namespace

bool TksDownLoadItem::HasUnfinishedFile() const {
  struct stat info {};
  return !LocalFile().empty() && stat(DownloadStateFileName(LocalFile()).c_str(), &info) == 0;
}

// Nothing of the resource is known before the item starts: a state file of this URL for a file
// of the size it names shows; whether it still fits the resource is settled when the data phase
// begins.
void TksDownLoadItem::RestoreUnfinishedProgress() {
  if (LocalFile().empty() || IsBusy() || ResourceState().Count() > 0) return;
  const std::optional<TksDownloadState> state =
      ReadDownloadState(DownloadStateFileName(LocalFile()));
  if (!state || state->VerificationFailed || state->URL != URL() ||
      !FileHoldsState(*state, LocalFile()))
    return;
  TakeSegments(*state);
  ResourceState().UpdateStatus(nullptr, psTerminated);
}

// Compressed content is never resumed: its state file is never written.
bool TksDownLoadItem::RestoreSegments(const std::string& AFileName) {
  if (IsCompressedResource()) return false;
  const std::optional<TksDownloadState> state =
      ReadDownloadState(DownloadStateFileName(LocalFile()));
  if (!state || !IsStateOfResource(*state) || !FileHoldsState(*state, AFileName)) return false;
  TakeSegments(*state);
  return true;
}

// Validators are compared as they are: a server that sends none for either run leaves URL and
// size to tell the resource. A file that failed its verification holds all its bytes but wrong
// ones somewhere: it is fetched anew.
bool TksDownLoadItem::IsStateOfResource(const TksDownloadState& AState) const {
  const TksResourceInfo* info = ResourceInfo();
  return info && info->AllowsRandomAccess() && !AState.VerificationFailed && AState.URL == URL() &&
         AState.Size == info->Size() && AState.ETag == info->ETag() &&
         AState.LastModified == info->LastModified();
}

void TksDownLoadItem::TakeSegments(const TksDownloadState& AState) {
  TksResourceStateList& segments = ResourceState();
  // One notification for the whole list, so no listener sees a half-built one.
  segments.BeginUpdate();
  ForgetSegments();
  segments.SetResourceSize(AState.Size);
  for (const TksStateSegment& stored : AState.Segments) {
    TksResourceStateItem* segment = segments.Add();
    segment->SetResourcePos(stored.Start);
    segment->SetBytesToProceed(stored.End - stored.Start);
    segment->SetBytesProceed(stored.Position - stored.Start);
  }
  segments.EndUpdate();
}

// Whatever segments the list holds, in its order. A resource of unknown size gets a state that
// marks its file unfinished but can never be resumed from.
TksDownloadState TksDownLoadItem::CurrentState() const {
  TksDownloadState state;
  state.URL = URL();
  state.Size = GetResourceSize();
  if (const TksResourceInfo* info = ResourceInfo()) {
    state.ETag = info->ETag();
    state.LastModified = info->LastModified();
  }
  const TksResourceStateList& segments = ResourceState();
  for (int i = 0; i < segments.Count(); ++i) {
    const TksResourceStateItem* segment = segments.Items(i);
    const int64_t start = segment->ResourcePos();
    state.Segments.push_back(
        {start, start + segment->BytesToProceed(), start + segment->BytesProceed()});
  }
  return state;
}

// A state file that cannot be written only costs the resume of a later run; the download goes
// on.
void TksDownLoadItem::SaveState() {
  FStateSavedAt = std::chrono::steady_clock::now();
  WriteDownloadState(DownloadStateFileName(LocalFile()), CurrentState(),
                     FWritesInOrder ? TFileDurability::kCached : TFileDurability::kFlushed);
}

void TksDownLoadItem::RemoveState() {
  unlink(DownloadStateFileName(LocalFile()).c_str());
}

// A segment ends well only once it has all its bytes, so a run whose segments all ended well
// holds the whole resource, however its segments were laid out or split meanwhile.
bool TksDownLoadItem::HasAllData() const {
  const TksResourceStateList& segments = ResourceState();
  const TksProcessStatus status = segments.LastStatus();
  return segments.Count() > 0 && (status == psSuccess || status == psErrors);
}

void TksDownLoadItem::SegmentProceeded() {
  if (FKeepsStateFile && std::chrono::steady_clock::now() - FStateSavedAt >= kStateSaveInterval)
    SaveState();
}

}  // namespace tarvik
