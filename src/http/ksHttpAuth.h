// Answers to the authentication challenges of a server ("WWW-Authenticate") or a proxy
// ("Proxy-Authenticate"): Basic, Digest (MD5, MD5-sess, qop "auth") and NTLM/Negotiate, held in
// one process-wide registry that tries them in a fixed order.
//
// The scheme objects are shared by every client of the process, so what an Authenticate call
// produced (AuthValue, StartNewConnection) is kept per thread: a client reads the answer of its
// own call, never one that another thread's client made in between.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/ksSspiAuth.h"
#include "internet/ksUriUtils.h"
#include "platform/Classes.h"

namespace tarvik {

class TksHttpAuthorization : public TObject {
 public:
  TksHttpAuthorization();
  ~TksHttpAuthorization() override;
  TksHttpAuthorization(const TksHttpAuthorization&) = delete;
  TksHttpAuthorization& operator=(const TksHttpAuthorization&) = delete;

  // AuthChallenge holds the value of every challenge field of the response, one per item;
  // AContext is the asking client. Leaves AuthValue empty when the scheme cannot answer.
  virtual void Authenticate(TksUrlParser* AUrl, const std::string& AMethod,
                            const std::string& AUserName, const std::string& APassword,
                            const TStrings& AuthChallenge, TObject* AContext) = 0;

  // The answer of this thread's last Authenticate call on this object.
  bool StartNewConnection() const;
  std::string AuthValue() const;

 protected:
  void SetResult(bool AStartNewConnection, const std::string& AAuthValue);

 private:
  // Names this object's results in each thread's store; never reused, unlike an address.
  uint64_t FSerial;
};

// The first challenge whose scheme token (its text up to the first blank or ",") is the
// scheme's name, ignoring case; empty when there is none.
std::string FindChallenge(const TStrings& AChallenges, const std::string& AScheme);
// Likewise, but also among the further challenges that one field value lists (RFC 7235 section
// 4.1); the found challenge's text alone.
std::string FindListedChallenge(const TStrings& AChallenges, const std::string& AScheme);

class TksHttpBasicAuthorization : public TksHttpAuthorization {
 public:
  void Authenticate(TksUrlParser* AUrl, const std::string& AMethod, const std::string& AUserName,
                    const std::string& APassword, const TStrings& AuthChallenge,
                    TObject* AContext) override;
};

// One Digest exchange: the server's challenge and the answer computed for it.
class TksDigestChallenge : public TObject {
 public:
  void Parse(const std::string& AChallenge);
  // "Digest " and the quoted parameters that have a value; see the definition for the order.
  std::string BuildAuthorization() const;
  // NonceCount as 8 hexadecimal digits.
  std::string NonceCountText() const;

  bool Stale() const { return FStale; }
  void SetStale(bool AValue) { FStale = AValue; }
  const std::string& Realm() const { return FRealm; }
  void SetRealm(const std::string& AValue) { FRealm = AValue; }
  const std::string& Algorithm() const { return FAlgorithm; }
  void SetAlgorithm(const std::string& AValue) { FAlgorithm = AValue; }
  const std::string& QopOptions() const { return FQopOptions; }
  void SetQopOptions(const std::string& AValue) { FQopOptions = AValue; }
  const std::string& Nonce() const { return FNonce; }
  void SetNonce(const std::string& AValue) { FNonce = AValue; }
  const std::string& Domain() const { return FDomain; }
  void SetDomain(const std::string& AValue) { FDomain = AValue; }
  const std::string& Opaque() const { return FOpaque; }
  void SetOpaque(const std::string& AValue) { FOpaque = AValue; }
  int NonceCount() const { return FNonceCount; }
  void SetNonceCount(int AValue) { FNonceCount = AValue; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  const std::string& ClientNonce() const { return FClientNonce; }
  void SetClientNonce(const std::string& AValue) { FClientNonce = AValue; }
  const std::string& Response() const { return FResponse; }
  void SetResponse(const std::string& AValue) { FResponse = AValue; }
  const std::string& Uri() const { return FUri; }
  void SetUri(const std::string& AValue) { FUri = AValue; }
  const std::string& Method() const { return FMethod; }
  void SetMethod(const std::string& AValue) { FMethod = AValue; }
  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::string& AValue) { FCharSet = AValue; }

 private:
  bool FStale = false;
  std::string FRealm;
  std::string FAlgorithm;
  std::string FQopOptions;
  std::string FNonce;
  std::string FDomain;
  std::string FOpaque;
  int FNonceCount = 0;
  std::string FUserName;
  std::string FClientNonce;
  std::string FResponse;
  std::string FUri;
  std::string FMethod;
  std::string FCharSet;
};

// 32 lower-case hexadecimal digits of the MD5 digest of the text.
std::string MD5Hex(const std::string& AText);
// "ab" and 30 hexadecimal digits from the local time and the tick count.
std::string GenerateClientNonce();

class TksHttpDigestAuthorization : public TksHttpAuthorization {
 public:
  void Authenticate(TksUrlParser* AUrl, const std::string& AMethod, const std::string& AUserName,
                    const std::string& APassword, const TStrings& AuthChallenge,
                    TObject* AContext) override;
};

// NTLM and Negotiate keep one exchange per client (AContext) between its challenges.
class TksHttpNtlmAuthorization : public TksHttpAuthorization {
 public:
  ~TksHttpNtlmAuthorization() override;

  void Authenticate(TksUrlParser* AUrl, const std::string& AMethod, const std::string& AUserName,
                    const std::string& APassword, const TStrings& AuthChallenge,
                    TObject* AContext) override;
  // Ends every open exchange.
  void CloseSessions();
  // Ends the client's exchange, if any; for a client that goes away in the middle of one, so
  // that a later object at the same address does not find it.
  void CloseSession(TObject* AContext);
  // Whether the client has an exchange in progress.
  bool HasSession(TObject* AContext);

 private:
  static std::string SessionKey(TObject* AContext);
  // The challenge carries no token: the server asks for a new exchange.
  static bool IsFirstStep(const std::string& APackage, const std::string& AChallenge);
  struct TksNtlmStep {
    std::string Value;
    bool Done = true;
    bool StartNewConnection = false;
  };
  // The package's answer to the challenge, and whether the exchange is complete.
  TksNtlmStep BuildNtlmValue(TksNtAuthClientSspi& ASession, const std::string& APackage,
                             const std::string& AChallenge, TksUrlParser* AUrl,
                             const std::string& AUserName, const std::string& APassword);

  // Keyed by the client's identity in decimal.
  std::map<std::string, std::unique_ptr<TksNtAuthClientSspi>> FSessions;
  std::mutex FAccessor;
};

class TksHttpAuthorizationManager {
 public:
  // The first registered scheme, from the last registered back to the first, that answered;
  // null when none did. The object stays owned by the registry.
  static TksHttpAuthorization* Authenticate(TksUrlParser* AUrl, const std::string& AMethod,
                                            const std::string& AUserName,
                                            const std::string& APassword,
                                            const TStrings& AuthChallenge, TObject* AContext);
  // The registry owns the scheme from now on.
  static void RegisterAuthorization(std::unique_ptr<TksHttpAuthorization> Authorization);
  // The registered schemes in the order of registration: Basic, Digest, NTLM/Negotiate first.
  static std::vector<TksHttpAuthorization*> RegisteredAuthorizations();
};

}  // namespace tarvik
