// The fault server is what the threader tests trust to misbehave exactly as scripted, so its
// answers are checked byte for byte with a plain socket client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/FaultHttpServer.h"
#include "support/Waiting.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono_literals;

// A plain blocking socket client that shows the server's bytes unchanged. A failed connect is only
// reported through Connected().
class TRawClient {
 public:
  explicit TRawClient(uint16_t port) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    FConnected = connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TRawClient() { close(FFd); }

  bool Connected() const { return FConnected; }
  void Send(const std::string& text) {
    // ASSERT_EQ inside a void member ends only this call on failure, not the whole test.
    ASSERT_EQ(send(FFd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  // Everything until the server closes, or what arrived until nothing came for quietFor. An
  // answer the server ends by closing is awaited with a generous quietFor, which costs nothing
  // when it closes in time.
  std::string ReceiveUntilQuiet(std::chrono::milliseconds quietFor, bool* closed = nullptr) {
    std::string result;
    // The round cap bounds the loop even against a server that never pauses. At 4096 bytes per
    // read it allows about 40 MB.
    for (int round = 0; round < 10000; ++round) {
      pollfd fd{FFd, POLLIN, 0};
      // A quiet period or a poll error ends reading with the connection counted as still open.
      if (poll(&fd, 1, static_cast<int>(quietFor.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = recv(FFd, buffer, sizeof buffer, 0);
      // 0 is the orderly close; an error also counts as closed.
      if (n <= 0) {
        if (closed) *closed = true;
        return result;
      }
      result.append(buffer, size_t(n));
    }
    if (closed) *closed = false;
    return result;
  }

 private:
  int FFd = -1;
  bool FConnected = false;
};

// Connection: close asks the server to close after its answer, which lets ReceiveUntilQuiet return
// at once. Each line in extraHeaders must end in CRLF.
std::string Get(const std::string& path, const std::string& extraHeaders = {}) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders +
         "\r\n";
}

std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  // An answer without a complete head gives an empty body.
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string StatusLineOf(const std::string& answer) {
  // With no CRLF at all, find returns npos and the whole answer comes back.
  return answer.substr(0, answer.find("\r\n"));
}

struct TAnswerCase {
  const char* Name;
  FaultStep Step;
  std::string ExtraHeaders;
  std::string StatusLine;
  std::string ContentRange;  // expected line, empty: none
  std::string Body;
};

TEST(FaultHttpServerTest, AnswersEachScriptedKindExactly) {
  const TAnswerCase cases[] = {
      {"whole body without a range", FaultStep::Serve(), "", "HTTP/1.1 200 OK", "", "0123456789"},
      {"closed range", FaultStep::Serve(), "Range: bytes=2-5\r\n", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 2-5/10", "2345"},
      {"range past the end is clamped", FaultStep::Serve(), "Range: bytes=7-20\r\n",
       "HTTP/1.1 206 Partial Content", "Content-Range: bytes 7-9/10", "789"},
      {"open range", FaultStep::Serve(), "Range: bytes=3-\r\n", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 3-9/10", "3456789"},
      {"range beyond the body", FaultStep::Serve(), "Range: bytes=10-\r\n",
       "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */10", ""},
      {"ignored range", FaultStep::IgnoreRange(), "Range: bytes=3-5\r\n", "HTTP/1.1 200 OK", "",
       "0123456789"},
      {"misplaced range", FaultStep::WrongRange(0), "Range: bytes=4-6\r\n",
       "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-2/10", "012"},
      {"status with body", FaultStep::Status(404, {"X-Why: test"}, "gone"), "",
       "HTTP/1.1 404 Not Found", "", "gone"},
      {"basic challenge without credentials", FaultStep::RequireBasicAuth("user", "pa:ss"), "",
       "HTTP/1.1 401 Unauthorized", "", "credentials needed"},
      {"basic challenge with wrong credentials", FaultStep::RequireBasicAuth("user", "pa:ss"),
       "Authorization: Basic dXNlcjpwYXNz\r\n", "HTTP/1.1 401 Unauthorized", "",
       "credentials needed"},
      {"basic challenge answered", FaultStep::RequireBasicAuth("user", "pa:ss"),
       "Authorization: Basic dXNlcjpwYTpzcw==\r\n", "HTTP/1.1 200 OK", "", "0123456789"},
      {"proxy challenge", FaultStep::ProxyAuthRequired(), "",
       "HTTP/1.1 407 Proxy Authentication Required", "", "proxy credentials"},
  };
  // Each case gets its own server, so its single step applies to its only request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of("0123456789", {c.Step}));
    TRawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    client.Send(Get("/r", c.ExtraHeaders));
    bool closed = false;
    const std::string answer = client.ReceiveUntilQuiet(kGenerousWait, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusLineOf(answer), c.StatusLine);
    EXPECT_EQ(BodyOf(answer), c.Body);
    if (!c.ContentRange.empty()) {
      EXPECT_NE(answer.find(c.ContentRange + "\r\n"), std::string::npos);
    }
    // Content-Length must match the body in every case, including the 0 of the 416 answer.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(c.Body.size()) + "\r\n"),
              std::string::npos);
  }
}

TEST(FaultHttpServerTest, DropsAfterTheScriptedBytesThenServesTheNextRequest) {
  FaultHttpServer server;
  server.SetResource(
      "/r", FaultResource::Of("0123456789", {FaultStep::DropAfter(3), FaultStep::Serve()}));
  {
    TRawClient client(server.Port());
    client.Send(Get("/r"));
    bool closed = false;
    const std::string answer = client.ReceiveUntilQuiet(kGenerousWait, &closed);
    EXPECT_TRUE(closed);
    // The dropped answer still announces all ten bytes, though only three arrive before the close.
    EXPECT_NE(answer.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "012");
  }
  // A new connection gets the next step, Serve, so a range resumed at byte 3 returns the rest.
  TRawClient client(server.Port());
  client.Send(Get("/r", "Range: bytes=3-\r\n"));
  EXPECT_EQ(BodyOf(client.ReceiveUntilQuiet(kGenerousWait)), "3456789");
}

TEST(FaultHttpServerTest, StallsKeepTheConnectionOpenWithoutSending) {
  FaultHttpServer server;
  server.SetResource("/mid", FaultResource::Of("0123456789", {FaultStep::StallAfter(4)}));
  server.SetResource("/before", FaultResource::Of("0123456789", {FaultStep::StallBeforeAnswer()}));
  TRawClient mid(server.Port());
  mid.Send(Get("/mid"));
  TRawClient before(server.Port());
  before.Send(Get("/before"));
  // Waiting for both stalls first means the short reads below test silence rather than a race with
  // the server.
  ASSERT_TRUE(server.WaitForStalls(2, kGenerousWait));
  // A stall is counted once the bytes before it are sent, so they are here: the short quiet
  // only shows that nothing follows them.
  bool closed = true;
  EXPECT_EQ(BodyOf(mid.ReceiveUntilQuiet(200ms, &closed)), "0123");
  EXPECT_FALSE(closed);
  // A stall before the answer sends nothing at all, not even a status line.
  EXPECT_EQ(before.ReceiveUntilQuiet(200ms, &closed), "");
  EXPECT_FALSE(closed);
}

TEST(FaultHttpServerTest, MalformedStatusLineIsSentAsScripted) {
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of("x", {FaultStep::MalformedStatusLine("HTTP/1.1 OK")}));
  TRawClient client(server.Port());
  client.Send(Get("/r"));
  bool closed = false;
  // The scripted line is followed only by the blank line, with no headers.
  EXPECT_EQ(client.ReceiveUntilQuiet(kGenerousWait, &closed), "HTTP/1.1 OK\r\n\r\n");
  EXPECT_TRUE(closed);
}

TEST(FaultHttpServerTest, LogsEveryRequestHeadInOrderAndServesKeepAlive) {
  FaultHttpServer server;
  server.SetResource("/a", FaultResource::Of("abc"));
  TRawClient client(server.Port());
  // Three pipelined requests share one connection. Only the last asks to close, so the first two
  // test keep-alive.
  client.Send(
      "GET /a?x=1 HTTP/1.1\r\nHost: h\r\nRange:  bytes=0-1 \r\n\r\n"
      "GET http://127.0.0.2:9/a HTTP/1.1\r\nHost: 127.0.0.2:9\r\n\r\n"
      "DELETE /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const std::string answers = client.ReceiveUntilQuiet(kGenerousWait);
  const size_t second = answers.find("HTTP/1.1 200 OK");
  // Answers must come back in request order: 206 for the range, then 200, then 404 for the unknown
  // path.
  EXPECT_EQ(answers.find("HTTP/1.1 206"), 0u);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(answers.find("HTTP/1.1 404", second), std::string::npos);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].RequestLine, "GET /a?x=1 HTTP/1.1");
  EXPECT_EQ(requests[0].Path, "/a");
  // The header name is matched regardless of case, and the spaces around the value are trimmed.
  EXPECT_EQ(requests[0].Header("range"), "bytes=0-1");
  // An absolute-form target is kept whole, while Path holds only its path part.
  EXPECT_EQ(requests[1].Target, "http://127.0.0.2:9/a");
  EXPECT_EQ(requests[1].Path, "/a");
  EXPECT_EQ(requests[2].Method, "DELETE");
  EXPECT_FALSE(requests[2].HasHeader("Range"));
  // RequestsFor matches on Path, so the absolute-form request counts for /a.
  EXPECT_EQ(server.RequestsFor("/a").size(), 2u);
}

}  // namespace
}  // namespace tarvik::testing
