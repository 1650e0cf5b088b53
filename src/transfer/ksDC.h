// Worker threads of the transfer layer: the threader base, which parses a URL, connects and
// retries; the download threader, which fetches a resource's information or one segment of its
// data; and the delete threader, which removes a remote resource.
//
// Threads: a threader is created and configured on one thread (normally the main thread) and
// runs its work on its own thread. Every event is raised on the creating thread through the
// threader's synchronizer while the worker waits for the handler, so handlers need no locks.
// Every blocking Internet API call runs as an action of the threader's connection and is limited
// by TimeOut; Stop abandons the running call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/ksFtpUtils.h"
#include "internet/ksCertificates.h"
#include "internet/ksConnection.h"
#include "internet/ksDCUtils.h"
#include "internet/ksHttpUtils.h"
#include "internet/ksUriUtils.h"
#include "internet/ksWinInet.h"
#include "platform/Classes.h"
#include "platform/Threads.h"
#include "platform/ksSyncUtils.h"
#include "transfer/ksDCTypes.h"

namespace tarvik {

// The user agent every threader announces unless told otherwise.
inline constexpr const char* SksDefaultInternetAgent =
    "Mozilla/4.0 (compatible; Korvane Internet Suite)";

// HTTP redirects followed in a row unless told otherwise, and the most that can be asked for.
inline constexpr int32_t ksDefaultMaxRedirects = 10;
inline constexpr int32_t ksMaxRedirectsLimit = 100;

using TksOnStatusChanged = std::function<void(TObject* Sender, TksProcessStatus Status)>;
using TksOnError =
    std::function<void(TObject* Sender, const std::string& Error, int32_t ErrorCode)>;
using TksOnGetResourceInfo = std::function<void(TObject* Sender, TksResourceInfo* ResourceInfo)>;
// CurrentData holds CurrentDataSize bytes followed by a zero byte; it is valid only during the
// call.
using TksOnDataItemProceed =
    std::function<void(TObject* Sender, TksResourceInfo* ResourceInfo, int64_t BytesProceed,
                       const char* CurrentData, int32_t CurrentDataSize)>;
// Raised before the pause that precedes another attempt: what failed (the server's status and
// reason, or the error's text), the number of the attempt to come, how many TryCount allows,
// and the pause in milliseconds.
using TksOnRetryWait = std::function<void(TObject* Sender, const std::string& Reason,
                                          int32_t Attempt, int32_t Attempts, int32_t Delay)>;

// The worker thread base. Created suspended; configure it, attach the events, then Perform.
class TksCustomThreader : public TThread {
 public:
  TksCustomThreader(const std::string& AURL, TStream* ADataStream);
  ~TksCustomThreader() override;

  // Starts the thread.
  virtual void Perform();
  // Asks the thread to end: ends a reconnect delay at once and abandons the running call. Any
  // thread.
  void Stop();
  // Returns when the thread has ended, also when it freed itself meanwhile. On the creating
  // thread it keeps running the synchronized events of this and other threads while it waits.
  void Wait();

  const TStrings& RequestHeader() const { return *FRequestHeader; }
  void SetRequestHeader(const TStrings& value) { FRequestHeader->Assign(value); }
  // The lines of the last HTTP answer's head.
  const TStrings& ResponseHeader() const { return *FResponseHeader; }
  TksProcessStatus Status() const { return FStatus.load(); }
  const std::string& LastError() const { return FLastError; }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
  void SetDoNotGetResourceInfo(bool value) { FDoNotGetResourceInfo = value; }
  bool PassiveFTPMode() const { return FPassiveFTPMode; }
  void SetPassiveFTPMode(bool value) { FPassiveFTPMode = value; }
  // Bytes to transfer: -1 to the end of the resource, 0 none.
  int64_t BytesToProceed() const { return FBytesToProceed; }
  void SetBytesToProceed(int64_t value) { FBytesToProceed = value; }
  // Where in the resource (and the data stream) the transfer goes on; advanced as data arrives.
  int64_t ResourcePos() const { return FResourcePos; }
  void SetResourcePos(int64_t value) { FResourcePos = value; }
  const TksUrlParser& URLParser() const { return *FURLParser; }
  // Takes over an already parsed URL, so the thread does not parse again.
  void SetURLParser(const TksUrlParser& value) { FURLParser->Assign(value); }
  // The information given by the item, else the thread's own record (possibly none).
  TksResourceInfo* ResourceInfo() const;
  // Lends a record; the thread drops its own.
  void SetResourceInfo(TksResourceInfo* value);
  TCriticalSection* DataAccessor() const { return FDataAccessor; }
  void SetDataAccessor(TCriticalSection* value) { FDataAccessor = value; }
  // The connection given by the item, else the thread's own, created on first use.
  TksInternetConnection* Connection();
  void SetConnection(TksInternetConnection* value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value) { FKeepConnection = value; }
  int32_t BatchSize() const { return FBatchSize; }
  void SetBatchSize(int32_t value) { FBatchSize = value; }
  int32_t TryCount() const { return FTryCount; }
  void SetTryCount(int32_t value) { FTryCount = value; }
  int32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t value) { FTimeOut = value; }
  int32_t ReconnectAfter() const { return FReconnectAfter; }
  void SetReconnectAfter(int32_t value) { FReconnectAfter = value; }
  TksCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(TksCertificateVerifyFlags value) { FCertificateFlags = value; }
  bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
  void SetUseInternetErrorDialog(bool value) { FUseInternetErrorDialog = value; }
  const std::string& ProxyBypass() const { return FProxyBypass; }
  void SetProxyBypass(const std::string& value) { FProxyBypass = value; }
  const TksHttpProxySettings& HttpProxySettings() const { return *FHttpProxySettings; }
  void SetHttpProxySettings(const TksHttpProxySettings& value) {
    FHttpProxySettings->Assign(value);
  }
  const TksFtpProxySettings& FtpProxySettings() const { return *FFtpProxySettings; }
  void SetFtpProxySettings(const TksFtpProxySettings& value) { FFtpProxySettings->Assign(value); }
  const std::string& InternetAgent() const { return FInternetAgent; }
  void SetInternetAgent(const std::string& value) { FInternetAgent = value; }
  // Empty: the Internet layer's own authorities.
  const std::string& CAFile() const { return FCAFile; }
  void SetCAFile(const std::string& value) { FCAFile = value; }
  bool FollowRedirects() const { return FFollowRedirects; }
  void SetFollowRedirects(bool value) { FFollowRedirects = value; }
  int32_t MaxRedirects() const { return FMaxRedirects; }
  void SetMaxRedirects(int32_t value) { FMaxRedirects = value; }
  // An https request that is redirected to plain http fails instead of following.
  bool NoDowngrade() const { return FNoDowngrade; }
  void SetNoDowngrade(bool value) { FNoDowngrade = value; }
  const std::string& Referer() const { return FReferer; }
  void SetReferer(const std::string& value) { FReferer = value; }
  // The most bytes a second the thread reads of an answer; 0 for no limit. The item changes it
  // from the creating thread as its share of a limit changes; the next block read keeps to the
  // new value.
  int64_t MaxSpeed() const { return FMaxSpeed.load(); }
  void SetMaxSpeed(int64_t value) { FMaxSpeed.store(value); }
  bool AllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool value) { FAllowCompression = value; }
  // The moment the thread's work must have ended, whatever it is doing then: every wait ends
  // there, and the thread fails with ksTimeLimitErrorCode. None by default. Set before Perform.
  void SetDeadline(std::chrono::steady_clock::time_point value) { FDeadline = value; }

  TksOnDataItemProceed OnDataItemProceed;
  TksOnError OnError;
  TksGetCertificateEvent OnGetCertificate;
  TksOnGetResourceInfo OnGetResourceInfo;
  TksOnStatusChanged OnStatusChanged;
  TksOnUrlParsing OnUrlParsing;
  TksOnRetryWait OnRetryWait;

 protected:
  void Execute() override;
  // Raises OnTerminate on the creating thread.
  void DoTerminate() override;

  virtual void GetHttpResourceInfo(TksConnectAction* AConnectAction);
  virtual void GetFtpResourceInfo(TksConnectAction* AConnectAction);
  // The work of the thread once connected; the base retrieves the resource information.
  virtual void ProcessHttp(TksConnectAction* AConnectAction);
  virtual void ProcessFtp(TksConnectAction* AConnectAction);
  // One attempt: open the root handle and the connection, then the work of the URL's scheme.
  virtual void ProcessRequest();
  virtual void StopConnection();
  // Every time-out and delay passes through here; none reaches past the deadline.
  virtual int32_t AdjustTimeOut(int32_t value);
  // Raises the time-limit error once the deadline has passed.
  void CheckDeadline() const;

  virtual void DoStatusChanged();
  virtual void DoError();
  virtual void DoGetResourceInfo();
  virtual void DoUrlParsing(URL_COMPONENTS& URLComponents);
  virtual void DoGetCertificate(TksCertificateList* AExtraCerts);

  void SetStatus(TksProcessStatus value);
  // Records an error and raises OnError, unless termination was requested. Without a text the
  // thread's last error and its text are recorded; an addition is appended after ": ".
  void SetError(const std::string& text, const std::string& addition, int32_t code);

  void RetrieveResourceInfo(TksConnectAction* AConnectAction);
  // Makes sure a record exists and names it after the URL's path.
  void EnsureResourceInfo();
  void FreeSelfResourceInfo() { FSelfResourceInfo.reset(); }
  // Every change of the record goes through here. A record lent by the item is also read by
  // the item's other threads' events on the creating thread, so it is changed there; the
  // thread's own record is changed in place.
  void ChangeResourceInfo(const std::function<void(TksResourceInfo&)>& change);

  // Frees an action unless the connection keeps it for reuse.
  void ReleaseAction(TksInternetAction* AAction);
  // ReleaseAction when the scope ends, also when an exception leaves it.
  class TReleaseOnExit {
   public:
    TReleaseOnExit(TksCustomThreader& threader, TksInternetAction* action)
        : FThreader(threader), FAction(action) {}
    ~TReleaseOnExit() { FThreader.ReleaseAction(FAction); }
    TReleaseOnExit(const TReleaseOnExit&) = delete;
    TReleaseOnExit& operator=(const TReleaseOnExit&) = delete;

   private:
    TksCustomThreader& FThreader;
    TksInternetAction* FAction;
  };
  // Fires an action just created for the connection; a failed one is released.
  void FireNewAction(TksInternetAction& AAction, int32_t ATimeOut);
  void FireNewAction(TksInternetAction& AAction);
  // A new request, replacing the one a kept connection still holds from an earlier send.
  TksHttpOpenRequestAction* OpenHttpRequest(TksConnectAction& AConnectAction,
                                            const std::string& AVerb);
  // The kept FTP file, or a new one opened now.
  TksFtpOpenFileAction* OpenFtpFile(TksConnectAction& AConnectAction, bool& AReused);
  // What the server said of an FTP file when it was opened: whether it may be read from any
  // offset (it took a restart position), and the modification time its MDTM named, written as
  // an HTTP date ("Tue, 14 Nov 2023 22:13:20 GMT"; empty when the server named none): the
  // validator of its version, comparable with the Last-Modified of an HTTP mirror of the file.
  static bool FtpFileRestartable(HINTERNET AFile);
  static std::string FtpFileModified(HINTERNET AFile);
  // The kept action of the class, or none. A kept action whose handle is gone (a failed call,
  // or a tree closed by an abandoned call) is freed instead of reused.
  template <class T>
  T* KeptAction();

  // The HTTP exchange shared by the threaders.
  uint32_t GetRequestFlags() const;
  void AddRequestHeaders(TksHttpOpenRequestAction& ARequest);
  void AddRequestHeader(TksHttpOpenRequestAction& ARequest, const std::string& lines);
  // AHeaders: lines that go with this one send only, so a request sent again can carry others.
  void SendRequest(TksHttpOpenRequestAction& ARequest, const std::string& AHeaders = {});
  void ReadResponseHeader(TksHttpOpenRequestAction& ARequest);
  void ReadStatusCode(TksHttpOpenRequestAction& ARequest);
  void QueryResourceInfo(TksHttpOpenRequestAction& ARequest);
  void QueryResourceInfoExtra(TksHttpOpenRequestAction& ARequest);
  void QueryValidators(TksHttpOpenRequestAction& ARequest);
  // Counts bytes just read and sleeps, if they came faster than MaxSpeed allows, until they
  // keep to it; a stop ends the sleep at once.
  void KeepToMaxSpeed(int64_t ABytes);
  // The status of the last answer; 0 when it could not be read.
  int32_t ResponseStatus() const { return FResponseStatus; }

  // Runs call on the creating thread and waits for it.
  template <class F>
  void Synchronize(F&& call) {
    FSynchronizer->Synchronize(call);
  }

  std::string FURL;
  TStream* FDataStream;
  int32_t FTempErrorCode = 0;
  // The information request of this attempt with its answer's body still unread, for a thread
  // that goes on with the whole resource to read instead of asking again. Dropped when the
  // attempt ends, before the connection it was made on.
  std::unique_ptr<TksHttpOpenRequestAction> FInformationRequest;

 private:
  void ParseUrl();
  void RequireSupportedScheme() const;
  void HandleUrlParsing(URL_COMPONENTS& URLComponents);
  int32_t ReconnectDelay(int32_t errorCode) const;
  void WaitForReconnect(int32_t milliseconds);
  // How far the thread's part has been written, to tell an attempt that brought new bytes; a
  // transfer of unknown length starts again from its first byte and never counts as advanced.
  int64_t ProgressMark() const;
  std::string RetryReason(const EksInternetError& AError) const;
  void DoRetryWait(const EksInternetError& AError, int32_t AAttempt, int32_t ADelay);
  void RecordFailure(const std::string& text, int32_t code);
  TksInternetOpenAction* OpenRoot();
  TksConnectAction* ConnectToServer(TksInternetOpenAction& AOpenAction);
  bool SendsProxyCredentials() const;

  struct TCredentialsOffered {
    bool Server = false;
    bool Proxy = false;
  };
  // Whether the refusal in the last answer was settled so that the request may go again.
  bool AnswerCredentialDemand(TksHttpOpenRequestAction& ARequest, TCredentialsOffered& AOffered);
  bool HasServerCredentials() const;
  bool HasProxyCredentials() const;
  void SendRequestWithRecovery(TksHttpOpenRequestAction& ARequest, TksHttpSendRequestAction& ASend);
  bool HandleRequestError(TksHttpOpenRequestAction& ARequest, int32_t code);
  void SetCredentials(TksHttpOpenRequestAction& ARequest);
  void SetProxyCredentials(TksHttpOpenRequestAction& ARequest);
  void PassSocksProxyCredentials(TksInternetOpenAction& AOpenAction);
  void SetSecurityFlags(TksHttpOpenRequestAction& ARequest);
  void SetClientCertificate(TksHttpOpenRequestAction& ARequest);
  void SetRequestOptions(TksHttpOpenRequestAction& ARequest);
  void RefuseUnfollowedRedirect(TksHttpOpenRequestAction& ARequest, int32_t AStatus);

  std::string FLastError;
  int32_t FLastErrorCode = 0;
  int32_t FTimeOut = 5000;
  int32_t FTryCount = 5;
  int32_t FBatchSize = 8192;
  std::unique_ptr<TksInternetConnection> FSelfConnection;
  TksInternetConnection* FConnection = nullptr;
  // Read by the item on the creating thread while the worker changes it.
  std::atomic<TksProcessStatus> FStatus{psUnknown};
  std::unique_ptr<TksUrlParser> FURLParser;
  URL_COMPONENTS FUrlComponents;
  TksCertificateVerifyFlags FCertificateFlags;
  bool FUseInternetErrorDialog = false;
  TksCertificate* FCertificate = nullptr;
  bool FCertificateHandled = false;
  std::string FProxyBypass;
  std::string FInternetAgent = SksDefaultInternetAgent;
  std::string FCAFile;
  bool FFollowRedirects = true;
  int32_t FMaxRedirects = ksDefaultMaxRedirects;
  bool FNoDowngrade = false;
  std::string FReferer;
  std::atomic<int64_t> FMaxSpeed{0};
  std::chrono::steady_clock::time_point FDeadline = std::chrono::steady_clock::time_point::max();
  // Since when, at which rate and how many bytes have been read under the current MaxSpeed.
  std::chrono::steady_clock::time_point FPaceStart;
  int64_t FPaceRate = 0;
  int64_t FPacedBytes = 0;
  std::unique_ptr<TksResourceInfo> FSelfResourceInfo;
  TCriticalSection* FDataAccessor = nullptr;
  int64_t FBytesToProceed = -1;
  int64_t FResourcePos = 0;
  bool FKeepConnection = false;
  bool FPassiveFTPMode = false;
  int32_t FReconnectAfter = 5000;
  std::unique_ptr<TEvent> FSleepEvent;
  bool FAllowCompression = false;
  std::unique_ptr<TksThreadSynchronizer> FSynchronizer;
  std::unique_ptr<TStringList> FRequestHeader;
  bool FDoNotGetResourceInfo = false;
  std::unique_ptr<TksFtpProxySettings> FFtpProxySettings;
  std::unique_ptr<TksHttpProxySettings> FHttpProxySettings;
  std::unique_ptr<TStringList> FResponseHeader;
  TksResourceInfo* FResourceInfo = nullptr;
  int32_t FResponseStatus = 0;
};

template <class T>
T* TksCustomThreader::KeptAction() {
  T* action = Connection()->GetActionByClass<T>();
  if (action && !action->hResource()) {
    delete action;
    action = nullptr;
  }
  return action;
}

// What a data thread does with an answer from the version it asked for that is not the part it
// asked for: the whole resource (a server that ignores ranges) or a part from another position.
enum TksRangeAnswerAction {
  raAsAsked,     // take a whole answer to a part that starts at byte 0 as that part; fail otherwise
  raEndQuietly,  // end at once, without error and without writing: another thread fetches the part
  raTakeWhole,   // fetch the whole resource from its first byte to its end: this answer when it is
                 // whole, else the answer to a new request without a range
};

// AWhole: the answer is the whole resource (200); else a part from another position (206).
using TksOnRangeNotHonoured =
    std::function<void(TObject* Sender, bool AWhole, TksRangeAnswerAction& Action)>;

// Fetches a resource's information (AIsGetResourceInfo), or one segment of its data into the
// data stream: BytesToProceed bytes from ResourcePos, each block written at its own place, or
// with BytesToProceed -1 the whole resource from the stream's start.
class TksDownLoadThreader : public TksCustomThreader {
 public:
  TksDownLoadThreader(const std::string& AURL, TStream* ADataStream, bool AIsGetResourceInfo);

  // Raised on the creating thread when a ranged answer is not the part asked for; without a
  // handler the thread acts as raAsAsked.
  TksOnRangeNotHonoured OnRangeNotHonoured;
  // Raised on the creating thread when the information of an HTTP resource is in, while the
  // thread waits. The handler may make the thread fetch a segment of the data (TakeSegment)
  // over its own connection instead of ending, or make it fail (FailHandOver).
  TNotifyEvent OnInformationEnd;

  // From the OnInformationEnd handler, once ResourcePos and BytesToProceed are the segment's:
  // the thread goes on with that segment, written to AStream.
  void TakeSegment(TStream* AStream);
  // From the OnInformationEnd handler: the thread ends failed with this error.
  void FailHandOver(std::string AError) { FHandOverError = std::move(AError); }

  // Lets the segment's end move back while the thread runs (CedeTail). The thread then asks
  // for its segment over HTTP in pieces of about two seconds at its own speed, one after
  // another on the same request, so that a split never falls inside bytes already asked for
  // and nothing the server sends is thrown away. Set on the creating thread before Perform,
  // once ResourcePos and BytesToProceed are.
  void SetSplittable(bool value);

  // The bytes at the segment's end that no request has asked for yet (0 when the segment cannot
  // be split) and the speed the thread fetches at, in bytes a second (0 while unknown): the last
  // piece's, or the current piece's so far when that is slower, as it is on a stalled connection.
  struct TUnrequestedTail {
    int64_t Bytes = 0;
    double Speed = 0;
  };
  // Any thread.
  TUnrequestedTail UnrequestedTail() const;
  // Ends the segment AKeep bytes after the end of what its requests have asked for, when more
  // than AKeep bytes follow there; the resource position the segment now ends at, else -1. The
  // thread ends there instead of at the former end. Any thread.
  int64_t CedeTail(int64_t AKeep);

 protected:
  void ProcessHttp(TksConnectAction* AConnectAction) override;
  void ProcessFtp(TksConnectAction* AConnectAction) override;
  virtual void DoDataItemProceed();

 private:
  enum TRangeRequest { rrPart, rrWhole };

  // Request lines about a body belong to requests that send one, not to a download.
  void RemoveContentHeaders();
  // Raises OnInformationEnd; false when the thread is to end with the information.
  bool GoesOnWithData();
  // Whether the segment the thread went on with is what the information answer's body holds.
  bool ReadsInformationBody() const;
  void ReadInformationBody();
  // Sends the GET of each piece of the segment on one request and reads its answers; false
  // when an answer is to be dropped for a request of the whole resource.
  bool RequestAndRead(TksConnectAction& AConnectAction, TRangeRequest AAsk);
  // The range lines of the next send; empty when the user's own lines name a range.
  std::string RangeHeader(TRangeRequest AAsk);
  bool HasOwnRequestField(const std::string& AName) const;
  // Settles where the next answer is read up to: the end of the next piece, or of the
  // segment, or -1 for the rest of the resource. Under the data accessor, so the item never
  // moves the segment's end back into bytes asked for.
  void ClaimNextPiece();
  int64_t NextPieceBytes() const;
  // Some of the segment is still to be asked for (its end may have moved back meanwhile).
  bool MorePiecesToCome();
  // The segment's end as given before the thread started; the caller holds the data accessor.
  void EnsureSegmentEnd();
  int64_t SegmentStart() const { return ResourcePos() - FTotalDownloaded; }
  // The position the answer's body must start at: the segment's, or 0 for the whole resource.
  int64_t ExpectedAnswerStart() const;
  void CheckResourceUnchanged() const;
  // What to do with the answer, once it is known to come from the right version.
  TksRangeAnswerAction CheckAnswerIsTheRangeAskedFor(TRangeRequest AAsk);
  TksRangeAnswerAction DoRangeNotHonoured(bool AWhole);
  // From now on the thread fetches the resource from its first byte to its end.
  void TakeWholeResource();
  void RestartFtpRead(TksFtpOpenFileAction& AFile, bool AReused);
  // A file opened anew for a segment must be the version the information came from.
  void CheckFtpFileUnchanged(TksFtpOpenFileAction& AFile) const;
  void ReadData(TksInternetResourceAction& AAction);
  // Reads what is left of a piece's answer after its bytes: the byte past the piece that the
  // range asks for, and the answer's end, which keeps the connection open for the next piece.
  void FinishAnswer(TksInternetReadFileAction& ARead, HINTERNET AFile);
  uint32_t ReadBlock(TksInternetReadFileAction& ARead, HINTERNET AFile, uint32_t ASize);
  void WriteBlock();
  void CheckAnswerComplete() const;
  // Takes the speed of the piece just read as the measure of the next one's length.
  void MeasurePiece();
  // The caller holds the data accessor.
  double CurrentSpeed() const;

  bool FIsGetResourceInfo;
  std::optional<std::string> FHandOverError;
  char* FDataProceed = nullptr;
  int32_t FDataProceedSize = 0;
  int64_t FTotalDownloaded = 0;
  // The validator the current request carries as If-Range; empty when it carries none.
  std::string FIfRange;
  // Guarded by the data accessor: whether the end may move back, the segment's end (absolute,
  // -1 for the rest of the resource), the end of the bytes asked for so far, the speed of the
  // last piece in bytes a second (0 while none was measured), and when the current piece was
  // asked for, from where, and how far it has been written.
  bool FSplittable = false;
  bool FSegmentEndKnown = false;
  int64_t FSegmentEnd = -1;
  int64_t FRequestedEnd = 0;
  double FPieceSpeed = 0;
  std::chrono::steady_clock::time_point FPieceSent;
  int64_t FPieceStart = 0;
  int64_t FWrittenEnd = 0;
  // The worker's own: where the current answer is read up to (-1: its end).
  int64_t FReadEnd = -1;
};

// Deletes the remote resource: DELETE over HTTP(S); over FTP the file, or the directory when
// the path ends with "/".
class TksDeleteThreader : public TksCustomThreader {
 public:
  explicit TksDeleteThreader(const std::string& AURL);

 protected:
  void ProcessHttp(TksConnectAction* AConnectAction) override;
  void ProcessFtp(TksConnectAction* AConnectAction) override;
};

}  // namespace tarvik
