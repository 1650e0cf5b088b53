// Connections and their actions: every blocking call of the Internet API runs as an action on
// the action thread of a connection, while the calling thread waits for it with a time-out.
//
// The Internet API blocks until the network answers. A caller that gives up (a time-out, or a
// stop asked for from another thread) closes the root handle on which the call depends; closing
// a handle makes a call blocked on it or on its children return at once with a failure, so the
// action thread is never left hanging. The actions own the handles they open and stay listed in
// their connection, so that a root handle, a server connection or a request can be kept and
// found again by class for the next transfer.
//
// Ownership: an action created with a connection belongs to it. The connection frees the
// actions still listed when it is closed or destroyed; a caller that is done with an action
// earlier frees it itself (delete, or a std::unique_ptr that goes out of scope before the
// connection is closed), and the action leaves the list.
//
// Threads: a connection is used by one calling thread at a time (the action list is not
// locked); StopAction may come from any thread. Events run on the thread that created the
// connection, the raising thread waiting for the handler; when the calling thread is that thread,
// its waits for an action serve its message queue, so that the status callbacks the action
// thread hands it can run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internet/ksDCUtils.h"
#include "internet/ksWinInet.h"
#include "platform/Classes.h"
#include "platform/ProgramThreads.h"
#include "platform/Threads.h"
#include "platform/ksSyncUtils.h"

namespace tarvik {

class TksInternetAction;
class TksInternetResourceAction;

// A platform call that did not finish within its time-out; raised only after the abandoned call
// has returned.
class EksTimeoutInternetError : public EksInternetError {
 public:
  EksTimeoutInternetError() : EksInternetError(SksRequestTimeout, ksTimeoutErrorCode) {}
};

// Names an action class: true for an action of that class or of a class derived from it.
using TksInternetActionClass = bool (*)(const TksInternetAction* action);

template <class T>
bool IsInternetActionOf(const TksInternetAction* action) {
  return dynamic_cast<const T*>(action) != nullptr;
}

using TksActionEvent = std::function<void(TObject* Sender, TksInternetAction* Action)>;
using TksStatusCallbackEvent =
    std::function<void(TObject* Sender, TksInternetResourceAction* Action, int32_t AInternetStatus,
                       void* AStatusInformation, int32_t AStatusInformationLength)>;

class TksInternetConnection : public TComponent {
 public:
  explicit TksInternetConnection(TComponent* AOwner = nullptr);
  ~TksInternetConnection() override;

  // Abandons a running action, frees every listed action and ends the action thread. The
  // connection stays usable: the next action starts a new action thread.
  void Close();

  // The first listed action of the class or of a class derived from it; none while the
  // connection is being destroyed.
  TksInternetAction* GetActionByClass(TksInternetActionClass AClass) const;
  template <class T>
  T* GetActionByClass() const {
    return static_cast<T*>(GetActionByClass(&IsInternetActionOf<T>));
  }

  // Makes the caller abandon the running action, or the next one when none runs. Any thread.
  void StopAction();

  // How many actions are listed.
  int ActionCount() const { return static_cast<int>(FActionList.size()); }

  // Raised from the action's constructor and destructor: the handler may keep or compare the
  // pointer, but the action is not (or no longer) complete.
  TksActionEvent OnActionAdded;
  TksActionEvent OnActionRemoved;
  TksActionEvent OnAfterFireAction;
  TksActionEvent OnBeforeFireAction;
  TksStatusCallbackEvent OnStatusCallback;

 protected:
  virtual void DoActionAdded(TksInternetAction* Action);
  virtual void DoActionRemoved(TksInternetAction* Action);
  virtual void DoBeforeFireAction(TksInternetAction* Action);
  virtual void DoAfterFireAction(TksInternetAction* Action);
  virtual void DoStatusCallback(TksInternetResourceAction* Action, int32_t AInternetStatus,
                                void* AStatusInformation, int32_t AStatusInformationLength);

 private:
  friend class TksInternetAction;

  void RunAction(TksInternetAction* action, int32_t timeOut);
  void RunOnCallingThread(TksInternetAction* action);
  void CreateEvents();
  void StartActionThread();
  void RegisterAction(TksInternetAction* action);
  void UnregisterAction(TksInternetAction* action);
  void NotifyHandleClosed(HINTERNET handle);
  TksInternetResourceAction* FindResourceAction(HINTERNET handle) const;
  void InstallStatusCallback(TksInternetAction* action);

  void ActionThreadProc();
  void DestroyWorker();
  // The waits of the calling thread. When it is the thread that created the connection it keeps
  // serving its message queue, because the action thread hands it the status callbacks raised
  // during the call and would otherwise wait for it forever.
  int WaitForAction(std::initializer_list<TEvent*> events, int32_t timeOut) const;
  static void StatusCallbackProc(HINTERNET hInternet, uintptr_t dwContext,
                                 uint32_t dwInternetStatus, void* lpvStatusInformation,
                                 uint32_t dwStatusInformationLength);

  std::vector<TksInternetAction*> FActionList;
  std::unique_ptr<TEvent> FBeginEvent;
  std::unique_ptr<TEvent> FTerminateEvent;
  std::unique_ptr<TEvent> FWaitEvent;
  std::unique_ptr<TEvent> FEndEvent;
  TProgramThread FThread;
  TksInternetAction* FInternetAction = nullptr;
  std::unique_ptr<TksThreadSynchronizer> FSynchronizer;
  // Hands over the status callbacks raised on the action thread. An abandon closes the handles
  // on the calling thread, whose closing notices go through FSynchronizer, while the action
  // thread may still be reporting; a synchronizer serves one calling thread at a time.
  std::unique_ptr<TksThreadSynchronizer> FStatusSynchronizer;
  // StopAction may come from any thread while the calling thread creates or destroys the
  // events.
  std::mutex FEventsLock;
};

// One blocking call of the Internet API, run on the action thread of its owner.
class TksInternetAction : public TObject {
 public:
  // Adds itself to AOwner when one is given. AInternet is the root handle on which the call
  // depends; closing it abandons the call.
  TksInternetAction(TksInternetConnection* AOwner, HINTERNET AInternet);
  ~TksInternetAction() override;
  TksInternetAction(const TksInternetAction&) = delete;
  TksInternetAction& operator=(const TksInternetAction&) = delete;

  TksInternetConnection* Owner() const { return FOwner; }
  HINTERNET Internet() const;
  // The failure of the last fire, kept until the next one.
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorText() const { return FErrorText; }

  // A handle was closed by another action.
  virtual void HandleClosed(HINTERNET handle) {}
  // Makes the one call, on the action thread. Here: records the thread's last error, which is
  // what every action does when its call fails.
  virtual void Execute();
  // Runs the call on the owner's action thread and waits at most ATimeOut milliseconds (-1: no
  // limit). A failed call raises EksInternetError, or returns false when AIsSilent; a time-out
  // raises EksTimeoutInternetError.
  virtual bool FireAction(int32_t ATimeOut, bool AIsSilent = false);
  // Closes the root handle, which makes the running call return with a failure.
  void Abandon();
  // Whether the call may wait for a server. One that never does only makes handles: it runs on
  // the calling thread, since no time-out or stop could ever have to abandon it.
  virtual bool MayWaitForNetwork() const { return true; }

 private:
  TksInternetConnection* FOwner;
  HINTERNET FInternet;
  mutable TCriticalSection FAccessor;
  int32_t FErrorCode = 0;
  std::string FErrorText;
};

// An action whose call opens a handle; the action owns it.
class TksInternetResourceAction : public TksInternetAction {
 public:
  using TksInternetAction::TksInternetAction;
  ~TksInternetResourceAction() override;

  // The opened handle; none before the call and after a failure.
  HINTERNET hResource() const { return FhResource.load(); }
  // Forgets the handle without closing it when it is this action's.
  void HandleClosed(HINTERNET handle) override;
  void Execute() override;
  void CloseResource();

 protected:
  void SetResource(HINTERNET handle) { FhResource.store(handle); }

 private:
  // Read by status notifications and written by an abandon on other threads.
  std::atomic<HINTERNET> FhResource{nullptr};
};

class TksInternetOpenAction : public TksInternetResourceAction {
 public:
  // Blanks around the proxy and bypass texts are removed.
  TksInternetOpenAction(TksInternetConnection* AOwner, const std::string& lpszAgent,
                        uint32_t dwAccessType, const std::string& lpszProxy,
                        const std::string& lpszProxyBypass, uint32_t dwFlags);
  void Execute() override;
  bool MayWaitForNetwork() const override { return false; }

 private:
  std::string FAgent;
  uint32_t FAccessType;
  std::string FProxy;
  std::string FProxyBypass;
  uint32_t FFlags;
};

class TksConnectAction : public TksInternetResourceAction {
 public:
  TksConnectAction(TksInternetConnection* AOwner, HINTERNET hInet,
                   const std::string& lpszServerName, int32_t nServerPort,
                   const std::string& lpszUsername, const std::string& lpszPassword,
                   uint32_t dwService, uint32_t dwFlags);
  void Execute() override;
  // An FTP connection logs in; an HTTP one only names its server.
  bool MayWaitForNetwork() const override;

 private:
  std::string FServerName;
  int32_t FServerPort;
  std::string FUsername;
  std::string FPassword;
  uint32_t FService;
  uint32_t FFlags;
};

class TksFtpFindFirstFileAction : public TksInternetResourceAction {
 public:
  TksFtpFindFirstFileAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hConnect,
                            const std::string& lpszSearchFile, uint32_t dwFlags);
  void Execute() override;
  const WIN32_FIND_DATA& lpFindFileData() const { return FFindFileData; }

 private:
  HINTERNET FhConnect;
  std::string FSearchFile;
  uint32_t FFlags;
  WIN32_FIND_DATA FFindFileData;
};

class TksFtpOpenFileAction : public TksInternetResourceAction {
 public:
  TksFtpOpenFileAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hConnect,
                       const std::string& lpszFileName, uint32_t dwAccess, uint32_t dwFlags);
  void Execute() override;

 private:
  HINTERNET FhConnect;
  std::string FFileName;
  uint32_t FAccess;
  uint32_t FFlags;
};

class TksHttpOpenRequestAction : public TksInternetResourceAction {
 public:
  TksHttpOpenRequestAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hConnect,
                           const std::string& lpszVerb, const std::string& lpszObjectName,
                           const std::string& lpszVersion, const std::string& lpszReferrer,
                           const std::vector<std::string>& lplpszAcceptTypes, uint32_t dwFlags);
  void Execute() override;
  bool MayWaitForNetwork() const override { return false; }

 private:
  HINTERNET FhConnect;
  std::string FVerb;
  std::string FObjectName;
  std::string FVersion;
  std::string FReferrer;
  std::vector<std::string> FAcceptTypes;
  uint32_t FFlags;
};

class TksHttpSendRequestAction : public TksInternetAction {
 public:
  // The optional data is copied.
  TksHttpSendRequestAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hRequest,
                           const std::string& lpszHeaders, const void* lpOptional,
                           uint32_t dwOptionalLength);
  void Execute() override;

 private:
  HINTERNET FhRequest;
  std::string FHeaders;
  std::vector<uint8_t> FOptional;
};

class TksInternetReadFileAction : public TksInternetAction {
 public:
  // lpBuffer must hold dwNumberOfBytesToRead bytes whenever the action is fired.
  TksInternetReadFileAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hFile,
                            void* lpBuffer);
  void Execute() override;

  uint32_t dwNumberOfBytesToRead() const { return FNumberOfBytesToRead; }
  void SetdwNumberOfBytesToRead(uint32_t value) { FNumberOfBytesToRead = value; }
  uint32_t lpdwNumberOfBytesRead() const { return FNumberOfBytesRead; }

 private:
  HINTERNET FhFile;
  void* FBuffer;
  uint32_t FNumberOfBytesToRead = 0;
  uint32_t FNumberOfBytesRead = 0;
};

class TksFtpGetFileSizeAction : public TksInternetAction {
 public:
  TksFtpGetFileSizeAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hFile);
  // Never fails: a size the server does not tell is 0, which means unknown.
  void Execute() override;
  int64_t FileSize() const { return FFileSize; }

 private:
  HINTERNET FhFile;
  int64_t FFileSize = 0;
};

}  // namespace tarvik
