// The control with many items: admission up to MaxStartedItems, the first-in first-out queue of
// runs that wait, and the item events.
#include <algorithm>
#include <vector>

#include "control/ksMultiDC.h"

namespace tarvik {

TksMultiInternetControl::TksMultiInternetControl(TComponent* AOwner)
    : TksCustomInternetControl(AOwner) {}

TksMultiInternetControl::~TksMultiInternetControl() = default;

void TksMultiInternetControl::SetMaxStartedItems(int32_t Value) {
  if (Value >= 0) FMaxStartedItems = Value;
}

// A control that is going away stops its items' threads; nothing is left to share then.
//
// The control's limit is filled like water: every running connection may have an even share of
// it, but an item held below that share by its own limit uses less, and what it leaves over is
// divided evenly between the connections of the other items. Items are taken from the lowest own
// share per connection up; once an item's own share reaches the even share of what is left, no
// item after it is held by its own limit, and all of them get that even share.
void TksMultiInternetControl::ShareSpeedLimits() {
  if (IsDestroying()) return;
  struct Running {
    int64_t connections;
    int64_t ownShare;  // a connection's share of the item's own limit; 0 for none
  };
  std::vector<Running> running;
  int64_t connections = 0;
  for (int i = 0; i < GetItemCount(); ++i) {
    const TksInternetItem* item = GetItem(i);
    const int64_t count = item->ResourceConnectionCount();
    if (count == 0) continue;
    const int64_t own = item->MaxSpeed() > 0 ? std::max<int64_t>(item->MaxSpeed() / count, 1) : 0;
    running.push_back({count, own});
    connections += count;
  }
  int64_t share = 0;
  if (MaxSpeed() > 0 && connections > 0) {
    std::sort(running.begin(), running.end(), [](const Running& a, const Running& b) {
      // No limit of its own sorts last.
      if ((a.ownShare == 0) != (b.ownShare == 0)) return b.ownShare == 0;
      return a.ownShare < b.ownShare;
    });
    int64_t left = MaxSpeed();
    int64_t leftConnections = connections;
    for (const Running& r : running) {
      if (r.ownShare == 0 || r.ownShare >= left / leftConnections) break;
      left -= r.ownShare * r.connections;
      leftConnections -= r.connections;
    }
    // When every item is held below its even share, the control's cap is only a bound that none
    // of them reaches.
    share = leftConnections > 0 ? std::max<int64_t>(left / leftConnections, 1) : MaxSpeed();
  }
  for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->ShareSpeedLimit(share);
}

TksResourceInfo* TksMultiInternetControl::GetResourceInfo(TksInternetItem* Item, bool IsAsynch) {
  if (Item) return Item->GetResourceInfo(IsAsynch);
  const int count = GetItemCount();
  for (int i = 0; i < count && i < GetItemCount(); ++i) GetItem(i)->GetResourceInfo(IsAsynch);
  return nullptr;
}

void TksMultiInternetControl::Start(TksInternetItem* Item, bool IsAsynch) {
  if (Item) {
    Item->Start(IsAsynch);
    return;
  }
  for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->Start(IsAsynch);
}

void TksMultiInternetControl::InternalStop(TksInternetItem* Item) {
  if (Item) {
    Item->Stop();
    return;
  }
  for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->Stop();
}

// Synchronous runs are never queued: the caller waits for them anyway. They still count
// against the limit for the runs after them. An item waits with one run at most: a second
// asynchronous start joins the waiting one, a download taking the place of an information
// request, which it includes; a synchronous start takes the waiting run's place.
bool TksMultiInternetControl::CanStartItem(TksInternetItem* Item, bool AIsGetResourceInfo,
                                           bool IsAsynch) {
  if (TksInternetItemInfo* waiting = FindDelayedRun(Item)) {
    if (IsAsynch) {
      if (!AIsGetResourceInfo) waiting->FIsGetResourceInfo = false;
      return false;
    }
    WithdrawDelayedRuns(Item);
  }
  if (IsAsynch && FMaxStartedItems != 0 && FStartedItemCount >= FMaxStartedItems) {
    FDelayedItems.push_back({Item, AIsGetResourceInfo});
    return false;
  }
  ++FStartedItemCount;
  return true;
}

// Exactly one waiting run takes the place of each completed one, so the queue never lifts the
// number of admitted runs above the limit. An item that runs already is never started twice:
// its waiting run is dropped.
void TksMultiInternetControl::ItemProcessCompleted(TksInternetItem* Item) {
  TksCustomInternetControl::ItemProcessCompleted(Item);
  if (FStartedItemCount > 0) --FStartedItemCount;
  while (!FDelayedItems.empty()) {
    const TksInternetItemInfo next = FDelayedItems.front();
    FDelayedItems.erase(FDelayedItems.begin());
    if (next.FItem->IsBusy()) continue;
    ++FStartedItemCount;
    next.FItem->BeginRun(next.FIsGetResourceInfo);
    return;
  }
}

TksMultiInternetControl::TksInternetItemInfo* TksMultiInternetControl::FindDelayedRun(
    TksInternetItem* Item) {
  for (TksInternetItemInfo& info : FDelayedItems)
    if (info.FItem == Item) return &info;
  return nullptr;
}

bool TksMultiInternetControl::IsQueued(const TksInternetItem* Item) const {
  return std::any_of(FDelayedItems.begin(), FDelayedItems.end(),
                     [Item](const TksInternetItemInfo& info) { return info.FItem == Item; });
}

// The waiting run of an item may not start after the item was stopped or outlive it.
void TksMultiInternetControl::WithdrawDelayedRuns(TksInternetItem* Item) {
  std::erase_if(FDelayedItems,
                [Item](const TksInternetItemInfo& info) { return info.FItem == Item; });
}

void TksMultiInternetControl::ItemStopping(TksInternetItem* Item) {
  TksCustomInternetControl::ItemStopping(Item);
  WithdrawDelayedRuns(Item);
}

void TksMultiInternetControl::ItemCreated(TksInternetItem* Item) {
  TksCustomInternetControl::ItemCreated(Item);
  if (FOnItemCreated) FOnItemCreated(this, Item);
}

void TksMultiInternetControl::ItemDeleted(TksInternetItem* Item) {
  TksCustomInternetControl::ItemDeleted(Item);
  WithdrawDelayedRuns(Item);
  if (FOnItemDeleted) FOnItemDeleted(this, Item);
}

void TksMultiInternetControl::ComponentRemoved(TComponent* AComponent) {
  for (int i = 0; i < GetItemCount(); ++i) {
    TksInternetItem* item = GetItem(i);
    if (item->HttpRequest() == AComponent) item->ForgetHttpRequest();
  }
}

void TksMultiInternetControl::DoChanged(TksInternetItem* Item) {
  if (FOnChanged) FOnChanged(this, Item);
}

void TksMultiInternetControl::DoGetCertificate(TksInternetItem* Item, TksCertificate*& ACertificate,
                                               TksCertificateList* AExtraCerts, bool& Handled) {
  if (FOnGetCertificate) FOnGetCertificate(this, Item, ACertificate, AExtraCerts, Handled);
}

void TksMultiInternetControl::DoUrlParsing(TksInternetItem* Item, URL_COMPONENTS& URLComponents) {
  if (FOnUrlParsing) FOnUrlParsing(this, Item, URLComponents);
}

void TksMultiInternetControl::DoGetResourceInfo(TksInternetItem* Item,
                                                TksResourceInfo* ResourceInfo) {
  if (FOnGetResourceInfo) FOnGetResourceInfo(this, Item, ResourceInfo);
}

void TksMultiInternetControl::DoStatusChanged(TksInternetItem* Item, TksProcessStatus Status) {
  if (FOnStatusChanged) FOnStatusChanged(this, Item, Status);
  TksCustomInternetControl::DoStatusChanged(Item, Status);
}

void TksMultiInternetControl::DoDataItemProceed(TksInternetItem* Item,
                                                TksResourceInfo* ResourceInfo,
                                                TksResourceStateItem* AStateItem,
                                                const char* CurrentData, int32_t CurrentDataSize) {
  if (FOnDataItemProceed)
    FOnDataItemProceed(this, Item, ResourceInfo, AStateItem, CurrentData, CurrentDataSize);
  TksCustomInternetControl::DoDataItemProceed(Item, ResourceInfo, AStateItem, CurrentData,
                                              CurrentDataSize);
}

void TksMultiInternetControl::DoError(TksInternetItem* Item, const std::string& Error,
                                      int32_t ErrorCode) {
  if (FOnError) FOnError(this, Item, Error, ErrorCode);
}

void TksMultiInternetControl::DoProcessCompleted(TksInternetItem* Item) {
  if (FOnProcessCompleted) FOnProcessCompleted(this, Item);
}

void TksMultiInternetControl::DoRetryWait(TksInternetItem* Item) {
  if (FOnRetryWait) FOnRetryWait(this, Item);
}

}  // namespace tarvik
