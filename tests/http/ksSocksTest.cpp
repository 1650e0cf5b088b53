/*
 * Tests the SOCKS4, SOCKS4a and SOCKS5 negotiation of TksTcpClient when TksFirewallSettings route
 * it through a firewall. A table of SocksCase rows drives a ScriptedTcpServer: each Exchange
 * becomes an Expect step for the client's exact byte count, followed by Send steps for the
 * firewall's reply pieces. The test then checks either the opened tunnel or the
 * EksSocksFirewallError message and code, and compares every byte the client sent. Separate tests
 * cover timeouts, oversized credentials and the settings' defaults. A fixture then fetches a large
 * file from the NginxServer helper through real SOCKS servers, end to end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/ksSocks.h"
#include "http/ksTcpClient.h"
#include "support/NginxServer.h"
#include "support/ScriptedTcpServer.h"
#include "support/SocksServers.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::Expect;
using testing::ScriptedTcpServer;
using testing::ScriptStep;
using testing::Send;
using testing::Sleep;

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, so wire messages can be written as header bytes, texts and trailers
// side by side.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Copies the characters with no terminator, so the NUL that SOCKS4 fields end with is always
// written out as a separate {0}.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// One round of a negotiation: what the client must send, and what the firewall answers, in
// pieces (with a pause between them) when there are several.
struct Exchange {
  Bytes ClientSends;
  // Each piece goes out as its own write, with a 100 ms pause before every piece after the first,
  // so the client has to assemble one reply from several reads.
  std::vector<Bytes> ServerReplies;
};

// One row of the parameterized negotiation test: the client's credentials and target, the scripted
// dialogue, and the failure the row expects, if any.
struct SocksCase {
  const char* Name;
  TksFirewallType Type;
  std::string UserName, Password;
  std::string Target;
  bool NeedResolveIP;
  std::vector<Exchange> Exchanges;
  std::string ErrorMessage = {};  // empty: the tunnel opens
  // Compared with EksSocksFirewallError::ErrorCode. In these rows it is the reply's status byte,
  // e.g. 91 for a SOCKS4 rejection or 255 when no method is acceptable.
  int ErrorCode = 0;
};

// A SOCKS5 success reply: version 5, status 0, a reserved byte, address type 1 (IPv4), four
// address bytes and two port bytes, ten bytes in all.
const Bytes kSocks5Granted = {5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90};
// The eight-byte SOCKS4 reply whose second byte, 90, is the granted status.
const Bytes kSocks4Granted = {0, 90, 0, 0, 0, 0, 0, 0};
// A SOCKS5 CONNECT by name: address type 3, then the length byte 17 for "files.example.org"
// (5+1+7+1+3 characters), then port 80 as the big-endian pair {0, 80}.
const Bytes kHostCommand = Concat({{5, 1, 0, 3, 17}, Text("files.example.org"), {0, 80}});

std::vector<SocksCase> SocksCases() {
  // The SOCKS5 greeting {5, 1, m} offers one method: 0 without a user name and 2 with one. When
  // the server picks 2, the client sends {1, name length, name, password length, password}, and
  // the server answers {1, 0} on success or {1, 1} on failure.
  return {
      {"Socks4aSendsTheHostNameAfterTheUserId",
       ftSocks4,
       "joe",
       "",
       "files.example.org",
       true,
       {{Concat({{4, 1, 0, 80, 0, 0, 0, 1}, Text("joe"), {0}, Text("files.example.org"), {0}}),
         {kSocks4Granted}}}},
      {"Socks4SendsANumericTargetAsItsAddress",
       ftSocks4,
       "joe",
       "",
       "10.0.0.5",
       true,
       {{Concat({{4, 1, 0, 80, 10, 0, 0, 5}, Text("joe"), {0}}), {kSocks4Granted}}}},
      {"Socks4ReplyInTwoPiecesIsAssembled",
       ftSocks4,
       "",
       "",
       "10.0.0.5",
       true,
       {{{4, 1, 0, 80, 10, 0, 0, 5, 0}, {{0, 90, 0}, {0, 0, 0, 0, 0}}}}},
      {"Socks4Rejected",
       ftSocks4,
       "",
       "",
       "10.0.0.5",
       true,
       {{{4, 1, 0, 80, 10, 0, 0, 5, 0}, {{0, 91, 0, 0, 0, 0, 0, 0}}}},
       "SOCKS error: request rejected or failed",
       91},
      {"Socks4IdentdUnreachable",
       ftSocks4,
       "",
       "",
       "10.0.0.5",
       true,
       {{{4, 1, 0, 80, 10, 0, 0, 5, 0}, {{0, 92, 0, 0, 0, 0, 0, 0}}}},
       "SOCKS error: request rejected becasue SOCKS server cannot connect to identd on the client",
       92},
      {"Socks4IdentdDisagrees",
       ftSocks4,
       "",
       "",
       "10.0.0.5",
       true,
       {{{4, 1, 0, 80, 10, 0, 0, 5, 0}, {{0, 93, 0, 0, 0, 0, 0, 0}}}},
       "SOCKS error: request rejected because the client program and identd report different "
       "user-ids",
       93},
      {"Socks4UnknownCode",
       ftSocks4,
       "",
       "",
       "10.0.0.5",
       true,
       {{{4, 1, 0, 80, 10, 0, 0, 5, 0}, {{0, 17, 0, 0, 0, 0, 0, 0}}}},
       "Unknown SOCKS error occured",
       17},
      {"Socks4ReplyWithWrongVersionByte",
       ftSocks4,
       "",
       "",
       "10.0.0.5",
       true,
       {{{4, 1, 0, 80, 10, 0, 0, 5, 0}, {{4, 90, 0, 0, 0, 0, 0, 0}}}},
       "Request granted",
       90},
      {"Socks5WithoutUserOffersNoAuthentication",
       ftSocks5,
       "",
       "",
       "files.example.org",
       true,
       {{{5, 1, 0}, {{5, 0}}}, {kHostCommand, {kSocks5Granted}}}},
      {"Socks5ConnectReplyInTwoPieces",
       ftSocks5,
       "",
       "",
       "files.example.org",
       true,
       {{{5, 1, 0}, {{5, 0}}}, {kHostCommand, {{5, 0, 0, 1}, {127, 0, 0, 1, 0x1F, 0x90}}}}},
      {"Socks5WithUserAuthenticates",
       ftSocks5,
       "joe",
       "secret",
       "files.example.org",
       true,
       {{{5, 1, 2}, {{5, 2}}},
        {Concat({{1, 3}, Text("joe"), {6}, Text("secret")}), {{1, 0}}},
        {kHostCommand, {kSocks5Granted}}}},
      {"Socks5ServerThatSkipsAuthentication",
       ftSocks5,
       "joe",
       "secret",
       "files.example.org",
       true,
       {{{5, 1, 2}, {{5, 0}}}, {kHostCommand, {kSocks5Granted}}}},
      {"Socks5NumericTarget",
       ftSocks5,
       "",
       "",
       "10.0.0.5",
       true,
       {{{5, 1, 0}, {{5, 0}}}, {{5, 1, 0, 1, 10, 0, 0, 5, 0, 80}, {kSocks5Granted}}}},
      {"Socks5ClientResolvesWhenAsked",
       ftSocks5,
       "",
       "",
       "localhost",
       false,
       {{{5, 1, 0}, {{5, 0}}}, {{5, 1, 0, 1, 127, 0, 0, 1, 0, 80}, {kSocks5Granted}}}},
      {"Socks5NoAcceptableMethod",
       ftSocks5,
       "joe",
       "secret",
       "files.example.org",
       true,
       {{{5, 1, 2}, {{5, 255}}}},
       "SOCKS error: No acceptable authentication methods",
       255},
      {"Socks5AuthenticationFailed",
       ftSocks5,
       "joe",
       "wrong",
       "files.example.org",
       true,
       {{{5, 1, 2}, {{5, 2}}}, {Concat({{1, 3}, Text("joe"), {5}, Text("wrong")}), {{1, 1}}}},
       "SOCKS error: authentication failed",
       1},
      {"Socks5ConnectionRefused",
       ftSocks5,
       "",
       "",
       "files.example.org",
       true,
       {{{5, 1, 0}, {{5, 0}}}, {kHostCommand, {{5, 5, 0, 1, 0, 0, 0, 0, 0, 0}}}},
       "SOCKS error: Connection refused",
       5},
      {"Socks5TtlExpired",
       ftSocks5,
       "",
       "",
       "files.example.org",
       true,
       {{{5, 1, 0}, {{5, 0}}}, {kHostCommand, {{5, 6, 0, 1, 0, 0, 0, 0, 0, 0}}}},
       "SOCKS error: TTL expired",
       6},
      {"Socks5UnknownCode",
       ftSocks5,
       "",
       "",
       "files.example.org",
       true,
       {{{5, 1, 0}, {{5, 0}}}, {kHostCommand, {{5, 42, 0, 1, 0, 0, 0, 0, 0, 0}}}},
       "Unknown SOCKS error occured",
       42},
      {"Socks5BoundAddressNotIPv4",
       ftSocks5,
       "",
       "",
       "files.example.org",
       true,
       {{{5, 1, 0}, {{5, 0}}}, {kHostCommand, {{5, 0, 0, 4, 0, 0, 0, 0, 0, 0}}}},
       "SOCKS error: the reply names a bound address of type 4 instead of IPv4",
       4},
  };
}

// Carries no state of its own; each SocksCase becomes one instance through
// INSTANTIATE_TEST_SUITE_P below.
class SocksNegotiationTest : public ::testing::TestWithParam<SocksCase> {};

// Every granted negotiation is followed by "after" in the same packet as the reply's last
// piece: those bytes belong to the target and must reach the first read of the tunnel.
TEST_P(SocksNegotiationTest, SendsTheExactBytesAndJudgesTheReply) {
  const SocksCase& row = GetParam();
  // An empty ErrorMessage marks a row whose negotiation must succeed.
  const bool granted = row.ErrorMessage.empty();
  std::vector<ScriptStep> script;
  Bytes expectedSent;
  for (size_t i = 0; i < row.Exchanges.size(); ++i) {
    const Exchange& exchange = row.Exchanges[i];
    // The server waits for exactly the number of bytes the client should send before answering.
    // Any bytes the client sends beyond or instead of these show up in the final comparison with
    // expectedSent.
    script.push_back(Expect(exchange.ClientSends.size()));
    expectedSent.insert(expectedSent.end(), exchange.ClientSends.begin(),
                        exchange.ClientSends.end());
    for (size_t piece = 0; piece < exchange.ServerReplies.size(); ++piece) {
      if (piece > 0) script.push_back(Sleep(100ms));
      Bytes reply = exchange.ServerReplies[piece];
      // True only for the last piece of the last exchange. In Socks5ConnectReplyInTwoPieces that
      // is {127,0,0,1,0x1F,0x90}, which grows to 11 bytes once "after" is appended.
      const bool last = i + 1 == row.Exchanges.size() && piece + 1 == exchange.ServerReplies.size();
      if (last && granted) reply = Concat({reply, Text("after")});
      script.push_back(Send(reply));
    }
  }
  // Keeps the connection open and records anything the client sends later, until the client closes
  // it.
  script.push_back(testing::ReadUntilClose());
  ScriptedTcpServer firewall(script);

  TksTcpClient client(nullptr);
  // The target is what the client asks the firewall to reach; the actual TCP connection goes to
  // the scripted server named in the settings.
  client.SetServer(row.Target);
  client.SetTimeOut(10000);
  TksFirewallSettings settings;
  settings.SetFirewallType(row.Type);
  settings.SetServer("127.0.0.1");
  settings.SetPort(firewall.Port());
  settings.SetUserName(row.UserName);
  settings.SetPassword(row.Password);
  settings.SetNeedResolveIP(row.NeedResolveIP);
  client.SetFirewallSettings(settings);

  if (granted) {
    ASSERT_NO_THROW(client.Open());
    EXPECT_TRUE(client.Active());
    // "after" arrived in the same packet as the reply, so this read only sees it if the
    // negotiation kept the bytes past the reply's length for the tunnel.
    EXPECT_EQ(client.Connection()->ReadString(), "after");
    client.Close();
  } else {
    try {
      client.Open();
      // Reached only if Open returned normally; FAIL also ends the test there.
      FAIL() << "the negotiation should have failed";
    } catch (const EksSocksFirewallError& e) {
      EXPECT_EQ(e.Message(), row.ErrorMessage);
      EXPECT_EQ(e.ErrorCode(), row.ErrorCode);
    }
    // A refused negotiation must leave the client closed, not half-open.
    EXPECT_FALSE(client.Active());
  }
  // The client has closed, so the server's last step has ended and the record is complete.
  testing::WaitUntil([&] { return firewall.Received(0).size() >= expectedSent.size(); });
  // Checks the concatenation of every ClientSends byte for byte, so a single extra, missing or
  // reordered byte fails the row.
  EXPECT_EQ(firewall.Received(0), expectedSent);
}

// Uses each row's Name as the test name, so names must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Exchanges, SocksNegotiationTest, ::testing::ValuesIn(SocksCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SocksNegotiation, AReplyThatStopsEarlyTimesOut) {
  // The connect reply stops after 4 of its 10 bytes and the server then goes silent, so only the
  // 300 ms timeout can end Open.
  ScriptedTcpServer firewall({Expect(3), Send(Bytes{5, 0}), Expect(kHostCommand.size()),
                              Send(Bytes{5, 0, 0, 1}), testing::ReadUntilClose()});
  TksTcpClient client(nullptr);
  client.SetServer("files.example.org");
  client.SetTimeOut(300);
  TksFirewallSettings settings;
  settings.SetFirewallType(ftSocks5);
  settings.SetServer("127.0.0.1");
  settings.SetPort(firewall.Port());
  client.SetFirewallSettings(settings);
  try {
    client.Open();
    FAIL() << "an unfinished reply must not open the tunnel";
  } catch (const EksSocketError& e) {
    // An incomplete reply surfaces as the socket layer's timeout error with code -1, not as a
    // SOCKS error.
    EXPECT_EQ(e.Message(), "Timeout error occured");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  EXPECT_FALSE(client.Active());
}

TEST(SocksNegotiation, NamesAndPasswordsLongerThanTheLengthByteAreRefused) {
  // Choosing method 2 forces the client to send the name, but a 256-character name cannot be
  // described by one length byte, whose maximum is 255.
  ScriptedTcpServer firewall({Expect(3), Send(Bytes{5, 2}), testing::ReadUntilClose()});
  TksTcpClient client(nullptr);
  client.SetServer("files.example.org");
  client.SetTimeOut(5000);
  TksFirewallSettings settings;
  settings.SetFirewallType(ftSocks5);
  settings.SetServer("127.0.0.1");
  settings.SetPort(firewall.Port());
  settings.SetUserName(std::string(256, 'u'));
  client.SetFirewallSettings(settings);
  EXPECT_THROW(client.Open(), EksSocketError);
  EXPECT_FALSE(client.Active());
}

TEST(FirewallSettings, ClearRestoresTheDefaultsAndAssignCopiesAll) {
  TksFirewallSettings settings;
  settings.SetFirewallType(ftSocks5);
  settings.SetServer("fw");
  settings.SetPort(1);
  settings.SetUserName("u");
  settings.SetPassword("p");
  settings.SetNeedResolveIP(false);
  TksFirewallSettings copy;
  copy.Assign(settings);
  // Assign must copy all six fields set above, or == would differ.
  EXPECT_TRUE(copy == settings);
  copy.Clear();
  // Clear restores SOCKS4, port 1080, resolving by the firewall and empty texts.
  EXPECT_EQ(copy.FirewallType(), ftSocks4);
  EXPECT_EQ(copy.Port(), 1080);
  EXPECT_TRUE(copy.NeedResolveIP());
  EXPECT_TRUE(copy.Server().empty());
  EXPECT_TRUE(copy.UserName().empty());
  EXPECT_TRUE(copy.Password().empty());
}

// Through real firewalls to nginx: a request goes through the tunnel and the whole answer
// comes back.
class SocksTunnelTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before its body; the body file is rewritten for each test.
  void SetUp() override {
    ASSERT_TRUE(FNginx.Started()) << FNginx.ErrorLog();
    FNginx.WriteFile("tunnel.txt", FBody);
  }

  // The server name is the target handed to the firewall; the port is the NginxServer helper's
  // HTTP port.
  std::string Fetch(TksTcpClient& client, const std::string& server = "127.0.0.1") {
    client.SetServer(server);
    client.SetPort(FNginx.HttpPort());
    client.SetTimeOut(10000);
    client.Open();
    client.Connection()->WriteString("GET /tunnel.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // An HTTP/1.0 request makes the server close the connection after its answer, so reading until
    // close collects the whole response.
    client.Connection()->SetIsReadUntilClose(true);
    return client.Connection()->ReadString();
  }

  void ExpectBody(const std::string& answer) {
    // rfind with position 0 is a prefix test; on failure it shows the first 200 characters.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    ASSERT_GE(answer.size(), FBody.size());
    // Comparing the tail proves that the final bytes of the 100025-byte body (100000 + 25) came
    // through the tunnel intact.
    EXPECT_EQ(answer.substr(answer.size() - FBody.size()), FBody);
  }

  testing::NginxServer FNginx;
  const std::string FBody = std::string(100000, 'x') + "end of the tunnelled body";
};

TEST_F(SocksTunnelTest, Socks5WithAndWithoutUserName) {
  struct Row {
    const char* Name;
    std::string User, Password;
  };
  // Each row starts a fresh MicrosocksServer with its own credentials; the empty user runs it
  // without authentication.
  for (const Row& row : {Row{"anonymous", "", ""}, Row{"with user", "joe", "s3cret"}}) {
    SCOPED_TRACE(row.Name);
    testing::MicrosocksServer socks(row.User, row.Password);
    ASSERT_TRUE(socks.Started());
    TksTcpClient client(nullptr);
    TksFirewallSettings settings;
    settings.SetFirewallType(ftSocks5);
    settings.SetServer("127.0.0.1");
    settings.SetPort(socks.Port());
    settings.SetUserName(row.User);
    settings.SetPassword(row.Password);
    client.SetFirewallSettings(settings);
    ExpectBody(Fetch(client));
    // After reading until the server closed, the client no longer reports itself active.
    EXPECT_FALSE(client.Active());
  }
}

// Authentication failure through a real server must raise the same message as the scripted
// Socks5AuthenticationFailed row.
TEST_F(SocksTunnelTest, Socks5RefusesAWrongPassword) {
  testing::MicrosocksServer socks("joe", "s3cret");
  ASSERT_TRUE(socks.Started());
  TksTcpClient client(nullptr);
  TksFirewallSettings settings;
  settings.SetFirewallType(ftSocks5);
  settings.SetServer("127.0.0.1");
  settings.SetPort(socks.Port());
  settings.SetUserName("joe");
  settings.SetPassword("guess");
  client.SetFirewallSettings(settings);
  try {
    Fetch(client);
    FAIL() << "a wrong password must not open the tunnel";
  } catch (const EksSocksFirewallError& e) {
    EXPECT_EQ(e.Message(), "SOCKS error: authentication failed");
  }
  EXPECT_FALSE(client.Active());
}

TEST_F(SocksTunnelTest, Socks4AndSocks4a) {
  testing::Socks4Server socks;
  // The port goes out big-endian, so port 8080, for example, would give the bytes 31 and 144.
  const uint16_t port = FNginx.HttpPort();
  const Bytes head = {4, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
  struct Row {
    const char* Name;
    bool NeedResolveIP;
    Bytes Request;
  };
  const Row rows[] = {
      {"4: the client resolves", false, Concat({head, {127, 0, 0, 1}, Text("joe"), {0}})},
      {"4A: the firewall resolves", true,
       Concat({head, {0, 0, 0, 1}, Text("joe"), {0}, Text("localhost"), {0}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TksTcpClient client(nullptr);
    TksFirewallSettings settings;
    settings.SetFirewallType(ftSocks4);
    settings.SetServer("127.0.0.1");
    settings.SetPort(socks.Port());
    settings.SetUserName("joe");
    settings.SetNeedResolveIP(row.NeedResolveIP);
    client.SetFirewallSettings(settings);
    ExpectBody(Fetch(client, "localhost"));
    ASSERT_FALSE(socks.Requests().empty());
    // One Socks4Server serves both rows, so back() is the request this row just made.
    EXPECT_EQ(socks.Requests().back(), row.Request);
  }
}

}  // namespace
}  // namespace tarvik
