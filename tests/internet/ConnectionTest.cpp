/*
 * Tests a connection that runs internet actions on its own action thread: waiting and time-outs,
 * silent failures, stops from another thread or while idle, HTTP and FTP arguments reaching the
 * server, the action list, and the events. Each test makes a TksInternetConnection and creates
 * actions with it as owner; most actions are never deleted by the test, because closing or
 * destroying the connection removes them. HTTP tests talk to a local fault server whose script
 * decides how it answers, and FTP tests talk to a local FTP server. The helpers fire the actions
 * in a fixed order (open, connect, open request, send), because each action is built from the
 * handles of the ones fired before it.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksConnection.h"
#include "platform/MessageQueue.h"
#include "platform/Threads.h"
#include "support/FaultHttpServer.h"
#include "support/FtpServer.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using FtpServer = tarvik::testing::FtpServer;
using tarvik::testing::FaultHttpServer;
using tarvik::testing::FaultRequest;
using tarvik::testing::FaultResource;
using tarvik::testing::FaultStep;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The time-out of calls that end at once on an idle machine: far beyond that, so that only a
// call that hangs times out.
constexpr int32_t kCallLimit = 30000;

// The body the fault server serves at kPath.
constexpr const char* kBody = "0123456789";
constexpr const char* kPath = "/file";

// A fault server whose one resource is answered by script.
std::unique_ptr<FaultHttpServer> ServerFor(std::vector<FaultStep> script,
                                           std::string body = kBody) {
  // An empty script gives a plain answer; the tests that pass {} expect status 200 and the full
  // body.
  auto server = std::make_unique<FaultHttpServer>();
  server->SetResource(kPath, FaultResource::Of(std::move(body), std::move(script)));
  return server;
}

// A loopback port that refuses connections: bound, never listening.
class TRefusingPort {
 public:
  // Binding to port zero lets the kernel choose a free loopback port. Because listen is never
  // called, a connect to that port is refused, while the open socket keeps any other socket from
  // taking the port.
  TRefusingPort() {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(FSocket, reinterpret_cast<sockaddr*>(&address), length);
    // Reads back the port the kernel chose, since sin_port was zero at bind.
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  // Closing the socket frees the port when the test's object goes out of scope.
  ~TRefusingPort() { close(FSocket); }
  uint16_t Port() const { return FPort; }

 private:
  int FSocket = -1;
  uint16_t FPort = 0;
};

// An action whose call is under the test's control: it lasts as long, fails or raises as the
// test says, and records how often and on which thread it ran.
class TProbeAction : public TksInternetAction {
 public:
  // With a null owner the fire is refused before Execute runs, as the test at 211 checks.
  explicit TProbeAction(TksInternetConnection* owner) : TksInternetAction(owner, nullptr) {}

  // RanOn is set before the sleep, so it is recorded even when the call raises. Runs grows only
  // after the sleep, so a test that sees Runs at 1 after a time-out knows the call had returned. A
  // failure sets the thread's last error and then calls the base Execute, which the tests expect
  // to copy into ErrorCode and ErrorText.
  void Execute() override {
    RanOn = GetCurrentThreadId();
    std::this_thread::sleep_for(Duration);
    ++Runs;
    if (Raise) throw Exception("probe raised");
    if (FailWith != 0) {
      SetLastError(FailWith);
      TksInternetAction::Execute();
    }
  }

  std::chrono::milliseconds Duration = 0ms;
  uint32_t FailWith = 0;
  bool Raise = false;
  // Atomic because the action thread writes it while the test thread reads it.
  std::atomic<int> Runs{0};
  TThreadID RanOn = 0;
};

// The actions of one HTTP request, listed in the connection in this order.
struct THttpChain {
  TksInternetOpenAction* Open = nullptr;
  TksConnectAction* Connect = nullptr;
  TksHttpOpenRequestAction* Request = nullptr;
};

// Each step is fired without the silent flag, so a failure raises out of this helper and fails the
// test. Open gets no time limit. Against a refusing port the connect and open request still
// succeed, and the failure arrives only at send (test at 402).
THttpChain OpenRequest(TksInternetConnection& connection, uint16_t port,
                       const std::string& verb = "GET", const std::string& object = kPath) {
  THttpChain chain;
  chain.Open =
      new TksInternetOpenAction(&connection, "tarvik-test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  chain.Open->FireAction(INFINITE);
  chain.Connect = new TksConnectAction(&connection, chain.Open->hResource(), "127.0.0.1", port, "",
                                       "", INTERNET_SERVICE_HTTP, 0);
  chain.Connect->FireAction(kCallLimit);
  chain.Request =
      new TksHttpOpenRequestAction(&connection, chain.Open->hResource(), chain.Connect->hResource(),
                                   verb, object, "", "", {}, INTERNET_FLAG_RELOAD);
  chain.Request->FireAction(kCallLimit);
  return chain;
}

TksHttpSendRequestAction* NewSend(TksInternetConnection& connection, const THttpChain& chain) {
  // Sends no extra headers and no body.
  return new TksHttpSendRequestAction(&connection, chain.Open->hResource(),
                                      chain.Request->hResource(), "", nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// Firing, waiting and time-outs

struct TFireCase {
  const char* name;
  // callDuration is how long the probe sleeps; timeOut is passed to FireAction in milliseconds,
  // with INFINITE meaning no limit; timesOut says whether a time-out error is expected.
  std::chrono::milliseconds callDuration;
  int32_t timeOut;
  uint32_t failWith;
  bool timesOut;
};

// gtest prints a parameter with this in failure messages; the name alone identifies the case.
void PrintTo(const TFireCase& c, std::ostream* os) {
  *os << c.name;
}

class ConnectionFire : public ::testing::TestWithParam<TFireCase> {};

// Cases that must not time out fire silently, so a failure shows up as a false result instead of
// an exception.
TEST_P(ConnectionFire, WaitsForTheCallOrTimesOutOnlyAfterItReturned) {
  const TFireCase& c = GetParam();
  TksInternetConnection connection;
  TProbeAction* probe = new TProbeAction(&connection);
  probe->Duration = c.callDuration;
  probe->FailWith = c.failWith;
  if (!c.timesOut) {
    EXPECT_TRUE(probe->FireAction(c.timeOut, /*AIsSilent=*/true));
    EXPECT_EQ(probe->Runs.load(), 1);
    return;
  }
  try {
    // A fire that outlasts its limit raises EksTimeoutInternetError, not a plain result. The
    // assertions below show that FireAction still waits for the call to end before raising.
    probe->FireAction(c.timeOut);
    ADD_FAILURE() << "no time-out";
  } catch (const EksTimeoutInternetError& e) {
    // The abandoned call had returned before the time-out was raised.
    EXPECT_EQ(probe->Runs.load(), 1);
    EXPECT_STREQ(e.what(), "Request timeout");
    EXPECT_EQ(e.ErrorCode(), 258);
  }
}

// The fourth case checks that a call which both fails with its own error and overruns its limit is
// reported as a time-out. The lambda makes each case's name the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionFire,
    ::testing::Values(TFireCase{"NoLimitWaitsForASlowCall", 400ms, INFINITE, 0, false},
                      TFireCase{"SlowCallWithinItsTimeOut", 300ms, kCallLimit, 0, false},
                      TFireCase{"CallBeyondItsTimeOut", 400ms, 50, 0, true},
                      TFireCase{"TimeOutHidesTheCallsOwnError", 400ms, 50,
                                ERROR_INTERNET_CANNOT_CONNECT, true}),
    [](const ::testing::TestParamInfo<TFireCase>& info) { return info.param.name; });

// A silent fire reports failure by returning false and keeps the code and its text. A loud fire of
// the same failure raises EksInternetError carrying that code, with what() equal to the text. A
// successful fire resets the code to 0 and the text to empty.
TEST(Connection, SilentFireReturnsFalseAndKeepsTheErrorUntilTheNextFire) {
  TksInternetConnection connection;
  TProbeAction* probe = new TProbeAction(&connection);
  probe->FailWith = ERROR_INTERNET_NAME_NOT_RESOLVED;
  EXPECT_FALSE(probe->FireAction(kCallLimit, /*AIsSilent=*/true));
  EXPECT_EQ(probe->ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_NAME_NOT_RESOLVED));
  EXPECT_EQ(probe->ErrorText(), GetInternetErrorText(ERROR_INTERNET_NAME_NOT_RESOLVED));
  EXPECT_FALSE(probe->ErrorText().empty());

  try {
    probe->FireAction(kCallLimit);
    ADD_FAILURE() << "a failed call raised nothing";
  } catch (const EksInternetError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_NAME_NOT_RESOLVED));
    EXPECT_EQ(std::string(e.what()), probe->ErrorText());
  }

  probe->FailWith = 0;
  EXPECT_TRUE(probe->FireAction(kCallLimit));
  EXPECT_EQ(probe->ErrorCode(), 0);
  EXPECT_EQ(probe->ErrorText(), "");
}

// An exception thrown inside Execute does not count as a failed fire, since FireAction still
// returns true. The second fire runs on the same thread as the first, so the connection reuses one
// action thread and that thread outlives the raising call.
TEST(Connection, CallsRunOnTheActionThreadWhichSurvivesARaisingCall) {
  TksInternetConnection connection;
  TProbeAction* probe = new TProbeAction(&connection);
  probe->Raise = true;
  EXPECT_TRUE(probe->FireAction(kCallLimit));
  EXPECT_NE(probe->RanOn, GetCurrentThreadId());
  const TThreadID actionThread = probe->RanOn;

  probe->Raise = false;
  EXPECT_TRUE(probe->FireAction(kCallLimit));
  EXPECT_EQ(probe->Runs.load(), 2);
  EXPECT_EQ(probe->RanOn, actionThread);
}

TEST(Connection, FiringAnActionWithoutConnectionIsRefused) {
  // On the stack because there is no connection to take ownership of the action.
  TProbeAction probe(nullptr);
  EXPECT_THROW(probe.FireAction(kCallLimit), Exception);
  EXPECT_EQ(probe.Runs.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Abandoning real calls

TEST(Connection, StallingServerEndsByTheTimeOutAndTheKeptHandlesAreClosed) {
  // With a 300 ms limit, the elapsed-time check against kCallLimit shows the call was cut short by
  // the time-out, not by the long limit.
  const auto server = ServerFor({FaultStep::StallBeforeAnswer()});
  TksInternetConnection connection;
  const THttpChain chain = OpenRequest(connection, server->Port());
  TksHttpSendRequestAction* send = NewSend(connection, chain);
  const HINTERNET requestHandle = chain.Request->hResource();

  // The server never answers: only the time-out ends the call.
  const auto start = Clock::now();
  EXPECT_THROW(send->FireAction(300), EksTimeoutInternetError);
  EXPECT_LT(MillisecondsSince(start), kCallLimit);
  // The abandoned call returned with its own failure before the time-out was raised.
  EXPECT_EQ(send->ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED));

  // Kept for the next attempt, the actions now hold closed handles; only the open action, whose
  // root was closed, forgets it.
  EXPECT_EQ(chain.Open->hResource(), nullptr);
  EXPECT_EQ(send->Internet(), nullptr);
  EXPECT_NE(chain.Connect->hResource(), nullptr);
  EXPECT_EQ(chain.Request->hResource(), requestHandle);
  EXPECT_EQ(testing::QueryStatus(requestHandle), 0u);
  // Relies on QueryStatus leaving the failed query's last error on this thread.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Reports the thread its read runs on, so that a test can tell when the read waits.
class TWatchedReadAction : public TksInternetReadFileAction {
 public:
  using TksInternetReadFileAction::TksInternetReadFileAction;
  // The kernel thread id lets the helper check whether this thread is asleep in the read. It is
  // stored before the base read starts.
  void Execute() override {
    Reader = testing::KernelThreadId();
    TksInternetReadFileAction::Execute();
  }
  // Atomic because the stopper thread polls it while the action thread sets it.
  std::atomic<pid_t> Reader{0};
};

// Without the stop, the read would wait for the stalled server for ever.
TEST(Connection, StopFromAnotherThreadEndsABlockedRead) {
  // StallAfter(10) sends the first ten bytes, which are kBody, and then goes silent while 990
  // filler bytes remain. So the first read returns exactly kBody and the next read blocks.
  const auto server =
      ServerFor({FaultStep::StallAfter(10)}, std::string(kBody) + std::string(990, 'x'));
  TksInternetConnection connection;
  const THttpChain chain = OpenRequest(connection, server->Port());
  ASSERT_TRUE(NewSend(connection, chain)->FireAction(kCallLimit));
  char buffer[64] = {};
  auto* read = new TWatchedReadAction(&connection, chain.Open->hResource(),
                                      chain.Request->hResource(), buffer);
  read->SetdwNumberOfBytesToRead(sizeof(buffer));
  ASSERT_TRUE(read->FireAction(kCallLimit));
  EXPECT_EQ(std::string(buffer, read->lpdwNumberOfBytesRead()), kBody);

  // Cleared so that the stopper waits for the second read to start, rather than seeing the thread
  // id left by the first read.
  read->Reader = 0;
  std::thread stopper([&] {
    // The stop must find the read waiting for the server, however late a loaded machine runs
    // it; a read that never waits is stopped all the same, so that the test ends.
    EXPECT_TRUE(testing::WaitUntil([&] {
      return read->Reader != 0 && testing::ThreadIsAsleep(read->Reader);
    })) << "the read never waited";
    // The stop is issued whatever WaitUntil returned, so the blocked fire always ends and join can
    // return.
    connection.StopAction();
  });
  try {
    // With no time limit, only the stop can end this call. The catches check that a stop surfaces
    // as a cancellation, not as a time-out.
    read->FireAction(INFINITE);
    ADD_FAILURE() << "the blocked read was not abandoned";
  } catch (const EksTimeoutInternetError&) {
    ADD_FAILURE() << "a stop is no time-out";
  } catch (const EksInternetError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
  }
  // Joined after the fire has returned, and on every path, so the thread is never destroyed while
  // still joinable.
  stopper.join();
}

// A stop issued when nothing is running stays pending and is taken by the next fire. That fire
// closes the whole handle tree, as the open action's null handle shows. Depending on timing, the
// error is a cancellation during the call or an invalid handle before it.
TEST(Connection, StopWhileIdleAbandonsOnlyTheNextAction) {
  const auto server = ServerFor({});
  TksInternetConnection connection;
  const THttpChain chain = OpenRequest(connection, server->Port());

  connection.StopAction();
  try {
    NewSend(connection, chain)->FireAction(kCallLimit);
    ADD_FAILURE() << "the pending stop did not abandon the action";
  } catch (const EksTimeoutInternetError&) {
    ADD_FAILURE() << "a stop is no time-out";
  } catch (const EksInternetError& e) {
    // Closed while the call ran, or before it began.
    EXPECT_TRUE(e.ErrorCode() == static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED) ||
                e.ErrorCode() == static_cast<int32_t>(ERROR_INVALID_HANDLE))
        << e.ErrorCode();
  }
  EXPECT_EQ(chain.Open->hResource(), nullptr);

  // The stop was used up: a new tree in the same connection works.
  const THttpChain fresh = OpenRequest(connection, server->Port());
  EXPECT_TRUE(NewSend(connection, fresh)->FireAction(kCallLimit));
  EXPECT_EQ(testing::QueryStatus(fresh.Request->hResource()), 200u);
}

// Calls that only make handles run on the calling thread; a pending stop still takes them.
TEST(Connection, StopWhileIdleAlsoAbandonsACallThatOnlyMakesAHandle) {
  // The same pending stop ends a fire of an open-request action. The silent fire returns false and
  // leaves no handle, and the tree's root is closed.
  const auto server = ServerFor({});
  TksInternetConnection connection;
  const THttpChain chain = OpenRequest(connection, server->Port());

  connection.StopAction();
  auto* request =
      new TksHttpOpenRequestAction(&connection, chain.Open->hResource(), chain.Connect->hResource(),
                                   "GET", kPath, "", "", {}, INTERNET_FLAG_RELOAD);
  EXPECT_FALSE(request->FireAction(5000, /*AIsSilent=*/true));
  EXPECT_EQ(request->hResource(), nullptr);
  EXPECT_EQ(chain.Open->hResource(), nullptr);

  // The stop was used up by the abandoned action, so a new chain works normally.
  const THttpChain fresh = OpenRequest(connection, server->Port());
  EXPECT_TRUE(NewSend(connection, fresh)->FireAction(5000));
  EXPECT_EQ(testing::QueryStatus(fresh.Request->hResource()), 200u);
}

// ---------------------------------------------------------------------------------------------
// The concrete HTTP actions pass their arguments through

TEST(Connection, HttpActionsSendWhatTheyWereGivenAndReadTheAnswerInPieces) {
  // Sends a POST with a query, a referrer, two accept types, an extra header and a body, then
  // reads back what the server recorded. The two accept types must arrive joined with a comma and
  // a space, and Content-Length must match the body, 18 bytes.
  const auto server = ServerFor({});
  TksInternetConnection connection;
  auto* open = new TksInternetOpenAction(&connection, "probe-agent/1.0", INTERNET_OPEN_TYPE_DIRECT,
                                         "", "", 0);
  ASSERT_TRUE(open->FireAction(INFINITE));
  auto* connect = new TksConnectAction(&connection, open->hResource(), "127.0.0.1", server->Port(),
                                       "", "", INTERNET_SERVICE_HTTP, 0);
  ASSERT_TRUE(connect->FireAction(kCallLimit));
  auto* request = new TksHttpOpenRequestAction(&connection, open->hResource(), connect->hResource(),
                                               "POST", "/file?x=1", "", "http://referrer.test/page",
                                               {"text/plain", "text/html"}, INTERNET_FLAG_RELOAD);
  ASSERT_TRUE(request->FireAction(kCallLimit));
  const std::string body = "name=value&other=1";
  auto* send = new TksHttpSendRequestAction(&connection, open->hResource(), request->hResource(),
                                            "X-Probe: yes\r\n", body.data(),
                                            static_cast<uint32_t>(body.size()));
  ASSERT_TRUE(send->FireAction(kCallLimit));

  const std::vector<FaultRequest> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const FaultRequest& sent = requests[0];
  EXPECT_EQ(sent.RequestLine, "POST /file?x=1 HTTP/1.1");
  EXPECT_EQ(sent.Header("User-Agent"), "probe-agent/1.0");
  EXPECT_EQ(sent.Header("Referer"), "http://referrer.test/page");
  EXPECT_EQ(sent.Header("Accept"), "text/plain, text/html");
  EXPECT_EQ(sent.Header("X-Probe"), "yes");
  EXPECT_EQ(sent.Header("Content-Length"), std::to_string(body.size()));

  char buffer[8] = {};
  auto* read =
      new TksInternetReadFileAction(&connection, open->hResource(), request->hResource(), buffer);
  std::string received;
  // Asks for at most four bytes each time and stops at the first zero-byte read, which marks the
  // end. The ten-byte body needs at least three reads plus that final empty one; 20 is only a
  // bound against endless looping.
  for (int reads = 0; reads < 20; ++reads) {
    read->SetdwNumberOfBytesToRead(4);
    ASSERT_TRUE(read->FireAction(kCallLimit));
    ASSERT_LE(read->lpdwNumberOfBytesRead(), 4u);
    if (read->lpdwNumberOfBytesRead() == 0) break;
    received.append(buffer, read->lpdwNumberOfBytesRead());
  }
  EXPECT_EQ(received, kBody);
}

// An empty verb still produces a GET request line.
TEST(Connection, RequestWithoutVerbIsAGet) {
  const auto server = ServerFor({});
  TksInternetConnection connection;
  const THttpChain chain = OpenRequest(connection, server->Port(), "", "/plain");
  ASSERT_TRUE(NewSend(connection, chain)->FireAction(kCallLimit));
  const std::vector<FaultRequest> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine, "GET /plain HTTP/1.1");
}

// Firing the open-request action again replaces its handle and closes the old one. Closing the old
// handle once more then fails with ERROR_INVALID_HANDLE, and the new handle still carries a full
// request.
TEST(Connection, ResourceActionFiredAgainClosesTheHandleOfItsEarlierFire) {
  const auto server = ServerFor({});
  TksInternetConnection connection;
  const THttpChain chain = OpenRequest(connection, server->Port());
  const HINTERNET earlier = chain.Request->hResource();
  ASSERT_TRUE(chain.Request->FireAction(kCallLimit));
  EXPECT_NE(chain.Request->hResource(), earlier);
  EXPECT_FALSE(InternetCloseHandle(earlier));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(NewSend(connection, chain)->FireAction(kCallLimit));
  EXPECT_EQ(testing::QueryStatus(chain.Request->hResource()), 200u);
}

// The last error is kept per thread, so the connection must carry the action thread's error over
// to the action for ErrorCode to show it. The refusing port makes the send fail with a
// cannot-connect error.
TEST(Connection, FailedCallRecordsTheErrorOfTheActionThread) {
  TRefusingPort refusing;
  TksInternetConnection connection;
  const THttpChain chain = OpenRequest(connection, refusing.Port());
  TksHttpSendRequestAction* send = NewSend(connection, chain);
  EXPECT_FALSE(send->FireAction(kCallLimit, /*AIsSilent=*/true));
  EXPECT_EQ(send->ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(send->ErrorText(), GetInternetErrorText(ERROR_INTERNET_CANNOT_CONNECT));
}

// ---------------------------------------------------------------------------------------------
// The concrete FTP actions

// A logged-in FTP connection, listed as the open and the connect action.
struct TFtpChain {
  TksInternetOpenAction* Open = nullptr;
  TksConnectAction* Connect = nullptr;
};

// Uses passive mode and the server's own credentials. As in OpenRequest, a failed step raises out
// of the helper.
TFtpChain ConnectFtp(TksInternetConnection& connection, const FtpServer& server) {
  TFtpChain chain;
  chain.Open =
      new TksInternetOpenAction(&connection, "tarvik-test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  chain.Open->FireAction(INFINITE);
  chain.Connect = new TksConnectAction(&connection, chain.Open->hResource(), "127.0.0.1",
                                       server.Port(), FtpServer::kUser, FtpServer::kPassword,
                                       INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE);
  chain.Connect->FireAction(kCallLimit);
  return chain;
}

// Includes zero bytes, starting at index 0, so that a binary transfer is tested with them. The i /
// 251 term keeps the bytes from repeating every 256; for example, index 1 gives 7 and index 251
// gives (1757 + 1) & 0xFF = 222.
std::string PatternOf(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(ConnectionFtp, FileActionsOpenMeasureReadAndFindTheFile) {
  FtpServer server;
  ASSERT_TRUE(server.Started()) << server.Log();
  const std::string content = PatternOf(3000);
  server.WriteFile("dir/data.bin", content);
  TksInternetConnection connection;
  const TFtpChain chain = ConnectFtp(connection, server);

  auto* file =
      new TksFtpOpenFileAction(&connection, chain.Open->hResource(), chain.Connect->hResource(),
                               "/dir/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
  ASSERT_TRUE(file->FireAction(kCallLimit));
  auto* size = new TksFtpGetFileSizeAction(&connection, chain.Open->hResource(), file->hResource());
  ASSERT_TRUE(size->FireAction(kCallLimit));
  // FileSize is measured on the open file's handle, so it must be fired after the open-file
  // action.
  EXPECT_EQ(size->FileSize(), 3000);

  std::vector<char> buffer(1024);
  auto* read = new TksInternetReadFileAction(&connection, chain.Open->hResource(),
                                             file->hResource(), buffer.data());
  std::string received;
  // Reads 1024 bytes at a time until a zero-byte read. The 3000 bytes need at least three reads,
  // and 100 only bounds the loop.
  for (int reads = 0; reads < 100; ++reads) {
    read->SetdwNumberOfBytesToRead(static_cast<uint32_t>(buffer.size()));
    ASSERT_TRUE(read->FireAction(kCallLimit));
    if (read->lpdwNumberOfBytesRead() == 0) break;
    received.append(buffer.data(), read->lpdwNumberOfBytesRead());
  }
  EXPECT_EQ(received, content);
  // The connection serves one file at a time.
  delete read;
  delete size;
  delete file;

  auto* find = new TksFtpFindFirstFileAction(&connection, chain.Open->hResource(),
                                             chain.Connect->hResource(), "/dir/data.bin",
                                             INTERNET_FLAG_RELOAD);
  ASSERT_TRUE(find->FireAction(kCallLimit));
  EXPECT_NE(find->hResource(), nullptr);
  // The find data names only the file, without its directory.
  EXPECT_EQ(find->lpFindFileData().cFileName, "data.bin");
  EXPECT_EQ(find->lpFindFileData().nFileSizeLow, 3000u);
  EXPECT_EQ(find->lpFindFileData().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(ConnectionFtp, RefusedFileCarriesTheServersAnswerReadOnTheActionThread) {
  FtpServer server;
  ASSERT_TRUE(server.Started()) << server.Log();
  TksInternetConnection connection;
  const TFtpChain chain = ConnectFtp(connection, server);
  auto* file =
      new TksFtpOpenFileAction(&connection, chain.Open->hResource(), chain.Connect->hResource(),
                               "/missing.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
  // A missing file fails silently with an extended error, and the open action keeps no handle.
  EXPECT_FALSE(file->FireAction(kCallLimit, /*AIsSilent=*/true));
  EXPECT_EQ(file->hResource(), nullptr);
  EXPECT_EQ(file->ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_EXTENDED_ERROR));
  // The server's reply is known only to the thread that made the call.
  EXPECT_NE(file->ErrorText().find("Additional info: 550"), std::string::npos) << file->ErrorText();
}

// With null handles the size action still reports success, a size of 0 and no error text.
TEST(ConnectionFtp, SizeOfAFileThatCannotBeMeasuredIsUnknown) {
  TksInternetConnection connection;
  auto* size = new TksFtpGetFileSizeAction(&connection, nullptr, nullptr);
  EXPECT_TRUE(size->FireAction(kCallLimit));
  EXPECT_EQ(size->FileSize(), 0);
  EXPECT_EQ(size->ErrorText(), "");
}

// ---------------------------------------------------------------------------------------------
// The action list

TEST(Connection, GetActionByClassFindsTheFirstActionOfTheClassOrDerivedFromIt) {
  // Actions are created in this order so that each lookup has a distinct answer. Lookups return
  // the first action in creation order that is of the class or derived from it. The send action is
  // first overall but is not a resource action, so the resource lookup finds the connect action.
  TksInternetConnection connection;
  auto* send = new TksHttpSendRequestAction(&connection, nullptr, nullptr, "", nullptr, 0);
  auto* connect =
      new TksConnectAction(&connection, nullptr, "127.0.0.1", 80, "", "", INTERNET_SERVICE_HTTP, 0);
  auto* open =
      new TksInternetOpenAction(&connection, "agent", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  auto* request =
      new TksHttpOpenRequestAction(&connection, nullptr, nullptr, "GET", "/", "", "", {}, 0);
  auto* secondConnect =
      new TksConnectAction(&connection, nullptr, "127.0.0.1", 21, "", "", INTERNET_SERVICE_FTP, 0);

  struct TLookup {
    const char* what;
    TksInternetAction* found;
    TksInternetAction* expected;
  };
  const TLookup lookups[] = {
      {"any action", connection.GetActionByClass<TksInternetAction>(), send},
      {"any resource action", connection.GetActionByClass<TksInternetResourceAction>(), connect},
      {"open action", connection.GetActionByClass<TksInternetOpenAction>(), open},
      {"first of two connect actions", connection.GetActionByClass<TksConnectAction>(), connect},
      {"request action", connection.GetActionByClass<TksHttpOpenRequestAction>(), request},
      {"class without action", connection.GetActionByClass<TksFtpOpenFileAction>(), nullptr},
  };
  for (const TLookup& lookup : lookups) EXPECT_EQ(lookup.found, lookup.expected) << lookup.what;

  // Deleting an action takes it out of the connection's list, so the second connect action becomes
  // the first of its class and five actions drop to four.
  delete connect;
  EXPECT_EQ(connection.GetActionByClass<TksConnectAction>(), secondConnect);
  EXPECT_EQ(connection.ActionCount(), 4);
}

// Close reports each action as removed, in creation order, and empties the list. The connection
// then fires a new action as before and can be closed again.
TEST(Connection, CloseOfAConnectionThatNeverRanFreesItsActionsAndStaysUsable) {
  TksInternetConnection connection;
  std::vector<TksInternetAction*> removed;
  connection.OnActionRemoved = [&](TObject*, TksInternetAction* action) {
    removed.push_back(action);
  };
  TksInternetAction* first = new TProbeAction(&connection);
  TksInternetAction* second =
      new TksHttpSendRequestAction(&connection, nullptr, nullptr, "", nullptr, 0);
  connection.Close();
  EXPECT_EQ(removed, (std::vector<TksInternetAction*>{first, second}));
  EXPECT_EQ(connection.ActionCount(), 0);

  auto* probe = new TProbeAction(&connection);
  EXPECT_TRUE(probe->FireAction(kCallLimit));
  EXPECT_EQ(probe->Runs.load(), 1);
  connection.Close();
  EXPECT_EQ(connection.ActionCount(), 0);
}

// While the connection is being destroyed, its list is already empty when the first removal is
// reported. Firing another action from that handler returns true without running its Execute.
TEST(Connection, ActionsRunOnAConnectionBeingDestroyedDoNothing) {
  auto connection = std::make_unique<TksInternetConnection>();
  auto* first = new TProbeAction(connection.get());
  auto* second = new TProbeAction(connection.get());
  ASSERT_TRUE(first->FireAction(kCallLimit));  // the action thread exists
  bool secondFired = false;
  int secondRuns = -1;
  // Starts as first, not null, so that the check fails if the handler never runs.
  TksInternetAction* foundWhileDestroying = first;
  connection->OnActionRemoved = [&](TObject* sender, TksInternetAction* action) {
    if (action != first) return;
    foundWhileDestroying =
        static_cast<TksInternetConnection*>(sender)->GetActionByClass<TksInternetAction>();
    secondFired = second->FireAction(kCallLimit);
    secondRuns = second->Runs.load();
  };
  connection.reset();
  EXPECT_TRUE(secondFired);
  EXPECT_EQ(secondRuns, 0);
  EXPECT_EQ(foundWhileDestroying, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Events

struct TRecordedEvent {
  std::string name;
  TksInternetAction* action;
  TThreadID thread;
};

// Records the connection's events, with the thread each ran on.
class TEventRecorder {
 public:
  // Declared before the connection, the recorder outlives the events of its destruction.
  void Attach(TksInternetConnection& connection) {
    // Each handler takes the lock, so the vectors stay consistent whichever thread runs an event
    // while the test reads them.
    connection.OnActionAdded = Recorder("added");
    connection.OnActionRemoved = Recorder("removed");
    connection.OnBeforeFireAction = Recorder("before");
    connection.OnAfterFireAction = Recorder("after");
    connection.OnStatusCallback = [this](TObject*, TksInternetResourceAction* action,
                                         int32_t status, void*, int32_t) {
      std::lock_guard<std::mutex> lock(FLock);
      FStatuses.push_back({status, action, GetCurrentThreadId()});
    };
  }

  // Actions events, in order.
  std::vector<TRecordedEvent> Events() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FEvents;
  }
  struct TStatus {
    int32_t status;
    TksInternetResourceAction* action;
    TThreadID thread;
  };
  std::vector<TStatus> Statuses() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStatuses;
  }

 private:
  // The name is a string literal, so capturing the pointer stays valid for as long as the recorder
  // is used.
  TksActionEvent Recorder(const char* name) {
    return [this, name](TObject*, TksInternetAction* action) {
      std::lock_guard<std::mutex> lock(FLock);
      FEvents.push_back({name, action, GetCurrentThreadId()});
    };
  }

  mutable std::mutex FLock;
  std::vector<TRecordedEvent> FEvents;
  std::vector<TStatus> FStatuses;
};

// Another thread builds and fires the whole chain, while this thread waits in MsgWaitForAny
// instead of join, so that events can run on the creating thread during the wait. The catch-all
// makes sure done is always set, so a failing fire cannot leave the wait hanging. The 120000 ms
// limit covers four calls at kCallLimit each, and a result of 0 means done was signalled.
TEST(Connection, EventsRunOnTheCreatingThreadWhileAnotherThreadFires) {
  const auto server = ServerFor({});
  const TThreadID mainThread = GetCurrentThreadId();
  TEventRecorder recorder;
  TksInternetConnection connection;
  recorder.Attach(connection);

  THttpChain chain;
  TksHttpSendRequestAction* send = nullptr;
  std::atomic<bool> succeeded{false};
  TEvent done;
  std::thread caller([&] {
    try {
      chain = OpenRequest(connection, server->Port());
      send = NewSend(connection, chain);
      succeeded = send->FireAction(kCallLimit);
    } catch (...) {
    }
    done.SetEvent();
  });
  const int signalled = MsgWaitForAny({&done}, 4 * kCallLimit);
  caller.join();
  ASSERT_EQ(signalled, 0);
  ASSERT_TRUE(succeeded);

  const std::vector<TRecordedEvent> events = recorder.Events();
  std::vector<std::pair<std::string, TksInternetAction*>> sequence;
  for (const TRecordedEvent& event : events) {
    EXPECT_EQ(event.thread, mainThread) << event.name;
    sequence.emplace_back(event.name, event.action);
  }
  using Step = std::pair<std::string, TksInternetAction*>;
  // Each action reports added, before and after in turn, in the order it was fired. No removal
  // appears, since the connection is still alive when the events are read.
  const std::vector<Step> expected = {
      {"added", chain.Open},    {"before", chain.Open},    {"after", chain.Open},
      {"added", chain.Connect}, {"before", chain.Connect}, {"after", chain.Connect},
      {"added", chain.Request}, {"before", chain.Request}, {"after", chain.Request},
      {"added", send},          {"before", send},          {"after", send},
  };
  EXPECT_EQ(sequence, expected);

  // The open action's callback reports the request's progress, named by its action.
  bool requestSent = false;
  for (const auto& status : recorder.Statuses()) {
    EXPECT_EQ(status.thread, mainThread);
    if (status.status == static_cast<int32_t>(INTERNET_STATUS_REQUEST_SENT)) {
      requestSent = true;
      EXPECT_EQ(status.action, chain.Request);
    }
  }
  EXPECT_TRUE(requestSent);
}

// Here the creating thread fires the actions itself, and status callbacks for the request,
// including the response received, still arrive on this thread.
TEST(Connection, StatusCallbacksReachTheCreatingThreadWhileItFiresItself) {
  const auto server = ServerFor({});
  TEventRecorder recorder;
  TksInternetConnection connection;
  recorder.Attach(connection);
  const THttpChain chain = OpenRequest(connection, server->Port());
  ASSERT_TRUE(NewSend(connection, chain)->FireAction(kCallLimit));

  std::vector<int32_t> requestStatuses;
  for (const auto& status : recorder.Statuses()) {
    EXPECT_EQ(status.thread, GetCurrentThreadId());
    if (status.action == chain.Request) requestStatuses.push_back(status.status);
  }
  EXPECT_NE(std::find(requestStatuses.begin(), requestStatuses.end(),
                      static_cast<int32_t>(INTERNET_STATUS_RESPONSE_RECEIVED)),
            requestStatuses.end());
}

}  // namespace
}  // namespace tarvik
