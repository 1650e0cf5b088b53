// The control with many items: admission up to MaxStartedItems, the first-in first-out queue of
// runs that wait, and the item events.
#include <algorithm>

#include "control/ksMultiDC.h"

namespace tarvik {

TksMultiInternetControl::TksMultiInternetControl(TComponent* AOwner)
    : TksCustomInternetControl(AOwner) {}

TksMultiInternetControl::~TksMultiInternetControl() = default;

void TksMultiInternetControl::SetMaxStartedItems(int32_t Value) {
  if (Value >= 0) FMaxStartedItems = Value;
}

// A control that is going away stops its items' threads; nothing is left to share then.
void TksMultiInternetControl::ShareSpeedLimits() {
  if (IsDestroying()) return;
  int64_t connections = 0;
  for (int i = 0; i < GetItemCount(); ++i) connections += GetItem(i)->ResourceConnectionCount();
  const int64_t share =
      (MaxSpeed() > 0 && connections > 0) ? std::max<int64_t>(MaxSpeed() / connections, 1) : 0;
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

}  // namespace tarvik
