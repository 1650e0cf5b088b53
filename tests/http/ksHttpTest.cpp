/*
 * Tests the TksHttp client end to end over loopback sockets. FaultHttpServer serves named
 * resources and records each parsed request. ScriptedTcpServer plays a fixed list of steps (expect
 * a head, send bytes, sleep, close) so that responses can be framed or broken byte by byte. Real
 * lighttpd and nginx servers, an HTTP proxy and a SOCKS server stand in for outside peers. The
 * tests cover request heads, response framing and faults, size caps, keep-alive reuse, redirects,
 * credentials, events, cookies and form posting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/ksHttp.h"
#include "support/FaultHttpServer.h"
#include "support/GzipData.h"
#include "support/HttpProxyServer.h"
#include "support/LighttpdServer.h"
#include "support/NginxServer.h"
#include "support/ScriptedTcpServer.h"
#include "support/SocksServer.h"

namespace tarvik {
namespace {

using testing::CloseConnection;
using testing::ExpectHttpHead;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultStep;
using testing::Gzip;
using testing::ScriptedTcpServer;
using testing::Send;

// Copies Size() bytes starting at Memory(), so it returns the whole stream whatever its current
// position.
std::string Body(TMemoryStream& AStream) {
  return std::string(reinterpret_cast<const char*>(AStream.Memory()),
                     static_cast<size_t>(AStream.Size()));
}

// A GET into a fresh memory stream. Errors from Get propagate as exceptions, which several tests
// catch.
std::string Fetch(TksHttp& AHttp, const std::string& AUrl) {
  TMemoryStream body;
  AHttp.Get(AUrl, &body);
  return Body(body);
}

std::string LocalUrl(uint16_t APort, const std::string& APath) {
  return "http://127.0.0.1:" + std::to_string(APort) + APath;
}

// The verification callback marks every server certificate as verified, so the HTTPS requests to
// the local nginx can complete.
void TrustTestCertificate(TksHttp& AHttp) {
  AHttp.OnVerifyServer = [](TObject*, TksCertificate*, const std::string&, int, bool& AVerified) {
    AVerified = true;
  };
}

// A plain GET must name the host with its port, ask for Keep-Alive and gzip, and send no
// Content-Length.
TEST(HttpRequestHeadTest, CarriesTargetHostAndDefaults) {
  FaultHttpServer server;
  server.SetResource("/a", FaultResource::Of("ok"));
  TksHttp http;
  EXPECT_EQ(Fetch(http, server.Url("/a?b=1")), "ok");
  const std::vector<testing::FaultRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const testing::FaultRequest& request = requests[0];
  EXPECT_EQ(request.RequestLine, "GET /a?b=1 HTTP/1.1");
  EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(request.Header("Connection"), "Keep-Alive");
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(request.Header("User-Agent"), http.UserAgent());
  EXPECT_FALSE(request.HasHeader("Content-Length"));
  EXPECT_EQ(http.StatusCode(), 200);
}

// Through a proxy the request line holds the absolute URL, and Host names the target rather than
// the proxy. The target host is never resolved, because the proxy answers the request itself.
TEST(HttpRequestHeadTest, ThroughAProxyTheTargetIsTheWholeUrl) {
  FaultHttpServer proxy;
  proxy.SetResource("/page", FaultResource::Of("via proxy"));
  TksHttp http;
  http.ProxySettings().SetServer("127.0.0.1");
  http.ProxySettings().SetPort(proxy.Port());
  // With caching off, the request carries "Cache-Control: no-cache", as checked below.
  http.SetAllowCaching(false);
  EXPECT_EQ(Fetch(http, "http://example.invalid:8080/page"), "via proxy");
  const std::vector<testing::FaultRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine, "GET http://example.invalid:8080/page HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Host"), "example.invalid:8080");
  EXPECT_EQ(requests[0].Header("Proxy-Connection"), "Keep-Alive");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
}

// Form values are URL-encoded: "a=1+2&b=x%26y" is 5 + 1 + 7 = 13 bytes, which is both the
// Content-Length and the final send-progress figure.
TEST(HttpRequestHeadTest, PostSendsTheFormBodyWithItsLength) {
  FaultHttpServer server;
  server.SetResource("/form", FaultResource::Of("posted"));
  TksHttp http;
  TksHttpRequest request;
  request.AddFormField("a", "1 2");
  request.AddFormField("b", "x&y");
  TMemoryStream answer;
  std::vector<int64_t> progress;
  http.OnSendProgress = [&](TObject*, int64_t ADone, int64_t) { progress.push_back(ADone); };
  http.Post(server.Url("/form"), &request, &answer);
  EXPECT_EQ(Body(answer), "posted");
  const std::vector<testing::FaultRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine, "POST /form HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Header("Content-Length"), "13");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 13);
}

// How a response's body is delimited, each against a peer that frames it that way.
struct FramingCase {
  const char* Name;
  std::string Response;
  bool CloseAfter;
  int Status;
  std::string Body;
  int64_t WireBodyBytes;
};

class HttpResponseFramingTest : public ::testing::TestWithParam<FramingCase> {};

// When the body ends only at the close, the script closes the connection. Otherwise the server
// keeps reading, so a client that waited for a close would time out instead of finishing.
TEST_P(HttpResponseFramingTest, DeliversTheBody) {
  const FramingCase& row = GetParam();
  // Chunked counts its framing: "4\r\nWiki\r\n" is 9 bytes, "5;ext=1\r\npedia\r\n" is 16 and
  // "0\r\n\r\n" is 5, for a total of 30, while the body is only "Wikipedia".
  std::vector<testing::ScriptStep> script = {ExpectHttpHead(), Send(row.Response)};
  if (row.CloseAfter)
    script.push_back(CloseConnection());
  else
    script.push_back(testing::ReadUntilClose());
  ScriptedTcpServer server(script);
  TksHttp http;
  http.SetTimeOut(10000);
  std::vector<int64_t> progress;
  http.OnReceiveProgress = [&](TObject*, int64_t ADone, int64_t) { progress.push_back(ADone); };
  EXPECT_EQ(Fetch(http, LocalUrl(server.Port(), "/")), row.Body);
  EXPECT_EQ(http.StatusCode(), row.Status);
  // Progress counts the body's bytes as they came over the wire, coding included.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), row.WireBodyBytes);
}

// The 100 Continue interim answer arrives in the same buffer as the final 201 and must be skipped.
// The final status and body are the ones reported.
INSTANTIATE_TEST_SUITE_P(
    Framings, HttpResponseFramingTest,
    ::testing::Values(
        FramingCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
                    200, "hello", 5},
        FramingCase{"ContinueThenFinalInOneBuffer",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n"
                    "\r\nok",
                    false, 201, "ok", 2},
        FramingCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, 200, "abc",
                    3},
        FramingCase{"Http10UntilClose", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, 200,
                    "until the end", 13},
        FramingCase{"Http11WithoutLengthUntilClose", "HTTP/1.1 200 OK\r\n\r\nrest of it", true, 200,
                    "rest of it", 10},
        FramingCase{"Chunked",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n",
                    false, 200, "Wikipedia", 30},
        FramingCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

struct ResponseFaultCase {
  const char* Name;
  std::string Response;
  int ErrorCode;
};

class HttpResponseFaultTest : public ::testing::TestWithParam<ResponseFaultCase> {};

// Each is a response the client must not deliver as if it were whole.
TEST_P(HttpResponseFaultTest, RaisesTheError) {
  const ResponseFaultCase& row = GetParam();
  ScriptedTcpServer server({ExpectHttpHead(), Send(row.Response), CloseConnection()});
  TksHttp http;
  http.SetTimeOut(10000);
  try {
    Fetch(http, LocalUrl(server.Port(), "/"));
    FAIL() << "no error raised";
  } catch (const EksSocketError& error) {
    EXPECT_EQ(error.ErrorCode(), row.ErrorCode) << error.Message();
  }
  EXPECT_FALSE(http.Active());
}

// The 70000-byte field never ends the head. "12x" is not a number. Each body short of its
// announced length is cut off by the close. An empty send followed by a close yields
// WSAECONNABORTED.
INSTANTIATE_TEST_SUITE_P(
    Faults, HttpResponseFaultTest,
    ::testing::Values(
        ResponseFaultCase{"HeadNeverEnds", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'),
                          ksHttpHeaderTooLong},
        ResponseFaultCase{"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n",
                          ksHttpInvalidContentLength},
        ResponseFaultCase{"BodyShorterThanAnnounced",
                          "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ksHttpBodyIncomplete},
        ResponseFaultCase{"ChunkedCutOff",
                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
                          ksHttpBodyIncomplete},
        ResponseFaultCase{"GarbledStatusLine", "HTTP/1.1 2xx Nonsense\r\n\r\n",
                          ksHttpInvalidStatusLine},
        ResponseFaultCase{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
                          404},
        ResponseFaultCase{"ClosedWithoutAnswer", "", WSAECONNABORTED}),
    [](const auto& info) { return std::string(info.param.Name); });

// The end of a head split over several reads, wherever the split falls in its empty line.
TEST(HttpResponseHeadTest, EmptyLineSplitAcrossReadsEndsTheHead) {
  struct Case {
    const char* before;
    const char* after;
  };
  for (const Case& c : {Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "\r\nok"},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\nok"},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\r", "\n\r\nok"},
                        Case{"HTTP/1.1 200 OK\nContent-Length: 2\n", "\nok"}}) {
    SCOPED_TRACE(c.before);
    // The 50 ms sleep makes the two pieces arrive in separate reads, so the search for the empty
    // line must span the read boundary.
    ScriptedTcpServer server({ExpectHttpHead(), Send(c.before),
                              testing::Sleep(std::chrono::milliseconds(50)), Send(c.after),
                              testing::ReadUntilClose()});
    TksHttp http;
    http.SetTimeOut(10000);
    EXPECT_EQ(Fetch(http, LocalUrl(server.Port(), "/")), "ok");
    // The connection is closed before the next case, which builds its own server.
    http.Close();
  }
}

// A server that sends header bytes faster than the client reads them and never ends the head:
// the limit is checked as the bytes arrive, so the client stops after reading little more than
// the limit instead of holding everything the server sent.
TEST(HttpResponseHeadTest, EndlessHeadIsRefusedWhileItStreamsIn) {
  // 16 << 20 is 16 MiB of filler with no end of head.
  const std::string endless = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(16 << 20, 'a');
  ScriptedTcpServer server({ExpectHttpHead(), Send(endless), testing::ReadUntilClose()});
  TksHttp http;
  http.SetTimeOut(10000);
  // A pause of about a millisecond after every read of 8 KiB: the server keeps the socket full.
  http.SetBitsPerSec(8192 * 8 * 1000);
  int64_t moved = 0;
  http.Connection()->OnProgress = [&](TObject*, int64_t ADone, int64_t) { moved = ADone; };
  try {
    Fetch(http, LocalUrl(server.Port(), "/"));
    FAIL() << "no error raised";
  } catch (const EksHttpError& error) {
    EXPECT_EQ(error.ErrorCode(), ksHttpHeaderTooLong) << error.Message();
  }
  // The bytes moved count the request head (a few hundred bytes) as well.
  EXPECT_LE(moved, TksHttp::kMaxResponseHeaderSize + TksHttp::kReceiveChunkSize + 4096);
  EXPECT_FALSE(http.Active());
}

// A page read whole into memory has a cap, counted on the decoded bytes: a small gzip body that
// unpacks past it fails the request instead of filling the memory.
TEST(HttpPageTest, APageIsReadWholeOnlyUpToItsCap) {
  // The plain rows check the cap at exactly kMaxPageSize and one byte over. The gzip rows show
  // that the compressed size does not count: a body unpacking to four times the cap is refused.
  struct Case {
    const char* name;
    int64_t decodedSize;
    bool gzip;
    bool fits;
  };
  for (const Case& c :
       {Case{"plain at the cap", TksHttp::kMaxPageSize, false, true},
        Case{"plain above the cap", TksHttp::kMaxPageSize + 1, false, false},
        Case{"gzip at the cap", TksHttp::kMaxPageSize, true, true},
        Case{"gzip unpacking past the cap", 4 * TksHttp::kMaxPageSize, true, false}}) {
    SCOPED_TRACE(c.name);
    const std::string page(static_cast<size_t>(c.decodedSize), 'p');
    const std::string body = c.gzip ? Gzip(page) : page;
    ScriptedTcpServer server(
        {ExpectHttpHead(),
         Send(std::string("HTTP/1.1 200 OK\r\n") + (c.gzip ? "Content-Encoding: gzip\r\n" : "") +
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
         testing::ReadUntilClose()});
    TksHttp http;
    http.SetTimeOut(10000);
    TStringList lines;
    try {
      // The page has no line breaks, so a page that fits arrives as a single line of the decoded
      // length.
      http.Get(LocalUrl(server.Port(), "/"), lines);
      EXPECT_TRUE(c.fits);
      ASSERT_EQ(lines.Count(), 1);
      EXPECT_EQ(lines[0].size(), page.size());
    } catch (const EksHttpError& error) {
      EXPECT_FALSE(c.fits) << error.Message();
      EXPECT_EQ(error.ErrorCode(), ksHttpPageTooLarge);
      EXPECT_EQ(error.Message(), "The page is larger than 16 MiB");
      // A refused page also closes the connection, with the rest of the body unread.
      EXPECT_FALSE(http.Active());
    }
    http.Close();
  }
}

TEST(HttpErrorTest, CarriesTheStatusLineAndTheBody) {
  FaultHttpServer server;
  // The 403 carries the body "not yours". The error's message starts with the status line, and
  // ResponseText holds the body.
  server.SetResource("/x", FaultResource::Of("", {FaultStep::Status(403, {}, "not yours")}));
  TksHttp http;
  try {
    Fetch(http, server.Url("/x"));
    FAIL() << "no error raised";
  } catch (const EksHttpError& error) {
    EXPECT_EQ(error.ErrorCode(), 403);
    EXPECT_EQ(error.Message().rfind("HTTP/1.1 403", 0), 0u) << error.Message();
    EXPECT_EQ(error.ResponseText(), "not yours");
  }
}

// Only the start of an error page is kept, however much the server sends.
TEST(HttpErrorTest, KeepsABoundedPartOfAHugeErrorPage) {
  FaultHttpServer server;
  // The page exceeds the cap by 100000 bytes, and exactly kMaxResponseTextSize bytes must be kept.
  const std::string page(TksHttp::kMaxResponseTextSize + 100000, 'e');
  server.SetResource("/x", FaultResource::Of("", {FaultStep::Status(500, {}, page)}));
  TksHttp http;
  try {
    Fetch(http, server.Url("/x"));
    FAIL() << "no error raised";
  } catch (const EksHttpError& error) {
    EXPECT_EQ(static_cast<int64_t>(error.ResponseText().size()), TksHttp::kMaxResponseTextSize);
  }
}

TEST(HttpKeepAliveTest, ReusesTheConnectionAndRetriesOnceWhenTheServerClosedIt) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // Each connection answers two requests, then the server closes it unannounced.
  ScriptedTcpServer server(
      {ExpectHttpHead(), Send(answer), ExpectHttpHead(), Send(answer), CloseConnection()});
  TksHttp http;
  http.SetTimeOut(10000);
  const std::string url = LocalUrl(server.Port(), "/");
  // The first two fetches share one connection, as the count of 1 shows.
  EXPECT_EQ(Fetch(http, url), "ok");
  EXPECT_EQ(Fetch(http, url), "ok");
  EXPECT_EQ(server.Connections(), 1u);
  // The third request meets the closed connection and goes again on a new one.
  EXPECT_EQ(Fetch(http, url), "ok");
  EXPECT_EQ(server.Connections(), 2u);
}

TEST(HttpKeepAliveTest, ConnectionCloseIsHonoured) {
  // The server asks to close and then closes. The client must not keep the connection active
  // afterwards.
  ScriptedTcpServer server(
      {ExpectHttpHead(),
       Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"),
       CloseConnection()});
  TksHttp http;
  EXPECT_EQ(Fetch(http, LocalUrl(server.Port(), "/")), "ok");
  EXPECT_FALSE(http.Active());
}

// The POST body is the single field "k=v", 3 bytes. After a 302 the client follows with a GET and
// drops the body and its headers; after a 307 it repeats the POST with the same body.
TEST(HttpRedirectTest, A302TurnsAPostIntoABodilessGetAndA307KeepsIt) {
  for (const int status : {302, 307}) {
    SCOPED_TRACE(status);
    FaultHttpServer server;
    server.SetResource("/from",
                       FaultResource::Of("", {FaultStep::Status(status, {"Location: /to"})}));
    server.SetResource("/to", FaultResource::Of("arrived"));
    TksHttp http;
    TksHttpRequest request;
    request.AddFormField("k", "v");
    TMemoryStream answer;
    http.Post(server.Url("/from"), &request, &answer);
    EXPECT_EQ(Body(answer), "arrived");
    EXPECT_EQ(http.Url(), server.Url("/to"));
    const std::vector<testing::FaultRequest> followed = server.RequestsFor("/to");
    ASSERT_EQ(followed.size(), 1u);
    if (status == 302) {
      EXPECT_EQ(followed[0].Method, "GET");
      EXPECT_FALSE(followed[0].HasHeader("Content-Length"));
      EXPECT_FALSE(followed[0].HasHeader("Content-Type"));
    } else {
      EXPECT_EQ(followed[0].Method, "POST");
      EXPECT_EQ(followed[0].Header("Content-Length"), "3");
    }
  }
}

// /loop redirects to itself, so the client stops at its redirect limit and raises the last status,
// 302.
TEST(HttpRedirectTest, StopsAfterMaxRedirects) {
  FaultHttpServer server;
  server.SetResource("/loop", FaultResource::Of("", {FaultStep::Status(302, {"Location: /loop"})}));
  TksHttp http;
  try {
    Fetch(http, server.Url("/loop"));
    FAIL() << "an endless redirect was followed";
  } catch (const EksHttpError& error) {
    EXPECT_EQ(error.ErrorCode(), 302);
  }
  // The first request and the fifteen redirects that were followed.
  EXPECT_EQ(server.RequestsFor("/loop").size(), 16u);
}

// With redirects off, the 301 is raised as an EksHttpError and /to is never requested.
TEST(HttpRedirectTest, RefusedWhenRedirectsAreOff) {
  FaultHttpServer server;
  server.SetResource("/from", FaultResource::Of("", {FaultStep::Status(301, {"Location: /to"})}));
  TksHttp http;
  http.SetAllowRedirects(false);
  EXPECT_THROW(Fetch(http, server.Url("/from")), EksHttpError);
  EXPECT_TRUE(server.RequestsFor("/to").empty());
}

// The credentials go with the request to the server they were given for; another host, even on
// the same machine, gets neither the Authorization field nor an answer to its challenge.
TEST(HttpRedirectTest, CredentialsStayWithTheirServer) {
  FaultHttpServer other;
  other.SetResource("/b", FaultResource::Of("", {FaultStep::RequireBasicAuth("joe", "pw")}));
  FaultHttpServer server;
  server.SetResource(
      "/a", FaultResource::Of("", {FaultStep::Status(302, {"Location: http://localhost:" +
                                                           std::to_string(other.Port()) + "/b"})}));
  TksHttp http;
  http.SetUserName("joe");
  http.SetPassword("pw");
  // atBasic sends Authorization on the first request to the original server without waiting for a
  // challenge, as the check of request 0 shows.
  http.SetAuthenticationType(atBasic);
  try {
    Fetch(http, server.Url("/a"));
    FAIL() << "the other server was answered with our credentials";
  } catch (const EksHttpError& error) {
    // The other server's 401 goes unanswered and is raised as the error.
    EXPECT_EQ(error.ErrorCode(), 401);
  }
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic am9lOnB3");
  for (const testing::FaultRequest& request : other.Requests())
    EXPECT_FALSE(request.HasHeader("Authorization"));
}

// When OnAuthenticate is set, the handler receives the challenge fields and supplies the whole
// Authorization value.
TEST(HttpEventsTest, AuthenticateHandlerAnswersTheChallenge) {
  FaultHttpServer server;
  server.SetResource("/p", FaultResource::Of("let in", {FaultStep::RequireBasicAuth("joe", "pw")}));
  TksHttp http;
  std::vector<std::string> challenges;
  http.OnAuthenticate = [&](TObject*, const std::string&, const std::string&, const std::string&,
                            const std::string&, const TStrings& AChallenge, std::string& AValue) {
    for (int i = 0; i < AChallenge.Count(); ++i) challenges.push_back(AChallenge[i]);
    AValue = "Basic am9lOnB3";
  };
  EXPECT_EQ(Fetch(http, server.Url("/p")), "let in");
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_EQ(challenges[0].rfind("Basic", 0), 0u) << challenges[0];
}

// Cancelling in OnReceiveHeader skips the 100000-byte body: Fetch returns nothing and
// OnReceiveResponse is not fired.
TEST(HttpEventsTest, ReceiveHeaderMayCancel) {
  FaultHttpServer server;
  server.SetResource("/big", FaultResource::Of(std::string(100000, 'x')));
  TksHttp http;
  std::string seenMethod;
  http.OnReceiveHeader = [&](TObject*, const std::string& AMethod, const std::string&,
                             const TStrings&, const TksCookieList&, bool& Cancel) {
    seenMethod = AMethod;
    Cancel = true;
  };
  bool responseEvent = false;
  http.OnReceiveResponse = [&](TObject*, const std::string&, const std::string&, const TStrings&,
                               const TksCookieList&) { responseEvent = true; };
  EXPECT_EQ(Fetch(http, server.Url("/big")), "");
  EXPECT_EQ(seenMethod, "GET");
  EXPECT_FALSE(responseEvent);
  // The unread body is left on the connection, and the client is expected to close it.
  EXPECT_FALSE(http.Active());
}

TEST(HttpCookiesTest, ReceivedCookiesGoWithTheNextRequestUnlessCookiesAreOff) {
  FaultHttpServer server;
  FaultResource login = FaultResource::Of("in");
  login.ExtraHeaders = {"Set-Cookie: session=abc; Path=/"};
  server.SetResource("/login", login);
  server.SetResource("/page", FaultResource::Of("page"));
  TksHttp http;
  // The cookie set by /login is stored, sent with the first /page request, and withheld from the
  // second once cookies are off.
  Fetch(http, server.Url("/login"));
  ASSERT_EQ(http.ResponseCookies().Count(), 1);
  EXPECT_EQ(http.ResponseCookies().Items(0)->Value(), "abc");
  Fetch(http, server.Url("/page"));
  http.SetAllowCookies(false);
  Fetch(http, server.Url("/page"));
  const std::vector<testing::FaultRequest> pages = server.RequestsFor("/page");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].Header("Cookie"), "session=abc");
  EXPECT_FALSE(pages[1].HasHeader("Cookie"));
}

// Set over plain HTTP, a Secure cookie could replace the one the https side of the host set.
TEST(HttpCookiesTest, SecureCookieFromPlainHttpIsRefused) {
  FaultHttpServer server;
  FaultResource login = FaultResource::Of("in");
  login.ExtraHeaders = {"Set-Cookie: plain=1; Path=/", "Set-Cookie: locked=2; Path=/; Secure"};
  server.SetResource("/login", login);
  TksHttp http;
  Fetch(http, server.Url("/login"));
  ASSERT_EQ(http.ResponseCookies().Count(), 1);
  EXPECT_EQ(http.ResponseCookies().Items(0)->Name(), "plain");
  TksCookieList stored;
  // The query asks as an HTTPS request to port 443 would, which would include Secure cookies, yet
  // only "plain" is stored.
  http.CookieManager()->GetCookies(&stored, "127.0.0.1", "/", 443, true);
  ASSERT_EQ(stored.Count(), 1);
  EXPECT_EQ(stored.Items(0)->Name(), "plain");
}

// Only user name and password are set. The client answers lighttpd's Digest challenge itself, and
// a wrong password ends with the 401 raised.
TEST(HttpDigestTest, AnswersTheChallengeOfARealServer) {
  testing::LighttpdServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("digest/a.txt", "digest protected");
  TksHttp http;
  http.SetTimeOut(10000);
  http.SetUserName(testing::LighttpdServer::kUser);
  http.SetPassword(testing::LighttpdServer::kPassword);
  EXPECT_EQ(Fetch(http, server.Url("/digest/a.txt")), "digest protected");
  http.SetPassword("wrong");
  try {
    Fetch(http, server.Url("/digest/a.txt"));
    FAIL() << "a wrong password was accepted";
  } catch (const EksHttpError& error) {
    EXPECT_EQ(error.ErrorCode(), 401);
  }
}

// The page and the post go over one kept-alive connection to a peer that records every byte.
TEST(HttpFormTest, FetchedFormIsPostedBackWithItsFields) {
  const std::string page =
      "<html><body><form name=\"f\" method=\"post\" action=\"do/submit?x=1\">"
      "<input type=\"hidden\" name=\"token\" value=\"a b&c\">"
      "<input name=\"user\" value=\"\"><input type=\"submit\" name=\"go\" value=\"Send\">"
      "</form></body></html>";
  const std::string body = "token=a+b%26c&user=joe&go=Send";
  // testing::Expect(body.size()) makes the server read exactly the form body after the second head
  // before it answers.
  ScriptedTcpServer server(
      {ExpectHttpHead(),
       Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" +
            page),
       ExpectHttpHead(), testing::Expect(body.size()),
       Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"), testing::ReadUntilClose()});
  TksHttp http;
  http.SetTimeOut(10000);
  TksHttpRequest request;
  // The form's action is resolved against the page URL: "do/submit?x=1" relative to
  // "/forms/page.html" becomes "/forms/do/submit?x=1".
  const std::string action =
      BuildFormPostRequest(request, http, LocalUrl(server.Port(), "/forms/page.html"));
  EXPECT_EQ(action, LocalUrl(server.Port(), "/forms/do/submit?x=1"));
  ASSERT_NE(request.FormFields("user"), nullptr);
  request.FormFields("user")->SetFieldValue("joe");
  TMemoryStream answer;
  http.Post(action, &request, &answer);
  http.Close();
  EXPECT_EQ(Body(answer), "done");
  // Connection 0 carried both requests, so its recorded bytes end with the encoded form body. "a
  // b&c" is encoded as "a+b%26c", and the submit button's "go=Send" is included.
  const std::vector<uint8_t> received = server.Received(0);
  const std::string wire(received.begin(), received.end());
  ASSERT_GT(wire.size(), body.size());
  EXPECT_EQ(wire.substr(wire.size() - body.size()), body);
  EXPECT_NE(wire.find("POST /forms/do/submit?x=1 HTTP/1.1\r\n"), std::string::npos) << wire;
}

// With no form on the page the result is an empty action, and the request loses the field it held
// before.
TEST(HttpFormTest, APageWithoutFormGivesNoAction) {
  FaultHttpServer server;
  FaultResource page = FaultResource::Of("<html><p>no form here</p></html>");
  page.ContentType = "text/html";
  server.SetResource("/p", page);
  TksHttp http;
  TksHttpRequest request;
  request.AddFormField("stale", "1");
  EXPECT_EQ(BuildFormPostRequest(request, http, server.Url("/p")), "");
  EXPECT_EQ(request.Count(), 0);
}

class HttpNginxTest : public ::testing::Test {
 protected:
  // Fails the test at once if nginx did not start, then writes the served files and trusts the
  // server's certificate before any request.
  void SetUp() override {
    ASSERT_TRUE(FNginx.Started()) << FNginx.ErrorLog();
    FNginx.WriteFile("page.txt", FText);
    FNginx.WriteFile("auth/secret.txt", "behind basic");
    FHttp.SetTimeOut(10000);
    TrustTestCertificate(FHttp);
  }

  // The text is long and repetitive, and its distinct ending shows the whole body arrived.
  const std::string FText = std::string(20000, 'z') + "end of text";
  testing::NginxServer FNginx;
  TksHttp FHttp;
};

// nginx compresses text on the fly and sends it chunked.
TEST_F(HttpNginxTest, ChunkedGzipBodyArrivesDecoded) {
  TStringList header;
  TMemoryStream body;
  FHttp.Get(FNginx.HttpUrl("/page.txt"), &body, &header);
  EXPECT_EQ(Body(body), FText);
  EXPECT_EQ(FHttp.ResponseHeader().ContentEncoding(), "gzip");
  EXPECT_TRUE(SameText(FHttp.ResponseHeader().TransferEncoding(), "chunked"));
}

TEST_F(HttpNginxTest, HttpsAndHeadAndKeptAliveConnection) {
  int opened = 0;
  // OnOpen counts new connections. The HTTPS GET and the HEAD share one, so the count stays at 1.
  FHttp.OnOpen = [&](TObject*) { ++opened; };
  EXPECT_EQ(Fetch(FHttp, FNginx.HttpsUrl("/page.txt")), FText);
  EXPECT_TRUE(FHttp.IsTls());
  TStringList header;
  FHttp.Head(FNginx.HttpsUrl("/page.txt"), &header);
  EXPECT_EQ(FHttp.StatusCode(), 200);
  EXPECT_GT(header.Count(), 1);
  EXPECT_EQ(opened, 1);
}

TEST_F(HttpNginxTest, PutStoresAndDeleteRemoves) {
  TStringList lines;
  lines.Add("first");
  lines.Add("second");
  // The two lines are stored with CRLF endings, as the fetch back shows. The PUT answers 201, the
  // DELETE 204, and a later GET 404.
  FHttp.Put(FNginx.HttpUrl("/dav/put.txt"), lines);
  EXPECT_EQ(FHttp.StatusCode(), 201);
  EXPECT_EQ(Fetch(FHttp, FNginx.HttpUrl("/dav/put.txt")), "first\r\nsecond\r\n");
  FHttp.Delete(FNginx.HttpUrl("/dav/put.txt"));
  EXPECT_EQ(FHttp.StatusCode(), 204);
  try {
    Fetch(FHttp, FNginx.HttpUrl("/dav/put.txt"));
    FAIL() << "the file is still there";
  } catch (const EksHttpError& error) {
    EXPECT_EQ(error.ErrorCode(), 404);
  }
}

// The Basic challenge is answered from the user name and password. A wrong password is raised as a
// 401.
TEST_F(HttpNginxTest, BasicChallengeIsAnsweredOnlyWithTheRightPassword) {
  FHttp.SetUserName(testing::NginxServer::kUser);
  FHttp.SetPassword(testing::NginxServer::kPassword);
  EXPECT_EQ(Fetch(FHttp, FNginx.HttpUrl("/auth/secret.txt")), "behind basic");
  FHttp.SetPassword("wrong");
  try {
    Fetch(FHttp, FNginx.HttpUrl("/auth/secret.txt"));
    FAIL() << "a wrong password was accepted";
  } catch (const EksHttpError& error) {
    EXPECT_EQ(error.ErrorCode(), 401);
  }
}

TEST_F(HttpNginxTest, ThroughSocks5) {
  testing::MicrosocksServer socks;
  ASSERT_TRUE(socks.Started());
  TksFirewallSettings firewall;
  // The request reaches nginx through the SOCKS5 server set as the firewall.
  firewall.SetFirewallType(ftSocks5);
  firewall.SetServer("127.0.0.1");
  firewall.SetPort(socks.Port());
  FHttp.SetFirewallSettings(firewall);
  EXPECT_EQ(Fetch(FHttp, FNginx.HttpUrl("/page.txt")), FText);
}

TEST_F(HttpNginxTest, ThroughAnHttpProxyWithCredentialsPlainAndTunnelled) {
  testing::HttpProxyServer proxy;
  ASSERT_TRUE(proxy.Started()) << proxy.Log();
  FHttp.ProxySettings().SetServer("127.0.0.1");
  FHttp.ProxySettings().SetPort(proxy.Port());
  FHttp.ProxySettings().SetUserName("nobody");
  // The wrong proxy user "nobody" is refused with an error. With the right credentials the plain
  // request goes through the proxy, and the HTTPS request through a CONNECT tunnel that the proxy
  // logs.
  EXPECT_THROW(Fetch(FHttp, FNginx.HttpUrl("/page.txt")), EksHttpError);
  FHttp.ProxySettings().SetUserName(testing::HttpProxyServer::kUser);
  FHttp.ProxySettings().SetPassword(testing::HttpProxyServer::kPassword);
  EXPECT_EQ(Fetch(FHttp, FNginx.HttpUrl("/page.txt")), FText);
  EXPECT_EQ(Fetch(FHttp, FNginx.HttpsUrl("/page.txt")), FText);
  EXPECT_TRUE(FHttp.IsTls());
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

}  // namespace
}  // namespace tarvik
