#include "http/ksHttpAuth.h"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "content/ksEncoder.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

struct TksAuthResult {
  bool StartNewConnection = false;
  std::string AuthValue;
};

// Each thread's answers, by the serial of the scheme object that made them. An entry is
// overwritten by the next call of the same scheme on the same thread.
thread_local std::unordered_map<uint64_t, TksAuthResult> tAuthResults;

std::atomic<uint64_t> gNextSerial{1};

std::string HexText(const unsigned char* ABytes, size_t ACount) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(ACount * 2);
  for (size_t i = 0; i < ACount; ++i) {
    text += kDigits[ABytes[i] >> 4];
    text += kDigits[ABytes[i] & 0x0F];
  }
  return text;
}

uint32_t TickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool IsBlank(char AChar) {
  return AChar == ' ' || AChar == '\t';
}

bool IsSchemeTokenEnd(char AChar) {
  return IsBlank(AChar) || AChar == ',';
}

// Whether the challenge, without leading blanks, starts with the scheme's name as a token.
bool IsChallengeOf(const std::string& AChallenge, const std::string& AScheme) {
  if (AChallenge.size() < AScheme.size() ||
      !SameText(AChallenge.substr(0, AScheme.size()), AScheme))
    return false;
  return AChallenge.size() == AScheme.size() || IsSchemeTokenEnd(AChallenge[AScheme.size()]);
}

// Whether a comma-separated piece of a field value begins a challenge: a bare scheme name, alone
// or followed by a blank and its parameters or token, where a parameter is a name followed by
// "=" (blanks allowed around it).
bool StartsChallenge(std::string_view APiece) {
  size_t at = 0;
  while (at < APiece.size() && !IsBlank(APiece[at]) && APiece[at] != '=') ++at;
  if (at == 0) return false;
  while (at < APiece.size() && IsBlank(APiece[at])) ++at;
  return at == APiece.size() || APiece[at] != '=';
}

// RFC 7235 section 4.1: one field may list several challenges, with the same commas between
// them as between their parameters. Each challenge's text runs from its scheme name to the comma
// before the next one; commas inside quoted strings separate nothing.
std::vector<std::string> SplitChallenges(const std::string& AValue) {
  std::vector<std::string> challenges;
  size_t pieceStart = 0;
  bool quoted = false;
  for (size_t i = 0; i <= AValue.size(); ++i) {
    if (i < AValue.size()) {
      if (AValue[i] == '\\' && quoted && i + 1 < AValue.size()) {
        ++i;
        continue;
      }
      if (AValue[i] == '"') quoted = !quoted;
      if (quoted || AValue[i] != ',') continue;
    }
    const std::string piece = Trim(AValue.substr(pieceStart, i - pieceStart));
    if (StartsChallenge(piece) || challenges.empty()) {
      challenges.push_back(piece);
    } else if (!piece.empty()) {
      challenges.back() += ", " + piece;
    }
    pieceStart = i + 1;
  }
  return challenges;
}

}  // namespace

// --- TksHttpAuthorization ---

TksHttpAuthorization::TksHttpAuthorization() : FSerial(gNextSerial++) {}

// The answers stay in the threads' stores: serials are never reused, and the registry's schemes
// go only at exit, after the main thread's store may already be gone.
TksHttpAuthorization::~TksHttpAuthorization() = default;

bool TksHttpAuthorization::StartNewConnection() const {
  const auto found = tAuthResults.find(FSerial);
  return found != tAuthResults.end() && found->second.StartNewConnection;
}

std::string TksHttpAuthorization::AuthValue() const {
  const auto found = tAuthResults.find(FSerial);
  return found != tAuthResults.end() ? found->second.AuthValue : std::string();
}

void TksHttpAuthorization::SetResult(bool AStartNewConnection, const std::string& AAuthValue) {
  TksAuthResult& result = tAuthResults[FSerial];
  result.StartNewConnection = AStartNewConnection;
  result.AuthValue = AAuthValue;
}

// A scheme answers only a challenge of its own: a name met elsewhere in a challenge (a realm
// called "basic area" in a Digest challenge) must not make the client send a password in a
// scheme the server did not ask for.
std::string FindChallenge(const TStrings& AChallenges, const std::string& AScheme) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    const std::string challenge = TrimLeft(AChallenges[i]);
    if (IsChallengeOf(challenge, AScheme)) return AChallenges[i];
  }
  return {};
}

std::string FindListedChallenge(const TStrings& AChallenges, const std::string& AScheme) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    for (const std::string& challenge : SplitChallenges(AChallenges[i]))
      if (IsChallengeOf(challenge, AScheme)) return challenge;
  }
  return {};
}

// --- Basic ---

void TksHttpBasicAuthorization::Authenticate(TksUrlParser* AUrl, const std::string& AMethod,
                                             const std::string& AUserName,
                                             const std::string& APassword,
                                             const TStrings& AuthChallenge, TObject* AContext) {
  if (FindChallenge(AuthChallenge, "basic").empty()) {
    SetResult(false, {});
    return;
  }
  if (AUserName.empty() && APassword.empty()) {
    SetResult(true, {});
    return;
  }
  const std::string credentials = AUserName.empty() ? APassword : AUserName + ":" + APassword;
  SetResult(true, "Basic " + TksEncoder::EncodeToString(credentials, cmBase64));
}

// --- Digest ---

std::string MD5Hex(const std::string& AText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(AText.data(), AText.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw Exception("MD5 digest failed");
  return HexText(digest, length);
}

std::string GenerateClientNonce() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  const uint32_t tick = TickCount();
  return Format("ab%02x%02x%02x%02x%02x%04x%08x%08x", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned>(milliseconds),
                tick, TickCount() + 1);
}

void TksDigestChallenge::Parse(const std::string& AChallenge) {
  FCharSet = GetHeaderParam(AChallenge, "charset=");
  FRealm = GetHeaderParam(AChallenge, "realm=");
  FDomain = GetHeaderParam(AChallenge, "domain=");
  FNonce = GetHeaderParam(AChallenge, "nonce=");
  FOpaque = GetHeaderParam(AChallenge, "opaque=");
  FStale = SameText(GetHeaderParam(AChallenge, "stale="), "true");
  FAlgorithm = GetHeaderParam(AChallenge, "algorithm=");
  FQopOptions = GetHeaderParam(AChallenge, "qop=");
  FUserName = GetHeaderParam(AChallenge, "username=");
  FUri = GetHeaderParam(AChallenge, "uri=");
  FClientNonce = GetHeaderParam(AChallenge, "cnonce=");
  const std::string count = GetHeaderParam(AChallenge, "nc=");
  FNonceCount = 0;
  if (!count.empty() && count.size() <= 8 &&
      count.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    FNonceCount = static_cast<int>(std::stoul(count, nullptr, 16));
  FResponse = GetHeaderParam(AChallenge, "response=");
}

std::string TksDigestChallenge::NonceCountText() const {
  return Format("%08X", static_cast<unsigned>(FNonceCount));
}

std::string TksDigestChallenge::BuildAuthorization() const {
  std::string parts;
  const auto add = [&parts](const char* AName, const std::string& AValue, bool AQuoted = true) {
    if (AValue.empty()) return;
    parts += AName;
    parts += AQuoted ? "=\"" + AValue + "\", " : "=" + AValue + ", ";
  };
  const bool qop = !FQopOptions.empty();
  add("username", FUserName);
  add("realm", FRealm);
  if (qop) {
    add("qop", FQopOptions);
    add("algorithm", FAlgorithm);
  }
  add("uri", FUri);
  add("nonce", FNonce);
  if (qop) {
    add("nc", NonceCountText(), false);
    add("cnonce", FClientNonce);
  }
  add("opaque", FOpaque);
  add("response", FResponse);
  if (!parts.empty()) parts.resize(parts.size() - 2);
  return "Digest " + parts;
}

namespace {

// Empty for an algorithm other than MD5 and MD5-sess.
std::string DigestA1(const TksDigestChallenge& AChallenge, const std::string& APassword) {
  const std::string credentials =
      AChallenge.UserName() + ":" + AChallenge.Realm() + ":" + APassword;
  if (AChallenge.Algorithm().empty() || SameText(AChallenge.Algorithm(), "md5")) return credentials;
  if (SameText(AChallenge.Algorithm(), "md5-sess"))
    return MD5Hex(credentials) + ":" + AChallenge.Nonce() + ":" + AChallenge.ClientNonce();
  return {};
}

// "auth" when the server offers it among its options; otherwise the options stay as sent.
void NarrowQopOptions(TksDigestChallenge& AChallenge) {
  const std::string options = LowerCase(AChallenge.QopOptions());
  size_t start = 0;
  while (start <= options.size()) {
    const size_t end = std::min(options.find(',', start), options.size());
    if (options.compare(start, end - start, "auth") == 0) {
      AChallenge.SetQopOptions("auth");
      return;
    }
    start = end + 1;
  }
}

}  // namespace

void TksHttpDigestAuthorization::Authenticate(TksUrlParser* AUrl, const std::string& AMethod,
                                              const std::string& AUserName,
                                              const std::string& APassword,
                                              const TStrings& AuthChallenge, TObject* AContext) {
  // Looked for in every challenge a field lists: a server that offers Digest beside Basic in one
  // field must not get the password in clear text.
  const std::string challengeValue = FindListedChallenge(AuthChallenge, "digest");
  if (challengeValue.empty() || AUserName.empty()) {
    SetResult(false, {});
    return;
  }
  TksDigestChallenge challenge;
  challenge.Parse(challengeValue);
  if (!challenge.QopOptions().empty()) {
    if (challenge.ClientNonce().empty() || challenge.Stale()) {
      challenge.SetClientNonce(GenerateClientNonce());
      challenge.SetNonceCount(1);
    } else {
      challenge.SetNonceCount(challenge.NonceCount() + 1);
    }
  }
  challenge.SetMethod(AMethod);
  challenge.SetUserName(AUserName);
  challenge.SetUri(AUrl->AbsolutePath());

  const std::string a1 = DigestA1(challenge, APassword);
  const std::string a2 = challenge.Method() + ":" + challenge.Uri();
  NarrowQopOptions(challenge);
  if (a1.empty()) {
    SetResult(false, {});
    return;
  }
  const std::string ha1 = MD5Hex(a1);
  const std::string ha2 = MD5Hex(a2);
  if (challenge.QopOptions().empty())
    challenge.SetResponse(MD5Hex(ha1 + ":" + challenge.Nonce() + ":" + ha2));
  else
    challenge.SetResponse(MD5Hex(ha1 + ":" + challenge.Nonce() + ":" + challenge.NonceCountText() +
                                 ":" + challenge.ClientNonce() + ":" + challenge.QopOptions() +
                                 ":" + ha2));
  SetResult(false, challenge.BuildAuthorization());
}

// --- NTLM and Negotiate ---

TksHttpNtlmAuthorization::~TksHttpNtlmAuthorization() {
  CloseSessions();
}

void TksHttpNtlmAuthorization::CloseSessions() {
  std::lock_guard lock(FAccessor);
  FSessions.clear();
}

void TksHttpNtlmAuthorization::CloseSession(TObject* AContext) {
  std::lock_guard lock(FAccessor);
  FSessions.erase(SessionKey(AContext));
}

bool TksHttpNtlmAuthorization::HasSession(TObject* AContext) {
  std::lock_guard lock(FAccessor);
  return FSessions.contains(SessionKey(AContext));
}

std::string TksHttpNtlmAuthorization::SessionKey(TObject* AContext) {
  return std::to_string(reinterpret_cast<uintptr_t>(AContext));
}

void TksHttpNtlmAuthorization::Authenticate(TksUrlParser* AUrl, const std::string& AMethod,
                                            const std::string& AUserName,
                                            const std::string& APassword,
                                            const TStrings& AuthChallenge, TObject* AContext) {
  // The packages the server offers that can answer, Negotiate first. NTLM has no logged-on user
  // whose secret could answer for an empty user name.
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const char* package : {"Negotiate", "NTLM"}) {
    if (!SecurityPackageAvailable(package)) continue;
    const std::string challenge = FindChallenge(AuthChallenge, package);
    if (!challenge.empty() && !(package == std::string("NTLM") && AUserName.empty()))
      candidates.emplace_back(package, challenge);
  }
  std::lock_guard lock(FAccessor);
  const std::string key = SessionKey(AContext);
  // A server that does not continue the exchange has ended it, so the client's session goes.
  if (candidates.empty()) {
    FSessions.erase(key);
    SetResult(false, {});
    return;
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& [package, challenge] = candidates[i];
    std::unique_ptr<TksNtAuthClientSspi>& session = FSessions[key];
    if (!session) session = std::make_unique<TksNtAuthClientSspi>();
    TksNtlmStep step;
    try {
      step = BuildNtlmValue(*session, package, challenge, AUrl, AUserName, APassword);
    } catch (const EksSSPIError&) {
      // A failed exchange cannot go on; the client's next challenge starts a new one. Where
      // Kerberos cannot even start (no realm, no ticket) and the server also offers NTLM, NTLM
      // answers instead, as the platform's Negotiate package would fall back to it.
      FSessions.erase(key);
      if (i + 1 < candidates.size() && IsFirstStep(package, challenge)) continue;
      SetResult(false, {});
      throw;
    } catch (...) {
      FSessions.erase(key);
      SetResult(false, {});
      throw;
    }
    if (step.Done) FSessions.erase(key);
    SetResult(step.StartNewConnection, step.Value);
    return;
  }
}

bool TksHttpNtlmAuthorization::IsFirstStep(const std::string& APackage,
                                           const std::string& AChallenge) {
  return Trim(Trim(AChallenge).substr(APackage.size())).empty();
}

TksHttpNtlmAuthorization::TksNtlmStep TksHttpNtlmAuthorization::BuildNtlmValue(
    TksNtAuthClientSspi& ASession, const std::string& APackage, const std::string& AChallenge,
    TksUrlParser* AUrl, const std::string& AUserName, const std::string& APassword) {
  // FindChallenge found the package's name at the start of the challenge; the token follows.
  const std::string token = Trim(Trim(AChallenge).substr(APackage.size()));
  TksNtlmStep step;
  step.StartNewConnection = IsFirstStep(APackage, AChallenge);
  TMemoryStream buffer;
  try {
    TksEncoder().Decode(token, buffer);
  } catch (const EksEncoderError&) {
    throw EksSSPIError(SspiStatusText(SEC_E_INVALID_TOKEN), SEC_E_INVALID_TOKEN);
  }
  buffer.SetPosition(0);
  std::unique_ptr<TksAuthIdentity> identity;
  if (!AUserName.empty()) identity = std::make_unique<TksAuthIdentity>(AUserName, APassword);
  step.Done = ASession.GenChallenge(APackage, buffer, identity.get(), "HTTP/" + AUrl->Host());
  step.Value = APackage + " " + TksEncoder::EncodeToString(buffer, cmBase64);
  return step;
}

// --- Manager ---

namespace {

// Created with the three schemes on first use; lives, with them, until the program ends.
struct TksAuthorizationRegistry {
  TksAuthorizationRegistry() {
    Schemes.push_back(std::make_unique<TksHttpBasicAuthorization>());
    Schemes.push_back(std::make_unique<TksHttpDigestAuthorization>());
    Schemes.push_back(std::make_unique<TksHttpNtlmAuthorization>());
  }
  std::mutex Lock;
  std::vector<std::unique_ptr<TksHttpAuthorization>> Schemes;
};

TksAuthorizationRegistry& Registry() {
  static TksAuthorizationRegistry registry;
  return registry;
}

}  // namespace

TksHttpAuthorization* TksHttpAuthorizationManager::Authenticate(
    TksUrlParser* AUrl, const std::string& AMethod, const std::string& AUserName,
    const std::string& APassword, const TStrings& AuthChallenge, TObject* AContext) {
  // Schemes are never removed, so the snapshot stays valid while the lock is not held; a scheme
  // that waits for a key distribution centre does not hold up the other clients.
  const std::vector<TksHttpAuthorization*> schemes = RegisteredAuthorizations();
  for (auto it = schemes.rbegin(); it != schemes.rend(); ++it) {
    (*it)->Authenticate(AUrl, AMethod, AUserName, APassword, AuthChallenge, AContext);
    if (!(*it)->AuthValue().empty()) return *it;
  }
  return nullptr;
}

void TksHttpAuthorizationManager::RegisterAuthorization(
    std::unique_ptr<TksHttpAuthorization> Authorization) {
  TksAuthorizationRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  registry.Schemes.push_back(std::move(Authorization));
}

std::vector<TksHttpAuthorization*> TksHttpAuthorizationManager::RegisteredAuthorizations() {
  TksAuthorizationRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  std::vector<TksHttpAuthorization*> schemes;
  for (const auto& scheme : registry.Schemes) schemes.push_back(scheme.get());
  return schemes;
}

}  // namespace tarvik
