// The download control layer: the control base with its transfer settings, busy count and
// listeners; the control with many items, their admission and first-in first-out queue; and the
// abstract item that runs worker threads for one remote resource.
//
// Everything here lives on the main thread. Worker threads never call into it directly: their
// events reach the items through the thread synchronizer, on the thread that created them.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/ksFtpUtils.h"
#include "content/ksHttpRequest.h"
#include "control/ksMultiDC_ResourceState.h"
#include "internet/ksDCUtils.h"
#include "internet/ksHttpUtils.h"
#include "internet/ksUriUtils.h"
#include "internet/ksWinInetUrl.h"
#include "platform/Classes.h"
#include "platform/ComponentStream.h"
#include "transfer/ksDC.h"
#include "util/ksUtils.h"

namespace tarvik {

class TksCustomInternetControl;
class TksInternetConnection;
class TksInternetItem;

// Item events of a control; Sender is the control.
using TksOnMultiNotifyEvent = std::function<void(TObject* Sender, TksInternetItem* Item)>;
using TksOnMultiStatusChanged =
    std::function<void(TObject* Sender, TksInternetItem* Item, TksProcessStatus Status)>;
using TksOnMultiGetResourceInfo =
    std::function<void(TObject* Sender, TksInternetItem* Item, TksResourceInfo* ResourceInfo)>;
// CurrentData is valid only during the call.
using TksOnMultiDataItemProceed = std::function<void(
    TObject* Sender, TksInternetItem* Item, TksResourceInfo* ResourceInfo,
    TksResourceStateItem* AStateItem, const char* CurrentData, int32_t CurrentDataSize)>;
using TksOnMultiError = std::function<void(TObject* Sender, TksInternetItem* Item,
                                           const std::string& Error, int32_t ErrorCode)>;
using TksOnMultiURLParsing =
    std::function<void(TObject* Sender, TksInternetItem* Item, URL_COMPONENTS& URLComponents)>;
using TksOnMultiGetCertificate =
    std::function<void(TObject* Sender, TksInternetItem* Item, TksCertificate*& ACertificate,
                       TksCertificateList* AExtraCerts, bool& Handled)>;

// A listener of a control: it hears about item changes without being an event handler, so
// that several of them (progress bars, for instance) can follow one control. It registers
// itself with the control it is given and must be destroyed before that control.
class TksControlNotifier : public TObject {
 public:
  explicit TksControlNotifier(TksCustomInternetControl* AControl);
  ~TksControlNotifier() override;
  TksControlNotifier(const TksControlNotifier&) = delete;
  TksControlNotifier& operator=(const TksControlNotifier&) = delete;

  TksCustomInternetControl* Control() const { return FControl; }

  virtual void ResourceStateChanged(TksInternetItem* Item) {}
  virtual void StatusChanged(TksInternetItem* Item, TksProcessStatus Status) {}
  virtual void DataItemProceed(TksInternetItem* Item, TksResourceInfo* ResourceInfo,
                               TksResourceStateItem* AStateItem, const char* CurrentData,
                               int32_t CurrentDataSize) {}
  virtual void ItemDeleted(TksInternetItem* Item) {}

 private:
  TksCustomInternetControl* FControl;
};

// The base of every download control: the transfer settings that items and their worker
// threads use, the count of busy item runs, the listeners, and the hooks and event dispatchers
// through which items report. Setters take only valid values and ignore others silently.
class TksCustomInternetControl : public TComponent {
 public:
  explicit TksCustomInternetControl(TComponent* AOwner);
  ~TksCustomInternetControl() override;

  bool IsBusy() const { return FIsBusyCount > 0; }

  int32_t TryCount() const { return FTryCount; }
  void SetTryCount(int32_t Value);
  int32_t BatchSize() const { return FBatchSize; }
  void SetBatchSize(int32_t Value);
  int32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t Value);
  int32_t ReconnectAfter() const { return FReconnectAfter; }
  void SetReconnectAfter(int32_t Value);
  int64_t MinResourceSize() const { return FMinResourceSize; }
  void SetMinResourceSize(int64_t Value);
  int64_t MaxResourceSize() const { return FMaxResourceSize; }
  void SetMaxResourceSize(int64_t Value);
  // The most seconds a run of an item may take from its start to its end, waits between
  // attempts included; 0 for no limit, a negative value is ignored. A run still going then fails.
  int32_t MaxTime() const { return FMaxTime; }
  void SetMaxTime(int32_t Value);
  TksHttpProxySettings& HttpProxySettings() const { return *FHttpProxySettings; }
  void SetHttpProxySettings(const TksHttpProxySettings& Value);
  TksFtpProxySettings& FtpProxySettings() const { return *FFtpProxySettings; }
  void SetFtpProxySettings(const TksFtpProxySettings& Value);
  TStrings& ProxyBypass() const { return *FProxyBypass; }
  void SetProxyBypass(const TStrings& Value);
  const std::string& InternetAgent() const { return FInternetAgent; }
  void SetInternetAgent(const std::string& Value) { FInternetAgent = Value; }
  // A PEM file of the authorities that server certificates are checked against instead of the
  // system's; empty for the system's.
  const std::string& CAFile() const { return FCAFile; }
  void SetCAFile(const std::string& Value) { FCAFile = Value; }
  // Whether HTTP redirects are followed, and how many in a row at most (0 to 100). A redirect
  // that is not followed fails the request with its status.
  bool FollowRedirects() const { return FFollowRedirects; }
  void SetFollowRedirects(bool Value) { FFollowRedirects = Value; }
  int32_t MaxRedirects() const { return FMaxRedirects; }
  void SetMaxRedirects(int32_t Value);
  // Whether a redirect from https to plain http fails the request instead of being followed.
  bool NoDowngrade() const { return FNoDowngrade; }
  void SetNoDowngrade(bool Value) { FNoDowngrade = Value; }
  // The most bytes a second that all running connections of the control receive together; 0
  // for no limit, a negative value is ignored.
  int64_t MaxSpeed() const { return FMaxSpeed; }
  void SetMaxSpeed(int64_t Value);
  char16_t DefaultChar() const { return FDefaultChar; }
  void SetDefaultChar(char16_t Value);
  bool PassiveFTPMode() const { return FPassiveFTPMode; }
  void SetPassiveFTPMode(bool Value) { FPassiveFTPMode = Value; }
  TksInternetConnection* Connection() const { return FConnection; }
  void SetConnection(TksInternetConnection* Value);
  bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
  void SetDoNotGetResourceInfo(bool Value) { FDoNotGetResourceInfo = Value; }
  bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
  void SetUseInternetErrorDialog(bool Value) { FUseInternetErrorDialog = Value; }

  const TNotifyEvent& OnIsBusyChanged() const { return FOnIsBusyChanged; }
  void SetOnIsBusyChanged(TNotifyEvent Value) { FOnIsBusyChanged = std::move(Value); }

  // Busy count of item runs; the event fires when the count leaves or reaches 0.
  void IncBusyCount();
  void DecBusyCount();

  void RegisterNotifier(TksControlNotifier* ANotifier);
  void UnregisterNotifier(TksControlNotifier* ANotifier);

  // The control with its published settings and items as one binary value "Data" under the
  // key APath of the current user's registry hive.
  virtual void ReadRegistry(const std::string& APath);
  virtual void WriteRegistry(const std::string& APath);

  void Loaded() override;

  // Cookies of the Internet layer's process-wide store, which the items' HTTP requests send
  // and fill. A refusal of the store raises EksInternetError with its error; asking for the
  // cookies of a URL that has none is such a refusal.
  void SetCookie(const std::string& AURL, const std::string& AName, const std::string& AValue);
  // The value of the URL's cookie AName (the name compared without regard to case); empty when
  // the URL has other cookies but not this one.
  std::string GetCookie(const std::string& AURL, const std::string& AName);
  // Appends the URL's cookies to AList as "name=value" lines.
  void GetAllCookies(const std::string& AURL, TStrings& AList);
  // Fills AList with the entries of the FTP directory ADir: bare names, or with ADetails MS-DOS
  // style listing lines. AUser and APassword, when given, replace those of the URL. Blocks the
  // caller, each network step at most TimeOut milliseconds; a failure raises EksInternetError
  // with the server's answer. An unparsable URL and an empty directory give an empty list.
  void GetFtpDirList(const std::string& ADir, const std::string& AUser,
                     const std::string& APassword, TStrings& AList, bool ADetails);

  // Hooks the items call at the moments of their life and runs.
  virtual void ItemStopping(TksInternetItem* Item) {}
  virtual void ItemCreated(TksInternetItem* Item) {}
  virtual void ItemDeleted(TksInternetItem* Item);
  virtual bool CanProcessItem(TksInternetItem* Item) { return true; }
  virtual void ItemProcessCompleted(TksInternetItem* Item) {}
  // Whether the run may start now; the base never queues.
  virtual bool CanStartItem(TksInternetItem* Item, bool AIsGetResourceInfo, bool IsAsynch) {
    return true;
  }
  // Running connections came or went, or a speed limit changed: the limits are shared anew.
  virtual void ConnectionsChanged() = 0;

  // Event dispatchers the items call.
  virtual void DoIsBusyChanged();
  virtual void DoChanged(TksInternetItem* Item) = 0;
  virtual void DoResourceStateChanged(TksInternetItem* Item);
  virtual void DoGetCertificate(TksInternetItem* Item, TksCertificate*& ACertificate,
                                TksCertificateList* AExtraCerts, bool& Handled) = 0;
  virtual void DoUrlParsing(TksInternetItem* Item, URL_COMPONENTS& URLComponents) = 0;
  virtual void DoGetResourceInfo(TksInternetItem* Item, TksResourceInfo* ResourceInfo) = 0;
  virtual void DoStatusChanged(TksInternetItem* Item, TksProcessStatus Status);
  virtual void DoDataItemProceed(TksInternetItem* Item, TksResourceInfo* ResourceInfo,
                                 TksResourceStateItem* AStateItem, const char* CurrentData,
                                 int32_t CurrentDataSize);
  virtual void DoError(TksInternetItem* Item, const std::string& Error, int32_t ErrorCode) = 0;
  virtual void DoProcessCompleted(TksInternetItem* Item) = 0;
  virtual void DoRetryWait(TksInternetItem* Item) {}

 protected:
  // A watched component is going away; items drop their references to it.
  virtual void ComponentRemoved(TComponent* AComponent) = 0;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // What the registry value holds: the class name written in its header and the table of the
  // published properties, in stream order.
  virtual std::string StreamClassName() const = 0;
  virtual const TPropertyTable& PublishedProperties() const = 0;

  // Tells the notifiers present when the call begins, in registration order.
  template <class Call>
  void TellNotifiers(Call&& ACall) {
    const size_t count = FNotifierList.size();
    for (size_t i = 0; i < count && i < FNotifierList.size(); ++i) ACall(*FNotifierList[i]);
  }

 private:
  int32_t FIsBusyCount = 0;
  int32_t FTryCount = 5;
  int32_t FBatchSize = 8192;
  int32_t FTimeOut = 5000;
  TNotifyEvent FOnIsBusyChanged;
  int64_t FMinResourceSize = 0;
  int64_t FMaxResourceSize = 0;
  int32_t FMaxTime = 0;
  std::unique_ptr<TStringList> FProxyBypass;
  std::string FInternetAgent = SksDefaultInternetAgent;
  std::string FCAFile;
  bool FFollowRedirects = true;
  int32_t FMaxRedirects = ksDefaultMaxRedirects;
  bool FNoDowngrade = false;
  int64_t FMaxSpeed = 0;
  char16_t FDefaultChar = 128;
  bool FPassiveFTPMode = false;
  std::vector<TksControlNotifier*> FNotifierList;
  int32_t FReconnectAfter = 5000;
  TksInternetConnection* FConnection = nullptr;
  bool FDoNotGetResourceInfo = false;
  std::unique_ptr<TksFtpProxySettings> FFtpProxySettings;
  std::unique_ptr<TksHttpProxySettings> FHttpProxySettings;
  bool FUseInternetErrorDialog = false;
};

// A control with a set of items: it starts, stops and queries one item or all, admits at most
// MaxStartedItems asynchronous runs at a time and queues the others, first in first out, and
// raises the item events. The items themselves belong to the concrete control.
class TksMultiInternetControl : public TksCustomInternetControl {
 public:
  explicit TksMultiInternetControl(TComponent* AOwner);
  ~TksMultiInternetControl() override;

  // With an item, that item's; with none, every item's in index order.
  TksResourceInfo* GetResourceInfo(TksInternetItem* Item, bool IsAsynch);
  void Start(TksInternetItem* Item, bool IsAsynch);
  void Stop(TksInternetItem* Item) { InternalStop(Item); }

  // 0 means no limit; a negative value is ignored.
  int32_t MaxStartedItems() const { return FMaxStartedItems; }
  void SetMaxStartedItems(int32_t Value);
  // Runs admitted and not yet completed.
  int32_t StartedItemCount() const { return FStartedItemCount; }
  // Runs waiting for admission.
  int32_t DelayedItemCount() const { return static_cast<int32_t>(FDelayedItems.size()); }
  // The item has a run waiting for admission.
  bool IsQueued(const TksInternetItem* Item) const;

  virtual TksInternetItem* GetItem(int Index) const = 0;
  virtual int GetItemCount() const = 0;

  const TksOnMultiStatusChanged& OnStatusChanged() const { return FOnStatusChanged; }
  void SetOnStatusChanged(TksOnMultiStatusChanged Value) { FOnStatusChanged = std::move(Value); }
  const TksOnMultiGetResourceInfo& OnGetResourceInfo() const { return FOnGetResourceInfo; }
  void SetOnGetResourceInfo(TksOnMultiGetResourceInfo Value) {
    FOnGetResourceInfo = std::move(Value);
  }
  const TksOnMultiDataItemProceed& OnDataItemProceed() const { return FOnDataItemProceed; }
  void SetOnDataItemProceed(TksOnMultiDataItemProceed Value) {
    FOnDataItemProceed = std::move(Value);
  }
  const TksOnMultiError& OnError() const { return FOnError; }
  void SetOnError(TksOnMultiError Value) { FOnError = std::move(Value); }
  const TksOnMultiURLParsing& OnUrlParsing() const { return FOnUrlParsing; }
  void SetOnUrlParsing(TksOnMultiURLParsing Value) { FOnUrlParsing = std::move(Value); }
  const TksOnMultiNotifyEvent& OnChanged() const { return FOnChanged; }
  void SetOnChanged(TksOnMultiNotifyEvent Value) { FOnChanged = std::move(Value); }
  const TksOnMultiGetCertificate& OnGetCertificate() const { return FOnGetCertificate; }
  void SetOnGetCertificate(TksOnMultiGetCertificate Value) { FOnGetCertificate = std::move(Value); }
  const TksOnMultiNotifyEvent& OnProcessCompleted() const { return FOnProcessCompleted; }
  void SetOnProcessCompleted(TksOnMultiNotifyEvent Value) {
    FOnProcessCompleted = std::move(Value);
  }
  const TksOnMultiNotifyEvent& OnItemCreated() const { return FOnItemCreated; }
  void SetOnItemCreated(TksOnMultiNotifyEvent Value) { FOnItemCreated = std::move(Value); }
  const TksOnMultiNotifyEvent& OnItemDeleted() const { return FOnItemDeleted; }
  void SetOnItemDeleted(TksOnMultiNotifyEvent Value) { FOnItemDeleted = std::move(Value); }
  // An item's thread waits before another attempt; the item's RetryStatusText says why.
  const TksOnMultiNotifyEvent& OnRetryWait() const { return FOnRetryWait; }
  void SetOnRetryWait(TksOnMultiNotifyEvent Value) { FOnRetryWait = std::move(Value); }

  void ItemStopping(TksInternetItem* Item) override;
  void ItemCreated(TksInternetItem* Item) override;
  void ItemDeleted(TksInternetItem* Item) override;
  void ItemProcessCompleted(TksInternetItem* Item) override;
  bool CanStartItem(TksInternetItem* Item, bool AIsGetResourceInfo, bool IsAsynch) override;
  void ConnectionsChanged() override { ShareSpeedLimits(); }
  // Gives every running connection its share of the speed limits: no more than its item's limit
  // divided between that item's connections, and an even share of the control's limit, where
  // what items held lower by their own limits leave over goes to the connections of the others.
  // An HTTP answer being read follows a changed share from its next block on.
  void ShareSpeedLimits();

  void DoChanged(TksInternetItem* Item) override;
  void DoGetCertificate(TksInternetItem* Item, TksCertificate*& ACertificate,
                        TksCertificateList* AExtraCerts, bool& Handled) override;
  void DoUrlParsing(TksInternetItem* Item, URL_COMPONENTS& URLComponents) override;
  void DoGetResourceInfo(TksInternetItem* Item, TksResourceInfo* ResourceInfo) override;
  void DoStatusChanged(TksInternetItem* Item, TksProcessStatus Status) override;
  void DoDataItemProceed(TksInternetItem* Item, TksResourceInfo* ResourceInfo,
                         TksResourceStateItem* AStateItem, const char* CurrentData,
                         int32_t CurrentDataSize) override;
  void DoError(TksInternetItem* Item, const std::string& Error, int32_t ErrorCode) override;
  void DoProcessCompleted(TksInternetItem* Item) override;
  void DoRetryWait(TksInternetItem* Item) override;

 protected:
  virtual void InternalStop(TksInternetItem* Item);
  void ComponentRemoved(TComponent* AComponent) override;
  // Drops every waiting run, for a control that is going away.
  void ClearDelayedItems() { FDelayedItems.clear(); }

 private:
  // A run that waits for admission.
  struct TksInternetItemInfo {
    TksInternetItem* FItem;
    bool FIsGetResourceInfo;
  };

  void WithdrawDelayedRuns(TksInternetItem* Item);
  TksInternetItemInfo* FindDelayedRun(TksInternetItem* Item);

  std::vector<TksInternetItemInfo> FDelayedItems;
  int32_t FMaxStartedItems = 5;
  int32_t FStartedItemCount = 0;
  TksOnMultiDataItemProceed FOnDataItemProceed;
  TksOnMultiError FOnError;
  TksOnMultiGetResourceInfo FOnGetResourceInfo;
  TksOnMultiNotifyEvent FOnChanged;
  TksOnMultiStatusChanged FOnStatusChanged;
  TksOnMultiURLParsing FOnUrlParsing;
  TksOnMultiGetCertificate FOnGetCertificate;
  TksOnMultiNotifyEvent FOnProcessCompleted;
  TksOnMultiNotifyEvent FOnItemDeleted;
  TksOnMultiNotifyEvent FOnItemCreated;
  TksOnMultiNotifyEvent FOnRetryWait;
};

// One remote resource of a control: its URL and credentials, the information last obtained,
// the errors of the last run, its segments and the worker threads that work for it. An item
// never talks to the user; it configures worker threads, turns their events into its own state
// and reports to its control.
class TksInternetItem : public TCollectionItem {
 public:
  // AControl is the control of the collection; items keep it because they still report to it
  // while they are being destroyed, after they have left the collection. The collection tells
  // the control (ItemCreated) once the item is in its list.
  TksInternetItem(TCollection* ACollection, TksCustomInternetControl* AControl);
  ~TksInternetItem() override;

  // Copies the settings of another item (not its port, not its run state).
  void Assign(const TCollectionItem& Source) override;

  // Starts a transfer; raises EksInternetError "Operation is in progress" (-1) while busy.
  // A synchronous start returns after the last worker thread has ended.
  void Start(bool IsAsynch);
  // The held information, or the result of a new information request.
  TksResourceInfo* GetResourceInfo(bool IsAsynch);
  void Stop();
  void CloseConnection();
  // Deletes the remote resource and waits; raises EksInternetError when that failed.
  void DeleteRemoteFile();

  TksCustomThreader* GetThreader(int Index) const { return FThreaderList.at(Index).FThreader; }
  TksInternetConnection* GetResourceConnections(int Index) const;

  TksCustomInternetControl* Control() const { return GetControl(); }
  bool IsBusy() const { return !FThreaderList.empty(); }
  TStream* DataStream() const { return FDataStream ? FDataStream : FSelfDataStream.get(); }
  void SetDataStream(TStream* Value);
  TksErrorList& Errors() const { return *FErrors; }
  TksResourceInfo* ResourceInfo() const { return FResourceInfo.get(); }
  TksResourceStateList& ResourceState() const { return *FResourceState; }
  int ResourceConnectionCount() const { return static_cast<int>(FThreaderList.size()); }
  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }

  int32_t ThreadCount() const { return FThreadCount; }
  void SetThreadCount(int32_t Value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
  const std::string& URL() const { return FURL; }
  virtual void SetURL(const std::string& Value);
  const std::string& LocalFile() const { return FLocalFile; }
  virtual void SetLocalFile(const std::string& Value);
  const std::string& UserName() const { return FUserName; }
  virtual void SetUserName(const std::string& Value);
  const std::string& Password() const { return FPassword; }
  virtual void SetPassword(const std::string& Value);
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t Value);
  TksProcessPriority Priority() const { return FPriority; }
  void SetPriority(TksProcessPriority Value) { FPriority = Value; }
  TksCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(TksCertificateVerifyFlags Value) { FCertificateFlags = Value; }
  // The request component whose header lines go with every request; the control watches it,
  // so the reference is cleared when that component goes away.
  TksHttpRequest* HttpRequest() const { return FHttpRequest; }
  void SetHttpRequest(TksHttpRequest* Value);
  // Clears the reference without a change notification; for a request that is going away.
  void ForgetHttpRequest() { FHttpRequest = nullptr; }
  bool UseHttpRequest() const { return FUseHttpRequest; }
  virtual void SetUseHttpRequest(bool Value) { FUseHttpRequest = Value; }
  const TStrings& HttpResponseHeader() const { return *FHttpResponseHeader; }
  // Lines "Name: value" sent with every HTTP request of the item, before the item's own lines; a
  // line whose field the item sets as well keeps the user's value.
  TStrings& RequestHeaders() const { return *FRequestHeaders; }
  // Lines sent like RequestHeaders but kept only while the program runs, never stored with the
  // task: a browser's cookies handed over with a download are the user's session, not a setting.
  TStrings& SessionRequestHeaders() const { return *FSessionRequestHeaders; }
  // The lines every request of the item sends: RequestHeaders, SessionRequestHeaders, then the
  // header lines of the attached request.
  TStringList RequestHeaderLines() const;
  void SetRequestHeaders(const TStrings& Value) { FRequestHeaders->Assign(Value); }
  // The page the resource is asked for from (the request's Referer); empty for none.
  const std::string& Referer() const { return FReferer; }
  void SetReferer(const std::string& Value) { FReferer = Value; }
  // The most bytes a second that the item's running connections receive together; 0 for no
  // limit, a negative value is ignored.
  int64_t MaxSpeed() const { return FMaxSpeed; }
  void SetMaxSpeed(int64_t Value);
  // Gives each running connection of the item its share of the item's limit, capped at
  // AControlShare (0: the control sets no cap).
  void ShareSpeedLimit(int64_t AControlShare);
  // True only while the completion step Commit runs.
  bool IsCommit() const { return FIsCommit; }
  // While a thread of the item waits before another attempt: what failed, which attempt comes
  // and when ("503 Service Unavailable, attempt 2 of 5 in 4 s"); empty otherwise.
  std::string RetryStatusText() const;

  // Starts a run without the busy check and without asking for admission; the control calls
  // it for a queued run.
  virtual void BeginRun(bool AIsGetResourceInfo);

 protected:
  virtual bool CanProcess();
  virtual void AssignThreaderEvents(TksCustomThreader* Threader);
  virtual void AssignThreaderParams(TksCustomThreader* Threader);
  virtual TksCustomInternetControl* GetControl() const { return FControl; }
  virtual TStream* OpenDataStream() = 0;
  virtual TksCustomThreader* CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) = 0;
  virtual void ThreaderTerminated(TksCustomThreader* Threader);
  virtual void ProcessCompleted(TksCustomThreader* Threader);
  virtual void SetLastStatus(TksProcessStatus Status);
  virtual void TakeResourceInfo(TksResourceInfo* Info);
  // A segment's new position has just been stored.
  virtual void SegmentProceeded() {}
  virtual void Changed();
  virtual void Commit();
  virtual void ReleaseItemResources();

  // Creates a worker thread for a segment (none for an information request), configured and
  // listed but not yet started; the running connections' speed shares count it from now on.
  TksCustomThreader* CreateSegmentThreader(TksResourceStateItem* Segment, bool AIsGetResourceInfo);
  // Blocks until every worker thread has ended, serving the synchronized calls meanwhile.
  void WaitForThreaders();
  // Waits, for a bounded time, until the threads whose end was handled have freed themselves.
  void WaitForEndingThreads();
  // Stops and waits for a busy item and releases its resources; the destructor of the most
  // derived item class calls it, so that its own overrides still take part.
  void DestroyItem();
  // Records an error of the item's own work: in Errors and as the control's OnError.
  void AddError(const std::string& AError, int32_t AErrorCode);
  // Records an error of the item's own work and fails the run: segments that are stopped
  // because of it count as failed when the run completes.
  void FailRun(const std::string& AError, int32_t AErrorCode = 0);
  // The same for a caught exception; a failed file operation carries the local file's code,
  // so that a front end can tell it from a failure of the network.
  void FailRun(const std::exception& AError);
  // Ends a run that cannot begin, before any worker thread started: it fails and completes as
  // one that ran.
  void FailBeforeRequest(const std::string& AError);
  // Stop was asked for during the current run: nothing of it may start any more.
  bool StopRequested() const { return FStopRequested; }
  // Drops every segment; running threads no longer count towards one.
  void ForgetSegments();
  // Drops every segment but AKept and stops their threads; what those threads still report no
  // longer counts, since AKept's thread fetches their parts.
  void DropSegmentsExcept(TksResourceStateItem* AKept);
  // The segment a thread works on; none for an information request or a thread whose segment
  // was dropped.
  TksResourceStateItem* FindStateItem(TksCustomThreader* Threader) const;
  // The information thread goes on as the thread of Segment, from where its bytes end.
  void GiveSegment(TksCustomThreader* Threader, TksResourceStateItem* Segment);
  // The segment whose thread was dropped, or none: that thread's reports no longer count.
  bool IsReleased(TksCustomThreader* Threader) const;
  // The threads of ASegment report to ATo from now on (their positions are absolute); without
  // ATo their reports no longer count.
  void MoveSegmentThreads(const TksResourceStateItem* ASegment, TksResourceStateItem* ATo);
  bool HasRunningThread(const TksResourceStateItem* Segment) const;
  // The segment AFreeThread, which ended well, hands its place to; none when it simply ends.
  // Here a failed segment.
  virtual TksResourceStateItem* SegmentForFreeThread(TksCustomThreader* AFreeThread);
  // The two threads ask the same server for the resource, so one may take the other's parsed
  // URL. Here always.
  virtual bool SameSource(const TksCustomThreader*, const TksCustomThreader*) const { return true; }
  bool IsResourceSizeAllowed(int64_t Size) const;
  bool IsControlLoading() const;
  // Only an item without any stream takes one of its own.
  void SetSelfDataStream(std::unique_ptr<TStream> Value);
  void FreeSelfDataStream() { FSelfDataStream.reset(); }
  bool HasSelfDataStream() const { return FSelfDataStream != nullptr; }
  bool HasOutsideDataStream() const { return FDataStream != nullptr; }
  TksProcessStatus LastStatus() const { return FLastStatus; }
  void StoreURL(const std::string& Value) { FURL = Value; }
  void StoreLocalFile(const std::string& Value) { FLocalFile = Value; }

 private:
  // A running worker thread and the segment it works on (none for an information request).
  struct TksThreaderHolder {
    TksCustomThreader* FThreader;
    TksResourceStateItem* FStateItem;
    // The thread's segment was dropped: its events no longer touch the item's state.
    bool FReleased = false;
  };

  TksResourceStateItem* FindFailedSegment() const;
  void CommitGuarded();
  void MarkStoppedSegmentsFailed();
  // Fails the run when the data grows past MaxResourceSize, for a resource whose size was
  // unknown beforehand.
  void CheckSizeLimitWhileReceiving();
  void RemoveHolder(TksCustomThreader* Threader);
  void KeepEndingThread(TksCustomThreader* Threader);
  // The connection that the item's threads share, or none when each uses its own.
  TksInternetConnection* SharedConnection();
  TksInternetConnection* ObtainConnection();
  void HandleUrlParsing(URL_COMPONENTS& URLComponents);
  void HandleRetryWait(TksCustomThreader* Threader, const std::string& Reason, int32_t Attempt,
                       int32_t Attempts, int32_t Delay);
  void HandleDataItemProceed(TksCustomThreader* Threader, TksResourceInfo* ResourceInfo,
                             int64_t BytesProceed, const char* CurrentData,
                             int32_t CurrentDataSize);
  void RaiseLimitsOfConnectionsPerServer();

  TksCustomInternetControl* FControl;
  TStream* FDataStream = nullptr;
  std::unique_ptr<TStream> FSelfDataStream;
  std::vector<TksThreaderHolder> FThreaderList;
  // The end events of threads that left the list but may still be freeing themselves.
  std::vector<std::shared_ptr<TEvent>> FEndingThreads;
  std::string FPassword, FUserName, FURL;
  TksProcessStatus FLastStatus = psUnknown;
  TksProcessPriority FPriority = ppNormal;
  std::unique_ptr<TksResourceInfo> FResourceInfo;
  std::unique_ptr<TksErrorList> FErrors;
  TksCertificateVerifyFlags FCertificateFlags{};
  int32_t FThreadCount = 1;
  std::unique_ptr<TksResourceStateList> FResourceState;
  bool FKeepConnection = false;
  std::unique_ptr<TksInternetConnection> FSelfConnection;
  void* FData = nullptr;
  TksHttpRequest* FHttpRequest = nullptr;
  bool FUseHttpRequest = false;
  std::unique_ptr<TStringList> FHttpResponseHeader;
  std::unique_ptr<TStringList> FRequestHeaders;
  std::unique_ptr<TStringList> FSessionRequestHeaders;
  std::string FReferer;
  int64_t FMaxSpeed = 0;
  int32_t FPort = 0;
  bool FIsCommit = false;
  std::string FLocalFile;
  bool FResourcesReleased = false;
  bool FStopRequested = false;
  bool FFailedByItem = false;
  // The end of the current run's time, when the control limits it.
  std::chrono::steady_clock::time_point FRunDeadline;
  // The latest wait before another attempt, until its thread brings data or ends.
  struct TksRetryWait {
    TksCustomThreader* FThreader = nullptr;
    std::string FReason;
    int32_t FAttempt = 0;
    int32_t FAttempts = 0;
    std::chrono::steady_clock::time_point FDue;
  };
  TksRetryWait FRetryWait;
};

}  // namespace tarvik
