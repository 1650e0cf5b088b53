// Client side of the NTLM and Negotiate token exchanges, in the shape of the platform security
// interface the HTTP schemes were designed around: credentials, a context, one call per step
// that takes the server's token and gives the next one to send, and status codes.
//
// "NTLM" is our own NTLMv2 client on OpenSSL's MD4, MD5 and HMAC-MD5. "Negotiate" goes through
// GSSAPI (SPNEGO) and exists only when the build found it; SecurityPackageAvailable says which.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace tarvik {

// Status codes of the platform security interface, with the same numbers.
inline constexpr int32_t SEC_E_OK = 0;
inline constexpr int32_t SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr int32_t SEC_I_COMPLETE_NEEDED = 0x00090313;
inline constexpr int32_t SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
inline constexpr int32_t SEC_E_INSUFFICIENT_MEMORY = static_cast<int32_t>(0x80090300);
inline constexpr int32_t SEC_E_INVALID_HANDLE = static_cast<int32_t>(0x80090301);
inline constexpr int32_t SEC_E_TARGET_UNKNOWN = static_cast<int32_t>(0x80090303);
inline constexpr int32_t SEC_E_INTERNAL_ERROR = static_cast<int32_t>(0x80090304);
inline constexpr int32_t SEC_E_SECPKG_NOT_FOUND = static_cast<int32_t>(0x80090305);
inline constexpr int32_t SEC_E_INVALID_TOKEN = static_cast<int32_t>(0x80090308);
inline constexpr int32_t SEC_E_LOGON_DENIED = static_cast<int32_t>(0x8009030C);
inline constexpr int32_t SEC_E_NO_CREDENTIALS = static_cast<int32_t>(0x8009030E);
inline constexpr int32_t SEC_E_NO_AUTHENTICATING_AUTHORITY = static_cast<int32_t>(0x80090311);
inline constexpr int32_t SEC_E_ALGORITHM_MISMATCH = static_cast<int32_t>(0x80090331);

// Our words for a status code; "Unknown security status, code = 0x%08X" for one we never make.
std::string SspiStatusText(int32_t AStatus);

// Messages never carry user names, passwords or tokens.
class EksSSPIError : public Exception {
 public:
  EksSSPIError(std::string AMessage, int32_t AErrorCode)
      : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  int32_t ErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// The credentials record handed to the security packages: zero-terminated 8-bit texts with their
// lengths, null and 0 for an empty text.
struct TSecWinntAuthIdentity {
  char* User = nullptr;
  uint32_t UserLength = 0;
  char* Domain = nullptr;
  uint32_t DomainLength = 0;
  char* Password = nullptr;
  uint32_t PasswordLength = 0;
  uint32_t Flags = 0;
};

inline constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_ANSI = 1;

class TksAuthIdentity : public TObject {
 public:
  TksAuthIdentity(const std::string& AUser, const std::string& APassword,
                  const std::string& ADomain);
  // AUser of the form "domain\user" or "domain/user" is split at its first "\" or, when it has
  // none, at its first "/".
  TksAuthIdentity(const std::string& AUser, const std::string& APassword);
  ~TksAuthIdentity() override;
  TksAuthIdentity(const TksAuthIdentity&) = delete;
  TksAuthIdentity& operator=(const TksAuthIdentity&) = delete;

  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }
  const std::string& Domain() const { return FDomain; }
  // Refills the record with fresh copies of the texts; the previous copies are wiped and freed.
  const TSecWinntAuthIdentity& Identity();

 private:
  void FreeIdentityCopies();

  std::string FUser;
  std::string FPassword;
  std::string FDomain;
  TSecWinntAuthIdentity FIdentity;
};

// What a package keeps between the steps of one exchange; defined by each package.
class TksSecurityCredentials;
class TksSecurityContext;

// Whether the package ("NTLM", "Negotiate") exists in this build.
bool SecurityPackageAvailable(const std::string& APackage);

// One client session: the credentials and the context of one exchange, each released when the
// session is freed or a new exchange starts.
class TksNtAuthSspi : public TObject {
 public:
  TksNtAuthSspi();
  ~TksNtAuthSspi() override;
  TksNtAuthSspi(const TksNtAuthSspi&) = delete;
  TksNtAuthSspi& operator=(const TksNtAuthSspi&) = delete;

  bool HoldsCredentials() const { return FCredHandle != nullptr; }
  bool HoldsContext() const { return FCtxtHandle != nullptr; }

 protected:
  void ReleaseHandles();

  std::unique_ptr<TksSecurityCredentials> FCredHandle;
  std::unique_ptr<TksSecurityContext> FCtxtHandle;
};

class TksNtAuthClientSspi : public TksNtAuthSspi {
 public:
  // One step of the exchange. The server's token is ABuffer's bytes from its position on; none
  // starts a new exchange with fresh credentials from AuthIdentity (null: the user's default
  // credentials, which only "Negotiate" has). ABuffer then holds the token to send, from
  // position 0. True when the exchange is complete. Raises EksSSPIError.
  bool GenChallenge(const std::string& APackage, TStream& ABuffer, TksAuthIdentity* AuthIdentity,
                    const std::string& ATargetName);
};

}  // namespace tarvik
