#include "control/ksMultiDC_ResourceState.h"

#include <algorithm>
#include <array>

namespace tarvik {

namespace {

// A running segment makes the whole transfer running, a stopped one outranks failures, and
// any failure outranks warnings.
constexpr std::array kStatusPrecedence = {psProcess, psTerminated, psFailed, psErrors, psSuccess};

// Segments never overlap: each one gets at least one byte of its own, and a resource of
// unknown size is read by a single segment from its start. Otherwise several segments would
// fetch the same bytes and count them more than once.
int64_t SegmentCount(int64_t threadCount, int64_t resourceSize) {
  const int64_t requested = static_cast<int32_t>(threadCount);
  if (requested <= 0) return 0;
  return std::min(requested, resourceSize > 0 ? resourceSize : 1);
}

}  // namespace

void TksResourceStateItem::Assign(const TCollectionItem& source) {
  const auto* segment = dynamic_cast<const TksResourceStateItem*>(&source);
  if (!segment) {
    TCollectionItem::Assign(source);
    return;
  }
  FResourcePos = segment->FResourcePos;
  FBytesToProceed = segment->FBytesToProceed;
  FStatus = segment->FStatus;
  FBytesProceed = segment->FBytesProceed;
}

TksResourceStateList* TksResourceStateItem::ResourceState() const {
  return dynamic_cast<TksResourceStateList*>(Collection());
}

void TksResourceStateItem::SetResourcePos(int64_t value) {
  if (value >= 0) FResourcePos = value;
}

void TksResourceStateItem::SetBytesToProceed(int64_t value) {
  if (value >= 0) FBytesToProceed = value;
}

void TksResourceStateItem::SetBytesProceed(int64_t value) {
  if (value >= 0) FBytesProceed = value;
}

TksResourceStateList::TksResourceStateList()
    : TCollection(
          [](TCollection* owner) { return std::make_unique<TksResourceStateItem>(owner); }) {
  InitStatistic();
}

TksResourceStateItem* TksResourceStateList::Add() {
  return static_cast<TksResourceStateItem*>(TCollection::Add());
}

void TksResourceStateList::Init(int64_t threadCount, int64_t resourceSize) {
  InitStatistic();
  if (Count() > 0) return;
  FResourceSize = resourceSize;
  const int64_t count = SegmentCount(threadCount, resourceSize);
  // One notification for the finished layout, so no listener sees a half-built one.
  BeginUpdate();
  if (FResourceSize > 0 && count > 0) {
    // The last segment takes the remainder of the division.
    const int64_t chunk = FResourceSize / count;
    for (int64_t i = 0; i < count; ++i) {
      TksResourceStateItem* segment = Add();
      segment->SetResourcePos(i * chunk);
      segment->SetBytesToProceed(i < count - 1 ? chunk : FResourceSize - (count - 1) * chunk);
    }
  } else {
    for (int64_t i = 0; i < count; ++i) Add();
  }
  EndUpdate();
}

TksResourceStateItem* TksResourceStateList::Split(TksResourceStateItem* item, int64_t AAt) {
  const int64_t end = item->ResourcePos() + item->BytesToProceed();
  if (item->BytesToProceed() <= 0 || AAt < item->ResourcePos() + item->BytesProceed() ||
      AAt <= item->ResourcePos() || AAt >= end)
    return nullptr;
  // One notification, once both parts are in place; the new one next to the old keeps the list
  // in the order of the resource for the progress bar.
  BeginUpdate();
  item->SetBytesToProceed(AAt - item->ResourcePos());
  auto* part = static_cast<TksResourceStateItem*>(Insert(item->Index() + 1));
  part->SetResourcePos(AAt);
  part->SetBytesToProceed(end - AAt);
  EndUpdate();
  return part;
}

TksResourceStateItem* TksResourceStateList::Reopen(TksResourceStateItem* item, int64_t AFrom,
                                                   int64_t ATo) {
  const int64_t start = item->ResourcePos();
  const int64_t end = start + item->BytesToProceed();
  const int64_t done = start + item->BytesProceed();
  const TksProcessStatus status = item->Status();
  if (item->BytesToProceed() <= 0 || AFrom < start || ATo > done || AFrom >= ATo) return nullptr;
  BeginUpdate();
  TksResourceStateItem* reopened = item;
  if (AFrom > start) {
    item->SetBytesToProceed(AFrom - start);
    item->SetBytesProceed(AFrom - start);
    reopened = static_cast<TksResourceStateItem*>(Insert(item->Index() + 1));
    reopened->SetResourcePos(AFrom);
  }
  reopened->SetBytesToProceed(ATo - AFrom);
  reopened->SetBytesProceed(0);
  reopened->SetStatus(psFailed);
  if (ATo < end) {
    auto* rest = static_cast<TksResourceStateItem*>(Insert(reopened->Index() + 1));
    rest->SetResourcePos(ATo);
    rest->SetBytesToProceed(end - ATo);
    rest->SetBytesProceed(done - ATo);
    rest->SetStatus(status);
  }
  EndUpdate();
  return reopened;
}

void TksResourceStateList::InitStatistic() {
  for (int i = 0; i < Count(); ++i) Items(i)->SetStatus(psUnknown);
  FLastStatus = psUnknown;
  FSpeedCount = Clock::time_point();
  FSpeed = 0;
  FElapsedTime = 0;
  FBytesProceedSinceStart = BytesProceed();
  FStartCount = Clock::now();
}

void TksResourceStateList::UpdateProceed(TksResourceStateItem* item, int64_t bytesProceed) {
  if (item) item->SetBytesProceed(bytesProceed);
  UpdateStatistic();
  Changed();
}

void TksResourceStateList::UpdateStatus(TksResourceStateItem* item, TksProcessStatus status) {
  if (item)
    item->SetStatus(status);
  else
    FLastStatus = status;
  Changed();
}

void TksResourceStateList::UpdateStatistic() {
  FSpeed = 0;
  FElapsedTime = 0;
  FSpeedCount = Clock::now();
  const double seconds = std::chrono::duration<double>(FSpeedCount - FStartCount).count();
  // Before the clock has moved there is no speed to tell.
  if (seconds <= 0) return;
  FElapsedTime = seconds;
  FSpeed = static_cast<double>(BytesProceed() - FBytesProceedSinceStart) / seconds;
}

void TksResourceStateList::Assign(const TCollection& source) {
  InitStatistic();
  const auto* list = dynamic_cast<const TksResourceStateList*>(&source);
  FResourceSize = list ? list->FResourceSize : 0;
  TCollection::Assign(source);
  // The copied progress was made before this run; counting it in the speed would inflate it.
  FBytesProceedSinceStart = BytesProceed();
}

TksResourceStateItem* TksResourceStateList::Items(int index) const {
  return static_cast<TksResourceStateItem*>(GetItem(index));
}

void TksResourceStateList::SetItems(int index, const TksResourceStateItem& value) {
  Items(index)->Assign(value);
}

int64_t TksResourceStateList::BytesProceed() const {
  int64_t total = 0;
  for (int i = 0; i < Count(); ++i) total += Items(i)->BytesProceed();
  return total;
}

TksProcessStatus TksResourceStateList::SegmentsStatus() const {
  std::array<bool, psTerminated + 1> present{};
  for (int i = 0; i < Count(); ++i) present[Items(i)->Status()] = true;
  for (TksProcessStatus status : kStatusPrecedence)
    if (present[status]) return status;
  return psUnknown;
}

TksProcessStatus TksResourceStateList::LastStatus() const {
  const TksProcessStatus segments = SegmentsStatus();
  // The information request's own status shows only while no segment reports anything worse.
  if (segments != psUnknown && segments != psSuccess) return segments;
  return FLastStatus != psUnknown ? FLastStatus : segments;
}

double TksResourceStateList::RemainingTime() const {
  if (FResourceSize <= 0 || FSpeed <= 0) return 0;
  return static_cast<double>(FResourceSize - BytesProceed()) / FSpeed;
}

void TksResourceStateList::Update(TCollectionItem* item) {
  TCollection::Update(item);
  if (Count() == 0) InitStatistic();
  Changed();
}

void TksResourceStateList::Changed() {
  if (FOnChanged) FOnChanged(this);
}

}  // namespace tarvik
