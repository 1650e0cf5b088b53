/*
 * Tests the HTTP authentication support: TksAuthIdentity's splitting of domain and user, the
 * NTLMv2 computations against fixed expected values, and parsing of NTLM CHALLENGE messages. It
 * also runs a full NTLM exchange through TksNtAuthClientSspi::GenChallenge, which a server-side
 * check verifies by recomputing the proof with OpenSSL's HMAC-MD5. Small helpers build NTLM byte
 * layouts (AV pairs, security-buffer fields, a CHALLENGE message), and StatusOf turns thrown
 * EksSSPIError values into status codes. When TARVIK_HAVE_GSSAPI is defined, the Negotiate scheme
 * runs against a loopback Kerberos realm, with ServiceContext playing the accepting service.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "http/ksHttpAuth.h"
#include "http/ksSspiAuth.h"
#include "http/ksSspiAuth_Ntlm.h"
#include "support/ChildProcess.h"
#include "support/KerberosRealm.h"

#ifdef TARVIK_HAVE_GSSAPI
#include <gssapi/gssapi.h>
#endif

namespace tarvik {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte; a trailing odd digit is dropped, and a non-hex pair makes stoul
// throw.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Lower-case digits, two per byte, to match the expected literals in these tests.
template <class Container>
std::string ToHex(const Container& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// Little-endian UTF-16 made by adding a zero high byte, which is correct only for ASCII input.
Bytes Utf16(const std::string& ascii) {
  Bytes bytes;
  for (char c : ascii) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
  return bytes;
}

// Writes the id and the length as 16-bit little-endian values, then the value. Utf16("Domain") is
// 12 bytes, so id 2 gives the header {2, 0, 12, 0}.
void PutAvPair(Bytes& info, uint16_t id, const Bytes& value) {
  info.insert(info.end(),
              {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
               static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)});
  info.insert(info.end(), value.begin(), value.end());
}

// Little-endian read; the top byte is widened to uint32_t first, so shifting a byte of 0x80 or
// more by 24 does not overflow a signed int.
uint32_t Get32(const Bytes& data, size_t at) {
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
         static_cast<uint32_t>(data[at + 3]) << 24;
}

// The bytes of the field whose length/offset pair starts at the offset.
Bytes Field(const Bytes& message, size_t at) {
  // An NTLM field descriptor is a 16-bit length, a 16-bit maximum length (skipped here) and a
  // 32-bit offset starting 4 bytes in.
  const uint16_t length = static_cast<uint16_t>(message[at] | message[at + 1] << 8);
  const uint32_t offset = Get32(message, at + 4);
  return Bytes(message.begin() + offset, message.begin() + offset + length);
}

// --- Identity ---

TEST(AuthIdentity, SplitsDomainFromUser) {
  struct Case {
    std::string given, domain, user;
  };
  // A backslash splits before a slash does: "a/b\\c" splits at the backslash, and a slash splits
  // only when no backslash appears. A leading or trailing separator leaves that side empty.
  const Case cases[] = {
      {"dom\\usr", "dom", "usr"}, {"dom/usr", "dom", "usr"}, {"usr", "", "usr"},
      {"a/b\\c", "a/b", "c"},     {"a\\b/c", "a", "b/c"},    {"\\usr", "", "usr"},
      {"dom\\", "dom", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    TksAuthIdentity identity(c.given, "pw");
    EXPECT_EQ(identity.Domain(), c.domain);
    EXPECT_EQ(identity.User(), c.user);
    EXPECT_EQ(identity.Password(), "pw");
  }
  // With a non-empty domain given explicitly, the user text is kept whole and no splitting
  // happens.
  TksAuthIdentity unsplit("dom\\usr", "pw", "other");
  EXPECT_EQ(unsplit.User(), "dom\\usr");
  EXPECT_EQ(unsplit.Domain(), "other");
}

TEST(AuthIdentity, RecordHoldsCopiesOfTheNonEmptyTexts) {
  TksAuthIdentity identity("usr", "");
  // Empty texts become null pointers with zero length, while non-empty ones are NUL-terminated so
  // EXPECT_STREQ can read them.
  const TSecWinntAuthIdentity& record = identity.Identity();
  ASSERT_NE(record.User, nullptr);
  EXPECT_STREQ(record.User, "usr");
  EXPECT_EQ(record.UserLength, 3u);
  EXPECT_EQ(record.Domain, nullptr);
  EXPECT_EQ(record.DomainLength, 0u);
  EXPECT_EQ(record.Password, nullptr);
  EXPECT_EQ(record.Flags, SEC_WINNT_AUTH_IDENTITY_ANSI);
  // A refill gives fresh copies of the same texts.
  EXPECT_STREQ(identity.Identity().User, "usr");
}

// --- NTLMv2 against the published example ---
//
// The example of the NTLM protocol documentation (NTLMv2 authentication): user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef, client challenge aa * 8,
// time 0, and the server's target information naming the domain "Domain" and the computer
// "Server".
TEST(NtlmV2, ReproducesThePublishedExample) {
  const ntlm::TksNtlmHash key = ntlm::NtOwfV2("User", "Password", "Domain");
  EXPECT_EQ(ToHex(key), "0c868a403bfd7a93a3001ef22ef02e3f");

  Bytes targetInfo;
  PutAvPair(targetInfo, 2, Utf16("Domain"));
  PutAvPair(targetInfo, 1, Utf16("Server"));
  PutAvPair(targetInfo, ntlm::MsvAvEOL, {});
  // Both nonces are 8 bytes: the server's is copied from hex and the client's is eight 0xaa bytes.
  ntlm::TksNtlmNonce server{}, client{};
  std::memcpy(server.data(), FromHex("0123456789abcdef").data(), 8);
  client.fill(0xaa);
  // Time 0 and the final false give fixed expected outputs.
  const ntlm::TksNtlmV2Responses responses =
      ntlm::ComputeV2Responses(key, server, client, 0, targetInfo, false);

  // The first 16 bytes of the NT response are the proof; the rest is the blob checked below.
  const Bytes ntProof(responses.NtChallengeResponse.begin(),
                      responses.NtChallengeResponse.begin() + 16);
  EXPECT_EQ(ToHex(ntProof), "68cd0ab851e51c96aabc927bebef6a1c");
  // The LM response is 24 bytes: 16 computed bytes followed by the 8-byte client challenge, which
  // shows as the trailing aa bytes.
  EXPECT_EQ(ToHex(responses.LmChallengeResponse),
            "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(ToHex(responses.SessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
  // The blob after the proof: versions, zeros, time, client challenge, zeros, target info, zeros.
  const Bytes blob(responses.NtChallengeResponse.begin() + 16, responses.NtChallengeResponse.end());
  // The 28 fixed bytes that come before the target information in the blob.
  Bytes expectedBlob = FromHex(
      "0101000000000000"
      "0000000000000000"
      "aaaaaaaaaaaaaaaa"
      "00000000");
  expectedBlob.insert(expectedBlob.end(), targetInfo.begin(), targetInfo.end());
  expectedBlob.insert(expectedBlob.end(), 4, 0);
  EXPECT_EQ(ToHex(blob), ToHex(expectedBlob));
}

TEST(NtlmV2, UpperCasesTheUserNameOnly) {
  EXPECT_EQ(ntlm::NtOwfV2("user", "Password", "Domain"),
            ntlm::NtOwfV2("USER", "Password", "Domain"));
  EXPECT_NE(ntlm::NtOwfV2("User", "Password", "domain"),
            ntlm::NtOwfV2("User", "Password", "Domain"));
  // The two user names differ only in letter case, including a non-ASCII letter in UTF-8, so
  // upper-casing must go beyond ASCII.
  EXPECT_EQ(ntlm::NtOwfV2("\xc3\xa9lise", "p", "D"), ntlm::NtOwfV2("\xc3\x89LISE", "p", "D"));
}

// --- CHALLENGE messages ---

Bytes ChallengeMessage(uint32_t flags, const Bytes& targetInfo) {
  // Builds a CHALLENGE message: signature, message type 2, and then the fields written below.
  Bytes message = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
  const auto put32 = [&message](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      message.push_back(static_cast<uint8_t>(value >> shift));
  };
  // An empty target name at offset 48. Payload offsets are 48 because the fixed header has
  // 12+8+4+8+8+8 bytes.
  put32(0), put32(48);
  put32(flags);
  const Bytes challenge = FromHex("0123456789abcdef");
  message.insert(message.end(), challenge.begin(), challenge.end());
  message.insert(message.end(), 8, 0);
  // The low 16 bits hold the length and the high 16 bits the maximum length; 20 bytes of pairs
  // give 0x00140014.
  put32(static_cast<uint32_t>(targetInfo.size() | targetInfo.size() << 16)), put32(48);
  message.insert(message.end(), targetInfo.begin(), targetInfo.end());
  return message;
}

TEST(NtlmChallenge, RefusesMalformedMessages) {
  Bytes pairs;
  PutAvPair(pairs, 1, Utf16("Server"));
  PutAvPair(pairs, ntlm::MsvAvEOL, {});
  const Bytes good = ChallengeMessage(ntlm::NTLMSSP_NEGOTIATE_UNICODE, pairs);

  struct Case {
    const char* name;
    Bytes message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // 40 bytes end before the target information field, which occupies bytes 40 to 47.
  cases.push_back({"cut inside the header", Bytes(good.begin(), good.begin() + 40)});
  Bytes signature = good;
  signature[0] = 'X';
  cases.push_back({"wrong signature", signature});
  Bytes type = good;
  // Byte 8 holds the message type.
  type[8] = 3;
  cases.push_back({"not a CHALLENGE", type});
  Bytes beyond = good;
  // Byte 44 is the low byte of the target information offset; 200 points past the 68-byte message
  // (48 + 20).
  beyond[44] = 200;
  cases.push_back({"target information beyond the end", beyond});
  // The pair claims 40 bytes of value, but only 2 follow it.
  cases.push_back({"pair longer than the information", ChallengeMessage(0, {1, 0, 40, 0, 'a', 0})});
  cases.push_back({"no end-of-list pair", ChallengeMessage(0, {1, 0, 2, 0, 'a', 0})});
  Bytes huge = ChallengeMessage(0, {});
  // Zero padding pushes the size one past kNtlmMaxChallengeSize.
  huge.resize(ntlm::kNtlmMaxChallengeSize + 1);
  cases.push_back({"larger than any challenge", huge});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ntlm::ParseChallengeMessage(c.message);
      ADD_FAILURE() << "accepted";
    } catch (const EksSSPIError& error) {
      // Every malformed form must be refused with the same status, SEC_E_INVALID_TOKEN.
      EXPECT_EQ(error.ErrorCode(), SEC_E_INVALID_TOKEN);
    }
  }
  const ntlm::TksNtlmChallenge parsed = ntlm::ParseChallengeMessage(good);
  EXPECT_EQ(ToHex(parsed.ServerChallenge), "0123456789abcdef");
  EXPECT_EQ(parsed.TargetInfo, pairs);
  // With no timestamp pair in the target information, Timestamp stays 0.
  EXPECT_EQ(parsed.Timestamp, 0u);
}

// --- The whole exchange through GenChallenge ---

struct ExchangeResult {
  Bytes negotiate;
  bool firstDone = true;
  Bytes authenticate;
  bool secondDone = false;
};

// Both calls must use the same session: the first creates the NEGOTIATE token and starts the
// exchange, and the second consumes the CHALLENGE.
ExchangeResult RunNtlmExchange(TksAuthIdentity* identity, const Bytes& challenge) {
  TksNtAuthClientSspi session;
  ExchangeResult result;
  TMemoryStream buffer;
  result.firstDone = session.GenChallenge("NTLM", buffer, identity, "HTTP/server");
  // Reads from the current position to the end of the stream, so everything the first call wrote
  // is read.
  result.negotiate.resize(static_cast<size_t>(buffer.Size() - buffer.Position()));
  buffer.ReadBuffer(result.negotiate.data(), static_cast<int64_t>(result.negotiate.size()));
  // Replaces the stream's contents with the server's token and rewinds, so the second call reads
  // it from the start.
  buffer.SetSize(0);
  buffer.WriteBuffer(challenge.data(), static_cast<int64_t>(challenge.size()));
  buffer.SetPosition(0);
  result.secondDone = session.GenChallenge("NTLM", buffer, identity, "HTTP/server");
  // The second call must leave the position at 0, so the AUTHENTICATE token can be read from the
  // start.
  EXPECT_EQ(buffer.Position(), 0);
  result.authenticate.resize(static_cast<size_t>(buffer.Size()));
  buffer.ReadBuffer(result.authenticate.data(), static_cast<int64_t>(result.authenticate.size()));
  return result;
}

// HMAC-MD5 always yields 16 bytes, so the output buffer is sized for that in advance.
Bytes HmacMd5(const ntlm::TksNtlmHash& key, const Bytes& data) {
  Bytes out(16);
  unsigned int length = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &length);
  return out;
}

// What a server does with the AUTHENTICATE message: it recomputes the proof from the blob the
// client sent and its own knowledge of the password.
TEST(NtlmExchange, AuthenticateMessageConvincesTheServer) {
  Bytes info;
  PutAvPair(info, 2, Utf16("Domain"));
  PutAvPair(info, ntlm::MsvAvEOL, {});
  struct Case {
    const char* name;
    bool serverTime;
  };
  for (const Case& c : {Case{"client's own time", false}, Case{"server's time stamp", true}}) {
    SCOPED_TRACE(c.name);
    Bytes targetInfo;
    PutAvPair(targetInfo, 2, Utf16("Domain"));
    // When the server sends a timestamp, the client must use it in the blob in place of its own
    // clock.
    if (c.serverTime) PutAvPair(targetInfo, ntlm::MsvAvTimestamp, FromHex("0011223344556677"));
    PutAvPair(targetInfo, ntlm::MsvAvEOL, {});
    const uint32_t flags = ntlm::NTLMSSP_NEGOTIATE_UNICODE | ntlm::NTLMSSP_NEGOTIATE_NTLM |
                           ntlm::NTLMSSP_NEGOTIATE_TARGET_INFO;
    // The identity splits into domain "Domain" and user "User", which the fields at offsets 28 and
    // 36 must carry in UTF-16.
    TksAuthIdentity identity("Domain\\User", "Password");
    const ExchangeResult result = RunNtlmExchange(&identity, ChallengeMessage(flags, targetInfo));

    EXPECT_FALSE(result.firstDone);
    EXPECT_EQ(result.negotiate, ntlm::BuildNegotiateMessage());
    EXPECT_TRUE(result.secondDone);
    const Bytes& message = result.authenticate;
    ASSERT_GE(message.size(), 64u);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 12),
              Bytes({'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0}));
    // AUTHENTICATE field descriptors sit at fixed offsets: 12 LM response, 20 NT response, 28
    // domain, 36 user, 52 session key and 60 flags.
    EXPECT_EQ(Field(message, 28), Utf16("Domain"));
    EXPECT_EQ(Field(message, 36), Utf16("User"));
    EXPECT_TRUE(Field(message, 52).empty()) << "no session key is sent";
    EXPECT_EQ(Get32(message, 60) & ntlm::NTLMSSP_NEGOTIATE_UNICODE,
              ntlm::NTLMSSP_NEGOTIATE_UNICODE);

    const Bytes nt = Field(message, 20);
    ASSERT_GT(nt.size(), 16u + 28u);
    const Bytes blob(nt.begin() + 16, nt.end());
    // The proof is the HMAC of the server challenge followed by the blob, keyed by NtOwfV2;
    // matching it shows the server would accept the message.
    Bytes proofInput = FromHex("0123456789abcdef");
    proofInput.insert(proofInput.end(), blob.begin(), blob.end());
    const ntlm::TksNtlmHash key = ntlm::NtOwfV2("User", "Password", "Domain");
    EXPECT_EQ(Bytes(nt.begin(), nt.begin() + 16), HmacMd5(key, proofInput));
    // The blob holds 28 fixed bytes (8 header, 8 time, 8 client challenge, 4 zeros), then the
    // server's target information, then 4 trailing zeros.
    EXPECT_EQ(Bytes(blob.begin() + 28, blob.end() - 4), targetInfo);
    const Bytes time(blob.begin() + 8, blob.begin() + 16);
    const Bytes lm = Field(message, 12);
    ASSERT_EQ(lm.size(), 24u);
    // When the server's time stamp is used, the LM response is 24 zero bytes; otherwise the
    // client's own time must be non-zero and the LM response filled.
    if (c.serverTime) {
      EXPECT_EQ(ToHex(time), "0011223344556677");
      EXPECT_EQ(lm, Bytes(24, 0));
    } else {
      EXPECT_NE(time, Bytes(8, 0));
      EXPECT_NE(lm, Bytes(24, 0));
    }
  }
}

// Returns SEC_E_OK when the action does not throw, so a missing failure shows up as a wrong
// status.
int32_t StatusOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EksSSPIError& error) {
    return error.ErrorCode();
  }
  return SEC_E_OK;
}

TEST(NtlmExchange, FailuresCarryTheirStatus) {
  TksAuthIdentity identity("User", "Password");
  TksNtAuthClientSspi session;
  TMemoryStream empty;
  // A null identity fails with SEC_E_NO_CREDENTIALS, and an unknown package name with
  // SEC_E_SECPKG_NOT_FOUND.
  EXPECT_EQ(StatusOf([&] { session.GenChallenge("NTLM", empty, nullptr, "HTTP/h"); }),
            SEC_E_NO_CREDENTIALS);
  EXPECT_EQ(StatusOf([&] { session.GenChallenge("Kerberos", empty, &identity, "HTTP/h"); }),
            SEC_E_SECPKG_NOT_FOUND);
  TMemoryStream token;
  const Bytes challenge = ChallengeMessage(0, {});
  token.WriteBuffer(challenge.data(), static_cast<int64_t>(challenge.size()));
  token.SetPosition(0);
  // A fresh session given a server token before any NEGOTIATE has no exchange in progress to
  // continue.
  EXPECT_EQ(StatusOf([&] { session.GenChallenge("NTLM", token, &identity, "HTTP/h"); }),
            SEC_E_INVALID_HANDLE)
      << "a server token without an exchange in progress";

  // Messages name the failure, never the secret.
  try {
    TksAuthIdentity secret("User", "s3cr3t-password");
    TMemoryStream bad;
    TksNtAuthClientSspi exchange;
    // This first call starts the exchange, so the garbage that follows is parsed as a CHALLENGE
    // and refused as an invalid token.
    exchange.GenChallenge("NTLM", bad, &secret, "HTTP/h");
    bad.SetSize(0);
    bad.WriteBuffer("garbage", 7);
    bad.SetPosition(0);
    exchange.GenChallenge("NTLM", bad, &secret, "HTTP/h");
    ADD_FAILURE() << "garbage accepted";
  } catch (const EksSSPIError& error) {
    // The error text must not contain any part of the password.
    EXPECT_EQ(std::string(error.what()).find("s3cr3t"), std::string::npos);
    EXPECT_EQ(error.ErrorCode(), SEC_E_INVALID_TOKEN);
  }
}

#ifdef TARVIK_HAVE_GSSAPI

// --- Negotiate through GSSAPI ---

Bytes ReadToken(TStream& buffer) {
  // Takes every byte from the current position to the end; when nothing is left, ReadBuffer is
  // skipped.
  Bytes token(static_cast<size_t>(buffer.Size() - buffer.Position()));
  if (!token.empty()) buffer.ReadBuffer(token.data(), static_cast<int64_t>(token.size()));
  return token;
}

// Replaces the stream's contents with the token and rewinds, ready for the next GenChallenge call.
void PutToken(TStream& buffer, const Bytes& token) {
  buffer.SetSize(0);
  buffer.WriteBuffer(token.data(), static_cast<int64_t>(token.size()));
  buffer.SetPosition(0);
}

// The service's side: accepts one token with the key table of the realm; the answer token, the
// client's name, and whether the service is done.
struct AcceptResult {
  // The major status returned by gss_accept_sec_context; the test checks it with GSS_ERROR.
  OM_uint32 major = 0;
  Bytes answer;
  std::string client;
};

// Holds one accepting context across Accept calls, so a multi-round exchange continues in the same
// context; the destructor releases it.
class ServiceContext {
 public:
  ~ServiceContext() {
    OM_uint32 minor = 0;
    if (FContext != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &FContext, GSS_C_NO_BUFFER);
  }
  AcceptResult Accept(const Bytes& token) {
    AcceptResult result;
    gss_buffer_desc input{token.size(), const_cast<uint8_t*>(token.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    gss_name_t client = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    // GSS_C_NO_CREDENTIAL makes the library use its default acceptor credentials.
    result.major = gss_accept_sec_context(&minor, &FContext, GSS_C_NO_CREDENTIAL, &input,
                                          GSS_C_NO_CHANNEL_BINDINGS, &client, nullptr, &output,
                                          nullptr, nullptr, nullptr);
    // The answer is copied before the library buffer is released.
    const auto* bytes = static_cast<const uint8_t*>(output.value);
    result.answer.assign(bytes, bytes + output.length);
    gss_release_buffer(&minor, &output);
    // The client name is filled in only when the library returns one; it is converted to text and
    // released.
    if (client != GSS_C_NO_NAME) {
      gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
      gss_display_name(&minor, client, &name, nullptr);
      result.client.assign(static_cast<const char*>(name.value), name.length);
      gss_release_buffer(&minor, &name);
      gss_release_name(&minor, &client);
    }
    return result;
  }

 private:
  gss_ctx_id_t FContext = GSS_C_NO_CONTEXT;
};

TEST(Negotiate, FailsWithTheLibrarysTextWhenNoTicketExists) {
  testing::TempDir dir("no-ticket");
  const char* oldCache = std::getenv("KRB5CCNAME");
  const std::string savedCache = oldCache ? oldCache : "";
  // Points the credential cache at a file that does not exist inside a fresh temporary directory,
  // so no ticket can be found.
  setenv("KRB5CCNAME", ("FILE:" + (dir.Path() / "none").string()).c_str(), 1);
  TksNtAuthClientSspi session;
  TMemoryStream buffer;
  try {
    session.GenChallenge("Negotiate", buffer, nullptr, "HTTP/localhost");
    ADD_FAILURE() << "a token without any credentials";
  } catch (const EksSSPIError& error) {
    EXPECT_EQ(error.ErrorCode(), SEC_E_NO_CREDENTIALS);
    const std::string message = error.what();
    // The message must start with the status text followed by the failing call's name.
    EXPECT_EQ(message.rfind(SspiStatusText(SEC_E_NO_CREDENTIALS) + " (gss_acquire_cred: ", 0), 0u)
        << message;
    // The prefix " (gss_acquire_cred: " is 20 characters, so requiring more than 25 extra
    // characters means the library's own text follows it.
    EXPECT_GT(message.size(), SspiStatusText(SEC_E_NO_CREDENTIALS).size() + 25) << message;
  }
  // A failed credential lookup must leave the session without credentials.
  EXPECT_FALSE(session.HoldsCredentials());
  // Restores or removes the variable so later tests see the original cache.
  if (oldCache)
    setenv("KRB5CCNAME", savedCache.c_str(), 1);
  else
    unsetenv("KRB5CCNAME");
}

TEST(Negotiate, LogsInToAServiceOfALoopbackRealm) {
  testing::KerberosRealm realm;
  ASSERT_TRUE(realm.Started()) << realm.Log();
  const std::string target = std::string("HTTP/") + testing::KerberosRealm::kServiceHost;

  {
    SCOPED_TRACE("wrong password");
    // A wrong password must fail at credential acquisition without the password appearing in the
    // error.
    TksAuthIdentity identity(testing::KerberosRealm::kUser, "not-the-password");
    TksNtAuthClientSspi session;
    TMemoryStream buffer;
    try {
      session.GenChallenge("Negotiate", buffer, &identity, target);
      ADD_FAILURE() << "a ticket for a wrong password";
    } catch (const EksSSPIError& error) {
      EXPECT_NE(std::string(error.what()).find("gss_acquire_cred"), std::string::npos);
      EXPECT_EQ(std::string(error.what()).find("not-the-password"), std::string::npos);
    }
  }

  // The user given with the realm as its domain, as a Windows-style "domain\user".
  TksAuthIdentity identity(
      std::string(testing::KerberosRealm::kRealm) + "\\" + testing::KerberosRealm::kUser,
      testing::KerberosRealm::kPassword);
  TksNtAuthClientSspi session;
  TMemoryStream buffer;
  // The first call yields the initial token for the service.
  bool done = session.GenChallenge("Negotiate", buffer, &identity, target);
  const Bytes first = ReadToken(buffer);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], 0x60) << "a GSSAPI initial context token";

  ServiceContext service;
  AcceptResult accepted = service.Accept(first);
  ASSERT_FALSE(GSS_ERROR(accepted.major)) << std::hex << accepted.major;
  // The service must see the user as "user@REALM", which shows that the domain part was used as
  // the realm.
  EXPECT_EQ(accepted.client,
            std::string(testing::KerberosRealm::kUser) + "@" + testing::KerberosRealm::kRealm);
  // The service's answer closes the exchange on the client's side too.
  for (int step = 0; step < 4 && !done && !accepted.answer.empty(); ++step) {
    PutToken(buffer, accepted.answer);
    done = session.GenChallenge("Negotiate", buffer, &identity, target);
    const Bytes next = ReadToken(buffer);
    if (!next.empty()) accepted = service.Accept(next);
  }
  // The client side must finish within the four extra rounds.
  EXPECT_TRUE(done);

  // The HTTP scheme prefers Negotiate over NTLM when the server offers both.
  TksUrlParser url;
  url.Parse(std::string("http://") + testing::KerberosRealm::kServiceHost + "/x");
  TksHttpNtlmAuthorization scheme;
  TObject client;
  TStringList challenges;
  challenges.Add("NTLM");
  challenges.Add("Negotiate");
  // The user is given here as "realm/user", the slash form of the split.
  scheme.Authenticate(
      &url, "GET",
      std::string(testing::KerberosRealm::kRealm) + "/" + testing::KerberosRealm::kUser,
      testing::KerberosRealm::kPassword, challenges, &client);
  // The Authorization value must carry a Negotiate token even though NTLM is listed first.
  EXPECT_EQ(scheme.AuthValue().rfind("Negotiate YI", 0), 0u) << scheme.AuthValue();
  // The scheme asks for a new connection before sending its header.
  EXPECT_TRUE(scheme.StartNewConnection());
}

#endif

}  // namespace
}  // namespace tarvik
