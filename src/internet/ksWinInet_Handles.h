// Internal to ksWinInet: the handle objects behind HINTERNET values and the process-wide table
// that maps one to the other.
//
// A HINTERNET is a number that is never reused, so a value that was closed stays invalid
// (ERROR_INVALID_HANDLE) instead of naming some later handle. The table and every call in
// progress hold the object by shared_ptr: closing removes it from the table, marks it and its
// children closed and wakes their blocked calls; the last holder frees it, on whatever thread
// that is.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internet/ksWinInet.h"
#include "internet/ksWinInet_Engine.h"
#include "internet/ksWinInet_FtpListing.h"
#include "internet/ksWinInet_Proxy.h"

namespace tarvik::wininet {

// Redirects a request follows in a row unless KS_INTERNET_OPTION_MAX_REDIRECTS says otherwise, and
// the most that option takes.
inline constexpr uint32_t kDefaultMaxRedirects = 10;
inline constexpr uint32_t kMaxRedirectsLimit = 100;

enum class HandleKind { kRoot, kHttpConnection, kFtpConnection, kHttpRequest, kFtpFile, kFtpFind };

class InternetHandle : public std::enable_shared_from_this<InternetHandle> {
 public:
  InternetHandle(HandleKind kind, std::shared_ptr<InternetHandle> parent, uintptr_t context);
  virtual ~InternetHandle() = default;
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  HandleKind Kind() const { return FKind; }
  HINTERNET Value() const { return FValue; }
  uintptr_t Context() const { return FContext; }
  const std::shared_ptr<InternetHandle>& Parent() const { return FParent; }

  bool Closed() const { return FClosed.load(std::memory_order_acquire); }
  const std::atomic<bool>& ClosedFlag() const { return FClosed; }

  // Credentials (options 28, 29, 43, 44): this handle's own value, else the nearest parent's.
  std::string Credential(uint32_t option) const;
  void SetCredential(uint32_t option, std::string value);

  INTERNET_STATUS_CALLBACK StatusCallback() const { return FStatusCallback.load(); }
  INTERNET_STATUS_CALLBACK SetStatusCallback(INTERNET_STATUS_CALLBACK callback) {
    return FStatusCallback.exchange(callback);
  }
  // Calls the status callback, when there is one and the handle has a context.
  void Notify(uint32_t status, void* information, uint32_t length) const;
  void NotifyCreated() const;

  // Registers the handle in the table and under its parent. Fails (false) when the parent has
  // been closed meanwhile; the handle is then not registered.
  bool Register();
  // Marks this handle and every handle below it closed, removes them from the table, wakes
  // their blocked calls and reports them closing.
  void CloseTree();

 protected:
  // Interrupts a call waiting on this handle's network activity.
  virtual void WakeBlockedCall() {}

 private:
  bool AdoptChild(const std::shared_ptr<InternetHandle>& child);

  const HandleKind FKind;
  HINTERNET FValue = nullptr;
  const std::shared_ptr<InternetHandle> FParent;
  const uintptr_t FContext;
  std::atomic<bool> FClosed{false};
  std::atomic<INTERNET_STATUS_CALLBACK> FStatusCallback{nullptr};

  mutable std::mutex FLock;  // guards the children and the credentials
  std::vector<std::weak_ptr<InternetHandle>> FChildren;
  std::vector<std::pair<uint32_t, std::string>> FCredentials;
};

// The handle registered under value, of one of the given kinds. Sets ERROR_INVALID_HANDLE or
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE and returns null otherwise.
std::shared_ptr<InternetHandle> FindHandle(HINTERNET value);
std::shared_ptr<InternetHandle> FindHandle(HINTERNET value,
                                           std::initializer_list<HandleKind> kinds);
template <class T>
std::shared_ptr<T> FindHandleAs(HINTERNET value, std::initializer_list<HandleKind> kinds) {
  return std::static_pointer_cast<T>(FindHandle(value, kinds));
}
// Removes the handle from the table; null when no handle has that value.
std::shared_ptr<InternetHandle> TakeHandle(HINTERNET value);
// Closes a handle whose opening failed after it was registered, keeping the failure's code as
// the last error.
void DiscardFailed(InternetHandle& handle);

class RootHandle : public InternetHandle {
 public:
  RootHandle(std::string agent, uint32_t accessType, ProxyList proxies)
      : InternetHandle(HandleKind::kRoot, nullptr, 0),
        FAgent(std::move(agent)),
        FAccessType(accessType),
        FProxies(std::move(proxies)) {}

  const std::string& Agent() const { return FAgent; }
  // The proxy for a request, as libcurl's CURLOPT_PROXY takes it: nullopt to let libcurl read
  // the environment, an empty text to go direct.
  std::optional<std::string> ProxyFor(const std::string& scheme, const std::string& host) const;

 private:
  const std::string FAgent;
  const uint32_t FAccessType;
  const ProxyList FProxies;
};

class HttpConnectionHandle : public InternetHandle {
 public:
  HttpConnectionHandle(std::shared_ptr<InternetHandle> root, std::string host, INTERNET_PORT port,
                       uintptr_t context)
      : InternetHandle(HandleKind::kHttpConnection, std::move(root), context),
        FHost(std::move(host)),
        FPort(port) {}
  const std::string& Host() const { return FHost; }
  INTERNET_PORT Port() const { return FPort; }
  RootHandle& Root() const { return static_cast<RootHandle&>(*Parent()); }

 private:
  const std::string FHost;
  const INTERNET_PORT FPort;
};

// An FTP connection: its engine keeps the logged-in control connection for the operations that
// follow. CallLock serializes those operations; a file open on the connection holds the engine
// until it is closed.
class FtpConnectionHandle : public InternetHandle {
 public:
  FtpConnectionHandle(std::shared_ptr<InternetHandle> root, std::string host, INTERNET_PORT port,
                      bool passive, uintptr_t context)
      : InternetHandle(HandleKind::kFtpConnection, std::move(root), context),
        FHost(std::move(host)),
        FPort(port),
        FPassive(passive),
        FEngine(EngineProtocol::kFtp) {}

  const std::string& Host() const { return FHost; }
  INTERNET_PORT Port() const { return FPort; }
  bool Passive() const { return FPassive; }
  RootHandle& Root() const { return static_cast<RootHandle&>(*Parent()); }
  CurlEngine& Engine() { return FEngine; }
  std::mutex& CallLock() { return FCallLock; }

  // Guarded by CallLock.
  bool FileOpen = false;
  bool MlsdUnsupported = false;

 protected:
  void WakeBlockedCall() override { FEngine.Wakeup(); }

 private:
  const std::string FHost;
  const INTERNET_PORT FPort;
  const bool FPassive;
  std::mutex FCallLock;
  CurlEngine FEngine;
};

struct HttpHeaderLine {
  std::string name;
  std::string line;  // "Name: value"
};

class HttpRequestHandle : public InternetHandle {
 public:
  HttpRequestHandle(std::shared_ptr<InternetHandle> connection, uintptr_t context)
      : InternetHandle(HandleKind::kHttpRequest, std::move(connection), context),
        FEngine(EngineProtocol::kHttp) {}

  HttpConnectionHandle& Connection() const { return static_cast<HttpConnectionHandle&>(*Parent()); }
  CurlEngine& Engine() { return FEngine; }
  std::mutex& CallLock() { return FCallLock; }

  // Set when opened.
  std::string Verb;
  std::string ObjectName;
  bool Http10 = false;
  std::string Referrer;
  std::string AcceptTypes;
  uint32_t Flags = 0;

  // Guarded by CallLock.
  std::vector<HttpHeaderLine> Headers;
  uint32_t SecurityFlags = 0;
  std::optional<CERT_CONTEXT> ClientCertificate;
  std::string CAFile;
  uint32_t MaxRedirects = kDefaultMaxRedirects;
  // KS_INTERNET_OPTION_NO_DOWNGRADE.
  bool NoDowngrade = false;
  bool Sent = false;
  // KS_INTERNET_OPTION_HEAD_ONLY.
  bool HeadOnly = false;
  // The answer is only a status (a proxy refused the tunnel): reading ends at once.
  bool AnswerHasNoBody = false;
  // Body bytes handed to the caller since the request was sent.
  int64_t Position = 0;
  // Lists handed to libcurl; they must live as long as the transfer.
  curl_slist* ServerHeaderList = nullptr;
  curl_slist* ProxyHeaderList = nullptr;

  ~HttpRequestHandle() override;

 protected:
  void WakeBlockedCall() override { FEngine.Wakeup(); }

 private:
  std::mutex FCallLock;
  CurlEngine FEngine;
};

// A file being read from an FTP connection; it holds the connection's engine while open.
class FtpFileHandle : public InternetHandle {
 public:
  FtpFileHandle(std::shared_ptr<InternetHandle> connection, std::string path, bool ascii,
                uintptr_t context)
      : InternetHandle(HandleKind::kFtpFile, std::move(connection), context),
        Path(std::move(path)),
        Ascii(ascii) {}
  ~FtpFileHandle() override;

  FtpConnectionHandle& Connection() const { return static_cast<FtpConnectionHandle&>(*Parent()); }

  const std::string Path;
  const bool Ascii;
  // Guarded by the connection's CallLock.
  int64_t Size = -1;
  int64_t Position = 0;
  // The file holds the engine: set once the transfer has been started.
  bool Holding = false;
  // What the server said when the file was opened from its start: the MDTM time (Unix seconds,
  // -1 when it named none) and whether it accepted a restart position.
  int64_t ModifiedTime = -1;
  bool Restartable = false;
  // The commands sent before RETR; libcurl reads the list during the transfer.
  curl_slist* PreQuote = nullptr;

 protected:
  void WakeBlockedCall() override { Connection().Engine().Wakeup(); }
};

class FtpFindHandle : public InternetHandle {
 public:
  FtpFindHandle(std::shared_ptr<InternetHandle> connection, FtpEntryQueue entries,
                uintptr_t context)
      : InternetHandle(HandleKind::kFtpFind, std::move(connection), context),
        FEntries(std::move(entries)) {}

  // The next entry, or false when none is left.
  bool Next(WIN32_FIND_DATA& entry);

 private:
  std::mutex FLock;
  FtpEntryQueue FEntries;
};

// Sets the calling thread's last error and returns the given failure value.
template <class T>
T Fail(uint32_t code, T failure) {
  SetLastError(code);
  return failure;
}
inline bool Fail(uint32_t code) {
  return Fail(code, false);
}

// A host as it stands in a URL: IPv6 addresses in brackets.
inline std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos && host[0] != '[' ? "[" + host + "]" : host;
}

// Text of an optional C string argument.
inline std::string TextOf(const char* text) {
  return text ? std::string(text) : std::string();
}
// True when text holds a character that would end an FTP command or an HTTP header line.
bool HasLineBreakOrZero(const std::string& text);

}  // namespace tarvik::wininet
