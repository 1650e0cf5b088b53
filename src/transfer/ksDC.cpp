// The threader base: life cycle, attempts, connecting, events, stop and wait.
#include "transfer/ksDC.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "internet/ksDCErrors.h"
#include "platform/Classes.h"
#include "platform/MessageQueue.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// Frees an action held for later when the scope ends, also when an exception leaves it.
template <class TAction>
class TDropOnExit {
 public:
  explicit TDropOnExit(std::unique_ptr<TAction>& AHeld) : FHeld(AHeld) {}
  ~TDropOnExit() { FHeld.reset(); }
  TDropOnExit(const TDropOnExit&) = delete;
  TDropOnExit& operator=(const TDropOnExit&) = delete;

 private:
  std::unique_ptr<TAction>& FHeld;
};

}  // namespace

TksCustomThreader::TksCustomThreader(const std::string& AURL, TStream* ADataStream)
    : FURL(AURL),
      FDataStream(ADataStream),
      FURLParser(std::make_unique<TksUrlParser>()),
      FSleepEvent(std::make_unique<TEvent>(TEventReset::Automatic, TEventState::NotSignaled)),
      FSynchronizer(std::make_unique<TksThreadSynchronizer>()),
      FRequestHeader(std::make_unique<TStringList>()),
      FFtpProxySettings(std::make_unique<TksFtpProxySettings>()),
      FHttpProxySettings(std::make_unique<TksHttpProxySettings>()),
      FResponseHeader(std::make_unique<TStringList>()) {
  FURLParser->SetOnUrlParsing(
      [this](TObject*, URL_COMPONENTS& URLComponents) { HandleUrlParsing(URLComponents); });
}

TksCustomThreader::~TksCustomThreader() {
  // A thread that frees itself gets here on its own thread after its work. Any other owner must
  // not free the members the work still uses.
  if (Started() && GetCurrentThreadId() != ThreadID()) {
    if (!Finished()) Stop();
    WaitFor();
  }
}

void TksCustomThreader::Perform() {
  // The own connection is made here, on the creating thread, so that a Stop from this thread and
  // the worker's first call never both create one.
  Connection();
  Start();
}

void TksCustomThreader::Stop() {
  Terminate();
  FSleepEvent->SetEvent();
  StopConnection();
}

void TksCustomThreader::StopConnection() {
  Connection()->StopAction();
}

void TksCustomThreader::Wait() {
  if (!Started()) return;
  // The object may free itself while we wait, so nothing of it is touched afterwards.
  const std::shared_ptr<TEvent> handle = Handle();
  TEvent* const events[] = {handle.get()};
  if (GetCurrentThreadId() == FSynchronizer->SyncBaseThreadID()) {
    while (MsgWaitForAny(events, INFINITE) != 0) {
    }
  } else {
    WaitForAny(events, INFINITE);
  }
}

TksResourceInfo* TksCustomThreader::ResourceInfo() const {
  return FResourceInfo ? FResourceInfo : FSelfResourceInfo.get();
}

void TksCustomThreader::SetResourceInfo(TksResourceInfo* value) {
  if (value == ResourceInfo()) return;
  FSelfResourceInfo.reset();
  FResourceInfo = value;
}

TksInternetConnection* TksCustomThreader::Connection() {
  if (FConnection) return FConnection;
  if (!FSelfConnection) FSelfConnection = std::make_unique<TksInternetConnection>(nullptr);
  return FSelfConnection.get();
}

void TksCustomThreader::SetConnection(TksInternetConnection* value) {
  FConnection = value;
  FSelfConnection.reset();
}

// TryCount counts the attempts that brought nothing new. One that did is followed at once by
// the next: a server or proxy that cuts every answer after some bytes is thus followed to the
// end, as long as each answer advances the file.
void TksCustomThreader::Execute() {
  FResponseHeader->Clear();
  int32_t tries = FTryCount;
  FTempErrorCode = 0;
  try {
    SetStatus(psProcess);
    ParseUrl();
    int64_t furthest = ProgressMark();
    for (;;) {
      try {
        ProcessRequest();
        break;
      } catch (const EksInternetError& error) {
        FTempErrorCode = error.ErrorCode();
        CheckDeadline();
        const int64_t reached = ProgressMark();
        // A thread that took its part only during the attempt (the information thread that goes
        // on with the data) has nothing to compare with yet.
        const bool advanced = furthest >= 0 && reached > furthest;
        furthest = std::max(furthest, reached);
        if (!advanced) --tries;
        if (tries < 1 || FailureClass(error.ErrorCode()) == TksFailureClass::fcGiveUp) throw;
        if (advanced || Terminated()) continue;
        const int32_t delay = AdjustTimeOut(ReconnectDelay(error.ErrorCode()));
        DoRetryWait(error, FTryCount - tries + 1, delay);
        WaitForReconnect(delay);
      }
    }
    if (Terminated())
      SetStatus(psTerminated);
    else
      SetStatus(FLastError.empty() ? psSuccess : psErrors);
  } catch (const EksInternetError& error) {
    RecordFailure(error.Message(), error.ErrorCode());
  } catch (const EStreamError& error) {
    // The data stream refused the bytes: a full disk or a lost file, not the network.
    RecordFailure(error.Message(), ksLocalFileErrorCode);
  } catch (const std::exception& error) {
    RecordFailure(error.what(), 0);
  }
}

void TksCustomThreader::RecordFailure(const std::string& text, int32_t code) {
  SetError(text, "", code);
  SetStatus(psFailed);
}

// A server that asks for fewer requests says when to come back; every other failure waits the
// configured pause.
int32_t TksCustomThreader::ReconnectDelay(int32_t errorCode) const {
  constexpr int32_t kTooManyRequests = 429;
  if (errorCode != kTooManyRequests) return FReconnectAfter;
  TStringList fields;
  BuildHeaderFieldList(1, *FResponseHeader, fields);
  const int32_t asked =
      RetryAfterDelay(GetHeaderFieldValue(*FResponseHeader, fields, "retry-after"), Now());
  return asked >= 0 ? asked : FReconnectAfter;
}

void TksCustomThreader::WaitForReconnect(int32_t milliseconds) {
  FSleepEvent->WaitFor(milliseconds);
}

int64_t TksCustomThreader::ProgressMark() const {
  return FBytesToProceed >= 0 ? FResourcePos : -1;
}

// An HTTP status is named with the server's reason ("503 Service Unavailable"), which says more
// than our text for it.
std::string TksCustomThreader::RetryReason(const EksInternetError& AError) const {
  if (FResponseStatus >= 400 && AError.ErrorCode() == FResponseStatus &&
      FResponseHeader->Count() > 0) {
    const std::string& statusLine = (*FResponseHeader)[0];
    const size_t space = statusLine.find(' ');
    if (space != std::string::npos) return Trim(statusLine.substr(space + 1));
  }
  return AError.Message();
}

void TksCustomThreader::DoRetryWait(const EksInternetError& AError, int32_t AAttempt,
                                    int32_t ADelay) {
  if (!OnRetryWait) return;
  const std::string reason = RetryReason(AError);
  Synchronize([this, &reason, AAttempt, ADelay] {
    OnRetryWait(this, reason, AAttempt, FTryCount, ADelay);
  });
}

int32_t TksCustomThreader::AdjustTimeOut(int32_t value) {
  using namespace std::chrono;
  if (FDeadline == steady_clock::time_point::max()) return value;
  // Rounded up, so that a wait cut here ends at the deadline or after it, never just before,
  // where the failure would pass for a time-out of its own and be tried again.
  const int64_t left = ceil<milliseconds>(FDeadline - steady_clock::now()).count();
  if (left <= 0) return 0;
  return value == INFINITE || value > left ? static_cast<int32_t>(left) : value;
}

void TksCustomThreader::CheckDeadline() const {
  if (FDeadline != std::chrono::steady_clock::time_point::max() &&
      std::chrono::steady_clock::now() >= FDeadline)
    throw EksInternetError(SksTimeLimitReached, ksTimeLimitErrorCode);
}

// The pace is measured from the first block read under the current limit, so that a changed
// share holds from then on without owing or lending time from before. Without a limit nothing
// is measured: this runs for every block, and reading the clock is then wasted.
void TksCustomThreader::KeepToMaxSpeed(int64_t ABytes) {
  using namespace std::chrono;
  const int64_t rate = FMaxSpeed.load();
  if (rate <= 0) {
    FPaceRate = 0;
    return;
  }
  const steady_clock::time_point now = steady_clock::now();
  if (rate != FPaceRate) {
    FPaceRate = rate;
    FPaceStart = now;
    FPacedBytes = 0;
  }
  FPacedBytes += ABytes;
  const steady_clock::time_point due = FPaceStart + microseconds(FPacedBytes * 1'000'000 / rate);
  if (due > now)
    FSleepEvent->WaitFor(
        AdjustTimeOut(static_cast<int32_t>(ceil<milliseconds>(due - now).count())));
}

void TksCustomThreader::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TksCustomThreader::ParseUrl() {
  if (FURLParser->AbsoluteUri().empty()) {
    const std::string parsed = FURLParser->Parse(FURL);
    if (parsed.empty()) throw EksInternetError::CreateByLastError();
    FURL = parsed;
  }
  RequireSupportedScheme();
}

// A URL of a scheme without a transfer here would otherwise connect, do nothing and end as a
// success without any data.
void TksCustomThreader::RequireSupportedScheme() const {
  switch (FURLParser->UrlType()) {
    case utFTP:
    case utHTTP:
    case utHTTPS:
      return;
    default: {
      const auto code = static_cast<int32_t>(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
      throw EksInternetError(GetInternetErrorText(code), code);
    }
  }
}

void TksCustomThreader::HandleUrlParsing(URL_COMPONENTS& URLComponents) {
  FUrlComponents = URLComponents;
  DoUrlParsing(FUrlComponents);
  URLComponents = FUrlComponents;
}

void TksCustomThreader::SetStatus(TksProcessStatus value) {
  if (value == FStatus.load()) return;
  FStatus.store(value);
  DoStatusChanged();
}

void TksCustomThreader::SetError(const std::string& text, const std::string& addition,
                                 int32_t code) {
  if (Terminated()) return;
  FLastError = text;
  FLastErrorCode = code;
  if (text.empty()) {
    FLastErrorCode = static_cast<int32_t>(GetLastError());
    FLastError = GetInternetErrorText(FLastErrorCode);
  }
  if (!addition.empty()) FLastError += ": " + addition;
  DoError();
}

void TksCustomThreader::DoStatusChanged() {
  if (!OnStatusChanged) return;
  const TksProcessStatus status = FStatus.load();
  Synchronize([this, status] { OnStatusChanged(this, status); });
}

void TksCustomThreader::DoError() {
  if (OnError) Synchronize([this] { OnError(this, FLastError, FLastErrorCode); });
}

void TksCustomThreader::DoGetResourceInfo() {
  if (OnGetResourceInfo) Synchronize([this] { OnGetResourceInfo(this, ResourceInfo()); });
}

void TksCustomThreader::DoUrlParsing(URL_COMPONENTS& URLComponents) {
  if (OnUrlParsing) Synchronize([this, &URLComponents] { OnUrlParsing(this, URLComponents); });
}

void TksCustomThreader::DoGetCertificate(TksCertificateList* AExtraCerts) {
  if (!OnGetCertificate) return;
  Synchronize([this, AExtraCerts] {
    OnGetCertificate(this, FCertificate, AExtraCerts, FCertificateHandled);
  });
}

void TksCustomThreader::ReleaseAction(TksInternetAction* AAction) {
  if (!FKeepConnection) delete AAction;
}

void TksCustomThreader::FireNewAction(TksInternetAction& AAction, int32_t ATimeOut) {
  try {
    AAction.FireAction(ATimeOut);
  } catch (...) {
    ReleaseAction(&AAction);
    throw;
  }
}

void TksCustomThreader::FireNewAction(TksInternetAction& AAction) {
  FireNewAction(AAction, AdjustTimeOut(FTimeOut));
}

TksInternetOpenAction* TksCustomThreader::OpenRoot() {
  TksInternetConnection* connection = Connection();
  if (TksInternetOpenAction* kept = connection->GetActionByClass<TksInternetOpenAction>()) {
    if (kept->hResource()) return kept;
    // An abandoned call closed the kept root, and with it every handle kept below it: start
    // afresh rather than fail on dead handles in every attempt to come.
    connection->Close();
  }
  const std::string proxy =
      ProxyForUrlType(FURLParser->UrlType(), *FHttpProxySettings, *FFtpProxySettings);
  auto* open = new TksInternetOpenAction(
      connection, FInternetAgent,
      proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY, proxy, FProxyBypass,
      0);
  // Opening the root does not wait on the network, so it has no time-out.
  FireNewAction(*open, INFINITE);
  try {
    PassSocksProxyCredentials(*open);
  } catch (...) {
    ReleaseAction(open);
    throw;
  }
  return open;
}

TksConnectAction* TksCustomThreader::ConnectToServer(TksInternetOpenAction& AOpenAction) {
  if (TksConnectAction* kept = KeptAction<TksConnectAction>()) return kept;
  const bool isFtp = FURLParser->UrlType() == utFTP;
  auto* connect =
      new TksConnectAction(Connection(), AOpenAction.hResource(), FURLParser->Host(),
                           FURLParser->Port(), isFtp ? FURLParser->UserName() : std::string(),
                           isFtp ? FURLParser->Password() : std::string(),
                           isFtp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP,
                           isFtp && FPassiveFTPMode ? INTERNET_FLAG_PASSIVE : 0);
  FireNewAction(*connect);
  return connect;
}

void TksCustomThreader::ProcessRequest() {
  TksInternetOpenAction* open = OpenRoot();
  const TReleaseOnExit releaseOpen(*this, open);
  if (Terminated()) return;
  TksConnectAction* connect = ConnectToServer(*open);
  const TReleaseOnExit releaseConnect(*this, connect);
  if (Terminated()) return;
  const TDropOnExit dropInformation(FInformationRequest);
  switch (FURLParser->UrlType()) {
    case utFTP:
      ProcessFtp(connect);
      break;
    case utHTTP:
    case utHTTPS:
      ProcessHttp(connect);
      break;
    default:
      break;
  }
}

void TksCustomThreader::ProcessHttp(TksConnectAction* AConnectAction) {
  RetrieveResourceInfo(AConnectAction);
}

void TksCustomThreader::ProcessFtp(TksConnectAction* AConnectAction) {
  RetrieveResourceInfo(AConnectAction);
}

void TksCustomThreader::RetrieveResourceInfo(TksConnectAction* AConnectAction) {
  if (Terminated()) return;
  FreeSelfResourceInfo();
  if (FDoNotGetResourceInfo) {
    EnsureResourceInfo();
    return;
  }
  if (FResourceInfo) return;
  switch (FURLParser->UrlType()) {
    case utFTP:
      GetFtpResourceInfo(AConnectAction);
      break;
    case utHTTP:
    case utHTTPS:
      GetHttpResourceInfo(AConnectAction);
      break;
    default:
      break;
  }
  if (!Terminated()) DoGetResourceInfo();
}

void TksCustomThreader::EnsureResourceInfo() {
  if (!ResourceInfo()) FSelfResourceInfo = std::make_unique<TksResourceInfo>();
  ChangeResourceInfo([this](TksResourceInfo& info) { info.SetName(FURLParser->Urlpath()); });
}

void TksCustomThreader::ChangeResourceInfo(const std::function<void(TksResourceInfo&)>& change) {
  TksResourceInfo* info = ResourceInfo();
  if (!info) return;
  if (info == FSelfResourceInfo.get())
    change(*info);
  else
    Synchronize([&change, info] { change(*info); });
}

}  // namespace tarvik
