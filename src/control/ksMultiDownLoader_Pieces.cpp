// Pieces of a file with known digests: each piece is checked as soon as its bytes have all
// arrived, so a bad source costs the pieces it served, not the whole file, and the pieces it
// spoiled are fetched again from the other sources while the download still runs.
#include <algorithm>
#include <string>

#include "content/ksDigest.h"
#include "control/ksMultiDownLoader.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

constexpr const char* SksPieceFailed =
    "The piece of bytes %lld to %lld has the %s digest %s instead of %s; it is fetched again";
constexpr const char* SksPieceFailedTooOften =
    "The piece of bytes %lld to %lld has the wrong digest from every source";
constexpr const char* SksPieceUnreadable = "The piece of bytes %lld to %lld cannot be read: %s";

}  // namespace

// Compressed content is decoded only at the end, and the digests are of the file itself.
bool TksDownLoadItem::ChecksPieces() const {
  return FPieceHashes.Length > 0 && !FPieceHashes.Digests.empty() && FDataPhaseStarted &&
         !HasOutsideDataStream() && !LocalFile().empty() && !IsCompressedResource() &&
         !StopRequested() && !FResourceChanged &&
         FVerifiedPieces.size() == FPieceHashes.Digests.size() && GetResourceSize() > 0;
}

bool TksDownLoadItem::HasAllBytes(int64_t AFrom, int64_t ATo) const {
  const TksResourceStateList& segments = ResourceState();
  int64_t covered = 0;
  for (int i = 0; i < segments.Count(); ++i) {
    const TksResourceStateItem* segment = segments.Items(i);
    const int64_t start = segment->ResourcePos();
    const int64_t end = start + segment->BytesToProceed();
    const int64_t from = std::max(start, AFrom);
    const int64_t to = std::min(end, ATo);
    if (from >= to) continue;
    if (start + segment->BytesProceed() < to) return false;
    covered += to - from;
  }
  return covered == ATo - AFrom;
}

bool TksDownLoadItem::VerifyFinishedPieces() {
  const int64_t size = GetResourceSize();
  for (size_t piece = 0; piece < FPieceHashes.Digests.size(); ++piece) {
    const int64_t from = static_cast<int64_t>(piece) * FPieceHashes.Length;
    const int64_t to = std::min(size, from + FPieceHashes.Length);
    if (FVerifiedPieces[piece] || from >= size || !HasAllBytes(from, to)) continue;
    std::string digest;
    try {
      digest = FileRangeDigest(FPieceHashes.Algorithm, ReceivingFileName(), from, to - from);
    } catch (const Exception& error) {
      FailRun(Format(SksPieceUnreadable, (long long)from, (long long)to, error.Message().c_str()));
      Stop();
      return false;
    }
    if (digest == FPieceHashes.Digests[piece]) {
      FVerifiedPieces[piece] = true;
      continue;
    }
    // Each source may serve a piece a bad copy once, and URL once more than that (a piece that
    // spans two segments counts against both of their sources).
    if (++FPieceFailures[piece] > 2 * static_cast<int>(FDroppedSources.size())) {
      FailRun(Format(SksPieceFailedTooOften, (long long)from, (long long)to));
      Stop();
      return false;
    }
    AddError(Format(SksPieceFailed, (long long)from, (long long)to, FPieceHashes.Algorithm.c_str(),
                    digest.c_str(), FPieceHashes.Digests[piece].c_str()),
             0);
    FetchPieceAgain(piece, from, to);
  }
  return true;
}

size_t TksDownLoadItem::SourceForPiece(size_t APiece) const {
  const size_t count = FDroppedSources.size();
  for (size_t tried = 0; tried < count; ++tried) {
    const size_t source = (FNextSource + tried) % count;
    if (!FDroppedSources[source] && !FPieceBadSources[APiece].contains(source)) return source;
  }
  for (size_t tried = 0; tried < count; ++tried) {
    const size_t source = (FNextSource + tried) % count;
    if (!FDroppedSources[source]) return source;
  }
  return 0;
}

// A thread still running on a segment that holds the piece writes past it: it goes on as the
// thread of the part after the piece, or, when nothing follows, its reports no longer count.
void TksDownLoadItem::FetchPieceAgain(size_t APiece, int64_t AFrom, int64_t ATo) {
  TksResourceStateList& segments = ResourceState();
  std::vector<TksResourceStateItem*> reopened;
  for (int i = 0; i < segments.Count(); ++i) {
    TksResourceStateItem* segment = segments.Items(i);
    const int64_t start = segment->ResourcePos();
    const int64_t end = start + segment->BytesToProceed();
    const int64_t from = std::max(start, AFrom);
    const int64_t to = std::min(end, ATo);
    if (from >= to) continue;
    if (const auto source = FSegmentSources.find(segment); source != FSegmentSources.end()) {
      FSkippedTurns.insert(source->second);
      FPieceBadSources[APiece].insert(source->second);
    }
    TksResourceStateItem* part = segments.Reopen(segment, from, to);
    if (!part) continue;
    TksResourceStateItem* rest = to < end ? segments.Items(part->Index() + 1) : nullptr;
    MoveSegmentThreads(segment, rest);
    if (rest && segment != part) FSegmentSources.erase(segment);
    reopened.push_back(part);
    // The parts inserted after the segment are not ones to look at again.
    i = rest ? rest->Index() : part->Index();
  }
  for (TksResourceStateItem* part : reopened) {
    FForcedSource = SourceForPiece(APiece);
    TksCustomThreader* threader = CreateSegmentThreader(part, false);
    threader->SetResourceInfo(ResourceInfo());
    threader->Perform();
  }
}

}  // namespace tarvik
