// The segments of one item's transfer and the statistics of its current run.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Classes.h"
#include "transfer/ksDCTypes.h"

namespace tarvik {

class TksResourceStateList;

// One segment: a byte range of the resource with its own progress and status.
class TksResourceStateItem : public TCollectionItem {
 public:
  explicit TksResourceStateItem(TCollection* collection) : TCollectionItem(collection) {}

  // Copies position, length, status and progress from another segment.
  void Assign(const TCollectionItem& source) override;

  TksResourceStateList* ResourceState() const;
  // First byte of the segment in the resource.
  int64_t ResourcePos() const { return FResourcePos; }
  // Length of the segment; 0 means up to the end of the resource.
  int64_t BytesToProceed() const { return FBytesToProceed; }
  // Bytes of this segment already written, counted from ResourcePos.
  int64_t BytesProceed() const { return FBytesProceed; }
  TksProcessStatus Status() const { return FStatus; }

  // Negative values are ignored; none of these notify the list.
  void SetResourcePos(int64_t value);
  void SetBytesToProceed(int64_t value);
  void SetBytesProceed(int64_t value);
  void SetStatus(TksProcessStatus value) { FStatus = value; }

 private:
  int64_t FResourcePos = 0;
  int64_t FBytesToProceed = 0;
  TksProcessStatus FStatus = psUnknown;
  int64_t FBytesProceed = 0;
};

// An item's segments, their combined status and the transfer statistics of the current run.
// Lives on the main thread only: worker threads reach it through the item's event handlers.
class TksResourceStateList : public TCollection {
 public:
  TksResourceStateList();

  // Appends a segment with all values 0 and status psUnknown.
  TksResourceStateItem* Add();
  // Starts a new run's statistics and, unless segments remain from an interrupted run (which
  // then continue where each stopped), splits the resource into at most threadCount segments.
  void Init(int64_t threadCount, int64_t resourceSize);
  // Ends the segment at the resource position AAt, which must lie after its bytes done and
  // before its end, and inserts a new segment from there to the former end right after it; the
  // new segment, or none when AAt is no such position.
  TksResourceStateItem* Split(TksResourceStateItem* item, int64_t AAt);
  // Takes back the bytes from AFrom to ATo (resource positions inside the segment's bytes done):
  // they become a segment of their own with no bytes done and status psFailed, so that a thread
  // fetches them again; the parts before and after keep what they hold. The segment that holds
  // them now, or none when the range is not inside the segment's bytes done.
  TksResourceStateItem* Reopen(TksResourceStateItem* item, int64_t AFrom, int64_t ATo);
  // Restarts the statistics: speed and elapsed time count from now, bytes done so far count as
  // done before this run, every status goes back to psUnknown.
  void InitStatistic();
  // Stores a segment's new total of bytes done (not an increment) and updates the statistics.
  void UpdateProceed(TksResourceStateItem* item, int64_t bytesProceed);
  // Without a segment the status is the list's own (that of the information request).
  void UpdateStatus(TksResourceStateItem* item, TksProcessStatus status);

  // From another state list: its size and segments. From any other collection: its items and
  // no size.
  void Assign(const TCollection& source) override;

  TksResourceStateItem* Items(int index) const;
  // Copies the values of value into the segment at index.
  void SetItems(int index, const TksResourceStateItem& value);

  // Bytes done over all segments.
  int64_t BytesProceed() const;
  // Bytes done since this run began: a resumed download's earlier bytes left out.
  int64_t BytesProceedThisRun() const { return BytesProceed() - FBytesProceedSinceStart; }
  // Size of the whole resource; 0 or less when none is known.
  int64_t ResourceSize() const { return FResourceSize; }
  void SetResourceSize(int64_t value) { FResourceSize = value; }
  // The most telling status of the segments, or the list's own one while no segment reports
  // anything worse than success.
  TksProcessStatus LastStatus() const;
  // Bytes per second over this run, as of the last data that arrived.
  double Speed() const { return FSpeed; }
  // Seconds from the start of this run to the last data that arrived.
  double ElapsedTime() const { return FElapsedTime; }
  // Seconds still needed at the current speed; 0 while size or speed is unknown.
  double RemainingTime() const;

  const TNotifyEvent& OnChanged() const { return FOnChanged; }
  void SetOnChanged(TNotifyEvent value) { FOnChanged = std::move(value); }

 protected:
  void Update(TCollectionItem* item) override;
  virtual void Changed();

 private:
  using Clock = std::chrono::steady_clock;

  void UpdateStatistic();
  TksProcessStatus SegmentsStatus() const;

  int64_t FResourceSize = 0;
  TksProcessStatus FLastStatus = psUnknown;
  Clock::time_point FSpeedCount;
  Clock::time_point FStartCount;
  double FSpeed = 0;
  double FElapsedTime = 0;
  int64_t FBytesProceedSinceStart = 0;
  TNotifyEvent FOnChanged;
};

}  // namespace tarvik
