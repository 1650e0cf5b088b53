// The control base: settings, busy count, listeners, and the registry value of the control.
#include <algorithm>
#include <cassert>

#include "control/ksMultiDC.h"
#include "internet/ksConnection.h"
#include "platform/Registry.h"

namespace tarvik {

namespace {

// Name of the registry value that holds the whole control.
constexpr const char* SksRegistryValueName = "Data";

// Characters below this code are control bytes, which cannot stand in for other control bytes.
constexpr char16_t kFirstPrintableChar = 32;

}  // namespace

// The notifier registers itself on construction and unregisters in its destructor, so it stays on
// the control's list exactly as long as it lives. The control must outlive it, because the
// destructor dereferences FControl without a check.
TksControlNotifier::TksControlNotifier(TksCustomInternetControl* AControl) : FControl(AControl) {
  assert(AControl != nullptr && "a notifier listens to a control");
  FControl->RegisterNotifier(this);
}

TksControlNotifier::~TksControlNotifier() {
  FControl->UnregisterNotifier(this);
}

// The proxy settings and bypass list are owned here. Their setters copy into these objects with
// Assign, so the objects are never replaced.
TksCustomInternetControl::TksCustomInternetControl(TComponent* AOwner)
    : TComponent(AOwner),
      FProxyBypass(std::make_unique<TStringList>()),
      FFtpProxySettings(std::make_unique<TksFtpProxySettings>()),
      FHttpProxySettings(std::make_unique<TksHttpProxySettings>()) {}

// A watching component (a progress bar) answers the notice by removing its listener from this
// control's list, so the notice goes out while the list still exists.
TksCustomInternetControl::~TksCustomInternetControl() {
  // Destroying() sets the state that Notification checks through IsDestroying. Removals that
  // arrive during teardown then skip ComponentRemoved.
  Destroying();
  RemoveFreeNotifications();
}

// Each of these setters silently ignores values outside its range. For example, SetTryCount(0)
// keeps the previous count, while SetMaxTime(0) is accepted.
void TksCustomInternetControl::SetTryCount(int32_t Value) {
  if (Value > 0) FTryCount = Value;
}

void TksCustomInternetControl::SetMaxTime(int32_t Value) {
  if (Value >= 0) FMaxTime = Value;
}

void TksCustomInternetControl::SetMaxRedirects(int32_t Value) {
  // Both bounds are inclusive: 0 and ksMaxRedirectsLimit are both accepted.
  if (Value >= 0 && Value <= ksMaxRedirectsLimit) FMaxRedirects = Value;
}

void TksCustomInternetControl::SetMaxSpeed(int64_t Value) {
  // ConnectionsChanged runs only on a real change, so setting the same limit twice redistributes
  // nothing. A value of 0 is accepted.
  if (Value < 0 || Value == FMaxSpeed) return;
  FMaxSpeed = Value;
  ConnectionsChanged();
}

void TksCustomInternetControl::SetBatchSize(int32_t Value) {
  if (Value > 0) FBatchSize = Value;
}

void TksCustomInternetControl::SetTimeOut(int32_t Value) {
  if (Value > 0) FTimeOut = Value;
}

void TksCustomInternetControl::SetReconnectAfter(int32_t Value) {
  if (Value > 0) FReconnectAfter = Value;
}

void TksCustomInternetControl::SetMinResourceSize(int64_t Value) {
  if (Value >= 0) FMinResourceSize = Value;
}

void TksCustomInternetControl::SetMaxResourceSize(int64_t Value) {
  if (Value >= 0) FMaxResourceSize = Value;
}

void TksCustomInternetControl::SetHttpProxySettings(const TksHttpProxySettings& Value) {
  FHttpProxySettings->Assign(Value);
}

void TksCustomInternetControl::SetFtpProxySettings(const TksFtpProxySettings& Value) {
  FFtpProxySettings->Assign(Value);
}

void TksCustomInternetControl::SetProxyBypass(const TStrings& Value) {
  FProxyBypass->Assign(Value);
}

void TksCustomInternetControl::SetDefaultChar(char16_t Value) {
  // A value below 32, such as 9, is ignored and the previous default character stays.
  if (Value >= kFirstPrintableChar) FDefaultChar = Value;
}

void TksCustomInternetControl::SetConnection(TksInternetConnection* Value) {
  // The free notification moves from the old connection to the new one. Destroying the current
  // connection then reaches Notification, which clears FConnection.
  if (Value == FConnection) return;
  if (FConnection) RemoveFreeNotification(FConnection);
  FConnection = Value;
  if (FConnection) FreeNotification(FConnection);
}

void TksCustomInternetControl::IncBusyCount() {
  // The post-increment makes the event fire only on the 0 to 1 transition, not on nested
  // increments.
  if (FIsBusyCount++ == 0) DoIsBusyChanged();
}

void TksCustomInternetControl::DecBusyCount() {
  // An unmatched decrement at zero is ignored rather than wrapping. The event fires only on the 1
  // to 0 transition.
  if (FIsBusyCount == 0) return;
  if (--FIsBusyCount == 0) DoIsBusyChanged();
}

void TksCustomInternetControl::RegisterNotifier(TksControlNotifier* ANotifier) {
  // Duplicates are not checked here. Unregistering removes only the first matching entry.
  FNotifierList.push_back(ANotifier);
}

void TksCustomInternetControl::UnregisterNotifier(TksControlNotifier* ANotifier) {
  const auto found = std::find(FNotifierList.begin(), FNotifierList.end(), ANotifier);
  if (found != FNotifierList.end()) FNotifierList.erase(found);
}

void TksCustomInternetControl::Loaded() {
  TComponent::Loaded();
  // Once streamed properties are in place, listeners hear of a change with no item.
  DoChanged(nullptr);
}

void TksCustomInternetControl::ItemDeleted(TksInternetItem* Item) {
  TellNotifiers([Item](TksControlNotifier& notifier) { notifier.ItemDeleted(Item); });
}

void TksCustomInternetControl::DoIsBusyChanged() {
  if (FOnIsBusyChanged) FOnIsBusyChanged(this);
}

void TksCustomInternetControl::DoResourceStateChanged(TksInternetItem* Item) {
  TellNotifiers([Item](TksControlNotifier& notifier) { notifier.ResourceStateChanged(Item); });
}

void TksCustomInternetControl::DoStatusChanged(TksInternetItem* Item, TksProcessStatus Status) {
  TellNotifiers(
      [Item, Status](TksControlNotifier& notifier) { notifier.StatusChanged(Item, Status); });
}

void TksCustomInternetControl::DoDataItemProceed(TksInternetItem* Item,
                                                 TksResourceInfo* ResourceInfo,
                                                 TksResourceStateItem* AStateItem,
                                                 const char* CurrentData, int32_t CurrentDataSize) {
  // Capturing by reference works because the lambda runs only during this TellNotifiers call.
  TellNotifiers([&](TksControlNotifier& notifier) {
    notifier.DataItemProceed(Item, ResourceInfo, AStateItem, CurrentData, CurrentDataSize);
  });
}

void TksCustomInternetControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  // The pointer is cleared before ComponentRemoved runs, so that step never sees the destroyed
  // connection.
  if (AComponent == FConnection) FConnection = nullptr;
  if (!IsDestroying()) ComponentRemoved(AComponent);
}

void TksCustomInternetControl::WriteRegistry(const std::string& APath) {
  TRegistry registry;
  // Passing true creates the key if needed. If opening fails, nothing is written and no error is
  // raised.
  if (!registry.OpenKey(APath, true)) return;
  TMemoryStream stream;
  // All published properties go into one binary value, which ReadRegistry reads back as a whole.
  WriteComponent(stream, *this, StreamClassName(), PublishedProperties());
  registry.WriteBinaryData(SksRegistryValueName, stream.Memory(), stream.Size());
}

// Missing or damaged data leaves the control as it was, apart from the records read before a
// fault: the settings it had are better than none.
void TksCustomInternetControl::ReadRegistry(const std::string& APath) {
  TRegistry registry;
  // Passing false means a read never creates a missing key.
  if (!registry.OpenKey(APath, false)) return;
  // A missing or empty value returns before any read is attempted.
  if (registry.GetDataSize(SksRegistryValueName) <= 0) return;
  std::vector<uint8_t> data;
  try {
    data = registry.ReadBinaryData(SksRegistryValueName);
  } catch (const ERegistryException&) {
    return;
  }
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // The write left the position at the end, so the stream is rewound for ReadComponent to start at
  // the first byte.
  stream.SetPosition(0);
  ReadComponent(stream, *this, PublishedProperties());
}

}  // namespace tarvik
