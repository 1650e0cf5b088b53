/*
 * Runs the TCP client against a scripted local server on the loopback address. The tests cover
 * time-outs measured as time without progress, reads with and without read-until-close, a large
 * write from a stream position, failures of Open, IPv6, aborts from another thread, rate limiting,
 * keep-alive steps, property setters and host resolution. Most tests connect through ConnectTo,
 * then read or write through the client's Connection object. When a call must fail, they check the
 * message and code of the EksSocketError it throws. Several tests rely on the reading thread
 * serving its message queue while it waits, so calls sent from other threads and keep-alive ticks
 * still run.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/ksTcpClient.h"
#include "platform/MessageQueue.h"
#include "support/ChildProcess.h"
#include "support/ScriptedTcpServer.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::CloseConnection;
using testing::Expect;
using testing::ReadUntilClose;
using testing::ScriptedTcpServer;
using testing::Send;
using testing::Sleep;

// Points the client at the server's loopback port and opens it; timeOut goes unchanged to
// SetTimeOut, and the tests treat it as milliseconds.
void ConnectTo(TksTcpClient& client, const ScriptedTcpServer& server, int timeOut) {
  client.SetServer("127.0.0.1");
  client.SetPort(server.Port());
  client.SetTimeOut(timeOut);
  client.Open();
}

// Runs action and returns the ErrorCode of an EksSocketError it throws, or 0 when it returns
// normally; any other exception passes through to the test.
int ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EksSocketError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A server that only reads never answers, so after 300 of silence ReadString must throw the
// client's own time-out code -1 with the message below.
TEST(TcpClientTimeOut, ASilentServerTimesOutWithTheOwnCode) {
  ScriptedTcpServer server({ReadUntilClose()});
  TksTcpClient client(nullptr);
  ConnectTo(client, server, 300);
  try {
    client.Connection()->ReadString();
    FAIL() << "a server that sends nothing must time out";
  } catch (const EksSocketError& e) {
    EXPECT_EQ(e.Message(), "Timeout error occured");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
}

// The limit is time without progress: a byte shortly before each limit keeps the read going
// far past the limit in total, until the peer closes.
TEST(TcpClientTimeOut, ABytePerIntervalInsideTheTimeOutNeverTimesOut) {
  // Four rounds of a 700 ms pause and then one byte: each gap stays under the limit of 1500, while
  // the total of 2800 ms is far over it.
  std::vector<testing::ScriptStep> script;
  for (const char c : std::string("abcd")) {
    script.push_back(Sleep(700ms));
    script.push_back(Send(std::string(1, c)));
  }
  script.push_back(CloseConnection());
  ScriptedTcpServer server(script);
  TksTcpClient client(nullptr);
  ConnectTo(client, server, 1500);
  // With read-until-close the read returns only at the peer's close, so it gathers all four bytes,
  // and the close leaves the client inactive.
  client.Connection()->SetIsReadUntilClose(true);
  EXPECT_EQ(client.Connection()->ReadString(), "abcd");
  EXPECT_FALSE(client.Active());
}

TEST(TcpClientRead, WithoutReadUntilCloseAReadReturnsWhatHasArrived) {
  ScriptedTcpServer server({Send("first"), Sleep(300ms), Send("second"), ReadUntilClose()});
  TksTcpClient client(nullptr);
  ConnectTo(client, server, 5000);
  // Without read-until-close ReadString returns what has arrived; the 300 ms pause keeps "second"
  // out of the first result, so the next call returns it.
  EXPECT_EQ(client.Connection()->ReadString(), "first");
  EXPECT_EQ(client.Connection()->ReadString(), "second");
  // Neither read closes the connection, since the server keeps reading.
  EXPECT_TRUE(client.Active());
}

TEST(TcpClientRead, APeerThatClosesEndsTheReadNormallyAndLaterReadsFail) {
  ScriptedTcpServer server({Send("bye"), CloseConnection()});
  TksTcpClient client(nullptr);
  ConnectTo(client, server, 5000);
  client.Connection()->SetIsReadUntilClose(true);
  EXPECT_EQ(client.Connection()->ReadString(), "bye");
  EXPECT_FALSE(client.Active());
  // Once the peer's close has torn the socket down, a further read fails with WSAENOTSOCK instead
  // of returning an empty string.
  EXPECT_EQ(ErrorCodeOf([&] { client.Connection()->ReadString(); }), WSAENOTSOCK);
}

// Large enough that the socket fills and the write has to wait for the reader.
TEST(TcpClientWrite, WriteDataSendsTheStreamFromItsPositionExactly) {
  // 4194304 + 123 = 4194427 bytes, of which the 4194327 from position 100 on must arrive.
  std::string body(4 * 1024 * 1024 + 123, '\0');
  // The i / 4096 term shifts the pattern from one 4096-byte block to the next, so a block sent
  // twice or skipped would not compare equal.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  // The server expects exactly the bytes after position 100 and then keeps reading until the
  // client closes.
  ScriptedTcpServer server({Expect(body.size() - 100), ReadUntilClose()});
  TksTcpClient client(nullptr);
  ConnectTo(client, server, 10000);
  TMemoryStream stream;
  stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  stream.SetPosition(100);
  std::vector<int64_t> progress;
  // InitProgress announces the total of 4194327; each OnProgress call must report that total, and
  // the last done value must reach it.
  client.Connection()->InitProgress(static_cast<int64_t>(body.size()) - 100, 0);
  client.Connection()->OnProgress = [&](TObject*, int64_t done, int64_t total) {
    progress.push_back(done);
    EXPECT_EQ(total, static_cast<int64_t>(body.size()) - 100);
  };
  client.Connection()->WriteData(stream);
  client.Close();
  // The server receives on its own thread, so the test waits until Received(0) holds every byte
  // before comparing.
  testing::WaitUntil([&] { return server.Received(0).size() >= body.size() - 100; });
  const std::vector<uint8_t> received = server.Received(0);
  EXPECT_EQ(received.size(), body.size() - 100);
  // EXPECT_TRUE keeps a failure from printing both 4 MB strings.
  EXPECT_TRUE(std::string(received.begin(), received.end()) == body.substr(100));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), static_cast<int64_t>(body.size()) - 100);
}

// One way for Open to fail: Setup breaks a client already aimed at a live server, and Message and
// Code give the expected EksSocketError.
struct OpenFailureCase {
  const char* Name;
  // Setup gets both the live server's port and a port where nothing listens, so each case can aim
  // at either.
  std::function<void(TksTcpClient&, uint16_t listeningPort, uint16_t closedPort)> Setup;
  std::string Message;  // empty: only the code is checked
  int Code;
};

class TcpClientOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(TcpClientOpenFailureTest, FailsWithTheCodeAndStaysClosed) {
  ScriptedTcpServer server({ReadUntilClose()});
  // NobodyListens connects to this port and expects the system's WSAECONNREFUSED.
  const uint16_t closedPort = testing::FreeLoopbackPort();
  TksTcpClient client(nullptr);
  client.SetServer("127.0.0.1");
  client.SetPort(server.Port());
  client.SetTimeOut(5000);
  // OnOpen counts opens; a failed Open must never raise it and must leave the client inactive.
  int opened = 0;
  client.OnOpen = [&](TObject*) { ++opened; };
  GetParam().Setup(client, server.Port(), closedPort);
  try {
    client.Open();
    FAIL() << "Open should have failed";
  } catch (const EksSocketError& e) {
    if (!GetParam().Message.empty()) {
      EXPECT_EQ(e.Message(), GetParam().Message);
    }
    EXPECT_EQ(e.ErrorCode(), GetParam().Code);
  }
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(opened, 0);
}

// Each case breaks one input: batch size 0, port 0 or 70000 (above 65535), a local binding of the
// IPv6 family or no address at all, a firewall type the client does not support, and a closed port
// whose message comes from the system and is not checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpClientOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"BatchSizeZero",
                        [](TksTcpClient& c, uint16_t, uint16_t) { c.SetBatchSize(0); },
                        "Invalid Batch Size", -4},
        OpenFailureCase{"PortZero", [](TksTcpClient& c, uint16_t, uint16_t) { c.SetPort(0); },
                        "Invalid port number", -3},
        OpenFailureCase{"PortAboveRange",
                        [](TksTcpClient& c, uint16_t, uint16_t) { c.SetPort(70000); },
                        "Invalid port number", -3},
        OpenFailureCase{"BindingOfTheOtherFamily",
                        [](TksTcpClient& c, uint16_t, uint16_t) { c.SetLocalBinding(" ::1 "); },
                        "Invalid address family", -7},
        OpenFailureCase{"BindingThatIsNoAddress",
                        [](TksTcpClient& c, uint16_t, uint16_t) { c.SetLocalBinding("nowhere"); },
                        "Invalid host address", -2},
        OpenFailureCase{"UnknownFirewallType",
                        [](TksTcpClient& c, uint16_t, uint16_t) {
                          TksFirewallSettings firewall;
                          firewall.SetServer("127.0.0.1");
                          firewall.SetFirewallType(static_cast<TksFirewallType>(7));
                          c.SetFirewallSettings(firewall);
                        },
                        "Unsupported firewall type", -101},
        OpenFailureCase{"NobodyListens",
                        [](TksTcpClient& c, uint16_t, uint16_t closed) { c.SetPort(closed); }, "",
                        WSAECONNREFUSED}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TcpClientOpen, BindsTheLocalAddressAndRecordsTheEndpoints) {
  ScriptedTcpServer server({ReadUntilClose()});
  TksTcpClient client(nullptr);
  // The spaces around the address show the binding is trimmed before it is parsed.
  client.SetLocalBinding(" 127.0.0.1 ");
  int opened = 0, closed = 0;
  client.OnOpen = [&](TObject* sender) {
    EXPECT_EQ(sender, &client);
    ++opened;
  };
  client.OnClose = [&](TObject*) { ++closed; };
  ConnectTo(client, server, 5000);
  EXPECT_TRUE(client.Active());
  EXPECT_FALSE(client.IsTls());
  EXPECT_EQ(client.Connection()->PeerAddress(), "127.0.0.1");
  EXPECT_EQ(client.Connection()->PeerPort(), server.Port());
  // The system picks the local port, so the test checks only that it is nonzero.
  EXPECT_GT(client.Connection()->LocalPort(), 0);
  client.Open();  // already active: nothing happens
  client.Close();
  client.Close();  // already closed: no second OnClose
  // Despite the repeated Open and Close, each event fired exactly once.
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
}

TEST(TcpClientOpen, ConnectsOverIPv6) {
  // A listener on ::1 with port 0 lets the system choose the port, which getsockname then reads
  // back into address.
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    // Any failed step skips the test instead of failing it, since a host may have no IPv6
    // loopback.
    GTEST_SKIP() << "this machine has no IPv6 loopback address";
  }
  TksTcpClient client(nullptr);
  client.SetServer("::1");
  client.SetPort(ntohs(address.sin6_port));
  client.SetTimeOut(5000);
  client.Open();
  // Open returns once the connection is in the listener's backlog, so this accept does not block.
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(send(accepted, "v6", 2, 0), 2);
  EXPECT_EQ(client.Connection()->ReadString(), "v6");
  EXPECT_EQ(client.Connection()->PeerAddress(), "::1");
  client.Close();
  close(accepted);
  close(listener);
}

TEST(TcpClientOpen, StartTlsNeedsAnActiveConnection) {
  TksTcpClient client(nullptr);
  try {
    client.StartTls();
    FAIL() << "StartTls without a connection must fail";
  } catch (const EksSocketError& e) {
    EXPECT_EQ(e.Message(), "The connection to the server is not active");
    EXPECT_EQ(e.ErrorCode(), -6);
  }
  // A fresh client reports ctNone (see Defaults), so the failed StartTls has set the mode to
  // ctExplicit before it threw.
  EXPECT_EQ(client.UseTLS(), ctExplicit);
}

// Both the wait for data and the pause of the rate limit (here 1000 s long) end at an abort.
TEST(TcpClientWait, AbortFromAnotherThreadEndsAWait) {
  struct Row {
    const char* Name;
    std::string ServerSends;
    int BitsPerSec;
  };
  // In the rate-limit row, one byte with a batch of 1000 bytes at 8 bits per second gives a pause
  // of 8000 bits / 8 = 1000 s. In the other row, the server sends nothing within a 60000 time-out,
  // so only the abort can end either wait.
  const Row rows[] = {{"waiting for data", "", 0}, {"rate-limit pause", "x", 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<testing::ScriptStep> script;
    if (!row.ServerSends.empty()) script.push_back(Send(row.ServerSends));
    script.push_back(ReadUntilClose());
    ScriptedTcpServer server(script);
    TksTcpClient client(nullptr);
    client.SetBatchSize(1000);
    ConnectTo(client, server, 60000);
    client.SetBitsPerSec(row.BitsPerSec);
    // The reader's kernel thread id lets the aborter wait until this thread really sleeps inside
    // the read, so Abort hits a wait in progress.
    const pid_t reader = testing::KernelThreadId();
    std::thread aborter([&] {
      testing::WaitUntil([&] { return testing::ThreadIsAsleep(reader); });
      client.Connection()->Abort();
    });
    // The abort makes the read fail with WSAEINTR and leaves the client closed.
    EXPECT_EQ(ErrorCodeOf([&] { client.Connection()->ReadString(); }), WSAEINTR);
    aborter.join();
    EXPECT_FALSE(client.Active());
  }
}

TEST(TcpClientRead, ARateLimitedReadDeliversEveryByte) {
  // 20000 bytes in batches of 1000 take 20 calls, and so about 20 ms of pauses; the read must
  // still return every byte in order.
  std::string body(20000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ScriptedTcpServer server({Send(body), CloseConnection()});
  TksTcpClient client(nullptr);
  client.SetBatchSize(1000);
  client.SetBitsPerSec(8000000);  // a pause of 1 ms per call
  ConnectTo(client, server, 5000);
  client.Connection()->SetIsReadUntilClose(true);
  EXPECT_EQ(client.Connection()->ReadString(), body);
}

// The thread blocked in a read keeps running the calls other threads send it, as the window's
// thread must.
TEST(TcpClientWait, CallsSentToTheReadingThreadRunDuringTheRead) {
  std::atomic<bool> reading{false};
  std::atomic<bool> ranWhileReading{false};
  // This is the queue of the test's own thread, the one that runs ReadString below; the sender
  // thread posts to it.
  auto queue = TMessageQueue::Current();
  // The 1500 ms pause keeps the read waiting long enough for the sent call to arrive.
  ScriptedTcpServer server({Sleep(1500ms), Send("late"), ReadUntilClose()});
  TksTcpClient client(nullptr);
  ConnectTo(client, server, 10000);
  std::thread sender([&] {
    testing::WaitUntil([&] { return reading.load(); });
    // The lambda records reading, which is true only while ReadString runs, so ranWhileReading
    // proves the call ran during the read.
    queue->Send([&] { ranWhileReading = reading.load(); });
  });
  reading = true;
  EXPECT_EQ(client.Connection()->ReadString(), "late");
  reading = false;
  sender.join();
  EXPECT_TRUE(ranWhileReading);
}

// Counts keep-alive steps and throws from each one; the test shows a throwing step neither stops
// the ticks nor deactivates the client.
class TCountingClient : public TksTcpClient {
 public:
  using TksTcpClient::TksTcpClient;
  int Steps = 0;

 protected:
  void KeepAliveStep() override {
    ++Steps;
    // A failing step must not disturb the client.
    throw EksSocketError("keep-alive failed", WSAECONNRESET);
  }
};

TEST(TcpClientKeepAlive, TheStepRunsOnTheClientsThreadOnlyWhileOpen) {
  ScriptedTcpServer server({ReadUntilClose()});
  TCountingClient client(nullptr);
  client.SetKeepAlive(20);
  ConnectTo(client, server, 5000);
  // With a keep-alive of 20, the loop serves this thread's queue in 10 ms slices, at most 500
  // times, until three steps have run.
  for (int i = 0; i < 500 && client.Steps < 3; ++i) MsgWaitForAny({}, 10);
  EXPECT_GE(client.Steps, 3);
  EXPECT_TRUE(client.Active());
  client.Close();
  const int stepsAtClose = client.Steps;
  MsgWaitForAny({}, 100);
  // After Close no further step may run, checked over another 100 of waiting.
  EXPECT_EQ(client.Steps, stepsAtClose);
}

// A step that waits serves the thread's queue meanwhile; the next tick must not run inside it.
class TWaitingClient : public TksTcpClient {
 public:
  using TksTcpClient::TksTcpClient;
  int Steps = 0;
  int Depth = 0;
  int MaxDepth = 0;

 protected:
  void KeepAliveStep() override {
    // Depth rises on entry and falls on exit, so a MaxDepth above 1 would mean a tick ran inside
    // the wait below.
    MaxDepth = std::max(MaxDepth, ++Depth);
    // Waiting 60 serves the queue while the keep-alive of 10 comes due several times, which is
    // where a nested step could start.
    MsgWaitForAny({}, 60);
    --Depth;
    ++Steps;
  }
};

TEST(TcpClientKeepAlive, AStepThatWaitsIsNotEnteredAgain) {
  ScriptedTcpServer server({ReadUntilClose()});
  TWaitingClient client(nullptr);
  client.SetKeepAlive(10);
  ConnectTo(client, server, 5000);
  for (int i = 0; i < 500 && client.Steps < 3; ++i) MsgWaitForAny({}, 10);
  client.Close();
  EXPECT_GE(client.Steps, 3);
  EXPECT_EQ(client.MaxDepth, 1);
}

TEST(TcpClientProperties, SettersRaiseOnChangedOnlyForANewValue) {
  TksTcpClient client(nullptr);
  int changes = 0;
  client.OnChanged = [&](TObject*) { ++changes; };
  TksFirewallSettings firewall;
  firewall.SetServer("fw");
  // Each setter is called twice with the same value: the first call must raise OnChanged once and
  // the repeat must not raise it again.
  const std::vector<std::function<void()>> setters = {
      [&] { client.SetServer("host"); },
      [&] { client.SetPort(8080); },
      [&] { client.SetUseTLS(ctImplicit); },
      [&] { client.SetTLSFlags({tfUseTLS12}); },
      [&] { client.SetCertificateFlags({cfIgnoreDateInvalid}); },
      [&] { client.SetFirewallSettings(firewall); },
      [&] { client.SetKeepAlive(1000); },
      [&] { client.SetLocalBinding("127.0.0.1"); },
      [&] { client.SetBatchSize(4096); },
      [&] { client.SetTimeOut(1000); },
      [&] { client.SetBitsPerSec(8000); },
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    SCOPED_TRACE(i);
    const int before = changes;
    setters[i]();
    EXPECT_EQ(changes, before + 1);
    setters[i]();
    EXPECT_EQ(changes, before + 1);
  }
  // The firewall settings passed in can be read back from the client.
  EXPECT_EQ(client.FirewallSettings().Server(), "fw");
}

TEST(TcpClientProperties, Defaults) {
  TksTcpClient client(nullptr);
  EXPECT_EQ(client.Port(), 80);
  EXPECT_EQ(client.BatchSize(), 8192);
  EXPECT_EQ(client.TimeOut(), 60000);
  EXPECT_EQ(client.BitsPerSec(), 0);
  EXPECT_EQ(client.KeepAlive(), 0);
  EXPECT_EQ(client.UseTLS(), ctNone);
  EXPECT_TRUE(client.TLSFlags() == TksTlsFlags{tfUseTLS});
  EXPECT_TRUE(client.CertificateFlags().Empty());
  EXPECT_TRUE(client.FirewallSettings().Server().empty());
  EXPECT_FALSE(client.Active());
}

TEST(HostResolver, NumericAddressesComeBackUnchangedAndNamesPreferIPv4) {
  EXPECT_EQ(TksHostResolver::GetIPAddress("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(TksHostResolver::GetIPAddress("::1"), "::1");
  // localhost resolves to its IPv4 address first, both from GetIPAddress and at index 0 of the
  // full list.
  EXPECT_EQ(TksHostResolver::GetIPAddress("localhost"), "127.0.0.1");
  TStringList all;
  TksHostResolver::GetIPAddressList("localhost", all);
  ASSERT_GE(all.Count(), 1);
  EXPECT_EQ(all[0], "127.0.0.1");
}

}  // namespace
}  // namespace tarvik
