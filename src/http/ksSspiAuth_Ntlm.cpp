/*
 * Implements the client side of an NTLMv2 exchange over OpenSSL. A NEGOTIATE message goes out, and
 * the server's CHALLENGE is parsed into flags, server challenge, target information and time
 * stamp. An AUTHENTICATE message carrying the NTLMv2 responses is then built. Every multi-byte
 * field is little-endian and goes through the Put/Get helpers. TksNtlmContext runs the two steps
 * in order and derives the response key from the credentials object it references, while
 * AcquireNtlmCredentials checks for a user name and for MD4 before any context exists. Password
 * copies and derived keys are wiped with OPENSSL_cleanse once they are used.
 */
#include "http/ksSspiAuth_Ntlm.h"

#include <locale.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <cwctype>

#include "http/ksSspiAuth.h"
#include "http/ksSspiAuth_Packages.h"
#include "util/ksUtils.h"

namespace tarvik::ntlm {

namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateType = 1;
constexpr uint32_t kChallengeType = 2;
constexpr uint32_t kAuthenticateType = 3;
constexpr size_t kChallengeHeaderSize = 48;  // up to and with the target information fields
// Signature 8 bytes, type 4, six 8-byte fields 48 and flags 4 add up to 64, which is where the
// first payload starts.
constexpr size_t kAuthenticateHeaderSize = 64;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 11644473600ULL;

[[noreturn]] void RaiseInvalidToken() {
  throw EksSSPIError(SspiStatusText(SEC_E_INVALID_TOKEN), SEC_E_INVALID_TOKEN);
}

void PutUInt16(std::vector<uint8_t>& ABuffer, uint16_t AValue) {
  ABuffer.push_back(static_cast<uint8_t>(AValue));
  ABuffer.push_back(static_cast<uint8_t>(AValue >> 8));
}

void PutUInt32(std::vector<uint8_t>& ABuffer, uint32_t AValue) {
  for (int shift = 0; shift < 32; shift += 8)
    ABuffer.push_back(static_cast<uint8_t>(AValue >> shift));
}

void PutUInt64(std::vector<uint8_t>& ABuffer, uint64_t AValue) {
  for (int shift = 0; shift < 64; shift += 8)
    ABuffer.push_back(static_cast<uint8_t>(AValue >> shift));
}

// The caller must ensure AOffset + 1 lies inside AData; the shift of the high byte is done in int
// before the narrowing cast.
uint16_t GetUInt16(std::span<const uint8_t> AData, size_t AOffset) {
  return static_cast<uint16_t>(AData[AOffset] | AData[AOffset + 1] << 8);
}

uint32_t GetUInt32(std::span<const uint8_t> AData, size_t AOffset) {
  return static_cast<uint32_t>(AData[AOffset]) | static_cast<uint32_t>(AData[AOffset + 1]) << 8 |
         static_cast<uint32_t>(AData[AOffset + 2]) << 16 |
         static_cast<uint32_t>(AData[AOffset + 3]) << 24;
}

uint64_t GetUInt64(std::span<const uint8_t> AData, size_t AOffset) {
  return static_cast<uint64_t>(GetUInt32(AData, AOffset)) |
         static_cast<uint64_t>(GetUInt32(AData, AOffset + 4)) << 32;
}

void Append(std::vector<uint8_t>& ABuffer, std::span<const uint8_t> ABytes) {
  ABuffer.insert(ABuffer.end(), ABytes.begin(), ABytes.end());
}

std::vector<uint8_t> Utf16Le(const std::string& AText) {
  TksBinaryData data;
  data.FromWideString(AText);
  return std::vector<uint8_t>(data.Data(), data.Data() + data.DataSize());
}

// The user name is upper-cased per UTF-16 unit, as the protocol's hash is defined; surrogates
// stay as they are.
std::vector<uint8_t> UpperCaseUtf16Le(const std::string& AText) {
  // Created once for the process; if newlocale fails it is 0, and std::towupper in the current C
  // locale is used instead.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::vector<uint8_t> units = Utf16Le(AText);
  // Steps two bytes at a time, so an odd trailing byte would be left as it is.
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    const wint_t unit = GetUInt16(units, i);
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    const wint_t upper = unicode ? towupper_l(unit, unicode) : std::towupper(unit);
    // A mapping that does not fit in one UTF-16 unit keeps the original unit.
    if (upper > 0xFFFF) continue;
    units[i] = static_cast<uint8_t>(upper);
    units[i + 1] = static_cast<uint8_t>(upper >> 8);
  }
  return units;
}

// MD4 lives in OpenSSL 3's legacy provider. It is loaded into a library context of our own so
// that the rest of the process keeps the default set of algorithms.
class TksLegacyDigests {
 public:
  // Both providers are loaded into FContext only, and MD4 is fetched only when the legacy one
  // loaded; any failure leaves FMd4 null, which Md4Digest reports as an error.
  TksLegacyDigests() {
    FContext = OSSL_LIB_CTX_new();
    if (!FContext) return;
    FLegacy = OSSL_PROVIDER_load(FContext, "legacy");
    FDefault = OSSL_PROVIDER_load(FContext, "default");
    if (FLegacy) FMd4 = EVP_MD_fetch(FContext, "MD4", nullptr);
  }
  // Releases in reverse order of acquisition; EVP_MD_free and OSSL_LIB_CTX_free accept null, so a
  // half-built object is torn down too.
  ~TksLegacyDigests() {
    EVP_MD_free(FMd4);
    if (FDefault) OSSL_PROVIDER_unload(FDefault);
    if (FLegacy) OSSL_PROVIDER_unload(FLegacy);
    OSSL_LIB_CTX_free(FContext);
  }
  TksLegacyDigests(const TksLegacyDigests&) = delete;
  TksLegacyDigests& operator=(const TksLegacyDigests&) = delete;

  const EVP_MD* Md4() const { return FMd4; }

 private:
  OSSL_LIB_CTX* FContext = nullptr;
  OSSL_PROVIDER* FLegacy = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
  EVP_MD* FMd4 = nullptr;
};

const EVP_MD* Md4Digest() {
  // Built on the first call only; a failed load is kept, so every later call throws the same
  // SEC_E_ALGORITHM_MISMATCH.
  static const TksLegacyDigests digests;
  if (!digests.Md4())
    throw EksSSPIError(SspiStatusText(SEC_E_ALGORITHM_MISMATCH) +
                           " (MD4 needs the OpenSSL legacy provider, which could not be loaded)",
                       SEC_E_ALGORITHM_MISMATCH);
  return digests.Md4();
}

TksNtlmHash HmacMd5(std::span<const uint8_t> AKey, std::span<const uint8_t> AData) {
  TksNtlmHash result{};
  unsigned int length = 0;
  // HMAC returns null on failure, and the length check ensures all 16 bytes of result were
  // written.
  if (!HMAC(EVP_md5(), AKey.data(), static_cast<int>(AKey.size()), AData.data(), AData.size(),
            result.data(), &length) ||
      length != result.size())
    throw EksSSPIError(SspiStatusText(SEC_E_INTERNAL_ERROR), SEC_E_INTERNAL_ERROR);
  return result;
}

// A field of a message: length, maximum length and offset of its bytes.
struct TksPayloadField {
  uint16_t Length = 0;
  uint32_t Offset = 0;
};

// Reads the 2-byte length at AAt and the offset at AAt + 4, skipping the maximum length at AAt +
// 2. The bounds test checks Offset against the size first, so size - Offset cannot wrap. An empty
// field may carry any offset.
TksPayloadField ReadField(std::span<const uint8_t> AMessage, size_t AAt) {
  TksPayloadField field{GetUInt16(AMessage, AAt), GetUInt32(AMessage, AAt + 4)};
  if (field.Length > 0 &&
      (field.Offset > AMessage.size() || field.Length > AMessage.size() - field.Offset))
    RaiseInvalidToken();
  return field;
}

// Walks the pairs up to MsvAvEOL; pairs that run past the end make the message invalid.
void ReadTargetInfo(std::span<const uint8_t> AInfo, TksNtlmChallenge& AChallenge) {
  // Example: bytes 07 00 08 00 plus eight time bytes, then 00 00 00 00. Here at goes 0, 12, 16,
  // Timestamp comes from bytes 4 to 11, and TargetInfo keeps those 16 bytes; anything after
  // MsvAvEOL is dropped.
  size_t at = 0;
  while (true) {
    // at never passes the size, so the subtraction cannot wrap; fewer than 4 bytes left, as in
    // info that ends without MsvAvEOL, makes the token invalid.
    if (AInfo.size() - at < 4) RaiseInvalidToken();
    const uint16_t id = GetUInt16(AInfo, at);
    const uint16_t length = GetUInt16(AInfo, at + 2);
    if (AInfo.size() - at - 4 < length) RaiseInvalidToken();
    // A time stamp of any other length is passed over, leaving Timestamp at 0.
    if (id == MsvAvTimestamp && length == 8) AChallenge.Timestamp = GetUInt64(AInfo, at + 4);
    at += 4 + length;
    if (id == MsvAvEOL) break;
  }
  AChallenge.TargetInfo.assign(AInfo.begin(), AInfo.begin() + static_cast<ptrdiff_t>(at));
}

}  // namespace

// 8 signature + 4 type + 4 flags + two 8-byte fields make 32 bytes, so offset 32 points just past
// the message.
std::vector<uint8_t> BuildNegotiateMessage() {
  std::vector<uint8_t> message(std::begin(kSignature), std::end(kSignature));
  PutUInt32(message, kNegotiateType);
  PutUInt32(message, kNtlmClientFlags);
  // Neither a domain nor a workstation is supplied: empty fields pointing at the end.
  for (int field = 0; field < 2; ++field) {
    PutUInt16(message, 0);
    PutUInt16(message, 0);
    PutUInt32(message, 32);
  }
  return message;
}

TksNtlmChallenge ParseChallengeMessage(std::span<const uint8_t> AMessage) {
  // The 48-byte minimum covers every fixed offset read below, the last being the
  // target-information field at 40 to 47. The size cap refuses an oversized token without walking
  // it.
  if (AMessage.size() < kChallengeHeaderSize || AMessage.size() > kNtlmMaxChallengeSize ||
      std::memcmp(AMessage.data(), kSignature, sizeof kSignature) != 0 ||
      GetUInt32(AMessage, 8) != kChallengeType)
    RaiseInvalidToken();
  TksNtlmChallenge challenge;
  // Flags sit at 20, after the target-name field at 12, which is not read; the 8-byte server
  // challenge follows at 24.
  challenge.Flags = GetUInt32(AMessage, 20);
  std::memcpy(challenge.ServerChallenge.data(), AMessage.data() + 24, 8);
  const TksPayloadField info = ReadField(AMessage, 40);
  // ReadField has already checked that this slice lies within the message.
  if (info.Length > 0) ReadTargetInfo(AMessage.subspan(info.Offset, info.Length), challenge);
  return challenge;
}

TksNtlmHash NtOwfV1(const std::string& APassword) {
  std::vector<uint8_t> password = Utf16Le(APassword);
  TksNtlmHash result{};
  unsigned int length = 0;
  const bool ok = EVP_Digest(password.data(), password.size(), result.data(), &length, Md4Digest(),
                             nullptr) == 1;
  // Wiped before the result is checked, so the UTF-16 copy is cleared when EVP_Digest fails as
  // well.
  OPENSSL_cleanse(password.data(), password.size());
  if (!ok || length != result.size())
    throw EksSSPIError(SspiStatusText(SEC_E_INTERNAL_ERROR), SEC_E_INTERNAL_ERROR);
  return result;
}

TksNtlmHash NtOwfV2(const std::string& AUser, const std::string& APassword,
                    const std::string& ADomain) {
  TksNtlmHash key = NtOwfV1(APassword);
  // Only the user name is upper-cased; the domain is appended as given.
  std::vector<uint8_t> text = UpperCaseUtf16Le(AUser);
  Append(text, Utf16Le(ADomain));
  const TksNtlmHash result = HmacMd5(key, text);
  OPENSSL_cleanse(key.data(), key.size());
  return result;
}

TksNtlmV2Responses ComputeV2Responses(const TksNtlmHash& AResponseKey,
                                      const TksNtlmNonce& AServerChallenge,
                                      const TksNtlmNonce& AClientChallenge, uint64_t ATime,
                                      std::span<const uint8_t> ATargetInfo, bool AZeroLmResponse) {
  // The client's blob: versions 1 and 1, six zero bytes, the time, the client challenge, four
  // zero bytes, the server's target information and four zero bytes more.
  std::vector<uint8_t> blob = {1, 1, 0, 0, 0, 0, 0, 0};
  PutUInt64(blob, ATime);
  Append(blob, AClientChallenge);
  PutUInt32(blob, 0);
  Append(blob, ATargetInfo);
  PutUInt32(blob, 0);

  std::vector<uint8_t> proofInput(AServerChallenge.begin(), AServerChallenge.end());
  Append(proofInput, blob);
  // NTProofStr: HMAC-MD5 under the response key over the server challenge followed by the blob.
  const TksNtlmHash ntProof = HmacMd5(AResponseKey, proofInput);

  TksNtlmV2Responses responses;
  responses.NtChallengeResponse.assign(ntProof.begin(), ntProof.end());
  Append(responses.NtChallengeResponse, blob);
  if (AZeroLmResponse) {
    // 24 zero bytes match the length of the computed LMv2 response, a 16-byte HMAC plus the 8-byte
    // client challenge.
    responses.LmChallengeResponse.assign(24, 0);
  } else {
    std::vector<uint8_t> lmInput(AServerChallenge.begin(), AServerChallenge.end());
    Append(lmInput, AClientChallenge);
    const TksNtlmHash lmProof = HmacMd5(AResponseKey, lmInput);
    responses.LmChallengeResponse.assign(lmProof.begin(), lmProof.end());
    Append(responses.LmChallengeResponse, AClientChallenge);
  }
  // Keyed by the response key over NTProofStr alone; BuildAuthenticateMessage does not send it.
  responses.SessionBaseKey = HmacMd5(AResponseKey, ntProof);
  return responses;
}

std::vector<uint8_t> BuildAuthenticateMessage(const TksNtlmAuthenticateFields& AFields,
                                              const TksNtlmV2Responses& AResponses) {
  // Without UNICODE the text bytes are copied unchanged, with no code-page conversion.
  const bool unicode = (AFields.Flags & NTLMSSP_NEGOTIATE_UNICODE) != 0;
  const auto encode = [unicode](const std::string& AText) {
    return unicode ? Utf16Le(AText) : std::vector<uint8_t>(AText.begin(), AText.end());
  };
  // In the order of their fields: LM and NT responses, domain, user, workstation, session key.
  const std::vector<std::vector<uint8_t>> payloads = {
      AResponses.LmChallengeResponse, AResponses.NtChallengeResponse, encode(AFields.Domain),
      encode(AFields.User),           encode(AFields.Workstation),    {}};
  // Checked before anything is written because each length is stored in 16 bits; six such payloads
  // sum well under 2^32, so offset cannot overflow.
  for (const auto& payload : payloads)
    if (payload.size() > 0xFFFF)
      throw EksSSPIError(SspiStatusText(SEC_E_INTERNAL_ERROR), SEC_E_INTERNAL_ERROR);

  std::vector<uint8_t> message(std::begin(kSignature), std::end(kSignature));
  PutUInt32(message, kAuthenticateType);
  // Payloads follow the 64-byte header back to back; for example, a 24-byte LM response sits at 64
  // and the NT response at 88.
  uint32_t offset = kAuthenticateHeaderSize;
  for (const auto& payload : payloads) {
    // Length and maximum length get the same value.
    PutUInt16(message, static_cast<uint16_t>(payload.size()));
    PutUInt16(message, static_cast<uint16_t>(payload.size()));
    PutUInt32(message, offset);
    offset += static_cast<uint32_t>(payload.size());
  }
  // The flags follow the six fields, at offset 60.
  PutUInt32(message, AFields.Flags);
  for (const auto& payload : payloads) Append(message, payload);
  return message;
}

uint64_t FileTimeNow() {
  const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Microseconds since 1970 plus the epoch offset, scaled to 100 ns units; at the Unix epoch this
  // gives 11644473600 * 10^7 = 116444736000000000.
  return (kFileTimeEpochOffset * 1000000 + static_cast<uint64_t>(sinceUnixEpoch.count())) * 10;
}

}  // namespace tarvik::ntlm

namespace tarvik {

namespace {

using namespace ntlm;

// The user's credentials, kept for the exchange; the password is wiped when they go.
class TksNtlmCredentials : public TksSecurityCredentials {
 public:
  TksNtlmCredentials(std::string AUser, std::string APassword, std::string ADomain)
      : FUser(std::move(AUser)), FPassword(std::move(APassword)), FDomain(std::move(ADomain)) {}
  ~TksNtlmCredentials() override { OPENSSL_cleanse(FPassword.data(), FPassword.size()); }

  // The target name is not used; each context references these credentials, so they must outlive
  // it.
  std::unique_ptr<TksSecurityContext> NewContext(const std::string& ATargetName) override;

  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }
  const std::string& Domain() const { return FDomain; }

 private:
  std::string FUser;
  std::string FPassword;
  std::string FDomain;
};

enum class TksNtlmState { nsNegotiate, nsAuthenticate, nsDone };

// NEGOTIATE goes out on the first step, AUTHENTICATE answers the CHALLENGE on the second.
class TksNtlmContext : public TksSecurityContext {
 public:
  explicit TksNtlmContext(const TksNtlmCredentials& ACredentials) : FCredentials(ACredentials) {}

  // If parsing or Authenticate throws, FState stays at nsAuthenticate and the next call may try a
  // CHALLENGE again; once done, every call raises SEC_E_INVALID_HANDLE.
  int32_t Step(std::span<const uint8_t> AInput, std::vector<uint8_t>& AOutput) override {
    switch (FState) {
      case TksNtlmState::nsNegotiate:
        // The first step must come without a server token.
        if (!AInput.empty()) RaiseInvalidToken();
        AOutput = BuildNegotiateMessage();
        FState = TksNtlmState::nsAuthenticate;
        return SEC_I_CONTINUE_NEEDED;
      case TksNtlmState::nsAuthenticate:
        AOutput = Authenticate(ParseChallengeMessage(AInput));
        FState = TksNtlmState::nsDone;
        return SEC_E_OK;
      case TksNtlmState::nsDone:
        break;
    }
    throw EksSSPIError(SspiStatusText(SEC_E_INVALID_HANDLE), SEC_E_INVALID_HANDLE);
  }

 private:
  std::vector<uint8_t> Authenticate(const TksNtlmChallenge& AChallenge) {
    TksNtlmNonce clientChallenge{};
    if (RAND_bytes(clientChallenge.data(), static_cast<int>(clientChallenge.size())) != 1)
      throw EksSSPIError(SspiStatusText(SEC_E_INTERNAL_ERROR), SEC_E_INTERNAL_ERROR);
    // A server that states its time wants that time in the blob and no LMv2 response.
    const bool serverTime = AChallenge.Timestamp != 0;
    TksNtlmHash key = NtOwfV2(FCredentials.User(), FCredentials.Password(), FCredentials.Domain());
    const TksNtlmV2Responses responses = ComputeV2Responses(
        key, AChallenge.ServerChallenge, clientChallenge,
        serverTime ? AChallenge.Timestamp : FileTimeNow(), AChallenge.TargetInfo, serverTime);
    // Wiped as soon as the responses exist, since the message needs only the responses.
    OPENSSL_cleanse(key.data(), key.size());
    TksNtlmAuthenticateFields fields;
    fields.User = FCredentials.User();
    fields.Domain = FCredentials.Domain();
    // The character set the server picked; the other flags are those both sides asked for.
    const uint32_t charset = (AChallenge.Flags & NTLMSSP_NEGOTIATE_UNICODE)
                                 ? NTLMSSP_NEGOTIATE_UNICODE
                                 : NTLMSSP_NEGOTIATE_OEM;
    // Example: server flags UNICODE, OEM, NTLM and TARGET_INFO give NTLM, UNICODE and TARGET_INFO.
    // OEM drops because UNICODE wins, and NTLM stays because both sides asked for it. TARGET_INFO
    // is taken from the server although the client never requested it.
    fields.Flags = (AChallenge.Flags & kNtlmClientFlags &
                    ~(NTLMSSP_NEGOTIATE_UNICODE | NTLMSSP_NEGOTIATE_OEM)) |
                   charset | (AChallenge.Flags & NTLMSSP_NEGOTIATE_TARGET_INFO);
    // Workstation is left empty, so its field is zero-length.
    return BuildAuthenticateMessage(fields, responses);
  }

  const TksNtlmCredentials& FCredentials;
  TksNtlmState FState = TksNtlmState::nsNegotiate;
};

std::unique_ptr<TksSecurityContext> TksNtlmCredentials::NewContext(const std::string&) {
  return std::make_unique<TksNtlmContext>(*this);
}

// A null pointer gives an empty string whatever the length; otherwise exactly ALength bytes are
// taken, embedded zeros included.
std::string IdentityText(const char* AText, uint32_t ALength) {
  return AText ? std::string(AText, ALength) : std::string();
}

}  // namespace

std::unique_ptr<TksSecurityCredentials> AcquireNtlmCredentials(
    const TSecWinntAuthIdentity* AIdentity) {
  // There is no logged-on user whose NTLM secret we could use.
  if (!AIdentity || !AIdentity->User)
    throw EksSSPIError(SspiStatusText(SEC_E_NO_CREDENTIALS), SEC_E_NO_CREDENTIALS);
  // Fails here rather than on the second step when MD4 is missing.
  Md4Digest();
  // The identity's texts are copied into std::string members, so the caller's buffers need not
  // outlive the credentials.
  return std::make_unique<TksNtlmCredentials>(
      IdentityText(AIdentity->User, AIdentity->UserLength),
      IdentityText(AIdentity->Password, AIdentity->PasswordLength),
      IdentityText(AIdentity->Domain, AIdentity->DomainLength));
}

}  // namespace tarvik
