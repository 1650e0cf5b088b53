// Internal to ksWinInet: one libcurl easy handle driven by its own multi handle on the thread
// that makes the call. Transfers run one after another on the same engine, so an FTP engine
// keeps its logged-in control connection between operations.
//
// Flow control: received body bytes wait in a bounded buffer; when it is full the transfer is
// paused and resumed once the reader has emptied it, so a slow reader never makes the layer
// hold more than about kBodyBufferLimit bytes.
//
// Threads: one thread at a time drives an engine (the handle's call lock ensures it); any
// thread may call Wakeup to interrupt a wait, after setting the cancel flag the driving thread
// checks.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvik::wininet {

// libcurl's process-wide set-up and the SIGPIPE policy, once; every engine makes sure of it.
void EnsureCurlInitialized();

enum class EngineProtocol { kHttp, kFtp };

// What a Drive call waits for.
enum class WaitFor {
  kHead,           // the head of the final HTTP answer
  kBody,           // body bytes (or the pending read filled)
  kTransferStart,  // an FTP preliminary reply (125/150) or the first data
  kEnd,            // the end of the transfer
};

enum class DriveResult { kReady, kFinished, kCancelled };

struct FtpReply {
  int code = 0;
  std::string text;  // every line of the reply, joined by CR LF
};

class CurlEngine {
 public:
  static constexpr size_t kBodyBufferLimit = 256 * 1024;

  explicit CurlEngine(EngineProtocol protocol);
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  CURL* Easy() const { return FEasy; }

  // Sets an option of the easy handle; false when libcurl refused it. A refused option also
  // fails the next StartTransfer: a transfer without it would not be the one asked for (a
  // certificate check, credentials or cookies that are not what the caller set).
  template <typename T>
  bool SetOption(CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(FEasy, option, value);
    if (result == CURLE_OK) return true;
    if (FRefusedOption.result == CURLE_OK) FRefusedOption = {option, result};
    return false;
  }

  // Ends any current transfer and resets the easy handle to the options every transfer shares;
  // the caller then sets the transfer's own options and calls StartTransfer.
  void PrepareTransfer();
  // False when the transfer could not start, an option refused since PrepareTransfer included;
  // ErrorDetail then names the refused option.
  bool StartTransfer();
  // Ends the current transfer, finished or not, and drops its buffered data.
  void StopTransfer();

  // Any thread: makes a Drive waiting in this engine look at its cancel flag.
  void Wakeup();

  DriveResult Drive(WaitFor what, const std::atomic<bool>& cancelled);

  // Copies up to size body bytes; waits for at least one unless the transfer has finished.
  // Returns the bytes copied; with 0, outcome tells whether the transfer finished or the wait
  // was cancelled.
  size_t ReadBody(char* destination, size_t size, const std::atomic<bool>& cancelled,
                  DriveResult& outcome);
  // Copies up to size body bytes that have arrived, taking in what the socket holds without
  // waiting for more; 0 when nothing has arrived yet, and also at the end.
  size_t ReadArrivedBody(char* destination, size_t size);

  CURLcode Result() const { return FResult; }
  // libcurl's own description of the last failure, for classifying TLS failures.
  const char* ErrorDetail() const { return FErrorBuffer; }
  // The transfer failed before its head was complete because a header line was longer than
  // libcurl buffers (which it reports as running out of memory) or the head longer than we take.
  bool HeadTooLong() const;

  // HTTP: the final answer's status line and header lines, without line ends.
  const std::vector<std::string>& HeadLines() const { return FHeadLines; }
  // Replaces the head, for an answer libcurl reports only as a code (a refused CONNECT).
  void SetHeadLines(std::vector<std::string> lines);
  // Which interim answers libcurl will answer itself, so their heads are not the final one.
  void SetHeadRules(bool followRedirects, bool serverAuthMayRetry, bool proxyAuthMayRetry);
  // HTTP: only the head of the answer will be used. New sockets get a small receive window and
  // segment size, since what a server may send ahead grows with both, and body bytes are left
  // with libcurl until a read asks for them. Reset by PrepareTransfer.
  void SetHeadOnly(bool headOnly) { FHeadOnly = headOnly; }
  // HTTP: the body of a head-only answer is wanted after all, read as any other body; the open
  // sockets get their wide receive window back.
  void WantBody();
  // Called with every complete head, redirects and authentication rounds included.
  // An observer that throws fails the transfer.
  using HeadObserver = void (*)(CurlEngine& engine, const std::vector<std::string>& head);
  void SetHeadObserver(HeadObserver observer) { FHeadObserver = observer; }

  // FTP: the last complete reply of the server and whether a transfer has begun (125/150).
  const FtpReply& LastReply() const { return FLastReply; }
  bool HasReply() const { return FLastReply.code != 0; }
  // Whether a reply since ClearReplies was 350, the acceptance of a restart position.
  bool RestartAccepted() const { return FRestartAccepted; }
  void ClearReplies();

 private:
  // libcurl's callbacks; none lets an exception out into libcurl.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) noexcept;
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose,
                                    curl_sockaddr* address) noexcept;
  static int OnCloseSocket(void* self, curl_socket_t socket) noexcept;

  size_t AcceptHeaderLine(const char* data, size_t length);

  size_t AcceptBody(const char* data, size_t length);
  void AppendToBuffer(const char* data, size_t length);
  void GrowBuffer(size_t needed);
  size_t TakeFromBuffer(char* destination, size_t size);
  // Lets arriving bytes go straight to the reader's buffer while receive runs.
  template <class Receive>
  size_t ReceiveInto(char* destination, size_t size, Receive receive);
  void PerformOnce();
  size_t Buffered() const { return FBufferEnd - FBufferStart; }
  bool Satisfied(WaitFor what) const;
  void Resume();
  void CollectFinished();
  void OnHttpHeaderLine(std::string line);
  void OnHeadEnd();
  void OnFtpReplyLine(const std::string& line);
  void ClearTransferState();
  void ApplyCommonOptions();

  const EngineProtocol FProtocol;
  CURLM* FMulti = nullptr;
  CURL* FEasy = nullptr;
  bool FActive = false;
  bool FFinished = false;
  bool FPaused = false;
  CURLcode FResult = CURLE_OK;
  char FErrorBuffer[CURL_ERROR_SIZE] = {};
  struct RefusedOption {
    CURLoption option = CURLoption{};
    CURLcode result = CURLE_OK;
  };
  RefusedOption FRefusedOption;

  std::unique_ptr<char[]> FBuffer;
  size_t FBufferCapacity = 0;
  size_t FBufferStart = 0;
  size_t FBufferEnd = 0;
  // The reader's own buffer while a ReadBody waits, so arriving bytes skip the engine buffer.
  char* FPendingDestination = nullptr;
  size_t FPendingSize = 0;
  size_t FPendingFilled = 0;

  std::vector<std::string> FHeadLines;
  size_t FHeadBytes = 0;
  bool FHeadComplete = false;
  bool FFollowRedirects = false;
  bool FServerAuthMayRetry = false;
  bool FProxyAuthMayRetry = false;
  bool FHeadOnly = false;
  HeadObserver FHeadObserver = nullptr;

  std::string FReplyCode;  // of a multi-line reply still being received
  std::string FReplyText;
  FtpReply FLastReply;
  bool FRestartAccepted = false;
  bool FTransferStarted = false;

  // Sockets libcurl opened through us and has not closed yet; shut down before cleanup so
  // that closing never waits on a server that stopped answering.
  std::set<curl_socket_t> FSockets;
};

}  // namespace tarvik::wininet
