// The sources of one download item: its URL and its mirrors. Data threads take the sources in
// turn; a mirror whose thread fails is dropped for the rest of the run and its segment goes on
// from another source, so a bad mirror costs its own attempts but never the download.
#include <string>

#include "control/ksMultiDownLoader.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

constexpr const char* SksMirrorDropped = "The mirror %s was dropped: %s";

}  // namespace

std::string TksDownLoadItem::SourceURL(size_t ASource) const {
  if (ASource == 0 || ASource > static_cast<size_t>(FMirrors->Count())) return RequestURL();
  return (*FMirrors)[static_cast<int>(ASource) - 1];
}

size_t TksDownLoadItem::SourceOf(const TksCustomThreader* Threader) const {
  const auto found = FThreaderSources.find(Threader);
  return found == FThreaderSources.end() ? 0 : found->second;
}

// A source that served a bad piece skips a turn for it, unless no other source is left.
size_t TksDownLoadItem::NextLiveSource() {
  const size_t count = FDroppedSources.size();
  for (int round = 0; round < 2; ++round) {
    for (size_t tried = 0; tried < count; ++tried) {
      const size_t source = (FNextSource + tried) % count;
      if (FDroppedSources[source]) continue;
      if (const auto skipped = FSkippedTurns.find(source);
          round == 0 && skipped != FSkippedTurns.end()) {
        FSkippedTurns.erase(skipped);
        continue;
      }
      FNextSource = (source + 1) % count;
      return source;
    }
  }
  return 0;
}

bool TksDownLoadItem::SameSource(const TksCustomThreader* A, const TksCustomThreader* B) const {
  return SourceOf(A) == SourceOf(B);
}

// A stop, or a run given up already, ends mirror threads as it ends every other one.
bool TksDownLoadItem::IsFailedMirrorThread(const TksCustomThreader* Threader) const {
  const size_t source = SourceOf(Threader);
  return source != 0 && source < FDroppedSources.size() && Threader->Status() == psFailed &&
         !StopRequested() && !FResourceChanged;
}

void TksDownLoadItem::DropMirror(TksCustomThreader* Threader) {
  const size_t source = SourceOf(Threader);
  if (!FDroppedSources[source]) {
    FDroppedSources[source] = true;
    AddError(Format(SksMirrorDropped, SourceURL(source).c_str(), Threader->LastError().c_str()),
             Threader->LastErrorCode());
  }
  TksResourceStateItem* segment = FindStateItem(Threader);
  if (!segment || !FDataPhaseStarted) return;
  TksCustomThreader* successor = CreateSegmentThreader(segment, false);
  successor->SetResourceInfo(ResourceInfo());
  successor->Perform();
}

}  // namespace tarvik
