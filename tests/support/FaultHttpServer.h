// A scripted HTTP/1.1 server for the failures that real servers will not produce on demand: a
// connection dropped after some bytes, a stall, an ignored or misplaced range, a malformed status
// line, authentication challenges. It runs in-process on its own thread, listens on a free
// loopback port and stops in its destructor. Every request head it receives is logged, so a
// test can check exactly what a client sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvik::testing {

// One request head as it arrived.
struct FaultRequest {
  std::string RequestLine;  // "GET /file HTTP/1.1"
  std::string Method;
  std::string Target;                                        // as sent, query included
  std::string Path;                                          // the target without its query
  std::vector<std::pair<std::string, std::string>> Headers;  // in order, values trimmed

  // The first value of the named header (case-insensitive); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// What the server does with one request. The body-serving kinds answer ranges like a real server
// unless the kind says otherwise.
struct FaultStep {
  enum TKind {
    kServe,                // the body, honouring a single "Range: bytes=a-b" (206) or not (200)
    kDropAfter,            // like kServe, but close the connection after Bytes body bytes
    kStallAfter,           // like kServe, but stop sending after Bytes body bytes, keep it open
    kStallBeforeAnswer,    // read the request and never answer
    kIgnoreRange,          // 200 with the whole body whatever the range
    kWrongRange,           // 206 whose Content-Range starts at Position instead of the asked one
    kMalformedStatusLine,  // Text as the status line, then an empty line, then close
    kStatus,               // Code with Headers and Text as body
    kRequireBasicAuth,     // 401 unless "Authorization: Basic" carries User:Password; then kServe,
                           // or the answer Code with Headers when Code is not 200
    kRequireNtlm,          // the NTLM handshake on each connection: a Type 1 message gets a
                           // Type 2 challenge, a Type 3 message naming User authenticates the
                           // connection; then kServe on it
    kAnnounceLength,       // the resource's head with "Content-Length: Text", no body, then close
  };

  TKind Kind = kServe;
  size_t Bytes = 0;
  int64_t Position = 0;
  int Code = 200;
  std::string Text;
  std::vector<std::string> Headers;  // whole lines without CR LF
  std::string User, Password;

  static FaultStep Serve() { return {}; }
  static FaultStep DropAfter(size_t bodyBytes);
  static FaultStep StallAfter(size_t bodyBytes);
  static FaultStep StallBeforeAnswer();
  static FaultStep IgnoreRange();
  static FaultStep WrongRange(int64_t answeredPosition);
  static FaultStep MalformedStatusLine(std::string line = "HTTP/1.1 2xx Garbled");
  static FaultStep Status(int code, std::vector<std::string> headers = {}, std::string body = {});
  // Authorized, the request gets the resource, or the answer thenCode with thenHeaders (a
  // redirect that only the owner of the credentials may follow).
  static FaultStep RequireBasicAuth(std::string user, std::string password, int thenCode = 200,
                                    std::vector<std::string> thenHeaders = {});
  static FaultStep RequireNtlm(std::string user);
  // The head of an answer whose length is too big to send, or not a valid number at all.
  static FaultStep AnnounceLength(std::string contentLength);
  // A proxy's demand for credentials.
  static FaultStep ProxyAuthRequired();
};

// One version of a resource that changes on the server.
struct FaultVersion {
  std::string Body;
  std::string ETag;          // the whole value, quotes included; empty: no ETag line
  std::string LastModified;  // HTTP date text; empty: the resource's
};

// A resource and the script of its requests: the n-th request to the path is answered by
// Script[n], the last step repeating once the script is used up (an empty script serves).
struct FaultResource {
  std::string Body;
  std::string ContentType = "application/octet-stream";  // empty: no Content-Type line
  std::string LastModified;               // HTTP date text; empty: no Last-Modified line
  std::string Date;                       // HTTP date text; empty: no Date line
  bool AcceptRanges = true;               // "Accept-Ranges: bytes"
  std::vector<std::string> ExtraHeaders;  // whole lines without CR LF
  std::vector<FaultStep> Script;
  // A resource that changes: the n-th request is answered from Versions[n], the last version
  // repeating once they are used up; Body is then unused. Empty: the resource never changes.
  std::vector<FaultVersion> Versions;
  // A range request whose If-Range names another version than the current one gets the whole
  // current resource (200), as a real server answers; false plays a server that ignores If-Range.
  bool HonoursIfRange = true;

  static FaultResource Of(std::string body, std::vector<FaultStep> script = {}) {
    FaultResource resource;
    resource.Body = std::move(body);
    resource.Script = std::move(script);
    return resource;
  }
};

class FaultHttpServer {
 public:
  FaultHttpServer();
  ~FaultHttpServer();
  FaultHttpServer(const FaultHttpServer&) = delete;
  FaultHttpServer& operator=(const FaultHttpServer&) = delete;

  uint16_t Port() const { return FPort; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(std::string_view path) const;

  // Paths without a resource answer 404. Acting as a proxy, it answers for the path of the
  // absolute target.
  void SetResource(const std::string& path, FaultResource resource);

  std::vector<FaultRequest> Requests() const;
  std::vector<FaultRequest> RequestsFor(std::string_view path) const;
  // Connections that reached a stall (kStallAfter sent its bytes, kStallBeforeAnswer read its
  // request).
  size_t StallCount() const;
  // Wait, without serving any message queue, until the counts are reached; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForStalls(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct TConnection;
  struct TRoute {
    std::shared_ptr<const std::string> Body;
    std::vector<std::shared_ptr<const std::string>> VersionBodies;
    FaultResource Resource;  // Body and the versions' bodies moved out into the shared ones
    size_t RequestsSeen = 0;
  };

  void Run();
  void AcceptConnections();
  enum TNextRequest { kNeedMore, kAnswered, kUnreadable };
  enum TFlushResult { kFlushDone, kFlushBlocked, kFlushFailed };

  // Each returns false when the connection is to be closed.
  bool ReadFrom(TConnection& connection);
  // Sends what is pending and answers the requests waiting behind it, until the socket is full,
  // more input is needed or the connection stalls.
  bool Pump(TConnection& connection);
  TFlushResult Flush(TConnection& connection);
  TNextRequest AnswerNextRequest(TConnection& connection);
  void Answer(TConnection& connection, const FaultRequest& request);
  void MarkStalled(TConnection& connection);
  void RecordRequest(const FaultRequest& request);

  int FListenFd = -1;
  int FWakeFd = -1;
  uint16_t FPort = 0;
  std::vector<std::unique_ptr<TConnection>> FConnections;  // server thread only

  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::map<std::string, TRoute, std::less<>> FRoutes;
  std::vector<FaultRequest> FRequests;
  size_t FStalls = 0;

  std::thread FThread;
};

}  // namespace tarvik::testing
