// How a download item keeps every connection busy to the end: a thread whose segment is done
// goes on with a segment that still lacks bytes, or takes over half of what the segment with the
// most bytes still to ask for lacks.
#include <algorithm>
#include <string>
#include <vector>

#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// A part smaller than the downloader's MinSegmentSize is still split off a connection so slow
// that it would take longer than this for it.
constexpr double kMinSplitSeconds = 1.0;

// Only HTTP threads ask for their segments in pieces; an FTP thread reads its file to the end,
// so moving its end back would throw away what the server sends past it.
bool IsHttpUrl(const std::string& AURL) {
  const std::string url = LowerCase(AURL);
  return url.starts_with("http://") || url.starts_with("https://");
}

// How long a thread needs for the bytes it has not asked for yet, at its own speed or, while
// that is unknown, at the free thread's; in bytes when neither is known.
double SecondsFor(const TksDownLoadThreader::TUnrequestedTail& ATail, double AFreeSpeed) {
  const double speed = ATail.Speed > 0 ? ATail.Speed : AFreeSpeed;
  return static_cast<double>(ATail.Bytes) / (speed > 0 ? speed : 1);
}

}  // namespace

// A split adds a segment to the state file, whose reader takes only so many.
bool TksDownLoadItem::CanSplitSegments() const {
  return !FOneConnection && !FResourceChanged && !StopRequested() && GetDownloadThreadCount() > 1 &&
         IsHttpUrl(URL()) &&
         static_cast<size_t>(ResourceState().Count()) + 1 < kMaxDownloadStateSegments;
}

int64_t TksDownLoadItem::MinSplitBytes() const {
  return std::max<int64_t>(DownLoader()->MinSegmentSize(), 2 * int64_t{Control()->BatchSize()});
}

// A segment of known length that lacks bytes and has no thread: one of a resumed layout with
// more unfinished segments than threads.
TksResourceStateItem* TksDownLoadItem::FindUnfinishedSegment() const {
  const TksResourceStateList& segments = ResourceState();
  for (int i = 0; i < segments.Count(); ++i) {
    TksResourceStateItem* segment = segments.Items(i);
    if (segment->BytesToProceed() > 0 && segment->BytesProceed() < segment->BytesToProceed() &&
        !HasRunningThread(segment))
      return segment;
  }
  return nullptr;
}

// The information thread of a resumed download starts at the first segment's position but is no
// segment's thread: the data phase lays out and starts the segments itself, from the state file.
TksResourceStateItem* TksDownLoadItem::SegmentForFreeThread(TksCustomThreader* AFreeThread) {
  if (!FDataPhaseStarted) return nullptr;
  if (TksResourceStateItem* failed = TksInternetItem::SegmentForFreeThread(AFreeThread))
    return failed;
  if (TksResourceStateItem* unfinished = FindUnfinishedSegment()) return unfinished;
  return SplitLongestSegment(AFreeThread);
}

bool TksDownLoadItem::IsWorthSplitting(const TksDownLoadThreader::TUnrequestedTail& ATail) const {
  if (ATail.Bytes <= 2 * int64_t{Control()->BatchSize()}) return false;
  return ATail.Bytes > MinSplitBytes() ||
         (ATail.Speed > 0 && static_cast<double>(ATail.Bytes) / ATail.Speed > kMinSplitSeconds);
}

// The segment that would end last is the one to split. Its thread keeps the share it fetches in
// the time the new thread, as fast as the free one, fetches the rest, so that both end together;
// half when the speeds are not known or the new thread would be the slower one. The thread moves
// its end back under the data accessor, where it also settles each request, so the new segment
// starts past every byte the thread has asked for.
TksResourceStateItem* TksDownLoadItem::SplitLongestSegment(TksCustomThreader* AFreeThread) {
  if (!CanSplitSegments()) return nullptr;
  auto* free = dynamic_cast<TksDownLoadThreader*>(AFreeThread);
  const double freeSpeed = free ? free->UnrequestedTail().Speed : 0;
  TksDownLoadThreader* longest = nullptr;
  TksResourceStateItem* longestSegment = nullptr;
  TksDownLoadThreader::TUnrequestedTail longestTail;
  double most = 0;
  for (int i = 0; i < ResourceConnectionCount(); ++i) {
    auto* threader = dynamic_cast<TksDownLoadThreader*>(GetThreader(i));
    TksResourceStateItem* segment = threader ? FindStateItem(threader) : nullptr;
    if (!segment) continue;
    const TksDownLoadThreader::TUnrequestedTail tail = threader->UnrequestedTail();
    const double seconds = SecondsFor(tail, freeSpeed);
    if (IsWorthSplitting(tail) && seconds > most) {
      most = seconds;
      longest = threader;
      longestSegment = segment;
      longestTail = tail;
    }
  }
  if (!longest) return nullptr;
  double kept = 0.5;
  if (longestTail.Speed > 0 && freeSpeed > 0)
    kept = std::min(kept, longestTail.Speed / (longestTail.Speed + freeSpeed));
  const int64_t at =
      longest->CedeTail(static_cast<int64_t>(static_cast<double>(longestTail.Bytes) * kept));
  if (at < 0) return nullptr;
  return ResourceState().Split(longestSegment, at);
}

// A layout resumed after splits may hold more unfinished segments than threads may run; the
// threads that end first go on with the rest. A layout with nothing left to fetch still gets one
// thread, which ends at once and so completes the run.
std::vector<TksResourceStateItem*> TksDownLoadItem::SegmentsToStart() const {
  const TksResourceStateList& segments = ResourceState();
  const auto count = static_cast<size_t>(GetDownloadThreadCount());
  std::vector<TksResourceStateItem*> result;
  for (int i = 0; i < segments.Count() && result.size() < count; ++i) {
    TksResourceStateItem* segment = segments.Items(i);
    if (segment->BytesToProceed() == 0 || segment->BytesProceed() < segment->BytesToProceed())
      result.push_back(segment);
  }
  if (result.empty() && segments.Count() > 0) result.push_back(segments.Items(0));
  return result;
}

}  // namespace tarvik
