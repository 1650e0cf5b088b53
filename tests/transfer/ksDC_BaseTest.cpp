// The threader base: attempts and delays, stop, wait, events on the creating thread, URL
// parsing, and connections kept between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/FaultHttpServer.h"
#include "support/Waiting.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

struct TTryCountCase {
  int32_t TryCount;
  size_t Attempts;
};

// A server that is unavailable for a moment.
void AddUnavailableResource(FaultHttpServer& server, const std::string& path) {
  server.SetResource(path, FaultResource::Of("", {FaultStep::Status(503)}));
}

TEST(ThreaderAttemptsTest, A503IsTriedTryCountTimesWithTheDelayAndEndsFailed) {
  const TTryCountCase cases[] = {{0, 1}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("TryCount " + std::to_string(c.TryCount));
    FaultHttpServer server;
    AddUnavailableResource(server, "/r");
    TksDownLoadThreader threader(server.Url("/r"), nullptr, true);
    UseTestSettings(threader);
    threader.SetTryCount(c.TryCount);
    threader.SetReconnectAfter(100);
    TThreaderEvents events;
    events.Attach(threader);
    const auto start = Clock::now();
    ASSERT_TRUE(RunToEnd(threader));
    const auto elapsed = Since(start);

    EXPECT_EQ(server.Requests().size(), c.Attempts);
    EXPECT_GE(elapsed, std::chrono::milliseconds(100 * (c.Attempts - 1)));
    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), 503);
    EXPECT_EQ(threader.LastError(), "HTTP resource access error occured, code = 503");
    ASSERT_NE(threader.ResourceInfo(), nullptr);
    EXPECT_EQ(threader.ResourceInfo()->StatusCode(), 503);
    // Recorded and reported once, at the end; never as resource information.
    ASSERT_EQ(events.Errors.size(), 1u);
    EXPECT_EQ(events.Errors[0].second, 503);
    EXPECT_TRUE(events.Infos.empty());
    EXPECT_EQ(events.Statuses, (std::vector<TksProcessStatus>{psProcess, psFailed}));
    EXPECT_EQ(events.Terminations, 1);
    EXPECT_TRUE(events.AllOnCreatingThread);
  }
}

TEST(ThreaderAttemptsTest, StopDuringTheReconnectDelayCutsItShortAsTerminatedWithoutError) {
  FaultHttpServer server;
  AddUnavailableResource(server, "/r");
  TksDownLoadThreader threader(server.Url("/r"), nullptr, true);
  UseTestSettings(threader);
  threader.SetTryCount(5);
  threader.SetReconnectAfter(60000);
  TThreaderEvents events;
  events.Attach(threader);
  threader.Perform();
  ASSERT_TRUE(ServeUntil([&] { return server.Requests().size() == 1; }, kGenerousWait));
  // The 503 arrives and the thread goes to sleep for a minute. A stop that comes before the
  // sleep ends the thread just the same; the pause makes the stop find it asleep.
  ServeFor(300ms);
  threader.Stop();
  // Well before the minute is over.
  ASSERT_TRUE(ServeUntil([&] { return Ended(threader); }, kGenerousWait));

  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(threader.Status(), psTerminated);
  EXPECT_TRUE(threader.LastError().empty());
  EXPECT_TRUE(events.Errors.empty());
  EXPECT_EQ(events.Statuses, (std::vector<TksProcessStatus>{psProcess, psTerminated}));
}

struct TStopCase {
  const char* Name;
  int32_t TryCount;
  TksProcessStatus Final;
};

// The read's time-out of two minutes is far beyond the wait for the end: a stop that waited for
// it would fail.
TEST(ThreaderAttemptsTest, StopDuringABlockedReadAbandonsItWithoutWaitingForTheTimeOut) {
  // In the last allowed attempt the abandoned read fails that attempt, so the thread fails, yet
  // nothing is reported as an error after a stop.
  const TStopCase cases[] = {{"attempts left", 5, psTerminated}, {"last attempt", 1, psFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultHttpServer server;
    server.SetResource("/r",
                       FaultResource::Of(PatternBytes(100000), {FaultStep::StallAfter(5000)}));
    TMemoryStream stream;
    TksDownLoadThreader threader(server.Url("/r"), &stream, false);
    UseTestSettings(threader);
    threader.SetTimeOut(120000);
    threader.SetTryCount(c.TryCount);
    threader.SetDoNotGetResourceInfo(true);
    TThreaderEvents events;
    events.Attach(threader);
    threader.Perform();
    ASSERT_TRUE(ServeUntil([&] { return server.StallCount() == 1 && events.Data.size() == 5000; },
                           kGenerousWait));
    // A stop that comes between two reads ends the thread just the same; the pause makes
    // the stop find the read waiting.
    ServeFor(100ms);
    threader.Stop();
    ASSERT_TRUE(ServeUntil([&] { return Ended(threader); }, kGenerousWait));

    EXPECT_EQ(threader.Status(), c.Final);
    EXPECT_TRUE(threader.LastError().empty());
    EXPECT_TRUE(events.Errors.empty());
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(ThreaderAttemptsTest, AnUnparsableUrlFailsAtOnceWithoutAttempts) {
  FaultHttpServer server;
  // A path longer than the parser's buffer cannot be parsed.
  TksDownLoadThreader threader(server.Url("/" + std::string(3000, 'a')), nullptr, true);
  UseTestSettings(threader);
  threader.SetReconnectAfter(60000);
  TThreaderEvents events;
  events.Attach(threader);
  ASSERT_TRUE(RunToEnd(threader, 10s));

  EXPECT_EQ(threader.Status(), psFailed);
  EXPECT_NE(threader.LastErrorCode(), 0);
  EXPECT_FALSE(threader.LastError().empty());
  EXPECT_EQ(events.Errors.size(), 1u);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ThreaderWaitTest, WaitOnTheCreatingThreadServesEventsAndOutlivesASelfFreeingThread) {
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of("data"));
  auto* threader = new TksDownLoadThreader(server.Url("/r"), nullptr, true);
  UseTestSettings(*threader);
  threader->SetFreeOnTerminate(true);
  std::atomic<int> terminations = 0;
  std::vector<TksProcessStatus> statuses;
  threader->OnStatusChanged = [&](TObject*, TksProcessStatus status) {
    statuses.push_back(status);
  };
  threader->OnTerminate = [&](TObject*) { ++terminations; };
  threader->Perform();
  // Every event is a call into this thread, so Wait would never return without serving them.
  threader->Wait();

  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(statuses, (std::vector<TksProcessStatus>{psProcess, psSuccess}));
}

TEST(ThreaderWaitTest, WaitOnAnotherThreadReturnsAfterTheEnd) {
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of("data"));
  TksDownLoadThreader threader(server.Url("/r"), nullptr, true);
  UseTestSettings(threader);
  threader.Perform();
  std::atomic<bool> waited = false;
  std::thread waiter([&] {
    threader.Wait();
    waited = true;
  });
  ASSERT_TRUE(ServeUntil([&] { return waited.load(); }, 20s));
  waiter.join();
  EXPECT_TRUE(Ended(threader));
  EXPECT_EQ(threader.Status(), psSuccess);
}

TEST(ThreaderConnectionTest, KeptActionsStayInTheConnectionAndServeTheNextThread) {
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of("data"));
  TksInternetConnection connection(nullptr);
  const auto runInfoThread = [&] {
    TksDownLoadThreader threader(server.Url("/r"), nullptr, true);
    UseTestSettings(threader);
    threader.SetConnection(&connection);
    threader.SetKeepConnection(true);
    EXPECT_TRUE(RunToEnd(threader));
    return threader.Status();
  };
  EXPECT_EQ(runInfoThread(), psSuccess);
  auto* open = connection.GetActionByClass<TksInternetOpenAction>();
  auto* connect = connection.GetActionByClass<TksConnectAction>();
  ASSERT_NE(open, nullptr);
  ASSERT_NE(connect, nullptr);
  // The information request is never kept: its answer's body was not read.
  EXPECT_EQ(connection.GetActionByClass<TksHttpOpenRequestAction>(), nullptr);
  EXPECT_EQ(connection.ActionCount(), 2);

  EXPECT_EQ(runInfoThread(), psSuccess);
  EXPECT_EQ(connection.GetActionByClass<TksInternetOpenAction>(), open);
  EXPECT_EQ(connection.GetActionByClass<TksConnectAction>(), connect);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(ThreaderConnectionTest, AKeptConnectionWhoseCallTimedOutServesTheNextThreadAfresh) {
  FaultHttpServer server;
  server.SetResource("/stall", FaultResource::Of("data", {FaultStep::StallBeforeAnswer()}));
  server.SetResource("/r", FaultResource::Of("data"));
  TksInternetConnection connection(nullptr);
  const auto runInfoThread = [&](const std::string& path, int32_t& code) {
    TksDownLoadThreader threader(server.Url(path), nullptr, true);
    UseTestSettings(threader);
    threader.SetTimeOut(300);
    threader.SetTryCount(1);
    threader.SetConnection(&connection);
    threader.SetKeepConnection(true);
    EXPECT_TRUE(RunToEnd(threader));
    code = threader.LastErrorCode();
    return threader.Status();
  };
  int32_t code = 0;
  EXPECT_EQ(runInfoThread("/stall", code), psFailed);
  EXPECT_EQ(code, 258);
  // The time-out closed the kept root handle and every handle below it.
  auto* open = connection.GetActionByClass<TksInternetOpenAction>();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->hResource(), nullptr);

  EXPECT_EQ(runInfoThread("/r", code), psSuccess);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tarvik::testing
