// The HTTP exchange of the threaders: the resource information read from an answer, the lines a
// request carries, authentication and proxy credentials.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/FaultHttpServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

// Both dates are in GMT. The cases expect them back as local times built by LocalTimeOf.
constexpr const char* kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
constexpr const char* kDate = "Tue, 01 Mar 2022 10:00:00 GMT";

// The date and time are built in UTC with zero seconds and then converted to local time, the form
// in which Date() reports header times.
TDateTime LocalTimeOf(int year, int month, int day, int hour, int minute) {
  return UTCToLocal(EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0));
}

// Each case sets which fields the answer carries and what the information should show. A Date0 of
// 0 switches the date check to "not earlier than the start".
struct TInfoCase {
  const char* Name;
  std::string ContentType;
  std::string LastModified;
  std::string Date;
  bool AcceptRanges;
  std::vector<std::string> ExtraHeaders;
  // expected
  bool AllowsRandomAccess;
  TDateTime Date0;  // 0: the record keeps the time it was made
  bool Compressed;
};

TEST(ThreaderHttpInfoTest, TheInformationComesFromTheAnswersFields) {
  // The expectations pair the fields as follows. Without a content type there is no random access
  // even with byte ranges. With a content type there is random access when the answer has byte
  // ranges or a time. X-Gzip counts as compressed and identity does not.
  const TInfoCase cases[] = {
      {"every field",
       "text/x-test",
       kLastModified,
       kDate,
       true,
       {"Content-Disposition: attachment; filename=\"a b.txt\""},
       true,
       LocalTimeOf(2015, 10, 21, 7, 28),
       false},
      {"without a content type",
       "",
       kLastModified,
       "",
       true,
       {},
       false,
       LocalTimeOf(2015, 10, 21, 7, 28),
       false},
      {"the date when there is no last-modified time",
       "text/x-test",
       "",
       kDate,
       false,
       {},
       true,
       LocalTimeOf(2022, 3, 1, 10, 0),
       false},
      {"neither time nor byte ranges", "text/x-test", "", "", false, {}, false, 0, false},
      {"no time but byte ranges", "text/x-test", "", "", true, {}, true, 0, false},
      {"gzip content",
       "text/x-test",
       kLastModified,
       "",
       true,
       {"Content-Encoding: gzip"},
       true,
       LocalTimeOf(2015, 10, 21, 7, 28),
       true},
      {"gzip under its older name",
       "text/x-test",
       kLastModified,
       "",
       true,
       {"Content-Encoding: X-Gzip"},
       true,
       LocalTimeOf(2015, 10, 21, 7, 28),
       true},
      {"identity content",
       "text/x-test",
       kLastModified,
       "",
       true,
       {"Content-Encoding: identity"},
       true,
       LocalTimeOf(2015, 10, 21, 7, 28),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    FaultResource resource = FaultResource::Of(PatternBytes(1000));
    resource.ContentType = c.ContentType;
    resource.LastModified = c.LastModified;
    resource.Date = c.Date;
    resource.AcceptRanges = c.AcceptRanges;
    resource.ExtraHeaders = c.ExtraHeaders;
    server.SetResource("/dir/r.bin", resource);
    // The query stays in the request line but is left out of the information's Name.
    TksDownLoadThreader threader(server.Url("/dir/r.bin?q=1"), nullptr, true);
    UseTestSettings(threader);
    TThreaderEvents events;
    events.Attach(threader);
    // For cases without a time the record must not be older than the moment before the run, with a
    // one-second margin.
    const TDateTime before = Now();
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess);
    ASSERT_EQ(events.Infos.size(), 1u);
    const TksResourceInfo& info = events.Infos[0];
    EXPECT_EQ(info.Name(), "/dir/r.bin");
    EXPECT_EQ(info.StatusCode(), 200);
    EXPECT_EQ(info.AllowsRandomAccess(), c.AllowsRandomAccess);
    // Size is checked only where random access is expected. The other cases set no expectation for
    // it.
    if (c.AllowsRandomAccess) {
      EXPECT_EQ(info.Size(), 1000);
    }
    EXPECT_EQ(info.ContentType(), c.ContentType);
    EXPECT_EQ(info.Compressed(), c.Compressed);
    if (c.Date0 != 0) {
      EXPECT_NEAR(info.Date(), c.Date0, 1.0 / SecsPerDay);
    } else {
      EXPECT_GE(info.Date(), before - 1.0 / SecsPerDay);
    }
    // Only the first case sends Content-Disposition, and it must come back exactly as sent.
    if (!c.ExtraHeaders.empty() && c.ExtraHeaders[0].starts_with("Content-Disposition")) {
      EXPECT_EQ(info.ContentDisposition(), "attachment; filename=\"a b.txt\"");
    }
    EXPECT_TRUE(events.Proceeded.empty());

    // One GET for the information, its body never read.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine, "GET /dir/r.bin?q=1 HTTP/1.1");
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_FALSE(requests[0].HasHeader("Accept-Encoding"));
    EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/4.0 (compatible; Korvane Internet Suite)");
    ASSERT_GT(threader.ResponseHeader().Count(), 0);
    // The first line of the kept answer header is the status line itself.
    EXPECT_EQ(threader.ResponseHeader()[0], "HTTP/1.1 200 OK");
  }
}

// Only gzip is decoded: an answer in any other coding would be saved as it came, so it fails the
// thread at once instead of being taken for the resource.
TEST(ThreaderHttpInfoTest, AnAnswerInACodingThatIsNotDecodedFailsAtOnce) {
  // "gzip, deflate" fails too: a list that includes gzip still names a coding that is not decoded.
  for (const std::string encoding : {"deflate", "br", "gzip, deflate", "compress"}) {
    SCOPED_TRACE(encoding);
    FaultHttpServer server;
    FaultResource resource = FaultResource::Of(PatternBytes(1000));
    resource.ExtraHeaders = {"Content-Encoding: " + encoding};
    server.SetResource("/r", resource);
    TksDownLoadThreader threader(server.Url("/r"), nullptr, true);
    UseTestSettings(threader);
    threader.SetAllowCompression(true);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psFailed);
    const std::string error =
        "The server sent the resource in an encoding that cannot be decoded: " + encoding;
    EXPECT_EQ(threader.LastError(), error);
    ASSERT_EQ(events.Errors.size(), 1u);
    EXPECT_EQ(events.Errors[0].first, error);
    // The failure comes from the one information request. No information is reported and the
    // request is not sent again.
    EXPECT_TRUE(events.Infos.empty());
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// Each case gives the position and length asked for, the user's extra lines and whether
// compression is allowed, together with the Range, block count and last progress value expected.
struct TRequestCase {
  const char* Name;
  int64_t ResourcePos;
  int64_t BytesToProceed;
  std::vector<std::string> RequestHeader;
  bool AllowCompression;
  // expected
  std::string Range;  // empty: no Range line and no request expected when BytesToProceed is 0
  size_t Blocks;
  int64_t LastProceeded;
};

TEST(ThreaderHttpRequestTest, ADataRequestCarriesItsRangeAndLinesAndReadsOnlyItsPart) {
  const std::string body = PatternBytes(20000);
  // Worked numbers with 4096-byte blocks (the first block size the stop test shows): 100 bytes
  // make 1 block and 10000 make 3. The whole-resource case asks from 0 even though ResourcePos is
  // 500; it writes the body at offset 0 in 5 blocks, and its last progress value is 500 + 20000 =
  // 20500.
  const TRequestCase cases[] = {
      {"segment inside the resource", 1000, 100, {}, false, "bytes=1000-1100", 1, 1100},
      {"segment of several blocks", 4000, 10000, {}, false, "bytes=4000-14000", 3, 14000},
      {"whole resource", 500, -1, {}, false, "bytes=0-", 5, 500 + 20000},
      {"no bytes to do", 0, 0, {}, false, "", 0, 0},
      {"extra lines without the body's",
       0,
       100,
       {"Content-Type: text/plain", "content-LENGTH: 5", "Accept: text/html", "X-Test: 1"},
       true,
       "bytes=0-100",
       1,
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of(body));
    TMemoryStream stream;
    // The stream is presized so that a segment lands at ResourcePos and the bytes after it stay
    // zero for the check below.
    stream.SetSize(static_cast<int64_t>(body.size()));
    TksResourceInfo info;
    TksDownLoadThreader threader(server.Url("/r"), &stream, false);
    UseTestSettings(threader);
    threader.SetResourceInfo(&info);
    threader.SetResourcePos(c.ResourcePos);
    threader.SetBytesToProceed(c.BytesToProceed);
    threader.SetAllowCompression(c.AllowCompression);
    TStringList lines;
    for (const auto& line : c.RequestHeader) lines.Add(line);
    threader.SetRequestHeader(lines);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_EQ(events.Proceeded.size(), c.Blocks);
    EXPECT_TRUE(events.EveryBlockEndsWithZero);
    // The item's information was handed over: no request of its own, no new information.
    EXPECT_TRUE(events.Infos.empty());
    const auto requests = server.Requests();
    // With nothing to transfer no request is made at all, and the content checks are skipped.
    if (c.BytesToProceed == 0) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), c.Range);
    EXPECT_EQ(events.Proceeded.back(), c.LastProceeded);
    const std::string written = StreamBytes(stream);
    if (c.BytesToProceed < 0) {
      EXPECT_EQ(events.Data, body);
      EXPECT_EQ(written, body);
    } else {
      const std::string part = body.substr(size_t(c.ResourcePos), size_t(c.BytesToProceed));
      EXPECT_EQ(events.Data, part);
      EXPECT_EQ(written.substr(size_t(c.ResourcePos), size_t(c.BytesToProceed)), part);
      EXPECT_EQ(written.find_first_not_of('\0', size_t(c.ResourcePos + c.BytesToProceed)),
                std::string::npos);
    }
    // Content-Type and Content-Length are dropped from the user's lines whatever their case, while
    // Accept and X-Test are kept.
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    EXPECT_FALSE(requests[0].HasHeader("Content-Length"));
    if (!c.RequestHeader.empty()) {
      EXPECT_EQ(requests[0].Header("Accept"), "text/html");
      EXPECT_EQ(requests[0].Header("X-Test"), "1");
    }
    // With compression allowed the request names gzip only, the one coding that is decoded.
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), c.AllowCompression ? "gzip" : "");
  }
}

// Bytes that arrived together are read at once but still reported block by block; a stop from
// one block's event must end the events there, as it ends the reading.
TEST(ThreaderHttpRequestTest, AStopFromADataEventEndsTheEventsAtThatBlock) {
  const std::string body = PatternBytes(20000, 3);
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of(body));
  TMemoryStream stream;
  stream.SetSize(static_cast<int64_t>(body.size()));
  TksResourceInfo info;
  TksDownLoadThreader threader(server.Url("/r"), &stream, false);
  UseTestSettings(threader);
  threader.SetResourceInfo(&info);
  threader.SetBytesToProceed(static_cast<int64_t>(body.size()));
  TThreaderEvents events;
  events.Attach(threader);
  // Every block's event stops the thread, but only the first one may run. Bytes that arrived with
  // it must not be reported.
  events.OnBlock = [&threader](int64_t) { threader.Stop(); };
  ASSERT_TRUE(RunToEnd(threader));

  // Exactly one progress value, 4096, shows that no block after the first was reported.
  ASSERT_EQ(events.Proceeded, std::vector<int64_t>{4096});
  EXPECT_EQ(events.Data, body.substr(0, 4096));
  EXPECT_TRUE(events.EveryBlockEndsWithZero);
}

// The value must fit in the 128 bytes cleared here. The length is set to the byte count of the
// value, without the zero that follows it.
void FillComponent(char* buffer, uint32_t& length, const std::string& value) {
  std::memset(buffer, 0, 128);
  std::memcpy(buffer, value.data(), value.size());
  length = static_cast<uint32_t>(value.size());
}

struct TAuthCase {
  const char* Name;
  std::string UrlCredentials;  // "user:password@" or empty
  bool CredentialsFromParsingEvent;
  // expected
  TksProcessStatus Status;
  int32_t Code;
  size_t Requests;
};

// Credentials refused once are refused on every attempt, so a wrong password costs one request
// without and one with them, not every send of every attempt.
TEST(ThreaderHttpAuthTest, A401IsAnsweredOnceWithTheUrlsCredentials) {
  // Worked counts: correct credentials make 2 requests, one without and one with them. Wrong ones
  // also make 2 despite five tries. With none the run stops after the first 401.
  const TAuthCase cases[] = {
      {"credentials in the URL", "user:secret@", false, psSuccess, 0, 2},
      {"credentials filled in while the URL is parsed", "", true, psSuccess, 0, 2},
      {"wrong credentials", "user:wrong@", false, psFailed, 401, 2},
      {"no credentials", "", false, psFailed, 401, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r",
                       FaultResource::Of("data", {FaultStep::RequireBasicAuth("user", "secret")}));
    const std::string url =
        "http://" + c.UrlCredentials + "127.0.0.1:" + std::to_string(server.Port()) + "/r";
    TksDownLoadThreader threader(url, nullptr, true);
    UseTestSettings(threader);
    // Five tries leave room for repeats, so the fixed counts show that a refusal is not sent again
    // on later attempts.
    threader.SetTryCount(5);
    if (c.CredentialsFromParsingEvent) {
      // The event writes the user name and password into the component buffers while the URL is
      // parsed, as if the URL had carried them.
      threader.OnUrlParsing = [](TObject*, URL_COMPONENTS& components) {
        FillComponent(components.lpszUserName, components.dwUserNameLength, "user");
        FillComponent(components.lpszPassword, components.dwPasswordLength, "secret");
      };
    }
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), c.Status);
    EXPECT_EQ(threader.LastErrorCode(), c.Code);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.Requests);
    // Even with credentials known, the first request goes without them and they are sent only
    // after the 401.
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    if (c.Status == psSuccess) {
      EXPECT_EQ(requests.back().Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    } else {
      EXPECT_EQ(threader.LastError(), "HTTP resource access error occured, code = 401");
    }
  }
}

struct TProxyDemandCase {
  const char* Name;
  TksAuthenticationType Type;
  size_t Requests;
};

// A demand for proxy credentials that is never settled must end as the error it is, also after
// the last repeated send; a delete that was refused is not a deleted resource.
TEST(ThreaderHttpAuthTest, AProxyDemandForCredentialsEndsAsAnError) {
  // With auto-detection the credentials go out only after the demand, so 2 requests are made. With
  // basic they go with the first request, so 1 is made. Both must still end as 407.
  const TProxyDemandCase cases[] = {
      {"credentials handed over on demand", atAutoDetect, 2},
      {"credentials sent in advance", atBasic, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of("data", {FaultStep::ProxyAuthRequired()}));
    TksDeleteThreader threader(server.Url("/r"));
    UseTestSettings(threader);
    // A single try keeps the count to the sends within one attempt.
    threader.SetTryCount(1);
    TksHttpProxySettings proxy;
    proxy.SetAuthenticationType(c.Type);
    proxy.SetUserName("puser");
    proxy.SetPassword("ppass");
    threader.SetHttpProxySettings(proxy);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), 407);
    EXPECT_EQ(server.Requests().size(), c.Requests);
  }
}

struct TProxyCredentialsCase {
  const char* Name;
  bool ThroughProxy;
  std::string Bypass;
  std::string UserName;
  // expected at the peer that gets the request
  std::string ProxyAuthorization;
};

TEST(ThreaderHttpAuthTest, ProxyCredentialsGoOnlyToAProxy) {
  const TProxyCredentialsCase cases[] = {
      {"no proxy set", false, "", "puser", ""},
      {"through the proxy", true, "", "puser", "Basic cHVzZXI6cHBhc3M="},
      {"password only", true, "", "", "Basic cHBhc3M="},
      {"host on the bypass list", true, "127.0.0.1", "puser", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer origin;
    origin.SetResource("/r", FaultResource::Of("origin"));
    FaultHttpServer proxyServer;
    proxyServer.SetResource("/r", FaultResource::Of("proxied"));
    TksDownLoadThreader threader(origin.Url("/r"), nullptr, true);
    UseTestSettings(threader);
    TksHttpProxySettings proxy;
    proxy.SetAuthenticationType(atBasic);
    proxy.SetUserName(c.UserName);
    proxy.SetPassword("ppass");
    // No proxy server is set only in the first case. In the bypass case the proxy is set, but the
    // bypass list must keep the request away from it.
    proxy.SetServer(c.Bypass.empty() && !c.ThroughProxy ? "" : "127.0.0.1");
    proxy.SetPort(proxyServer.Port());
    threader.SetHttpProxySettings(proxy);
    threader.SetProxyBypass(c.Bypass);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess);
    // The request goes through the proxy only when a proxy is set and the host is not on the
    // bypass list.
    const bool proxied = c.ThroughProxy && c.Bypass.empty();
    const auto requests = proxied ? proxyServer.Requests() : origin.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The peer that should not be reached must have received nothing at all.
    EXPECT_EQ((proxied ? origin : proxyServer).Requests().size(), 0u);
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), c.ProxyAuthorization);
    if (proxied) {
      // Through a proxy the request target is the absolute URL of the origin, not just its path.
      EXPECT_EQ(requests[0].Target, origin.Url("/r"));
    }
  }
}

}  // namespace
}  // namespace tarvik::testing
