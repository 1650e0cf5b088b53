// Sessions, connections, closing, reading, positioning, options, the error dialog and status
// callbacks. HTTP requests are in ksWinInet_Http.cpp, FTP operations in ksWinInet_Ftp.cpp.
#include "internet/ksWinInet.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "internet/ksWinInet_Engine.h"
#include "internet/ksWinInet_Handles.h"
#include "internet/ksWinInet_Operations.h"
#include "platform/ProgramThreads.h"

namespace tarvik {

using namespace wininet;

namespace {

// Process-wide connection limits (options 73 and 74); reported to callers, not enforced.
std::atomic<uint32_t> gMaxConnectionsPerServer{2};
std::atomic<uint32_t> gMaxConnectionsPerHttp10Server{4};

// Guards gErrorDialogHandler. InternetErrorDlg copies the handler while holding this lock and runs
// the copy after releasing it. A handler may therefore call SetInternetErrorDialogHandler itself
// without deadlock, and a concurrent replacement never destroys the function being run.
std::mutex gErrorDialogLock;
// Empty until a handler is installed; an empty function makes InternetErrorDlg answer
// ERROR_CANCELLED.
TInternetErrorDialogHandler gErrorDialogHandler;

// A server name is put into URLs, so it must not carry anything that would change the URL.
bool IsValidServerName(const std::string& server) {
  if (server.empty()) return false;
  for (unsigned char c : server) {
    // Rejects every byte up to the space (all control characters, zero and the space itself), DEL,
    // and the five characters listed. Bytes 0x80 and above pass, so UTF-8 names are kept; "host/x"
    // fails at the slash, "host:8080" passes.
    if (c <= ' ' || c == 0x7F || std::strchr("/?#@\\", c)) return false;
  }
  return true;
}

// The four options that InternetQueryOption and InternetSetOption handle as texts keyed by option
// number on any handle kind.
bool IsCredentialOption(uint32_t option) {
  return option == INTERNET_OPTION_USERNAME || option == INTERNET_OPTION_PASSWORD ||
         option == INTERNET_OPTION_PROXY_USERNAME || option == INTERNET_OPTION_PROXY_PASSWORD;
}

// Returns the global for options 73 and 74 and null for any other. Both option calls test this
// before any handle lookup, because these options take a null handle.
std::atomic<uint32_t>* ProcessWideOption(uint32_t option) {
  if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER) return &gMaxConnectionsPerServer;
  if (option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) return &gMaxConnectionsPerHttp10Server;
  return nullptr;
}

// Accepts exactly four bytes, so a length of 8 fails with ERROR_INTERNET_BAD_OPTION_LENGTH. memcpy
// reads the value without assuming the caller's buffer is aligned.
bool ReadDword(const void* buffer, uint32_t length, uint32_t& value) {
  if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
  if (length != sizeof(uint32_t)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
  std::memcpy(&value, buffer, sizeof(value));
  return true;
}

bool SetSecurityFlags(HttpRequestHandle& request, const void* buffer, uint32_t length) {
  uint32_t flags = 0;
  if (!ReadDword(buffer, length, flags)) return false;
  // Bits outside kSettable are dropped rather than rejected: setting 0x101 stores only
  // SECURITY_FLAG_IGNORE_UNKNOWN_CA. The secure bit is instead derived on query from the request's
  // INTERNET_FLAG_SECURE.
  constexpr uint32_t kSettable = SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                                 SECURITY_FLAG_IGNORE_WRONG_USAGE |
                                 SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                 SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  // The buffer is checked before the lock is taken, so a malformed argument never waits on a call
  // in progress on the request.
  std::lock_guard<std::mutex> lock(request.CallLock());
  request.SecurityFlags = flags & kSettable;
  return true;
}

bool SetHeadOnly(HttpRequestHandle& request, const void* buffer, uint32_t length) {
  uint32_t value = 0;
  if (!ReadDword(buffer, length, value)) return false;
  std::lock_guard<std::mutex> lock(request.CallLock());
  // Any non-zero value means true.
  request.HeadOnly = value != 0;
  // Once the head has been seen, the caller may still decide to read the body.
  if (request.Sent && !request.HeadOnly) request.Engine().WantBody();
  return true;
}

bool SetClientCertificate(HttpRequestHandle& request, const void* buffer, uint32_t length) {
  std::lock_guard<std::mutex> lock(request.CallLock());
  // A null buffer or zero length removes the certificate; it is not an error.
  if (!buffer || length == 0) {
    request.ClientCertificate.reset();
    return true;
  }
  // The buffer must hold exactly one CERT_CONTEXT; any other length fails.
  if (length != sizeof(CERT_CONTEXT)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
  request.ClientCertificate = *static_cast<const CERT_CONTEXT*>(buffer);
  return true;
}

bool SetCAFile(HttpRequestHandle& request, const void* buffer, uint32_t length) {
  // A null buffer is allowed only with length 0, which gives an empty text: the system's
  // authorities or TARVIK_CA_FILE's.
  if (!buffer && length > 0) return Fail(ERROR_INVALID_PARAMETER);
  // For example, "ca.pem" passed with length 7 includes its zero; the resize below cuts it to 6.
  // Anything after an embedded zero is dropped the same way.
  std::string file(static_cast<const char*>(buffer), buffer ? length : 0);
  file.resize(std::strlen(file.c_str()));  // the length may count the terminating zero
  std::lock_guard<std::mutex> lock(request.CallLock());
  request.CAFile = std::move(file);
  return true;
}

bool SetMaxRedirects(HttpRequestHandle& request, const void* buffer, uint32_t length) {
  uint32_t redirects = 0;
  if (!ReadDword(buffer, length, redirects)) return false;
  // Checked before locking; 0 is accepted.
  if (redirects > kMaxRedirectsLimit) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(request.CallLock());
  request.MaxRedirects = redirects;
  return true;
}

bool SetNoDowngrade(HttpRequestHandle& request, const void* buffer, uint32_t length) {
  uint32_t value = 0;
  if (!ReadDword(buffer, length, value)) return false;
  std::lock_guard<std::mutex> lock(request.CallLock());
  request.NoDowngrade = value != 0;
  return true;
}

// The six options that need an HTTP request handle. InternetSetOption's switch reaches its default
// only for KS_INTERNET_OPTION_HEAD_ONLY, so an option added here also needs its own case there.
bool IsRequestOption(uint32_t option) {
  return option == INTERNET_OPTION_SECURITY_FLAGS ||
         option == INTERNET_OPTION_CLIENT_CERT_CONTEXT || option == KS_INTERNET_OPTION_HEAD_ONLY ||
         option == KS_INTERNET_OPTION_CA_FILE || option == KS_INTERNET_OPTION_MAX_REDIRECTS ||
         option == KS_INTERNET_OPTION_NO_DOWNGRADE;
}

}  // namespace

namespace wininet {

// A null buffer works as a size probe. For example, "abc" with room 3 fails and reports 4; with
// room 4 it copies four bytes including the zero and reports 3.
bool WriteText(const std::string& text, void* buffer, uint32_t* bufferLength) {
  const size_t needed = text.size() + 1;
  if (!buffer || *bufferLength < needed) {
    *bufferLength = static_cast<uint32_t>(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), needed);
  *bufferLength = static_cast<uint32_t>(text.size());
  return true;
}

// Same contract for fixed-size values, but the reported length is the value's size whether the
// call fails or succeeds. A larger buffer is accepted and only size bytes are written.
bool WriteValue(const void* value, uint32_t size, void* buffer, uint32_t* bufferLength) {
  if (!buffer || *bufferLength < size) {
    *bufferLength = size;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, value, size);
  *bufferLength = size;
  return true;
}

// Examples: current 100 with FILE_CURRENT and -30 gives 70; length 500 with FILE_END and -10 gives
// 490. A negative length makes FILE_END fail. A target beyond the length is not rejected here,
// only one below zero.
bool TargetPosition(int64_t current, int64_t length, int64_t distance, uint32_t moveMethod,
                    int64_t& target) {
  switch (moveMethod) {
    case FILE_BEGIN:
      target = distance;
      break;
    case FILE_CURRENT:
      target = current + distance;
      break;
    case FILE_END:
      if (length < 0) return Fail(ERROR_INTERNET_INVALID_OPERATION);
      target = length + distance;
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  if (target < 0) return Fail(ERROR_INVALID_PARAMETER);
  return true;
}

// For example, position 0x100000005 with a high pointer stores 1 and returns 5. Without the
// pointer it fails, because only the low 32 bits could be returned.
uint32_t ReportPosition(int64_t position, int32_t* distanceHigh) {
  if (!distanceHigh && position > static_cast<int64_t>(UINT32_MAX)) {
    // The two-argument Fail sets the error and returns its second argument, here the failure
    // marker.
    return Fail(ERROR_INSUFFICIENT_BUFFER, INVALID_SET_FILE_POINTER);
  }
  if (distanceHigh) *distanceHigh = static_cast<int32_t>(position >> 32);
  // A low part that equals INVALID_SET_FILE_POINTER is told apart from a failure by this.
  SetLastError(ERROR_SUCCESS);
  return static_cast<uint32_t>(position);
}

}  // namespace wininet

void InternetStartup() {
  // The same set-up the first handle would otherwise do, run here on the caller's thread.
  EnsureCurlInitialized();
}

int InternetShutdown(std::chrono::milliseconds ALimit) {
  const int running = WaitForProgramThreads(ALimit);
  // While a thread still runs, libcurl's and OpenSSL's state is kept for it, and the count is
  // returned.
  if (running > 0) return running;
  // libcurl is released first because its cleanup may still call into OpenSSL, which is released
  // next.
  curl_global_cleanup();
  // OpenSSL's exit handler would release this later, together with the main thread's own state,
  // but only in the middle of everything else the process tears down at its exit.
  OPENSSL_cleanup();
  return 0;
}

HINTERNET InternetOpen(const char* lpszAgent, uint32_t dwAccessType, const char* lpszProxy,
                       const char* lpszProxyBypass, uint32_t /*dwFlags*/) {
  // Only these four access types are accepted; dwFlags is ignored.
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
      dwAccessType != INTERNET_OPEN_TYPE_PROXY &&
      dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  }
  // Trimmed, so a proxy text of blanks counts as empty and makes INTERNET_OPEN_TYPE_PROXY fail.
  const std::string proxy = Trim(TextOf(lpszProxy));
  if (dwAccessType == INTERNET_OPEN_TYPE_PROXY && proxy.empty()) {
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  }
  auto root = std::make_shared<RootHandle>(TextOf(lpszAgent), dwAccessType,
                                           ProxyList(proxy, Trim(TextOf(lpszProxyBypass))));
  // The handle value is handed out only after Register puts it in the table.
  if (!root->Register()) return Fail(ERROR_INTERNET_INTERNAL_ERROR, HINTERNET{});
  return root->Value();
}

HINTERNET InternetConnect(HINTERNET hInternet, const char* lpszServerName,
                          INTERNET_PORT nServerPort, const char* lpszUserName,
                          const char* lpszPassword, uint32_t dwService, uint32_t dwFlags,
                          uintptr_t dwContext) {
  // Only a root handle is accepted. A failed lookup ends the call here without a Fail of its own.
  auto root = FindHandleAs<RootHandle>(hInternet, {HandleKind::kRoot});
  if (!root) return nullptr;
  const std::string server = TextOf(lpszServerName);
  // Checked before the name reaches any URL.
  if (!IsValidServerName(server)) return Fail(ERROR_INTERNET_INVALID_URL, HINTERNET{});
  const std::string user = TextOf(lpszUserName);
  const std::string password = TextOf(lpszPassword);
  // Rejected before any handle is made, so a bad credential leaves nothing to clean up.
  if (HasLineBreakOrZero(user) || HasLineBreakOrZero(password)) {
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  }
  std::shared_ptr<InternetHandle> connection;
  // For HTTP the port is recorded as given, and dwFlags is used only for FTP's passive mode.
  if (dwService == INTERNET_SERVICE_HTTP) {
    connection = std::make_shared<HttpConnectionHandle>(root, server, nServerPort, dwContext);
  } else if (dwService == INTERNET_SERVICE_FTP) {
    // For FTP, INTERNET_INVALID_PORT_NUMBER is replaced by the default FTP port.
    connection = std::make_shared<FtpConnectionHandle>(
        root, server,
        nServerPort == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_FTP_PORT : nServerPort,
        (dwFlags & INTERNET_FLAG_PASSIVE) != 0, dwContext);
  } else {
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  }
  // Empty texts are not stored, so the connection keeps whatever it inherits from the root.
  if (!user.empty()) connection->SetCredential(INTERNET_OPTION_USERNAME, user);
  if (!password.empty()) connection->SetCredential(INTERNET_OPTION_PASSWORD, password);
  if (!connection->Register()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED, HINTERNET{});
  // The login runs after Register, on a registered handle, so another thread's close of that
  // handle can abandon a blocked login.
  if (dwService == INTERNET_SERVICE_FTP &&
      !LogInToFtpServer(static_cast<FtpConnectionHandle&>(*connection))) {
    // The failed connection is discarded and null returned, leaving the error that the login set.
    DiscardFailed(*connection);
    return nullptr;
  }
  // The created notification is sent only for a handle that is ready, so a callback never sees an
  // FTP connection whose login then fails.
  connection->NotifyCreated();
  return connection->Value();
}

bool InternetCloseHandle(HINTERNET hInternet) {
  // TakeHandle removes the value from the table, so closing the same value twice fails the second
  // time with ERROR_INVALID_HANDLE.
  std::shared_ptr<InternetHandle> handle = TakeHandle(hInternet);
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  handle->CloseTree();
  return true;
}

namespace {

bool ReadFromHandle(HINTERNET hFile, void* lpBuffer, uint32_t dwNumberOfBytesToRead,
                    uint32_t* lpdwNumberOfBytesRead, bool wait) {
  // A null buffer is allowed only for a zero-byte read.
  if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *lpdwNumberOfBytesRead = 0;
  // Only requests and FTP files can be read; the count is already zero if this lookup fails.
  auto handle = FindHandle(hFile, {HandleKind::kHttpRequest, HandleKind::kFtpFile});
  if (!handle) return false;
  if (handle->Kind() == HandleKind::kHttpRequest) {
    return ReadHttpAnswer(static_cast<HttpRequestHandle&>(*handle), lpBuffer, dwNumberOfBytesToRead,
                          lpdwNumberOfBytesRead, wait);
  }
  return ReadFtpFile(static_cast<FtpFileHandle&>(*handle), lpBuffer, dwNumberOfBytesToRead,
                     lpdwNumberOfBytesRead, wait);
}

}  // namespace

bool InternetReadFile(HINTERNET hFile, void* lpBuffer, uint32_t dwNumberOfBytesToRead,
                      uint32_t* lpdwNumberOfBytesRead) {
  return ReadFromHandle(hFile, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead, true);
}

bool InternetReadFileEx(HINTERNET hFile, INTERNET_BUFFERS* lpBuffersOut, uint32_t dwFlags,
                        uintptr_t /*dwContext*/) {
  if (!lpBuffersOut) return Fail(ERROR_INVALID_PARAMETER);
  uint32_t read = 0;
  // The room in dwBufferLength is the read size; only a read without IRF_NO_WAIT waits for the
  // network.
  const bool done = ReadFromHandle(hFile, lpBuffersOut->lpvBuffer, lpBuffersOut->dwBufferLength,
                                   &read, (dwFlags & IRF_NO_WAIT) == 0);
  // Overwritten even when the read fails, so a caller reusing the struct must restore the room
  // before the next read.
  lpBuffersOut->dwBufferLength = read;
  return done;
}

uint32_t InternetSetFilePointer(HINTERNET hFile, int32_t lDistanceToMove,
                                int32_t* lpDistanceToMoveHigh, uint32_t dwMoveMethod,
                                uintptr_t /*dwContext*/) {
  auto handle = FindHandle(hFile, {HandleKind::kHttpRequest, HandleKind::kFtpFile});
  if (!handle) return INVALID_SET_FILE_POINTER;
  // With a high part, the low part goes through uint32_t so it does not sign-extend: high 1 and
  // low -2 give 0x1FFFFFFFE. Without one, the low part is sign-extended, so -10 moves back 10.
  const int64_t distance =
      lpDistanceToMoveHigh
          ? static_cast<int64_t>(
                (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                static_cast<uint32_t>(lDistanceToMove))
          : lDistanceToMove;
  if (handle->Kind() == HandleKind::kHttpRequest) {
    return SetHttpFilePointer(static_cast<HttpRequestHandle&>(*handle), distance, dwMoveMethod,
                              lpDistanceToMoveHigh);
  }
  return SetFtpFilePointer(static_cast<FtpFileHandle&>(*handle), distance, dwMoveMethod,
                           lpDistanceToMoveHigh);
}

bool InternetQueryOption(HINTERNET hInternet, uint32_t dwOption, void* lpBuffer,
                         uint32_t* lpdwBufferLength) {
  if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
  // Options 73 and 74 are handled before any handle lookup; a non-null handle is refused for them.
  if (std::atomic<uint32_t>* processWide = ProcessWideOption(dwOption)) {
    if (hInternet) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    const uint32_t value = processWide->load();
    return WriteValue(&value, sizeof(value), lpBuffer, lpdwBufferLength);
  }
  auto handle = FindHandle(hInternet);
  if (!handle) return false;
  if (IsCredentialOption(dwOption)) {
    return WriteText(handle->Credential(dwOption), lpBuffer, lpdwBufferLength);
  }
  if (dwOption == INTERNET_OPTION_SECURITY_FLAGS) {
    if (handle->Kind() != HandleKind::kHttpRequest) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    }
    auto& request = static_cast<HttpRequestHandle&>(*handle);
    std::lock_guard<std::mutex> lock(request.CallLock());
    // The secure bit reflects INTERNET_FLAG_SECURE of the request; it cannot be set through the
    // option.
    const uint32_t flags =
        request.SecurityFlags | ((request.Flags & INTERNET_FLAG_SECURE) ? SECURITY_FLAG_SECURE : 0);
    return WriteValue(&flags, sizeof(flags), lpBuffer, lpdwBufferLength);
  }
  if (dwOption == INTERNET_OPTION_CLIENT_CERT_CONTEXT) {
    // The certificate can be set but is never given back.
    return Fail(ERROR_INTERNET_INVALID_OPERATION);
  }
  if (dwOption == KS_INTERNET_OPTION_FTP_MODIFIED_TIME ||
      dwOption == KS_INTERNET_OPTION_FTP_RESTARTABLE) {
    // Only an FTP file answers these two; QueryFtpFileOption fills the buffer.
    if (handle->Kind() != HandleKind::kFtpFile) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return QueryFtpFileOption(static_cast<FtpFileHandle&>(*handle), dwOption, lpBuffer,
                              lpdwBufferLength);
  }
  if (dwOption == INTERNET_OPTION_URL) {
    if (handle->Kind() != HandleKind::kHttpRequest) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    }
    return WriteText(AnsweredHttpUrl(static_cast<HttpRequestHandle&>(*handle)), lpBuffer,
                     lpdwBufferLength);
  }
  return Fail(ERROR_INTERNET_INVALID_OPTION);
}

bool InternetSetOption(HINTERNET hInternet, uint32_t dwOption, const void* lpBuffer,
                       uint32_t dwBufferLength) {
  if (std::atomic<uint32_t>* processWide = ProcessWideOption(dwOption)) {
    if (hInternet) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    uint32_t value = 0;
    if (!ReadDword(lpBuffer, dwBufferLength, value)) return false;
    // A limit of zero is refused; any other value is stored and reported, not enforced.
    if (value == 0) return Fail(ERROR_INVALID_PARAMETER);
    processWide->store(value);
    return true;
  }
  auto handle = FindHandle(hInternet);
  if (!handle) return false;
  if (IsCredentialOption(dwOption)) {
    // Read like the CA file text: the length may count the terminating zero, and the text stops at
    // the first zero.
    if (!lpBuffer && dwBufferLength > 0) return Fail(ERROR_INVALID_PARAMETER);
    std::string text(static_cast<const char*>(lpBuffer), lpBuffer ? dwBufferLength : 0);
    text.resize(std::strlen(text.c_str()));  // the length may count the terminating zero
    // After the resize no zero can remain, so this check rejects line breaks.
    if (HasLineBreakOrZero(text)) return Fail(ERROR_INVALID_PARAMETER);
    handle->SetCredential(dwOption, std::move(text));
    return true;
  }
  if (IsRequestOption(dwOption)) {
    if (handle->Kind() != HandleKind::kHttpRequest) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    }
    auto& request = static_cast<HttpRequestHandle&>(*handle);
    switch (dwOption) {
      case INTERNET_OPTION_SECURITY_FLAGS:
        return SetSecurityFlags(request, lpBuffer, dwBufferLength);
      case INTERNET_OPTION_CLIENT_CERT_CONTEXT:
        return SetClientCertificate(request, lpBuffer, dwBufferLength);
      case KS_INTERNET_OPTION_CA_FILE:
        return SetCAFile(request, lpBuffer, dwBufferLength);
      case KS_INTERNET_OPTION_MAX_REDIRECTS:
        return SetMaxRedirects(request, lpBuffer, dwBufferLength);
      case KS_INTERNET_OPTION_NO_DOWNGRADE:
        return SetNoDowngrade(request, lpBuffer, dwBufferLength);
      default:
        // Only KS_INTERNET_OPTION_HEAD_ONLY reaches here, given IsRequestOption.
        return SetHeadOnly(request, lpBuffer, dwBufferLength);
    }
  }
  return Fail(ERROR_INTERNET_INVALID_OPTION);
}

void SetInternetErrorDialogHandler(TInternetErrorDialogHandler handler) {
  std::lock_guard<std::mutex> lock(gErrorDialogLock);
  // Passing an empty handler removes the current one.
  gErrorDialogHandler = std::move(handler);
}

uint32_t InternetErrorDlg(void* hWnd, HINTERNET hRequest, uint32_t dwError, uint32_t dwFlags,
                          void** /*lppvData*/) {
  TInternetErrorDialogHandler handler;
  {
    std::lock_guard<std::mutex> lock(gErrorDialogLock);
    handler = gErrorDialogHandler;
  }
  // Runs the copy taken under the lock, so the handler may take as long as it needs without
  // blocking SetInternetErrorDialogHandler.
  return handler ? handler(hWnd, hRequest, dwError, dwFlags) : ERROR_CANCELLED;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback) {
  auto handle = FindHandle(hInternet);
  if (!handle) return INTERNET_INVALID_STATUS_CALLBACK;
  // Returns the handle's previous callback; an unknown handle gives
  // INTERNET_INVALID_STATUS_CALLBACK instead.
  return handle->SetStatusCallback(lpfnInternetCallback);
}

}  // namespace tarvik
