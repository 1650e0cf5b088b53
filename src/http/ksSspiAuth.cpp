/*
 * Runs the client side of an NTLM or Negotiate token exchange. GenChallenge is called once per
 * round. With no server token it drops any earlier credentials and context and acquires new
 * credentials for the named package from the record that TksAuthIdentity::Identity builds. Each
 * round feeds the server's token to the context's Step and writes the next token back into the
 * same stream. TksAuthIdentity keeps the user, domain and password and hands out heap copies that
 * are wiped before they are freed.
 */
#include "http/ksSspiAuth.h"

#include <openssl/crypto.h>

#include <cstring>
#include <span>
#include <vector>

#include "http/ksSspiAuth_Packages.h"

namespace tarvik {

namespace {

constexpr const char* kNtlmPackage = "NTLM";
constexpr const char* kNegotiatePackage = "Negotiate";

struct TksStatusText {
  int32_t Status;
  const char* Text;
};

// SspiStatusText scans this table in order; each status appears in it once.
constexpr TksStatusText kStatusTexts[] = {
    {SEC_E_OK, "The operation completed successfully"},
    {SEC_I_CONTINUE_NEEDED, "The function completed successfully, but must be called again"},
    {SEC_I_COMPLETE_NEEDED,
     "The function completed successfully, but CompleteToken must be called"},
    {SEC_I_COMPLETE_AND_CONTINUE,
     "The function completed successfully, but both CompleteToken and this function must be "
     "called"},
    {SEC_E_INSUFFICIENT_MEMORY, "Not enough memory is available to complete this request"},
    {SEC_E_INVALID_HANDLE, "The handle specified is invalid"},
    {SEC_E_TARGET_UNKNOWN, "The specified target is unknown or unreachable"},
    {SEC_E_INTERNAL_ERROR, "The Local Security Authority cannot be contacted"},
    {SEC_E_SECPKG_NOT_FOUND, "The requested security package does not exist"},
    {SEC_E_INVALID_TOKEN, "The token supplied to the function is invalid"},
    {SEC_E_LOGON_DENIED, "The logon attempt failed"},
    {SEC_E_NO_CREDENTIALS, "No credentials are available in the security package"},
    {SEC_E_NO_AUTHENTICATING_AUTHORITY, "No authority could be contacted for authentication"},
    {SEC_E_ALGORITHM_MISMATCH,
     "The client and server cannot communicate, because they do not possess a common algorithm"},
};

// An empty text becomes null, as the identity record wants null and 0 for it; otherwise the copy
// includes the terminating zero and is later freed by WipeAndFree.
char* CopyText(const std::string& AText) {
  if (AText.empty()) return nullptr;
  char* copy = new char[AText.size() + 1];
  std::memcpy(copy, AText.c_str(), AText.size() + 1);
  return copy;
}

// The bytes are overwritten before the memory is freed, so a password does not linger there; the
// pointer is nulled, so a second call does nothing.
void WipeAndFree(char*& AText, uint32_t ALength) {
  if (!AText) return;
  OPENSSL_cleanse(AText, ALength);
  delete[] AText;
  AText = nullptr;
}

std::unique_ptr<TksSecurityCredentials> AcquireCredentialsHandle(
    const std::string& APackage, const TSecWinntAuthIdentity* AIdentity) {
  // Names are compared exactly, so "ntlm" matches neither package; without GSSAPI, "Negotiate"
  // also ends at the error below.
  if (APackage == kNtlmPackage) return AcquireNtlmCredentials(AIdentity);
#ifdef TARVIK_HAVE_GSSAPI
  if (APackage == kNegotiatePackage) return AcquireNegotiateCredentials(AIdentity);
#endif
  throw EksSSPIError(SspiStatusText(SEC_E_SECPKG_NOT_FOUND), SEC_E_SECPKG_NOT_FOUND);
}

std::vector<uint8_t> ReadRest(TStream& AStream) {
  // Example: a 10-byte stream at position 4 gives its last 6 bytes; at or past the end the result
  // is empty.
  const int64_t rest = AStream.Size() - AStream.Position();
  std::vector<uint8_t> bytes(rest > 0 ? static_cast<size_t>(rest) : 0);
  if (!bytes.empty()) AStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

}  // namespace

std::string SspiStatusText(int32_t AStatus) {
  for (const TksStatusText& entry : kStatusTexts)
    if (entry.Status == AStatus) return entry.Text;
  // Codes outside the table are shown in hex, so 0x80090302 reads "Unknown security status, code =
  // 0x80090302".
  return Format("Unknown security status, code = 0x%08X", static_cast<uint32_t>(AStatus));
}

bool SecurityPackageAvailable(const std::string& APackage) {
#ifdef TARVIK_HAVE_GSSAPI
  if (APackage == kNegotiatePackage) return true;
#endif
  return APackage == kNtlmPackage;
}

// --- TksAuthIdentity ---

TksAuthIdentity::TksAuthIdentity(const std::string& AUser, const std::string& APassword,
                                 const std::string& ADomain)
    : FUser(AUser), FPassword(APassword), FDomain(ADomain) {}

TksAuthIdentity::TksAuthIdentity(const std::string& AUser, const std::string& APassword)
    : FPassword(APassword) {
  size_t separator = AUser.find('\\');
  if (separator == std::string::npos) separator = AUser.find('/');
  if (separator == std::string::npos) {
    FUser = AUser;
  } else {
    FDomain = AUser.substr(0, separator);
    FUser = AUser.substr(separator + 1);
  }
}

TksAuthIdentity::~TksAuthIdentity() {
  FreeIdentityCopies();
  // The password's bytes are wiped in place before the string itself is destroyed.
  OPENSSL_cleanse(FPassword.data(), FPassword.size());
}

void TksAuthIdentity::FreeIdentityCopies() {
  WipeAndFree(FIdentity.User, FIdentity.UserLength);
  WipeAndFree(FIdentity.Domain, FIdentity.DomainLength);
  WipeAndFree(FIdentity.Password, FIdentity.PasswordLength);
  // Resetting the record leaves no pointer to freed copies and zeroes the lengths and flags.
  FIdentity = TSecWinntAuthIdentity{};
}

const TSecWinntAuthIdentity& TksAuthIdentity::Identity() {
  // Copies from an earlier call are wiped first; the returned record stays valid until the next
  // call or the destructor, and its lengths leave out the terminating zero.
  FreeIdentityCopies();
  FIdentity.User = CopyText(FUser);
  FIdentity.UserLength = static_cast<uint32_t>(FUser.size());
  FIdentity.Domain = CopyText(FDomain);
  FIdentity.DomainLength = static_cast<uint32_t>(FDomain.size());
  FIdentity.Password = CopyText(FPassword);
  FIdentity.PasswordLength = static_cast<uint32_t>(FPassword.size());
  FIdentity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
  return FIdentity;
}

// --- TksNtAuthSspi ---

TksNtAuthSspi::TksNtAuthSspi() = default;

TksNtAuthSspi::~TksNtAuthSspi() {
  ReleaseHandles();
}

void TksNtAuthSspi::ReleaseHandles() {
  // The context refers to the credentials, so it goes first.
  FCtxtHandle.reset();
  FCredHandle.reset();
}

bool TksNtAuthClientSspi::GenChallenge(const std::string& APackage, TStream& ABuffer,
                                       TksAuthIdentity* AuthIdentity,
                                       const std::string& ATargetName) {
  const std::vector<uint8_t> input = ReadRest(ABuffer);
  // No server token means a new exchange: the old context goes along with the old credentials
  // before new ones are acquired, so the exchange starts again from its first step.
  if (input.empty()) {
    ReleaseHandles();
    FCredHandle =
        AcquireCredentialsHandle(APackage, AuthIdentity ? &AuthIdentity->Identity() : nullptr);
  }
  // A call that carries a server token before any exchange has begun has no credentials to work
  // with and is refused.
  if (!FCredHandle) throw EksSSPIError(SspiStatusText(SEC_E_INVALID_HANDLE), SEC_E_INVALID_HANDLE);
  // The context is made once per exchange and kept, with its state, across the following steps.
  if (!FCtxtHandle) FCtxtHandle = FCredHandle->NewContext(ATargetName);

  std::vector<uint8_t> output;
  const int32_t status = FCtxtHandle->Step(input, output);
  // The stream is replaced and rewound only when the step produced a token to send.
  if (!output.empty()) {
    ABuffer.SetSize(0);
    ABuffer.WriteBuffer(output.data(), static_cast<int64_t>(output.size()));
    ABuffer.SetPosition(0);
  }
  // SEC_I_CONTINUE_NEEDED gives false: the caller sends the token and calls again with the
  // server's answer.
  return status == SEC_E_OK;
}

}  // namespace tarvik
