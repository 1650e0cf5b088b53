// The threaders' HTTP exchange at the edges of what an answer or a setting may hold: sizes
// beyond 32 bits, dates beyond the date type, a request line that is not one, and an https URL
// through the HTTP proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/FaultHttpServer.h"
#include "support/HttpProxyServer.h"
#include "support/NginxServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

struct TSizeCase {
  const char* Name;
  std::string ContentLength;
  int64_t Size;  // 0: unknown
};

// A size reaches the resource information whole; one that no file position holds stays unknown
// instead of wrapping into a wrong, valid-looking size.
TEST(ThreaderHttpSizeTest, SizesBeyond32BitsReachTheInformationWhole) {
  const TSizeCase cases[] = {
      {"2^31-1", "2147483647", 2147483647LL},       {"2^31", "2147483648", 2147483648LL},
      {"3 GiB", "3221225472", 3221225472LL},        {"2^32", "4294967296", 4294967296LL},
      {"2^32+100", "4294967396", 4294967396LL},     {"5 GiB", "5368709120", 5368709120LL},
      {"beyond 63 bits", "9223372036854775808", 0}, {"25 digits", "1234567890123456789012345", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/big.bin",
                       FaultResource::Of("", {FaultStep::AnnounceLength(c.ContentLength)}));
    TksDownLoadThreader threader(server.Url("/big.bin"), nullptr, true);
    UseTestSettings(threader);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess);
    ASSERT_EQ(events.Infos.size(), 1u);
    EXPECT_EQ(events.Infos[0].Size(), c.Size);
    EXPECT_EQ(events.Infos[0].AllowsRandomAccess(), c.Size > 0);
  }
}

// Sets the local time zone for the life of the object.
class TTimeZone {
 public:
  explicit TTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    FHadOld = std::getenv("TZ") != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TTimeZone() {
    if (FHadOld)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TTimeZone(const TTimeZone&) = delete;
  TTimeZone& operator=(const TTimeZone&) = delete;

 private:
  std::string FOld;
  bool FHadOld = false;
};

struct TDateCase {
  const char* Name;
  const char* Zone;
  std::string LastModified;
};

// A server date the date type cannot hold in local time is no date: the information still
// arrives, with the time it was made.
TEST(ThreaderHttpDateTest, ADateBeyondTheDateTypeCountsAsNone) {
  const TDateCase cases[] = {
      {"last hour of 9999, east of UTC", "JST-9", "Fri, 31 Dec 9999 23:30:00 GMT"},
      {"last second of 9999, east of UTC", "UTC-14", "Fri, 31 Dec 9999 23:59:59 GMT"},
      {"before the Gregorian calendar", "UTC0", "Mon, 01 Jan 1001 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTimeZone zone(c.Zone);
    FaultHttpServer server;
    FaultResource resource = FaultResource::Of("dated");
    resource.LastModified = c.LastModified;
    server.SetResource("/r", resource);
    TksDownLoadThreader threader(server.Url("/r"), nullptr, true);
    UseTestSettings(threader);
    TThreaderEvents events;
    events.Attach(threader);
    const TDateTime before = Now();
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastErrorCode();
    EXPECT_TRUE(events.Errors.empty());
    ASSERT_EQ(events.Infos.size(), 1u);
    EXPECT_EQ(events.Infos[0].Size(), 5);
    EXPECT_GE(events.Infos[0].Date(), before - 1.0 / SecsPerDay);
  }
}

// One request line of the user's that is not a header line fails the thread with an error
// naming it, before anything is sent; before, every line was dropped without a word.
TEST(ThreaderHttpRequestTest, ABadRequestLineFailsTheThreadAndIsNamed) {
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of("data"));
  TksDownLoadThreader threader(server.Url("/r"), nullptr, true);
  UseTestSettings(threader);
  TStringList lines;
  lines.Add("X-Good: 1");
  lines.Add("not a header line");
  threader.SetRequestHeader(lines);
  TThreaderEvents events;
  events.Attach(threader);
  ASSERT_TRUE(RunToEnd(threader));

  EXPECT_NE(threader.Status(), psSuccess);
  ASSERT_FALSE(events.Errors.empty());
  EXPECT_NE(events.Errors.back().first.find("\"not a header line\""), std::string::npos)
      << events.Errors.back().first;
  EXPECT_TRUE(server.Requests().empty());
}

// The HTTP proxy setting carries https URLs through a CONNECT tunnel; the proxy's credentials go
// to the proxy, which demands them for the tunnel, and never through it to the server.
TEST(ThreaderHttpsProxyTest, HttpsGoesThroughTheHttpProxysTunnel) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  HttpProxyServer proxy;
  ASSERT_TRUE(proxy.Started()) << proxy.Log();
  setenv("TARVIK_CA_FILE", server.CertificateFile().c_str(), 1);
  TMemoryStream stream;
  TksResourceInfo info;
  TksDownLoadThreader threader(server.HttpsUrl("/echo/proxy-authorization"), &stream, false);
  UseTestSettings(threader);
  threader.SetResourceInfo(&info);
  threader.SetBytesToProceed(-1);
  TksHttpProxySettings settings;
  settings.SetAuthenticationType(atBasic);
  settings.SetUserName(HttpProxyServer::kUser);
  settings.SetPassword(HttpProxyServer::kPassword);
  settings.SetServer("127.0.0.1");
  settings.SetPort(proxy.Port());
  threader.SetHttpProxySettings(settings);
  TThreaderEvents events;
  events.Attach(threader);
  const bool ended = RunToEnd(threader);
  unsetenv("TARVIK_CA_FILE");
  ASSERT_TRUE(ended);

  EXPECT_EQ(threader.Status(), psSuccess) << threader.LastErrorCode();
  EXPECT_EQ(events.Data, "proxy-authorization=[]");
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

}  // namespace
}  // namespace tarvik::testing
