// Which failures are tried again: those that may pass cost TryCount attempts with the pause
// between them, those that come back the same end the thread at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kTries = 3;
// A pause that no run bounded by kWithoutPause can sit out: a failure taken as permanent but
// tried again would make the run miss its bound instead of passing slowly.
constexpr int32_t kLongPause = 120000;
constexpr auto kWithoutPause = 60s;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

struct TFailureCase {
  const char* Name;
  FaultStep Step;
  bool Permanent;
  int32_t Code;
};

FaultStep StatusStep(int code) {
  return FaultStep::Status(code);
}

TEST(ThreaderFailureTest, AnAnswerThatComesBackTheSameEndsAtOnceOthersAreTriedAgain) {
  const TFailureCase cases[] = {
      {"400", StatusStep(400), true, 400},
      {"403", StatusStep(403), true, 403},
      {"404", StatusStep(404), true, 404},
      {"405", StatusStep(405), true, 405},
      {"410", StatusStep(410), true, 410},
      {"414", StatusStep(414), true, 414},
      {"451", StatusStep(451), true, 451},
      {"501", StatusStep(501), true, 501},
      {"401 without credentials", FaultStep::RequireBasicAuth("user", "secret"), true, 401},
      {"408", StatusStep(408), false, 408},
      {"429 without Retry-After", StatusStep(429), false, 429},
      {"500", StatusStep(500), false, 500},
      {"502", StatusStep(502), false, 502},
      {"503", StatusStep(503), false, 503},
      {"504", StatusStep(504), false, 504},
      {"a status not known to be lasting", StatusStep(409), false, 409},
      {"a dropped connection", FaultStep::DropAfter(100), false,
       int32_t(ERROR_INTERNET_CONNECTION_ABORTED)},
      // Our own checks of the answer.
      {"a redirect that names no target", StatusStep(302), true, ksRedirectNotFollowedErrorCode},
      {"a coding that is not decoded", FaultStep::Status(200, {"Content-Encoding: br"}, "x"), true,
       ksUndecodableContentEncodingErrorCode},
      {"an answer that is no part at all", FaultStep::Status(203, {}, "x"), false,
       ksNotThePartAskedForErrorCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of(PatternBytes(10000), {c.Step}));
    TMemoryStream stream;
    TksDownLoadThreader threader(server.Url("/r"), &stream, false);
    UseTestSettings(threader);
    threader.SetDoNotGetResourceInfo(true);
    threader.SetTryCount(kTries);
    threader.SetReconnectAfter(c.Permanent ? kLongPause : 50);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

    EXPECT_EQ(server.Requests().size(), c.Permanent ? 1u : size_t(kTries));
    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), c.Code);
    EXPECT_EQ(events.Errors.size(), 1u);
  }
}

struct TNoAnswerCase {
  const char* Name;
  std::string Url;
  bool Permanent;
  int32_t Code;
};

// Failures before any answer: the attempts show as the pauses between them.
TEST(ThreaderFailureTest, AFailureBeforeAnyAnswerEndsAtOnceUnlessTheConnectionWasRefused) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  nginx.WriteFile("r.bin", "data");
  const int32_t pause = 200;
  const TNoAnswerCase cases[] = {
      {"a name that does not resolve", "http://tarvik-test.invalid/r", true,
       int32_t(ERROR_INTERNET_NAME_NOT_RESOLVED)},
      {"an unsupported scheme", "gopher://127.0.0.1/r", true,
       int32_t(ERROR_INTERNET_UNRECOGNIZED_SCHEME)},
      // Self-signed and expired: the unknown authority is the first thing found.
      {"a certificate refused",
       "https://127.0.0.1:" + std::to_string(nginx.ExpiredHttpsPort()) + "/r.bin", true,
       int32_t(ERROR_INTERNET_INVALID_CA)},
      {"a refused connection", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/r",
       false, int32_t(ERROR_INTERNET_CANNOT_CONNECT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TksDownLoadThreader threader(c.Url, nullptr, true);
    UseTestSettings(threader);
    threader.SetTryCount(kTries);
    threader.SetReconnectAfter(c.Permanent ? kLongPause : pause);
    const auto start = Clock::now();
    ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), c.Code) << threader.LastError();
    if (!c.Permanent) {
      EXPECT_GE(Since(start), std::chrono::milliseconds(pause * (kTries - 1)));
    }
  }
}

TEST(ThreaderFailureTest, A429WaitsAsRetryAfterSaysInsteadOfThePauseThenSucceeds) {
  FaultHttpServer server;
  const std::string body = PatternBytes(5000);
  server.SetResource("/r", FaultResource::Of(body, {FaultStep::Status(429, {"Retry-After: 1"}),
                                                    FaultStep::Serve()}));
  TMemoryStream stream;
  TksDownLoadThreader threader(server.Url("/r"), &stream, false);
  UseTestSettings(threader);
  threader.SetDoNotGetResourceInfo(true);
  threader.SetTryCount(kTries);
  threader.SetReconnectAfter(kLongPause);
  const auto start = Clock::now();
  ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

  EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError();
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_GE(Since(start), 1000ms);
  EXPECT_TRUE(StreamBytes(stream) == body);
}

}  // namespace
}  // namespace tarvik::testing
