/*
 * Tests the HTTP authentication schemes Basic, Digest and NTLM, each on its own and through
 * TksHttpAuthorizationManager, which picks one scheme from the server's WWW-Authenticate values.
 * Challenges arrive as a TStringList with one item per header field, built by Challenges. Each
 * test calls a scheme's Authenticate and then reads AuthValue and StartNewConnection. Digest
 * answers are parsed back with TksDigestChallenge so that their hashes can be recomputed with
 * Md5Hex, and one test plays the whole exchange against lighttpd over raw loopback sockets. The
 * NTLM tests follow per-client sessions keyed by TObject pointers, from NEGOTIATE through a
 * crafted CHALLENGE to the AUTHENTICATE message.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "content/ksEncoder.h"
#include "http/ksHttpAuth.h"
#include "http/ksSspiAuth_Ntlm.h"
#include "support/LighttpdServer.h"
#include "util/ksUtils.h"

namespace tarvik {
namespace {

using testing::Md5Hex;

// Builds the challenge list in the form the schemes receive it, one item per WWW-Authenticate
// field. An empty vector gives an empty list, which the manager test uses for the no-challenge
// case.
TStringList Challenges(const std::vector<std::string>& values) {
  TStringList list;
  for (const auto& value : values) list.Add(value);
  return list;
}

// The schemes take a parsed URL. Digest draws its uri field from it, with the query included, as
// the "/x?q=1" cases show.
TksUrlParser ParsedUrl(const std::string& url) {
  TksUrlParser parser;
  parser.Parse(url);
  return parser;
}

// --- Basic ---

TEST(BasicAuthorization, AnswersOnlyItsOwnChallengeWithTheCredentialsGiven) {
  // One row per challenge set: the credentials, the exact Authorization value expected (empty when
  // Basic must not answer), and whether the scheme asks for a fresh connection.
  struct Case {
    const char* name;
    std::vector<std::string> challenges;
    std::string user, password;
    std::string value;
    bool startNewConnection;
  };
  const Case cases[] = {
      {"user and password", {"Basic realm=x"}, "u", "p", "Basic dTpw", true},
      {"scheme in any case",
       {"  bAsIc realm=\"x\""},
       "Aladdin",
       "open sesame",
       "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
       true},
      {"password alone has no colon", {"Basic realm=x"}, "", "p", "Basic cA==", true},
      {"no credentials", {"Basic realm=x"}, "", "", "", true},
      {"no Basic challenge", {"Digest realm=x, nonce=n"}, "u", "p", "", false},
      // A password must not go out in clear text because a Digest realm mentions "basic".
      {"name inside another challenge",
       {"Digest realm=\"basic area\", algorithm=SHA-256"},
       "u",
       "p",
       "",
       false},
      {"longer scheme name", {"Basically realm=x"}, "u", "p", "", false},
      {"second field", {"Negotiate", "Basic realm=x"}, "u", "p", "Basic dTpw", true},
  };
  // One Basic object serves every row, so each row also checks that a refusal clears the answer
  // the previous row left behind.
  TksUrlParser url = ParsedUrl("http://127.0.0.1/x");
  TksHttpBasicAuthorization basic;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    basic.Authenticate(&url, "GET", c.user, c.password, Challenges(c.challenges), nullptr);
    EXPECT_EQ(basic.AuthValue(), c.value);
    EXPECT_EQ(basic.StartNewConnection(), c.startNewConnection);
  }
}

// --- Digest ---

struct DigestAnswer {
  std::string value;
  TksDigestChallenge parsed;  // the answer read back
};

DigestAnswer DigestFor(const std::string& challenge, const std::string& user,
                       const std::string& password, const std::string& method,
                       const std::string& url) {
  TksUrlParser parsedUrl = ParsedUrl(url);
  TksHttpDigestAuthorization digest;
  digest.Authenticate(&parsedUrl, method, user, password, Challenges({challenge}), nullptr);
  DigestAnswer answer;
  answer.value = digest.AuthValue();
  answer.parsed.Parse(answer.value);
  return answer;
}

// Without qop the response is MD5(HA1:nonce:HA2), where HA1 is MD5(user:realm:password) and HA2 is
// MD5(method:uri). No nc, cnonce or qop fields appear, and the field order is fixed.
TEST(DigestAuthorization, WithoutQopAnswersWithTheBareParts) {
  const DigestAnswer answer =
      DigestFor("Digest realm=\"r\", nonce=\"n\"", "u", "p", "GET", "http://h/x");
  const std::string response = Md5Hex(Md5Hex("u:r:p") + ":n:" + Md5Hex("GET:/x"));
  EXPECT_EQ(
      answer.value,
      "Digest username=\"u\", realm=\"r\", uri=\"/x\", nonce=\"n\", response=\"" + response + "\"");
}

// RFC 2617 section 3.5: the challenge carries the example's client nonce and a count one below
// the example's, so the answer must be the published one.
TEST(DigestAuthorization, ReproducesThePublishedExampleAnswer) {
  // The challenge carries nc=00000000, so the answer must step it to 00000001. The opaque value is
  // echoed unchanged, and of the options "auth,auth-int" only "auth" is chosen.
  const DigestAnswer answer = DigestFor(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
      "cnonce=\"0a4f113b\", nc=00000000",
      "Mufasa", "Circle Of Life", "GET", "http://www.nowhere.org/dir/index.html");
  EXPECT_EQ(answer.value,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", qop=\"auth\", "
            "uri=\"/dir/index.html\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
            "cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
            "response=\"6629fae49393a05397450978507c4ef1\"");
}

// Shared checks for every qop case: the nonce count is 1 and is written as eight hex digits
// followed by a comma, the client nonce is 32 characters starting with "ab", and the response is
// MD5(HA1:n:00000001:cnonce:qop:MD5("POST:" + uri)).
TEST(DigestAuthorization, QopVariantsAndClientNonces) {
  const std::string uri = "/x?q=1";
  const auto expectQopResponse = [&](const DigestAnswer& answer, const std::string& ha1,
                                     const std::string& qop) {
    EXPECT_EQ(answer.parsed.QopOptions(), qop);
    EXPECT_EQ(answer.parsed.NonceCount(), 1);
    EXPECT_NE(answer.value.find("nc=00000001,"), std::string::npos) << answer.value;
    // The length and the "ab" prefix are what the test requires of a generated client nonce. Its
    // remaining characters vary, so the response is recomputed from the nonce read back.
    EXPECT_EQ(answer.parsed.ClientNonce().size(), 32u);
    EXPECT_EQ(answer.parsed.ClientNonce().rfind("ab", 0), 0u);
    EXPECT_EQ(answer.parsed.Response(), Md5Hex(ha1 + ":n:00000001:" + answer.parsed.ClientNonce() +
                                               ":" + qop + ":" + Md5Hex("POST:" + uri)));
  };
  {
    SCOPED_TRACE("auth among the options");
    expectQopResponse(DigestFor("Digest realm=r, nonce=n, qop=\"auth,auth-int\"", "u", "p", "POST",
                                "http://h" + uri),
                      Md5Hex("u:r:p"), "auth");
  }
  {
    // With auth-int as the only option, HA2 still hashes only the method and the uri, with no
    // entity body.
    SCOPED_TRACE("auth-int alone is sent as it is, without a body hash");
    expectQopResponse(
        DigestFor("Digest realm=r, nonce=n, qop=auth-int", "u", "p", "POST", "http://h" + uri),
        Md5Hex("u:r:p"), "auth-int");
  }
  {
    SCOPED_TRACE("MD5-sess");
    // For MD5-sess, HA1 becomes MD5(MD5(user:realm:password):nonce:cnonce), so the expected HA1
    // depends on the client nonce read back from the answer.
    const DigestAnswer answer = DigestFor("Digest realm=r, nonce=n, qop=auth, algorithm=MD5-sess",
                                          "u", "p", "POST", "http://h" + uri);
    EXPECT_EQ(answer.parsed.Algorithm(), "MD5-sess");
    expectQopResponse(answer, Md5Hex(Md5Hex("u:r:p") + ":n:" + answer.parsed.ClientNonce()),
                      "auth");
  }
  {
    SCOPED_TRACE("a stale nonce gets a new client nonce");
    // With stale=TRUE the old cnonce and the count 7 are discarded: the answer gets a new client
    // nonce and the count starts again at 00000001.
    const DigestAnswer answer =
        DigestFor("Digest realm=r, nonce=n, qop=auth, stale=TRUE, cnonce=\"old\", nc=00000007", "u",
                  "p", "POST", "http://h" + uri);
    EXPECT_NE(answer.parsed.ClientNonce(), "old");
    expectQopResponse(answer, Md5Hex("u:r:p"), "auth");
  }
}

// Three refusals: an empty user name, an algorithm Digest does not support, and a Basic challenge
// whose realm happens to be the word "digest".
TEST(DigestAuthorization, NoAnswerWithoutUserOrForUnknownAlgorithm) {
  EXPECT_EQ(DigestFor("Digest realm=r, nonce=n", "", "p", "GET", "http://h/").value, "");
  EXPECT_EQ(DigestFor("Digest realm=r, nonce=n, qop=auth, algorithm=SHA-256", "u", "p", "GET",
                      "http://h/")
                .value,
            "");
  EXPECT_EQ(DigestFor("Basic realm=\"digest\"", "u", "p", "GET", "http://h/").value, "");
}

// --- Against lighttpd's Digest protection ---

// One request on its own connection; the whole answer, read until the server closes.
std::string Exchange(uint16_t port, const std::string& request) {
  // Returns an empty string when the socket cannot be created. A failed connect or a short send
  // also yields an empty answer after the descriptor is closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval timeout{10, 0};
  // The receive and send timeouts are 10 seconds, so a server that stalls fails the test rather
  // than hanging it.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until the server closes or errs, capped at 1000 reads of 4096 bytes, about 4 MB. The
    // request asks for "Connection: close", so the close marks the end of the answer.
    for (int reads = 0; reads < 1000; ++reads) {
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return answer;
}

std::string Request(const std::string& path, const std::string& authorization) {
  // "Connection: close" makes lighttpd end the connection after its answer, which is what stops
  // Exchange's read loop. The Authorization field is added only when a value is given.
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  return request + "\r\n";
}

// The values of every WWW-Authenticate field of the answer, one item each.
TStringList AuthenticateFields(const std::string& answer) {
  TStringList header;
  // The head ends at the first empty line. If there is none, find returns npos and substr keeps
  // the whole answer.
  AddTextLines(header, answer.substr(0, answer.find("\r\n\r\n")));
  TStringList values;
  for (int i = 0; i < header.Count(); ++i) {
    const std::string& line = header[i];
    const size_t colon = line.find(':');
    // The field name is compared without regard to case. The value is trimmed so that each item
    // starts with the scheme name.
    if (colon != std::string::npos && SameText(line.substr(0, colon), "www-authenticate"))
      values.Add(Trim(line.substr(colon + 1)));
  }
  return values;
}

// Each case first sends a request without credentials to get a fresh 401 and its challenges, then
// answers them on a new connection.
TEST(DigestAuthorization, LogsInToLighttpd) {
  testing::LighttpdServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("digest/a.txt", "protected content");
  const std::string path = "/digest/a.txt?x=1";
  TksUrlParser url = ParsedUrl(server.Url(path));

  struct Case {
    const char* name;
    std::string password;
    const char* status;
  };
  for (const Case& c : {Case{"right password", testing::LighttpdServer::kPassword, " 200 "},
                        Case{"wrong password", "guess", " 401 "}}) {
    SCOPED_TRACE(c.name);
    // Every case fetches its own challenge, so a nonce already spent on the previous case is not
    // reused.
    const std::string refused = Exchange(server.Port(), Request(path, ""));
    ASSERT_NE(refused.find(" 401 "), std::string::npos) << refused;
    const TStringList challenges = AuthenticateFields(refused);
    ASSERT_GT(challenges.Count(), 0) << refused;

    // The client object stands for the connection's identity, the key the NTLM scheme uses for its
    // sessions.
    TObject client;
    TksHttpAuthorization* scheme = TksHttpAuthorizationManager::Authenticate(
        &url, "GET", testing::LighttpdServer::kUser, c.password, challenges, &client);
    ASSERT_NE(scheme, nullptr);
    ASSERT_NE(dynamic_cast<TksHttpDigestAuthorization*>(scheme), nullptr);
    // A Digest answer can go on the same connection, unlike Basic and the NTLM NEGOTIATE step in
    // the tests below.
    EXPECT_FALSE(scheme->StartNewConnection());

    const std::string answer = Exchange(server.Port(), Request(path, scheme->AuthValue()));
    // In "HTTP/1.1 200 OK" the characters 8 to 12 are " 200 ", the status code with the spaces
    // around it.
    EXPECT_EQ(answer.substr(8, 5), c.status) << answer;
    EXPECT_EQ(answer.find("protected content") != std::string::npos,
              std::string(c.status) == " 200 ");
  }
}

// --- NTLM through the HTTP scheme ---

std::vector<uint8_t> Base64Bytes(const std::string& text) {
  // Decodes the part after "NTLM " into raw message bytes for comparison with the ntlm helpers.
  const std::string decoded = TksEncoder::Decode(text, cmBase64);
  return std::vector<uint8_t>(decoded.begin(), decoded.end());
}

// A server's CHALLENGE with the given flags and no target information.
std::string ServerChallengeValue(uint32_t flags) {
  // Laid out as an NTLM CHALLENGE: the 8-byte signature, the message type 2, an empty target-name
  // buffer, the flags, an 8-byte server challenge, 8 zero bytes, and an empty target-info buffer.
  std::string message("NTLMSSP\0", 8);
  const auto put32 = [&message](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) message += static_cast<char>(value >> shift);
  };
  put32(2);
  // Each security buffer is a 16-bit length and a 16-bit maximum, both zero here, followed by a
  // 32-bit offset. The offset is 48 because 8+4+8+4+8+8+8 = 48 bytes make up the whole message, so
  // it points just past the end.
  put32(0), put32(48);  // empty target name
  put32(flags);
  message += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
  message += std::string(8, '\0');
  put32(0), put32(48);  // empty target information
  // The result reads like a header value: the scheme name, a space, then the message in Base64.
  return "NTLM " + TksEncoder::EncodeToString(message, cmBase64);
}

// The NTLM scheme keeps a separate handshake for each client pointer. A completed handshake,
// CloseSession or CloseSessions each remove sessions.
TEST(NtlmAuthorization, KeepsOneExchangePerClient) {
  TksUrlParser url = ParsedUrl("http://127.0.0.1/x");
  TksHttpNtlmAuthorization ntlm;
  TObject first, second;

  // A bare "NTLM" challenge starts a handshake: the answer is the NEGOTIATE message, and the
  // scheme asks for a new connection.
  ntlm.Authenticate(&url, "GET", "Domain\\User", "Password", Challenges({"NTLM"}), &first);
  EXPECT_TRUE(ntlm.StartNewConnection());
  ASSERT_EQ(ntlm.AuthValue().rfind("NTLM ", 0), 0u);
  EXPECT_EQ(Base64Bytes(ntlm.AuthValue().substr(5)), ntlm::BuildNegotiateMessage());
  EXPECT_TRUE(ntlm.HasSession(&first));
  EXPECT_FALSE(ntlm.HasSession(&second));

  ntlm.Authenticate(&url, "GET", "Domain\\User", "Password", Challenges({"NTLM"}), &second);
  EXPECT_TRUE(ntlm.HasSession(&second));

  // A Basic challenge listed before the NTLM token does not stop the scheme from finding its own
  // token in the second field.
  ntlm.Authenticate(
      &url, "GET", "Domain\\User", "Password",
      Challenges({"Basic realm=x", ServerChallengeValue(ntlm::NTLMSSP_NEGOTIATE_UNICODE)}), &first);
  EXPECT_FALSE(ntlm.StartNewConnection());
  const std::vector<uint8_t> authenticate = Base64Bytes(ntlm.AuthValue().substr(5));
  ASSERT_GE(authenticate.size(), 64u);
  // Byte 8 follows the signature and holds the message type, which must be 3 (AUTHENTICATE).
  EXPECT_EQ(authenticate[8], 3);
  EXPECT_FALSE(ntlm.HasSession(&first)) << "a completed exchange is dropped";
  EXPECT_TRUE(ntlm.HasSession(&second));

  TObject third;
  // "u" has no domain part and still opens a session for the third client.
  ntlm.Authenticate(&url, "GET", "u", "p", Challenges({"NTLM"}), &third);
  ntlm.CloseSession(&second);
  EXPECT_FALSE(ntlm.HasSession(&second));
  EXPECT_TRUE(ntlm.HasSession(&third));
  ntlm.CloseSessions();
  EXPECT_FALSE(ntlm.HasSession(&third));
}

// Each case first opens a session for the client, then sends a challenge the scheme must refuse,
// and checks both the empty answer and the ended session.
TEST(NtlmAuthorization, RefusesWhatItCannotAnswer) {
  TksUrlParser url = ParsedUrl("http://127.0.0.1/x");
  TksHttpNtlmAuthorization ntlm;
  TObject client;
  struct Case {
    const char* name;
    std::vector<std::string> challenges;
    std::string user;
  };
  const Case cases[] = {
      {"no NTLM challenge", {"Basic realm=x"}, "u"},
      {"mentioned later in a combined value", {"Basic realm=x, NTLM"}, "u"},
      {"no user name for NTLM", {"NTLM"}, ""},
  };
  // Each refusal also ends the exchange the client had started.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens the handshake so that the refusal below has a session to end.
    ntlm.Authenticate(&url, "GET", "u", "p", Challenges({"NTLM"}), &client);
    ASSERT_TRUE(ntlm.HasSession(&client));
    ntlm.Authenticate(&url, "GET", c.user, "p", Challenges(c.challenges), &client);
    EXPECT_EQ(ntlm.AuthValue(), "");
    EXPECT_FALSE(ntlm.HasSession(&client));
  }

  // A broken server token ends the client's exchange with the token error.
  ntlm.Authenticate(&url, "GET", "u", "p", Challenges({"NTLM"}), &client);
  ASSERT_TRUE(ntlm.HasSession(&client));
  try {
    // "AAAA" is a Base64 token too short to be a CHALLENGE message. The SSPI error escapes
    // Authenticate, and the session and the answer are still cleared.
    ntlm.Authenticate(&url, "GET", "u", "p", Challenges({"NTLM AAAA"}), &client);
    ADD_FAILURE() << "no error";
  } catch (const EksSSPIError& error) {
    EXPECT_EQ(error.ErrorCode(), SEC_E_INVALID_TOKEN);
  }
  EXPECT_FALSE(ntlm.HasSession(&client));
  EXPECT_EQ(ntlm.AuthValue(), "");
}

// --- The manager ---

TEST(AuthorizationManager, TriesNtlmThenDigestThenBasic) {
  // The registered list holds Basic, Digest and NTLM at positions 0, 1 and 2. The calls below show
  // the manager preferring NTLM, then Digest, then Basic.
  const std::vector<TksHttpAuthorization*> registered =
      TksHttpAuthorizationManager::RegisteredAuthorizations();
  ASSERT_GE(registered.size(), 3u);
  EXPECT_NE(dynamic_cast<TksHttpBasicAuthorization*>(registered[0]), nullptr);
  EXPECT_NE(dynamic_cast<TksHttpDigestAuthorization*>(registered[1]), nullptr);
  EXPECT_NE(dynamic_cast<TksHttpNtlmAuthorization*>(registered[2]), nullptr);

  TksUrlParser url = ParsedUrl("http://127.0.0.1/x");
  TObject client;
  TksHttpAuthorization* scheme = TksHttpAuthorizationManager::Authenticate(
      &url, "GET", "u", "p", Challenges({"Basic realm=x", "NTLM"}), &client);
  ASSERT_NE(scheme, nullptr);
  EXPECT_NE(dynamic_cast<TksHttpNtlmAuthorization*>(scheme), nullptr);
  EXPECT_TRUE(scheme->StartNewConnection());
  // Ends the NTLM session this client opened, so the next calls start from no session.
  static_cast<TksHttpNtlmAuthorization*>(scheme)->CloseSessions();

  scheme = TksHttpAuthorizationManager::Authenticate(
      &url, "GET", "u", "p", Challenges({"Basic realm=x", "Digest realm=r, nonce=n"}), &client);
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(scheme->AuthValue().rfind("Digest ", 0), 0u);

  scheme = TksHttpAuthorizationManager::Authenticate(&url, "GET", "u", "p",
                                                     Challenges({"Basic realm=x"}), &client);
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(scheme->AuthValue(), "Basic dTpw");
  EXPECT_TRUE(scheme->StartNewConnection());

  // Empty credentials and an empty challenge list each make the manager return nullptr rather than
  // a scheme.
  EXPECT_EQ(TksHttpAuthorizationManager::Authenticate(&url, "GET", "", "",
                                                      Challenges({"Basic realm=x"}), &client),
            nullptr);
  EXPECT_EQ(
      TksHttpAuthorizationManager::Authenticate(&url, "GET", "u", "p", Challenges({}), &client),
      nullptr);
}

// A password must not go out in clear text while the server also accepts Digest, however it
// lists its challenges: in fields of their own or several in one field.
TEST(AuthorizationManager, DigestWinsOverBasicOfferedBesideIt) {
  const struct {
    const char* Name;
    std::vector<std::string> Challenges;
  } rows[] = {
      {"fields of their own", {"Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\""}},
      {"one field, Basic first", {"Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\""}},
      {"one field, Digest first", {"Digest realm=\"d\", nonce=\"n\", Basic realm=\"b\""}},
      {"a quoted comma is no separator",
       {"Basic realm=\"b, Digest realm=x\", Digest realm=\"d\", nonce=\"n\""}},
  };
  TksUrlParser url = ParsedUrl("http://127.0.0.1/x");
  TObject client;
  // Each row must produce the same answer to the realm "d" with the nonce "n", including the row
  // whose Basic realm contains a quoted "Digest realm=x".
  const std::string response = Md5Hex(Md5Hex("u:d:p") + ":n:" + Md5Hex("GET:/x"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TksHttpAuthorization* scheme = TksHttpAuthorizationManager::Authenticate(
        &url, "GET", "u", "p", Challenges(row.Challenges), &client);
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(scheme->AuthValue(),
              "Digest username=\"u\", realm=\"d\", uri=\"/x\", "
              "nonce=\"n\", response=\"" +
                  response + "\"");
  }
}

// The scheme objects are shared; each thread must read the answer its own call produced.
TEST(AuthorizationManager, ThreadsReadTheirOwnAnswers) {
  TksUrlParser url = ParsedUrl("http://127.0.0.1/x");
  TksHttpBasicAuthorization basic;
  const TStringList challenges = Challenges({"Basic realm=x"});
  // Both threads drive one shared Basic object 2000 times, each with its own user name, and count
  // every answer that is not its own.
  const auto run = [&](const std::string& user, int& mismatches) {
    const std::string expected = "Basic " + TksEncoder::EncodeToString(user + ":p", cmBase64);
    for (int i = 0; i < 2000; ++i) {
      basic.Authenticate(&url, "GET", user, "p", challenges, nullptr);
      if (basic.AuthValue() != expected) ++mismatches;
    }
  };
  int firstMismatches = 0, secondMismatches = 0;
  // std::ref is needed because std::thread copies its arguments, so a plain int would leave the
  // counters unchanged.
  std::thread first(run, "first", std::ref(firstMismatches));
  std::thread second(run, "second", std::ref(secondMismatches));
  first.join();
  second.join();
  EXPECT_EQ(firstMismatches, 0);
  EXPECT_EQ(secondMismatches, 0);
}

}  // namespace
}  // namespace tarvik
