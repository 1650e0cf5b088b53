#include "internet/ksConnection.h"

#include <algorithm>

#include "platform/MessageQueue.h"

namespace tarvik {

namespace {

// A run waits for the stop first and then for the end of the call, so that a stop arriving
// together with the end still closes the handles the caller was told to give up.
constexpr int kTerminateSignalled = 0;

// The Internet API takes an empty text as no text at all.
const char* TextOrNone(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

uintptr_t ContextOf(TksInternetConnection* connection) {
  return reinterpret_cast<uintptr_t>(connection);
}

// Set on the action threads, whose status callbacks have a synchronizer of their own.
thread_local bool tIsActionThread = false;

// Clears the connection's running action however the run ends.
class TRunningActionScope {
 public:
  TRunningActionScope(TksInternetAction*& running, TksInternetAction* action) : FRunning(running) {
    FRunning = action;
  }
  ~TRunningActionScope() { FRunning = nullptr; }
  TRunningActionScope(const TRunningActionScope&) = delete;
  TRunningActionScope& operator=(const TRunningActionScope&) = delete;

 private:
  TksInternetAction*& FRunning;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TksInternetConnection

TksInternetConnection::TksInternetConnection(TComponent* AOwner)
    : TComponent(AOwner),
      FSynchronizer(std::make_unique<TksThreadSynchronizer>()),
      FStatusSynchronizer(std::make_unique<TksThreadSynchronizer>()) {}

TksInternetConnection::~TksInternetConnection() {
  Destroying();
  Close();
}

void TksInternetConnection::Close() {
  StopAction();
  while (!FActionList.empty()) delete FActionList.front();
  DestroyWorker();
}

TksInternetAction* TksInternetConnection::GetActionByClass(TksInternetActionClass AClass) const {
  if (IsDestroying()) return nullptr;
  const auto found = std::find_if(FActionList.begin(), FActionList.end(), AClass);
  return found == FActionList.end() ? nullptr : *found;
}

void TksInternetConnection::StopAction() {
  std::lock_guard<std::mutex> lock(FEventsLock);
  if (FTerminateEvent) FTerminateEvent->SetEvent();
}

void TksInternetConnection::DoActionAdded(TksInternetAction* Action) {
  if (!OnActionAdded) return;
  FSynchronizer->Synchronize([&] { OnActionAdded(this, Action); });
}

void TksInternetConnection::DoActionRemoved(TksInternetAction* Action) {
  if (!OnActionRemoved) return;
  FSynchronizer->Synchronize([&] { OnActionRemoved(this, Action); });
}

void TksInternetConnection::DoBeforeFireAction(TksInternetAction* Action) {
  if (!OnBeforeFireAction) return;
  FSynchronizer->Synchronize([&] { OnBeforeFireAction(this, Action); });
}

void TksInternetConnection::DoAfterFireAction(TksInternetAction* Action) {
  if (!OnAfterFireAction) return;
  FSynchronizer->Synchronize([&] { OnAfterFireAction(this, Action); });
}

void TksInternetConnection::DoStatusCallback(TksInternetResourceAction* Action,
                                             int32_t AInternetStatus, void* AStatusInformation,
                                             int32_t AStatusInformationLength) {
  if (!OnStatusCallback) return;
  TksThreadSynchronizer& synchronizer = tIsActionThread ? *FStatusSynchronizer : *FSynchronizer;
  synchronizer.Synchronize([&] {
    OnStatusCallback(this, Action, AInternetStatus, AStatusInformation, AStatusInformationLength);
  });
}

void TksInternetConnection::RunAction(TksInternetAction* action, int32_t timeOut) {
  if (IsDestroying()) return;
  TRunningActionScope running(FInternetAction, action);
  DoBeforeFireAction(action);
  if (!FBeginEvent) CreateEvents();
  if (!action->MayWaitForNetwork()) {
    RunOnCallingThread(action);
    return;
  }
  if (!FThread.Joinable()) StartActionThread();
  // A stop that found no running action is meant for this one. Abandoned before the action
  // thread takes it, the call cannot complete before the stop is seen.
  const bool stoppedBefore = FTerminateEvent->WaitFor(0) == wrSignaled;
  if (stoppedBefore) action->Abandon();
  FBeginEvent->SetEvent();
  const int signalled = stoppedBefore
                            ? kTerminateSignalled
                            : WaitForAction({FTerminateEvent.get(), FWaitEvent.get()}, timeOut);
  if (signalled == kTerminateSignalled) {
    // The abandoned call fails on the action thread; FireAction reports that failure.
    action->Abandon();
    WaitForAction({FWaitEvent.get()}, INFINITE);
    return;
  }
  if (signalled == WaitTimedOut) {
    // The call must have returned before its action may be fired again or freed.
    action->Abandon();
    WaitForAction({FWaitEvent.get()}, INFINITE);
    throw EksTimeoutInternetError();
  }
  DoAfterFireAction(action);
  if (OnStatusCallback && dynamic_cast<TksInternetOpenAction*>(action)) {
    InstallStatusCallback(action);
  }
}

// Handing a call to the action thread and back costs two thread switches, as much as the call
// itself when it only makes a handle.
void TksInternetConnection::RunOnCallingThread(TksInternetAction* action) {
  // A stop that found no running action is meant for this one.
  const bool stopped = FTerminateEvent->WaitFor(0) == wrSignaled;
  if (stopped) action->Abandon();
  try {
    action->Execute();
  } catch (...) {
    // As on the action thread: the caller learns of a failure from the error the action
    // recorded.
  }
  if (stopped) return;
  DoAfterFireAction(action);
  if (OnStatusCallback && dynamic_cast<TksInternetOpenAction*>(action)) {
    InstallStatusCallback(action);
  }
}

int TksInternetConnection::WaitForAction(std::initializer_list<TEvent*> events,
                                         int32_t timeOut) const {
  if (GetCurrentThreadId() == FSynchronizer->SyncBaseThreadID()) {
    return MsgWaitForAny(events, timeOut);
  }
  return WaitForAny(events, timeOut);
}

void TksInternetConnection::CreateEvents() {
  std::lock_guard<std::mutex> lock(FEventsLock);
  FBeginEvent = std::make_unique<TEvent>();
  FTerminateEvent = std::make_unique<TEvent>();
  FWaitEvent = std::make_unique<TEvent>();
  FEndEvent = std::make_unique<TEvent>();
}

void TksInternetConnection::StartActionThread() {
  try {
    FThread = TProgramThread([this] { ActionThreadProc(); });
  } catch (...) {
    // Without a thread to run them, events left in place would make every later run wait for
    // nothing.
    DestroyWorker();
    throw;
  }
}

void TksInternetConnection::DestroyWorker() {
  if (FThread.Joinable()) {
    FEndEvent->SetEvent();
    FThread.Join();
  }
  std::lock_guard<std::mutex> lock(FEventsLock);
  FBeginEvent.reset();
  FTerminateEvent.reset();
  FWaitEvent.reset();
  FEndEvent.reset();
}

void TksInternetConnection::ActionThreadProc() {
  constexpr int kBeginSignalled = 0;
  tIsActionThread = true;
  while (WaitForAny({FBeginEvent.get(), FEndEvent.get()}, INFINITE) == kBeginSignalled) {
    if (FInternetAction) {
      try {
        FInternetAction->Execute();
      } catch (...) {
        // The caller learns of a failure from the error the action recorded; whatever else
        // went wrong must not end the thread that every later action of the connection needs.
      }
    }
    FWaitEvent->SetEvent();
  }
}

void TksInternetConnection::RegisterAction(TksInternetAction* action) {
  FActionList.push_back(action);
  try {
    DoActionAdded(action);
  } catch (...) {
    // The action is not constructed after all, so it must not stay listed.
    std::erase(FActionList, action);
    throw;
  }
}

void TksInternetConnection::UnregisterAction(TksInternetAction* action) {
  std::erase(FActionList, action);
  DoActionRemoved(action);
}

void TksInternetConnection::NotifyHandleClosed(HINTERNET handle) {
  if (IsDestroying()) return;
  for (TksInternetAction* action : FActionList) {
    if (action != FInternetAction) action->HandleClosed(handle);
  }
}

TksInternetResourceAction* TksInternetConnection::FindResourceAction(HINTERNET handle) const {
  if (IsDestroying() || !handle) return nullptr;
  for (TksInternetAction* action : FActionList) {
    auto* resourceAction = dynamic_cast<TksInternetResourceAction*>(action);
    if (resourceAction && resourceAction->hResource() == handle) return resourceAction;
  }
  return nullptr;
}

void TksInternetConnection::InstallStatusCallback(TksInternetAction* action) {
  const HINTERNET root = static_cast<TksInternetResourceAction*>(action)->hResource();
  if (root) InternetSetStatusCallback(root, &TksInternetConnection::StatusCallbackProc);
}

void TksInternetConnection::StatusCallbackProc(HINTERNET hInternet, uintptr_t dwContext,
                                               uint32_t dwInternetStatus,
                                               void* lpvStatusInformation,
                                               uint32_t dwStatusInformationLength) {
  auto* connection = reinterpret_cast<TksInternetConnection*>(dwContext);
  if (!connection) return;
  try {
    connection->DoStatusCallback(connection->FindResourceAction(hInternet),
                                 static_cast<int32_t>(dwInternetStatus), lpvStatusInformation,
                                 static_cast<int32_t>(dwStatusInformationLength));
  } catch (...) {
    // The notification comes from inside the Internet API, which cannot pass an exception on;
    // a failing handler must not break the call that reported its progress.
  }
}

// ---------------------------------------------------------------------------------------------
// TksInternetAction

TksInternetAction::TksInternetAction(TksInternetConnection* AOwner, HINTERNET AInternet)
    : FOwner(AOwner), FInternet(AInternet) {
  if (FOwner) FOwner->RegisterAction(this);
}

TksInternetAction::~TksInternetAction() {
  if (!FOwner) return;
  try {
    FOwner->UnregisterAction(this);
  } catch (...) {
    // The action has left the list already; a destructor cannot pass on what the removal
    // handler raised.
  }
}

HINTERNET TksInternetAction::Internet() const {
  std::lock_guard<TCriticalSection> lock(FAccessor);
  return FInternet;
}

void TksInternetAction::Execute() {
  FErrorCode = static_cast<int32_t>(GetLastError());
  FErrorText = GetInternetErrorText(FErrorCode);
}

bool TksInternetAction::FireAction(int32_t ATimeOut, bool AIsSilent) {
  FErrorCode = 0;
  FErrorText.clear();
  if (!FOwner) throw Exception("An action without a connection cannot be fired");
  FOwner->RunAction(this, ATimeOut);
  if (FErrorText.empty()) return true;
  if (AIsSilent) return false;
  throw EksInternetError(FErrorText, FErrorCode);
}

void TksInternetAction::Abandon() {
  std::lock_guard<TCriticalSection> lock(FAccessor);
  if (!FInternet) return;
  if (FOwner) FOwner->NotifyHandleClosed(FInternet);
  InternetCloseHandle(FInternet);
  FInternet = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TksInternetResourceAction

TksInternetResourceAction::~TksInternetResourceAction() {
  CloseResource();
}

void TksInternetResourceAction::HandleClosed(HINTERNET handle) {
  HINTERNET own = handle;
  FhResource.compare_exchange_strong(own, nullptr);
}

void TksInternetResourceAction::Execute() {
  if (!hResource()) TksInternetAction::Execute();
}

void TksInternetResourceAction::CloseResource() {
  // Forgotten before it is closed, so that the closing notification names no action.
  if (const HINTERNET handle = FhResource.exchange(nullptr)) InternetCloseHandle(handle);
}

// ---------------------------------------------------------------------------------------------
// The concrete actions. A resource action fired again closes the handle of its earlier fire
// first: the new call replaces it, and a handle nobody holds would stay open.

TksInternetOpenAction::TksInternetOpenAction(TksInternetConnection* AOwner,
                                             const std::string& lpszAgent, uint32_t dwAccessType,
                                             const std::string& lpszProxy,
                                             const std::string& lpszProxyBypass, uint32_t dwFlags)
    : TksInternetResourceAction(AOwner, nullptr),
      FAgent(lpszAgent),
      FAccessType(dwAccessType),
      FProxy(Trim(lpszProxy)),
      FProxyBypass(Trim(lpszProxyBypass)),
      FFlags(dwFlags) {}

void TksInternetOpenAction::Execute() {
  CloseResource();
  SetResource(InternetOpen(FAgent.c_str(), FAccessType, TextOrNone(FProxy),
                           TextOrNone(FProxyBypass), FFlags));
  TksInternetResourceAction::Execute();
}

TksConnectAction::TksConnectAction(TksInternetConnection* AOwner, HINTERNET hInet,
                                   const std::string& lpszServerName, int32_t nServerPort,
                                   const std::string& lpszUsername, const std::string& lpszPassword,
                                   uint32_t dwService, uint32_t dwFlags)
    : TksInternetResourceAction(AOwner, hInet),
      FServerName(lpszServerName),
      FServerPort(nServerPort),
      FUsername(lpszUsername),
      FPassword(lpszPassword),
      FService(dwService),
      FFlags(dwFlags) {}

bool TksConnectAction::MayWaitForNetwork() const {
  return FService != INTERNET_SERVICE_HTTP;
}

void TksConnectAction::Execute() {
  CloseResource();
  SetResource(InternetConnect(Internet(), FServerName.c_str(),
                              static_cast<INTERNET_PORT>(FServerPort), TextOrNone(FUsername),
                              TextOrNone(FPassword), FService, FFlags, ContextOf(Owner())));
  TksInternetResourceAction::Execute();
}

TksFtpFindFirstFileAction::TksFtpFindFirstFileAction(TksInternetConnection* AOwner, HINTERNET hInet,
                                                     HINTERNET hConnect,
                                                     const std::string& lpszSearchFile,
                                                     uint32_t dwFlags)
    : TksInternetResourceAction(AOwner, hInet),
      FhConnect(hConnect),
      FSearchFile(lpszSearchFile),
      FFlags(dwFlags) {}

void TksFtpFindFirstFileAction::Execute() {
  CloseResource();
  FFindFileData = WIN32_FIND_DATA();
  SetResource(
      FtpFindFirstFile(FhConnect, FSearchFile.c_str(), &FFindFileData, FFlags, ContextOf(Owner())));
  TksInternetResourceAction::Execute();
}

TksFtpOpenFileAction::TksFtpOpenFileAction(TksInternetConnection* AOwner, HINTERNET hInet,
                                           HINTERNET hConnect, const std::string& lpszFileName,
                                           uint32_t dwAccess, uint32_t dwFlags)
    : TksInternetResourceAction(AOwner, hInet),
      FhConnect(hConnect),
      FFileName(lpszFileName),
      FAccess(dwAccess),
      FFlags(dwFlags) {}

void TksFtpOpenFileAction::Execute() {
  CloseResource();
  SetResource(FtpOpenFile(FhConnect, FFileName.c_str(), FAccess, FFlags, ContextOf(Owner())));
  TksInternetResourceAction::Execute();
}

TksHttpOpenRequestAction::TksHttpOpenRequestAction(
    TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hConnect, const std::string& lpszVerb,
    const std::string& lpszObjectName, const std::string& lpszVersion,
    const std::string& lpszReferrer, const std::vector<std::string>& lplpszAcceptTypes,
    uint32_t dwFlags)
    : TksInternetResourceAction(AOwner, hInet),
      FhConnect(hConnect),
      FVerb(lpszVerb),
      FObjectName(lpszObjectName),
      FVersion(lpszVersion),
      FReferrer(lpszReferrer),
      FAcceptTypes(lplpszAcceptTypes),
      FFlags(dwFlags) {}

void TksHttpOpenRequestAction::Execute() {
  CloseResource();
  // The Internet API takes the accepted types as a list of texts ended by none.
  std::vector<const char*> acceptTypes;
  for (const std::string& type : FAcceptTypes) acceptTypes.push_back(type.c_str());
  acceptTypes.push_back(nullptr);
  SetResource(HttpOpenRequest(FhConnect, TextOrNone(FVerb), FObjectName.c_str(),
                              TextOrNone(FVersion), TextOrNone(FReferrer),
                              FAcceptTypes.empty() ? nullptr : acceptTypes.data(), FFlags,
                              ContextOf(Owner())));
  TksInternetResourceAction::Execute();
}

TksHttpSendRequestAction::TksHttpSendRequestAction(TksInternetConnection* AOwner, HINTERNET hInet,
                                                   HINTERNET hRequest,
                                                   const std::string& lpszHeaders,
                                                   const void* lpOptional,
                                                   uint32_t dwOptionalLength)
    : TksInternetAction(AOwner, hInet), FhRequest(hRequest), FHeaders(lpszHeaders) {
  if (lpOptional) {
    const auto* bytes = static_cast<const uint8_t*>(lpOptional);
    FOptional.assign(bytes, bytes + dwOptionalLength);
  }
}

void TksHttpSendRequestAction::Execute() {
  if (!HttpSendRequest(FhRequest, TextOrNone(FHeaders), static_cast<uint32_t>(FHeaders.size()),
                       FOptional.empty() ? nullptr : FOptional.data(),
                       static_cast<uint32_t>(FOptional.size()))) {
    TksInternetAction::Execute();
  }
}

TksInternetReadFileAction::TksInternetReadFileAction(TksInternetConnection* AOwner, HINTERNET hInet,
                                                     HINTERNET hFile, void* lpBuffer)
    : TksInternetAction(AOwner, hInet), FhFile(hFile), FBuffer(lpBuffer) {}

void TksInternetReadFileAction::Execute() {
  FNumberOfBytesRead = 0;
  if (!InternetReadFile(FhFile, FBuffer, FNumberOfBytesToRead, &FNumberOfBytesRead)) {
    TksInternetAction::Execute();
  }
}

TksFtpGetFileSizeAction::TksFtpGetFileSizeAction(TksInternetConnection* AOwner, HINTERNET hInet,
                                                 HINTERNET hFile)
    : TksInternetAction(AOwner, hInet), FhFile(hFile) {}

void TksFtpGetFileSizeAction::Execute() {
  uint32_t high = 0;
  // A failed query answers INVALID_FILE_SIZE, which is also the low half of some real sizes;
  // only the last error tells them apart. Taken as a size, a failure would make the caller
  // preallocate a file of 4 GiB.
  SetLastError(0);
  const uint32_t low = FtpGetFileSize(FhFile, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
    FFileSize = 0;
    return;
  }
  FFileSize = static_cast<int64_t>(low) + (static_cast<int64_t>(high) << 32);
}

}  // namespace tarvik
