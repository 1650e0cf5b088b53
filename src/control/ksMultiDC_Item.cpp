// The abstract item: runs of worker threads for one remote resource and what their events do.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "control/ksMultiDC.h"
#include "internet/ksConnection.h"
#include "internet/ksDCErrors.h"
#include "internet/ksWinInet.h"
#include "platform/MessageQueue.h"

namespace tarvik {

namespace {

// Several segments of one resource run at once, so the process-wide limits of connections to
// one server must not hold them back.
constexpr uint32_t kMinConnectionsPerServer = 10;

// A worker thread frees itself right after its end was handled here, which takes moments; the
// bound only keeps a destruction from hanging should one never get there.
constexpr std::chrono::milliseconds kEndingThreadsWait{5000};

constexpr const char* SksUnsupportedUrl =
    "Unsupported URL: only http://, https:// and ftp:// addresses can be downloaded";
constexpr const char* SksResourceTooLarge =
    "The resource is larger than the size limit of %lld bytes";

constexpr int32_t kMinThreadCount = 1;
constexpr int32_t kMaxThreadCount = 10;

// The user-name and password buffers of the components record the threads hand over.
constexpr size_t kCredentialBufferSize = 128;

TThreadPriority ThreadPriorityOf(TksProcessPriority priority) {
  switch (priority) {
    case ppLower:
      return tpLower;
    case ppHigher:
      return tpHigher;
    case ppNormal:
      break;
  }
  return tpNormal;
}

// Copies a credential into the record's buffer, cut to what the buffer holds with its
// terminating zero, so a long one can never run past it.
void ImposeCredential(const std::string& value, char* buffer, uint32_t& length) {
  if (value.empty() || buffer == nullptr) return;
  std::memset(buffer, 0, kCredentialBufferSize);
  const size_t count = std::min(value.size(), kCredentialBufferSize - 1);
  std::memcpy(buffer, value.data(), count);
  length = static_cast<uint32_t>(count);
}

// A segment's thread starts where the segment's bytes end and fetches the rest of it; -1 for a
// segment of unknown length.
void PlaceAtSegment(TksCustomThreader& AThreader, const TksResourceStateItem& ASegment) {
  AThreader.SetResourcePos(ASegment.ResourcePos() + ASegment.BytesProceed());
  AThreader.SetBytesToProceed(
      ASegment.BytesToProceed() > 0 ? ASegment.BytesToProceed() - ASegment.BytesProceed() : -1);
}

void RaiseLimitOfConnections(uint32_t option) {
  uint32_t current = 0;
  uint32_t size = sizeof(current);
  if (!InternetQueryOption(nullptr, option, &current, &size)) current = 0;
  if (current >= kMinConnectionsPerServer) return;
  const uint32_t wanted = kMinConnectionsPerServer;
  InternetSetOption(nullptr, option, &wanted, sizeof(wanted));
}

}  // namespace

TksInternetItem::TksInternetItem(TCollection* ACollection, TksCustomInternetControl* AControl)
    : TCollectionItem(ACollection),
      FControl(AControl),
      FErrors(std::make_unique<TksErrorList>()),
      FResourceState(std::make_unique<TksResourceStateList>()),
      FHttpResponseHeader(std::make_unique<TStringList>()),
      FRequestHeaders(std::make_unique<TStringList>()),
      FSessionRequestHeaders(std::make_unique<TStringList>()),
      // Only a run sets a deadline; a removal of the remote file has none.
      FRunDeadline(std::chrono::steady_clock::time_point::max()) {
  FResourceState->SetOnChanged([this](TObject*) { GetControl()->DoResourceStateChanged(this); });
}

TksInternetItem::~TksInternetItem() {
  DestroyItem();
}

void TksInternetItem::DestroyItem() {
  if (FResourcesReleased) return;
  if (IsBusy()) {
    Stop();
    WaitForThreaders();
  }
  // Freeing themselves, the threads still release what the program's end tears down.
  WaitForEndingThreads();
  FResourcesReleased = true;
  ReleaseItemResources();
}

void TksInternetItem::ReleaseItemResources() {
  GetControl()->ItemDeleted(this);
  FSelfDataStream.reset();
  FResourceInfo.reset();
  FResourceState->SetOnChanged(nullptr);
  FThreaderList.clear();
  FSelfConnection.reset();
  FHttpRequest = nullptr;
}

void TksInternetItem::Assign(const TCollectionItem& Source) {
  const auto* item = dynamic_cast<const TksInternetItem*>(&Source);
  if (!item) {
    TCollectionItem::Assign(Source);
    return;
  }
  SetDataStream(item->DataStream());
  FThreadCount = item->FThreadCount;
  FKeepConnection = item->FKeepConnection;
  FURL = item->FURL;
  FUserName = item->FUserName;
  FLocalFile = item->FLocalFile;
  FPassword = item->FPassword;
  FPriority = item->FPriority;
  FCertificateFlags = item->FCertificateFlags;
  FUseHttpRequest = item->FUseHttpRequest;
  FRequestHeaders->Assign(*item->FRequestHeaders);
  FSessionRequestHeaders->Assign(*item->FSessionRequestHeaders);
  FReferer = item->FReferer;
  FMaxSpeed = item->FMaxSpeed;
  FData = item->FData;
  SetHttpRequest(item->FHttpRequest);
  Changed();
}

void TksInternetItem::SetDataStream(TStream* Value) {
  if (Value == DataStream()) return;
  FSelfDataStream.reset();
  FDataStream = Value;
}

void TksInternetItem::SetSelfDataStream(std::unique_ptr<TStream> Value) {
  if (DataStream() == nullptr) FSelfDataStream = std::move(Value);
}

void TksInternetItem::SetThreadCount(int32_t Value) {
  if (Value >= kMinThreadCount && Value <= kMaxThreadCount) FThreadCount = Value;
}

void TksInternetItem::SetMaxSpeed(int64_t Value) {
  if (Value < 0 || Value == FMaxSpeed) return;
  FMaxSpeed = Value;
  if (IsBusy()) GetControl()->ConnectionsChanged();
}

// Integer division may leave a few bytes a second of the limit unused; never a share of 0,
// which would lift the limit.
void TksInternetItem::ShareSpeedLimit(int64_t AControlShare) {
  if (FThreaderList.empty()) return;
  const auto connections = static_cast<int64_t>(FThreaderList.size());
  int64_t share = FMaxSpeed > 0 ? std::max<int64_t>(FMaxSpeed / connections, 1) : 0;
  if (AControlShare > 0 && (share == 0 || AControlShare < share)) share = AControlShare;
  for (const TksThreaderHolder& holder : FThreaderList) holder.FThreader->SetMaxSpeed(share);
}

void TksInternetItem::SetURL(const std::string& Value) {
  if (Value == FURL) return;
  FURL = Value;
  if (IsControlLoading()) return;
  TksUrlParser parser;
  if (!parser.Parse(FURL).empty()) {
    SetUserName(parser.UserName());
    SetPassword(parser.Password());
  }
  Changed();
}

void TksInternetItem::SetLocalFile(const std::string& Value) {
  if (Value == FLocalFile) return;
  FLocalFile = Value;
  Changed();
}

void TksInternetItem::SetUserName(const std::string& Value) {
  if (Value == FUserName) return;
  FUserName = Value;
  Changed();
}

void TksInternetItem::SetPassword(const std::string& Value) {
  if (Value == FPassword) return;
  FPassword = Value;
  Changed();
}

void TksInternetItem::SetPort(int32_t Value) {
  if (Value == FPort) return;
  FPort = Value;
  Changed();
}

// The control keeps watching a request it stops referring to through this item: other items may
// still refer to it, and a watch of a component no item refers to costs nothing.
void TksInternetItem::SetHttpRequest(TksHttpRequest* Value) {
  if (Value == FHttpRequest) return;
  FHttpRequest = Value;
  if (FHttpRequest) GetControl()->FreeNotification(FHttpRequest);
  Changed();
}

TStringList TksInternetItem::RequestHeaderLines() const {
  TStringList lines(*FRequestHeaders);
  lines.AddStrings(*FSessionRequestHeaders);
  if (FHttpRequest) lines.AddStrings(FHttpRequest->HeaderSource());
  return lines;
}

bool TksInternetItem::IsControlLoading() const {
  return GetControl()->IsLoading();
}

bool TksInternetItem::IsResourceSizeAllowed(int64_t Size) const {
  const int64_t minimum = GetControl()->MinResourceSize();
  const int64_t maximum = GetControl()->MaxResourceSize();
  return (minimum == 0 || Size >= minimum) && (maximum == 0 || Size <= maximum);
}

bool TksInternetItem::CanProcess() {
  return GetControl()->CanProcessItem(this);
}

void TksInternetItem::Start(bool IsAsynch) {
  if (IsBusy()) throw EksInternetError(SksOperationInProgress, ksInProgressErrorCode);
  if (GetControl()->CanStartItem(this, false, IsAsynch)) BeginRun(false);
  if (!IsAsynch) WaitForThreaders();
}

TksResourceInfo* TksInternetItem::GetResourceInfo(bool IsAsynch) {
  if (FResourceInfo || IsBusy()) {
    TksResourceInfo* held = FResourceInfo.get();
    if (!IsBusy()) GetControl()->DoGetResourceInfo(this, held);
    return held;
  }
  if (GetControl()->CanStartItem(this, true, IsAsynch)) BeginRun(true);
  if (IsAsynch) return nullptr;
  WaitForThreaders();
  return FResourceInfo.get();
}

// Each end of a thread removes it from the list while Wait serves the synchronized calls, and a
// thread started meanwhile for a failed segment is waited for as well.
void TksInternetItem::WaitForThreaders() {
  while (!FThreaderList.empty()) FThreaderList.front().FThreader->Wait();
}

void TksInternetItem::WaitForEndingThreads() {
  const auto deadline = std::chrono::steady_clock::now() + kEndingThreadsWait;
  for (const std::shared_ptr<TEvent>& ended : FEndingThreads) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    TEvent* const events[] = {ended.get()};
    MsgWaitForAny(events, static_cast<int32_t>(std::max<int64_t>(left.count(), 0)));
  }
  FEndingThreads.clear();
}

void TksInternetItem::RaiseLimitsOfConnectionsPerServer() {
  RaiseLimitOfConnections(INTERNET_OPTION_MAX_CONNS_PER_SERVER);
  RaiseLimitOfConnections(INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER);
}

void TksInternetItem::BeginRun(bool AIsGetResourceInfo) {
  RaiseLimitsOfConnectionsPerServer();
  FLastStatus = psUnknown;
  FStopRequested = false;
  FFailedByItem = false;
  FResourceInfo.reset();
  FHttpResponseHeader->Clear();
  FErrors->Clear();
  FResourceState->InitStatistic();
  FRetryWait = {};
  const int32_t maxTime = GetControl()->MaxTime();
  FRunDeadline = maxTime > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(maxTime)
                             : std::chrono::steady_clock::time_point::max();
  if (!AIsGetResourceInfo && !CanProcess()) return;
  GetControl()->IncBusyCount();
  // A request in a scheme no transfer speaks would end without error and without data.
  if (!HasTransferScheme(FURL)) {
    FailBeforeRequest(SksUnsupportedUrl);
    return;
  }
  TksResourceStateItem* segment = FResourceState->Count() > 0 ? FResourceState->Items(0) : nullptr;
  CreateSegmentThreader(segment, AIsGetResourceInfo)->Perform();
}

TksCustomThreader* TksInternetItem::CreateSegmentThreader(TksResourceStateItem* Segment,
                                                          bool AIsGetResourceInfo) {
  TStream* stream = AIsGetResourceInfo ? nullptr : OpenDataStream();
  TksCustomThreader* threader = CreateThreader(stream, AIsGetResourceInfo);
  FThreaderList.push_back({threader, Segment});
  // The parameters may depend on the part the thread fetches.
  if (Segment) PlaceAtSegment(*threader, *Segment);
  AssignThreaderEvents(threader);
  AssignThreaderParams(threader);
  GetControl()->ConnectionsChanged();
  return threader;
}

TksInternetConnection* TksInternetItem::SharedConnection() {
  if (GetControl()->Connection()) {
    FSelfConnection.reset();
    return GetControl()->Connection();
  }
  if (!FKeepConnection) return nullptr;
  if (!FSelfConnection) FSelfConnection = std::make_unique<TksInternetConnection>(nullptr);
  return FSelfConnection.get();
}

TksInternetConnection* TksInternetItem::ObtainConnection() {
  if (TksInternetConnection* shared = SharedConnection()) return shared;
  if (!FSelfConnection) FSelfConnection = std::make_unique<TksInternetConnection>(nullptr);
  return FSelfConnection.get();
}

void TksInternetItem::CloseConnection() {
  ObtainConnection()->Close();
}

TksInternetConnection* TksInternetItem::GetResourceConnections(int Index) const {
  return GetThreader(Index)->Connection();
}

void TksInternetItem::AssignThreaderParams(TksCustomThreader* Threader) {
  TksCustomInternetControl& control = *GetControl();
  Threader->SetPriority(ThreadPriorityOf(FPriority));
  Threader->SetBatchSize(control.BatchSize());
  Threader->SetTryCount(control.TryCount());
  Threader->SetTimeOut(control.TimeOut());
  Threader->SetReconnectAfter(control.ReconnectAfter());
  Threader->SetFreeOnTerminate(true);
  Threader->SetCertificateFlags(FCertificateFlags);
  Threader->SetUseInternetErrorDialog(control.UseInternetErrorDialog());
  Threader->SetHttpProxySettings(control.HttpProxySettings());
  Threader->SetFtpProxySettings(control.FtpProxySettings());
  Threader->SetProxyBypass(ProxyBypassText(control.ProxyBypass()));
  Threader->SetInternetAgent(control.InternetAgent());
  Threader->SetCAFile(control.CAFile());
  Threader->SetFollowRedirects(control.FollowRedirects());
  Threader->SetMaxRedirects(control.MaxRedirects());
  Threader->SetNoDowngrade(control.NoDowngrade());
  Threader->SetRequestHeader(RequestHeaderLines());
  Threader->SetReferer(FReferer);
  Threader->SetPassiveFTPMode(control.PassiveFTPMode());
  Threader->SetKeepConnection(FKeepConnection);
  Threader->SetDoNotGetResourceInfo(control.DoNotGetResourceInfo());
  Threader->SetDeadline(FRunDeadline);
  if (TksInternetConnection* shared = SharedConnection()) Threader->SetConnection(shared);
}

TksResourceStateItem* TksInternetItem::FindStateItem(TksCustomThreader* Threader) const {
  for (const TksThreaderHolder& holder : FThreaderList)
    if (holder.FThreader == Threader) return holder.FStateItem;
  return nullptr;
}

void TksInternetItem::GiveSegment(TksCustomThreader* Threader, TksResourceStateItem* Segment) {
  for (TksThreaderHolder& holder : FThreaderList)
    if (holder.FThreader == Threader) holder.FStateItem = Segment;
  PlaceAtSegment(*Threader, *Segment);
}

void TksInternetItem::MoveSegmentThreads(const TksResourceStateItem* ASegment,
                                         TksResourceStateItem* ATo) {
  for (TksThreaderHolder& holder : FThreaderList) {
    if (holder.FStateItem != ASegment) continue;
    holder.FStateItem = ATo;
    holder.FReleased = ATo == nullptr;
  }
}

bool TksInternetItem::IsReleased(TksCustomThreader* Threader) const {
  return std::any_of(FThreaderList.begin(), FThreaderList.end(),
                     [Threader](const TksThreaderHolder& holder) {
                       return holder.FThreader == Threader && holder.FReleased;
                     });
}

void TksInternetItem::AssignThreaderEvents(TksCustomThreader* Threader) {
  Threader->OnGetResourceInfo = [this](TObject*, TksResourceInfo* ResourceInfo) {
    TakeResourceInfo(ResourceInfo);
  };
  Threader->OnStatusChanged = [this, Threader](TObject*, TksProcessStatus Status) {
    if (IsReleased(Threader)) return;
    FResourceState->UpdateStatus(FindStateItem(Threader), Status);
    SetLastStatus(FResourceState->LastStatus());
  };
  Threader->OnError = [this, Threader](TObject*, const std::string& Error, int32_t ErrorCode) {
    if (!IsReleased(Threader)) AddError(Error, ErrorCode);
  };
  Threader->OnDataItemProceed = [this, Threader](TObject*, TksResourceInfo* ResourceInfo,
                                                 int64_t BytesProceed, const char* CurrentData,
                                                 int32_t CurrentDataSize) {
    HandleDataItemProceed(Threader, ResourceInfo, BytesProceed, CurrentData, CurrentDataSize);
  };
  Threader->OnUrlParsing = [this](TObject*, URL_COMPONENTS& URLComponents) {
    HandleUrlParsing(URLComponents);
  };
  Threader->OnGetCertificate = [this](TObject*, TksCertificate*& ACertificate,
                                      TksCertificateList* AExtraCerts, bool& Handled) {
    GetControl()->DoGetCertificate(this, ACertificate, AExtraCerts, Handled);
  };
  Threader->OnRetryWait = [this, Threader](TObject*, const std::string& Reason, int32_t Attempt,
                                           int32_t Attempts, int32_t Delay) {
    HandleRetryWait(Threader, Reason, Attempt, Attempts, Delay);
  };
  Threader->OnTerminate = [this, Threader](TObject*) { ThreaderTerminated(Threader); };
}

void TksInternetItem::HandleRetryWait(TksCustomThreader* Threader, const std::string& Reason,
                                      int32_t Attempt, int32_t Attempts, int32_t Delay) {
  if (IsReleased(Threader)) return;
  FRetryWait = {Threader, Reason, Attempt, Attempts,
                std::chrono::steady_clock::now() + std::chrono::milliseconds(Delay)};
  GetControl()->DoRetryWait(this);
}

// Once the pause is over the attempt is under way, and there is nothing to wait for.
std::string TksInternetItem::RetryStatusText() const {
  if (!FRetryWait.FThreader) return {};
  const auto left =
      std::chrono::ceil<std::chrono::seconds>(FRetryWait.FDue - std::chrono::steady_clock::now());
  if (left.count() <= 0) return {};
  return Format("%s, attempt %d of %d in %lld s", FRetryWait.FReason.c_str(), FRetryWait.FAttempt,
                FRetryWait.FAttempts, static_cast<long long>(left.count()));
}

// BytesProceed is the thread's absolute position in the resource.
void TksInternetItem::HandleDataItemProceed(TksCustomThreader* Threader,
                                            TksResourceInfo* ResourceInfo, int64_t BytesProceed,
                                            const char* CurrentData, int32_t CurrentDataSize) {
  if (FRetryWait.FThreader == Threader) FRetryWait = {};
  TksResourceStateItem* segment = FindStateItem(Threader);
  if (!segment) return;
  FResourceState->UpdateProceed(segment, BytesProceed - segment->ResourcePos());
  SegmentProceeded();
  GetControl()->DoDataItemProceed(this, ResourceInfo, segment, CurrentData, CurrentDataSize);
  CheckSizeLimitWhileReceiving();
}

// A known size was checked before the data phase; an unknown one is checked as it grows.
void TksInternetItem::CheckSizeLimitWhileReceiving() {
  const int64_t maximum = GetControl()->MaxResourceSize();
  if (maximum == 0 || FStopRequested || FResourceState->BytesProceed() <= maximum) return;
  FailRun(Format(SksResourceTooLarge, static_cast<long long>(maximum)));
  Stop();
}

void TksInternetItem::HandleUrlParsing(URL_COMPONENTS& URLComponents) {
  ImposeCredential(FUserName, URLComponents.lpszUserName, URLComponents.dwUserNameLength);
  ImposeCredential(FPassword, URLComponents.lpszPassword, URLComponents.dwPasswordLength);
  if (FPort != 0) URLComponents.nPort = static_cast<INTERNET_PORT>(FPort);
  GetControl()->DoUrlParsing(this, URLComponents);
}

void TksInternetItem::AddError(const std::string& AError, int32_t AErrorCode) {
  FErrors->AddError(AError, AErrorCode);
  GetControl()->DoError(this, AError, AErrorCode);
}

void TksInternetItem::FailRun(const std::string& AError, int32_t AErrorCode) {
  FFailedByItem = true;
  AddError(AError, AErrorCode);
  FResourceState->UpdateStatus(nullptr, psFailed);
  SetLastStatus(FResourceState->LastStatus());
}

void TksInternetItem::FailRun(const std::exception& AError) {
  const bool fileFailed = dynamic_cast<const EStreamError*>(&AError) != nullptr;
  FailRun(AError.what(), fileFailed ? ksLocalFileErrorCode : 0);
}

void TksInternetItem::FailBeforeRequest(const std::string& AError) {
  FailRun(AError);
  ProcessCompleted(nullptr);
}

// The segments that the item stopped itself would otherwise show the run as stopped by the user.
void TksInternetItem::MarkStoppedSegmentsFailed() {
  for (int i = 0; i < FResourceState->Count(); ++i) {
    TksResourceStateItem* segment = FResourceState->Items(i);
    if (segment->Status() == psTerminated || segment->Status() == psProcess)
      FResourceState->UpdateStatus(segment, psFailed);
  }
  SetLastStatus(FResourceState->LastStatus());
}

bool TksInternetItem::HasRunningThread(const TksResourceStateItem* Segment) const {
  return std::any_of(
      FThreaderList.begin(), FThreaderList.end(),
      [Segment](const TksThreaderHolder& holder) { return holder.FStateItem == Segment; });
}

// A failed segment keeps its status until its new thread reports, so one that already has a
// thread again is not failed any more.
TksResourceStateItem* TksInternetItem::FindFailedSegment() const {
  for (int i = 0; i < FResourceState->Count(); ++i) {
    TksResourceStateItem* segment = FResourceState->Items(i);
    if (segment->Status() == psFailed && !HasRunningThread(segment)) return segment;
  }
  return nullptr;
}

void TksInternetItem::RemoveHolder(TksCustomThreader* Threader) {
  std::erase_if(FThreaderList, [Threader](const TksThreaderHolder& holder) {
    return holder.FThreader == Threader;
  });
  GetControl()->ConnectionsChanged();
}

// Threads that have freed themselves long ago are forgotten, so the list stays short.
void TksInternetItem::KeepEndingThread(TksCustomThreader* Threader) {
  std::erase_if(FEndingThreads, [](const std::shared_ptr<TEvent>& ended) {
    return ended->WaitFor(0) == wrSignaled;
  });
  if (Threader->FreeOnTerminate()) FEndingThreads.push_back(Threader->Handle());
}

TksResourceStateItem* TksInternetItem::SegmentForFreeThread(TksCustomThreader*) {
  return FindFailedSegment();
}

// A segment that ends without failing hands its place to another one, unless the run was
// stopped meanwhile.
void TksInternetItem::ThreaderTerminated(TksCustomThreader* Threader) {
  if (FRetryWait.FThreader == Threader) FRetryWait = {};
  KeepEndingThread(Threader);
  TksResourceStateItem* own = FindStateItem(Threader);
  if (!FStopRequested && Threader->Status() != psFailed &&
      FResourceState->LastStatus() != psTerminated && own) {
    if (TksResourceStateItem* next = SegmentForFreeThread(Threader)) {
      TksCustomThreader* successor = CreateSegmentThreader(next, false);
      successor->SetResourceInfo(FResourceInfo.get());
      if (SameSource(successor, Threader)) successor->SetURLParser(Threader->URLParser());
      successor->Perform();
    }
  }
  RemoveHolder(Threader);
  if (FThreaderList.empty()) ProcessCompleted(Threader);
}

// Threader is the thread that ended last; none for a run that failed before its request.
void TksInternetItem::ProcessCompleted(TksCustomThreader* Threader) {
  if (Threader) FHttpResponseHeader->Assign(Threader->ResponseHeader());
  if (FFailedByItem) MarkStoppedSegmentsFailed();
  CommitGuarded();
  TksCustomInternetControl& control = *GetControl();
  control.ItemProcessCompleted(this);
  control.DecBusyCount();
  control.DoProcessCompleted(this);
}

// A failure while committing fails the run; the item still completes.
void TksInternetItem::CommitGuarded() {
  FIsCommit = true;
  try {
    Commit();
    FIsCommit = false;
  } catch (const std::exception& error) {
    FIsCommit = false;
    FailRun(error);
  }
}

void TksInternetItem::Stop() {
  FStopRequested = true;
  GetControl()->ItemStopping(this);
  for (const TksThreaderHolder& holder : FThreaderList) holder.FThreader->Stop();
}

void TksInternetItem::SetLastStatus(TksProcessStatus Status) {
  if (Status == FLastStatus) return;
  FLastStatus = Status;
  GetControl()->DoStatusChanged(this, Status);
}

void TksInternetItem::TakeResourceInfo(TksResourceInfo* Info) {
  // A thread that was lent the item's own copy may hand that very copy back.
  if (Info != FResourceInfo.get()) FResourceInfo.reset();
  if (Info && !FResourceInfo) {
    FResourceInfo = std::make_unique<TksResourceInfo>();
    FResourceInfo->Assign(Info);
  }
  GetControl()->DoGetResourceInfo(this, FResourceInfo.get());
}

void TksInternetItem::ForgetSegments() {
  FResourceState->Clear();
  for (TksThreaderHolder& holder : FThreaderList) holder.FStateItem = nullptr;
}

void TksInternetItem::DropSegmentsExcept(TksResourceStateItem* AKept) {
  for (TksThreaderHolder& holder : FThreaderList) {
    if (!holder.FStateItem || holder.FStateItem == AKept) continue;
    holder.FStateItem = nullptr;
    holder.FReleased = true;
    holder.FThreader->Stop();
  }
  FResourceState->BeginUpdate();
  for (int i = FResourceState->Count() - 1; i >= 0; --i)
    if (FResourceState->Items(i) != AKept) FResourceState->Delete(i);
  FResourceState->EndUpdate();
}

// A changed URL, file, credential, port or request makes the segments of an interrupted
// transfer meaningless: the next transfer starts from the beginning.
void TksInternetItem::Changed() {
  if (IsControlLoading()) return;
  if (!IsBusy()) {
    FResourceInfo.reset();
    ForgetSegments();
    CloseConnection();
  }
  GetControl()->DoChanged(this);
}

void TksInternetItem::Commit() {
  FSelfDataStream.reset();
}

void TksInternetItem::DeleteRemoteFile() {
  auto threader = std::make_unique<TksDeleteThreader>(FURL);
  AssignThreaderParams(threader.get());
  threader->SetFreeOnTerminate(false);
  threader->OnUrlParsing = [this](TObject*, URL_COMPONENTS& URLComponents) {
    HandleUrlParsing(URLComponents);
  };
  threader->OnGetCertificate = [this](TObject*, TksCertificate*& ACertificate,
                                      TksCertificateList* AExtraCerts, bool& Handled) {
    GetControl()->DoGetCertificate(this, ACertificate, AExtraCerts, Handled);
  };
  threader->Perform();
  threader->Wait();
  if (threader->Status() != psSuccess)
    throw EksInternetError(threader->LastError(), threader->LastErrorCode());
}

}  // namespace tarvik
