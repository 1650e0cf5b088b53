// Deleting over HTTP: a DELETE request whose status decides the outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

TEST(DeleteThreaderTest, ADeleteRequestRemovesTheResourceAndAMissingOneFails) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("dav/x.txt", "to be deleted");
  struct TCase {
    const char* Name;
    std::string Path;
    TksProcessStatus Status;
    int32_t Code;
  };
  const TCase cases[] = {{"existing", "/dav/x.txt", psSuccess, 0},
                         {"missing", "/dav/none.txt", psFailed, 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TksDeleteThreader threader(server.HttpUrl(c.Path));
    UseTestSettings(threader);
    threader.SetTryCount(2);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), c.Status);
    EXPECT_EQ(threader.LastErrorCode(), c.Code);
    // Dropping the leading slash keeps the join under the document root, since a rooted path on
    // the right of / would replace it: "/dav/x.txt" becomes DocumentRoot()/"dav/x.txt". The check
    // passes for both cases: the existing file was removed, and the missing one never existed.
    EXPECT_FALSE(std::filesystem::exists(server.DocumentRoot() / c.Path.substr(1)));
    // A delete reports no resource information and no data blocks.
    EXPECT_TRUE(events.Infos.empty());
    EXPECT_TRUE(events.Proceeded.empty());
  }
}

TEST(DeleteThreaderTest, TheRequestIsADeleteWithTheThreadsLines) {
  FaultHttpServer server;
  // A 204 answer has no body, so success here rests on the status alone.
  server.SetResource("/r", FaultResource::Of("", {FaultStep::Status(204)}));
  TksDeleteThreader threader(server.Url("/r?version=2"));
  UseTestSettings(threader);
  TStringList lines;
  lines.Add("X-Reason: cleanup");
  threader.SetRequestHeader(lines);
  ASSERT_TRUE(RunToEnd(threader));

  EXPECT_EQ(threader.Status(), psSuccess);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The query string travels unchanged in the request line.
  EXPECT_EQ(requests[0].RequestLine, "DELETE /r?version=2 HTTP/1.1");
  EXPECT_EQ(requests[0].Header("X-Reason"), "cleanup");
  // A delete asks for the whole resource, so no Range header is sent.
  EXPECT_FALSE(requests[0].HasHeader("Range"));
}

}  // namespace
}  // namespace tarvik::testing
