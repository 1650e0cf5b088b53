// Which failures are tried again: those that may pass cost TryCount attempts with the pause
// between them, those that come back the same end the thread at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"
#include "support/ScriptedTcpServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Each threader in this file gets this many attempts: a failure that is tried again costs kTries
// requests, and one taken as lasting costs a single request.
constexpr int32_t kTries = 3;
// A pause that no run bounded by kWithoutPause can sit out: a failure taken as permanent but
// tried again would make the run miss its bound instead of passing slowly.
constexpr int32_t kLongPause = 120000;
// The bound for every RunToEnd here is half of kLongPause (60 s against 120 s), so a single long
// pause taken by mistake makes the run miss its bound.
constexpr auto kWithoutPause = 60s;

// duration_cast truncates toward zero, so a part of a millisecond never counts toward the lower
// bounds checked against this value.
std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Step is what the server does with the resource's requests, Permanent picks both the pause and
// the expected request count, and Code is the LastErrorCode the failed thread must show.
struct TFailureCase {
  const char* Name;
  FaultStep Step;
  bool Permanent;
  int32_t Code;
};

FaultStep StatusStep(int code) {
  return FaultStep::Status(code);
}

// A case is taken as tried again only if it sends exactly kTries requests within the bound. A
// lasting failure gets kLongPause, so any retry would time the run out instead of passing slowly.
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
      {"two different lengths", FaultStep::Status(200, {"Content-Length: 3"}, "abcdef"), true,
       ksConflictingContentLengthErrorCode},
  };
  // Each case builds its own server, stream and threader, so request counts and error events never
  // carry over from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    // The 10000 pattern bytes sit behind the single fault step, and the expected counts need every
    // request of the run to meet that fault.
    server.SetResource("/r", FaultResource::Of(PatternBytes(10000), {c.Step}));
    TMemoryStream stream;
    TksDownLoadThreader threader(server.Url("/r"), &stream, false);
    UseTestSettings(threader);
    // With no separate information request, the request count checked below is the attempts alone:
    // 1 for a lasting failure and 3 for a passing one.
    threader.SetDoNotGetResourceInfo(true);
    threader.SetTryCount(kTries);
    // A passing failure pauses 50 ms, so its three attempts add about 100 ms in all.
    threader.SetReconnectAfter(c.Permanent ? kLongPause : 50);
    TThreaderEvents events;
    events.Attach(threader);
    // If the run does not end within kWithoutPause the case stops here, because the checks below
    // would then read a thread that is still running.
    ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

    EXPECT_EQ(server.Requests().size(), c.Permanent ? 1u : size_t(kTries));
    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), c.Code);
    // However many attempts were made, the run reports its failure through exactly one error
    // event.
    EXPECT_EQ(events.Errors.size(), 1u);
  }
}

// Url is used as given: these cases fail before any answer arrives, so no fault server is
// involved.
struct TNoAnswerCase {
  const char* Name;
  std::string Url;
  bool Permanent;
  int32_t Code;
};

// Failures before any answer: the attempts show as the pauses between them.
TEST(ThreaderFailureTest, AFailureBeforeAnyAnswerEndsAtOnceUnlessTheConnectionWasRefused) {
  // nginx is only needed for the certificate case, which asks it for r.bin over its expired https
  // port.
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  nginx.WriteFile("r.bin", "data");
  // With kTries = 3 a refused connection pauses twice, so its run must take at least 2 × 200 = 400
  // ms.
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
    // As in the information tests there is no stream, so each case ends at the connection or the
    // request and never at the data.
    TksDownLoadThreader threader(c.Url, nullptr, true);
    UseTestSettings(threader);
    threader.SetTryCount(kTries);
    threader.SetReconnectAfter(c.Permanent ? kLongPause : pause);
    const auto start = Clock::now();
    // For the three lasting cases, ending within the bound is the whole proof: one retry would
    // first wait kLongPause.
    ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), c.Code) << threader.LastError();
    if (!c.Permanent) {
      // Only the refused connection is timed. The elapsed time shows its pauses actually happened,
      // which a request count cannot do when nothing answers.
      EXPECT_GE(Since(start), std::chrono::milliseconds(pause * (kTries - 1)));
    }
  }
}

// Script holds the steps applied to successive requests. Pause, Status and Requests are set per
// case, so that a wrongly counted try shows up as a timeout or a wrong count.
struct TCutAnswerCase {
  const char* Name;
  std::vector<FaultStep> Script;
  int32_t Pause;
  TksProcessStatus Status;
  size_t Requests;
};

// TryCount counts the attempts that brought nothing new: one that advanced the part is followed
// by the next at once, so answers that a server or proxy cuts short are followed to the end.
TEST(ThreaderFailureTest, AnAttemptThatBroughtNewBytesUsesUpNoTry) {
  const std::string body = PatternBytes(100000);
  // First case: 100000 bytes cut every 15000 take six cut answers (90000 bytes), and a seventh
  // brings the last 10000, which is 7 requests despite kTries = 3 and kLongPause. Second case: two
  // cuts bring 30000 bytes, then three answers that bring nothing use up the three tries, which is
  // 2 + 3 = 5 requests.
  const TCutAnswerCase cases[] = {
      {"every answer cut after some bytes",
       {FaultStep::DropAfter(15000)},
       kLongPause,
       psSuccess,
       7},
      {"cut answers, then none that brings a byte",
       {FaultStep::DropAfter(15000), FaultStep::DropAfter(15000), FaultStep::DropAfter(0)},
       50,
       psFailed,
       2 + size_t(kTries)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r", FaultResource::Of(body, c.Script));
    TMemoryStream stream;
    // The stream is sized to the body so that each attempt writes at its own offset, and a resumed
    // attempt lands where the previous one stopped.
    stream.SetSize(static_cast<int64_t>(body.size()));
    TksResourceInfo info;
    TksDownLoadThreader threader(server.Url("/r"), &stream, false);
    UseTestSettings(threader);
    // The handed-over information and the length of the whole body make this a data run of known
    // length, so the threader can tell how far each attempt got.
    threader.SetResourceInfo(&info);
    threader.SetBytesToProceed(static_cast<int64_t>(body.size()));
    threader.SetTryCount(kTries);
    threader.SetReconnectAfter(c.Pause);
    ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

    EXPECT_EQ(threader.Status(), c.Status) << threader.LastError();
    EXPECT_EQ(server.Requests().size(), c.Requests);
    if (c.Status == psSuccess) {
      // Bytes are compared only on success. The failed case stops partway and leaves the stream
      // partly written.
      EXPECT_TRUE(StreamBytes(stream) == body);
    }
  }
}

// One record per OnRetryWait call: the reason text, the number of the coming attempt, the total
// allowed and the pause in milliseconds.
struct TRetryWait {
  std::string Reason;
  int32_t Attempt;
  int32_t Attempts;
  int32_t Delay;
};

// Before each pause the thread tells what failed and which attempt comes when.
TEST(ThreaderFailureTest, EachPauseBeforeAnotherAttemptIsAnnounced) {
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of("x", {FaultStep::Status(503)}));
  TMemoryStream stream;
  TksDownLoadThreader threader(server.Url("/r"), &stream, false);
  UseTestSettings(threader);
  threader.SetDoNotGetResourceInfo(true);
  threader.SetTryCount(kTries);
  // The 60 ms pause set here must come back unchanged as the announced delay.
  threader.SetReconnectAfter(60);
  std::vector<TRetryWait> waits;
  // The lambda captures waits by reference, so waits must outlive the run. RunToEnd returns only
  // after the thread has ended.
  threader.OnRetryWait = [&waits](TObject*, const std::string& reason, int32_t attempt,
                                  int32_t attempts, int32_t delay) {
    waits.push_back({reason, attempt, attempts, delay});
  };
  ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

  EXPECT_EQ(threader.Status(), psFailed);
  // Three attempts have two pauses between them, so there is no announcement after the last
  // attempt fails.
  ASSERT_EQ(waits.size(), size_t(kTries - 1));
  for (size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(waits[i].Reason, "503 Service Unavailable");
    // The announced attempt is the one that follows the pause: the first pause announces 2 and the
    // second announces 3.
    EXPECT_EQ(waits[i].Attempt, int32_t(i) + 2);
    EXPECT_EQ(waits[i].Attempts, kTries);
    EXPECT_EQ(waits[i].Delay, 60);
  }
}

// A server that answers "100 Continue" for ever, or sends its body a byte at a time.
std::vector<ScriptStep> EndlessInterimAnswers() {
  std::vector<ScriptStep> script = {ExpectHttpHead()};
  for (int i = 0; i < 300; ++i) {
    script.push_back(Send("HTTP/1.1 100 Continue\r\n\r\n"));
    script.push_back(Sleep(100ms));
  }
  return script;
}

// The script announces 1000 bytes but sends only 300 of them, one every 100 ms, so the body never
// completes before the script runs out.
std::vector<ScriptStep> TrickledBody() {
  std::vector<ScriptStep> script = {ExpectHttpHead(),
                                    Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")};
  for (int i = 0; i < 300; ++i) {
    script.push_back(Send("x"));
    script.push_back(Sleep(100ms));
  }
  return script;
}

struct TEndlessCase {
  const char* Name;
  std::vector<ScriptStep> Script;
  int32_t TimeOut;
  std::chrono::milliseconds Deadline;  // 0: none
  int32_t Code;
};

// Interim answers are no progress: the time-out still ends each attempt. A trickle is progress,
// and only the deadline ends it.
TEST(ThreaderFailureTest, AServerThatNeverFinishesIsEndedByTheTimeOutOrTheDeadline) {
  // First case: a 1 s time-out with no deadline must end each of the two attempts despite the
  // steady interim answers. In the other two cases a 20 s time-out cannot fire within the bound,
  // so only the 1.5 s deadline can end the run.
  const TEndlessCase cases[] = {
      {"endless interim answers, time-out", EndlessInterimAnswers(), 1000, 0ms, ksTimeoutErrorCode},
      {"endless interim answers, deadline", EndlessInterimAnswers(), 20000, 1500ms,
       ksTimeLimitErrorCode},
      {"a trickled body, deadline", TrickledBody(), 20000, 1500ms, ksTimeLimitErrorCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedTcpServer server(c.Script);
    TMemoryStream stream;
    TksDownLoadThreader threader("http://127.0.0.1:" + std::to_string(server.Port()) + "/r",
                                 &stream, false);
    UseTestSettings(threader);
    threader.SetDoNotGetResourceInfo(true);
    // Two attempts keep the time-out case short: about 2 s of time-outs plus one pause, well under
    // the 15 s check.
    threader.SetTryCount(2);
    threader.SetTimeOut(c.TimeOut);
    const auto start = Clock::now();
    // The deadline is an absolute point measured from the same start that the final elapsed-time
    // check uses.
    if (c.Deadline > 0ms) threader.SetDeadline(start + c.Deadline);
    // The 20 s bound is above the 15 s check, so a run that is slow but ends still reaches the
    // elapsed-time expectation and is reported by it.
    ASSERT_TRUE(RunToEnd(threader, 20s));

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), c.Code) << threader.LastError();
    // About 30 s of script could keep the connection busy, so ending under 15 s shows the time-out
    // or the deadline cut it short.
    EXPECT_LT(Since(start), 15s);
  }
}

struct TRedirectCase {
  const char* Name;
  int32_t MaxRedirects;
  // Path, redirect target; the first path is asked for.
  std::vector<std::pair<std::string, std::string>> Hops;
};

// libcurl ends such a chain itself; the server would send the same chain on every attempt.
TEST(ThreaderFailureTest, ARedirectLoopOrAChainPastTheLimitEndsAtOnce) {
  // Worked numbers: each loop allows 5 redirects, so one attempt makes 6 requests. The chain
  // allows 2 but needs 3 hops (/1 to /2 to /3 to /4), so it stops after 3 requests, and /4 is
  // never asked for or set up.
  const TRedirectCase cases[] = {
      {"a loop to itself", 5, {{"/loop", "/loop"}}},
      {"a loop between two", 5, {{"/a", "/b"}, {"/b", "/a"}}},
      {"a chain one longer than allowed", 2, {{"/1", "/2"}, {"/2", "/3"}, {"/3", "/4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    // Every hop path answers 302 with a Location naming its target. Looping cases reuse the same
    // paths on every hop.
    for (const auto& [path, target] : c.Hops)
      server.SetResource(path,
                         FaultResource::Of("", {FaultStep::Status(302, {"Location: " + target})}));
    TMemoryStream stream;
    TksDownLoadThreader threader(server.Url(c.Hops.front().first), &stream, false);
    UseTestSettings(threader);
    threader.SetDoNotGetResourceInfo(true);
    threader.SetTryCount(kTries);
    threader.SetMaxRedirects(c.MaxRedirects);
    // A long pause proves there is no second attempt: retrying the same chain would miss the
    // bound.
    threader.SetReconnectAfter(kLongPause);
    ASSERT_TRUE(RunToEnd(threader, kWithoutPause));

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), int32_t(ERROR_HTTP_REDIRECT_FAILED))
        << threader.LastError();
    // One attempt: the first request and the redirects allowed after it.
    EXPECT_EQ(server.Requests().size(), size_t(c.MaxRedirects + 1));
  }
}

TEST(ThreaderFailureTest, A429WaitsAsRetryAfterSaysInsteadOfThePauseThenSucceeds) {
  FaultHttpServer server;
  const std::string body = PatternBytes(5000);
  // The steps apply to successive requests: the first request gets 429 with a one-second
  // Retry-After, and the second is served normally.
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
  // With kLongPause as the ordinary pause, success within the bound after at least 1000 ms shows
  // that the wait followed Retry-After and not the pause.
  EXPECT_GE(Since(start), 1000ms);
  EXPECT_TRUE(StreamBytes(stream) == body);
}

}  // namespace
}  // namespace tarvik::testing
