// The NTLMv2 messages and computations of our NTLM package: NEGOTIATE (type 1) out, CHALLENGE
// (type 2) in, AUTHENTICATE (type 3) out. No signing or sealing follows the exchange, so no
// session key is sent and none is kept.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvik::ntlm {

using TksNtlmHash = std::array<uint8_t, 16>;
using TksNtlmNonce = std::array<uint8_t, 8>;

inline constexpr uint32_t NTLMSSP_NEGOTIATE_UNICODE = 0x00000001;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_OEM = 0x00000002;
inline constexpr uint32_t NTLMSSP_REQUEST_TARGET = 0x00000004;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_NTLM = 0x00000200;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_ALWAYS_SIGN = 0x00008000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_TARGET_INFO = 0x00800000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_128 = 0x20000000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_56 = 0x80000000;

// The flags our NEGOTIATE message asks for.
inline constexpr uint32_t kNtlmClientFlags =
    NTLMSSP_NEGOTIATE_UNICODE | NTLMSSP_NEGOTIATE_OEM | NTLMSSP_REQUEST_TARGET |
    NTLMSSP_NEGOTIATE_NTLM | NTLMSSP_NEGOTIATE_ALWAYS_SIGN |
    NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY | NTLMSSP_NEGOTIATE_128 | NTLMSSP_NEGOTIATE_56;

// Attribute-value pair ids of the server's target information.
inline constexpr uint16_t MsvAvEOL = 0;
inline constexpr uint16_t MsvAvTimestamp = 7;

// A CHALLENGE message is small; anything longer is refused before it is read.
inline constexpr size_t kNtlmMaxChallengeSize = 64 * 1024;

struct TksNtlmChallenge {
  uint32_t Flags = 0;
  TksNtlmNonce ServerChallenge{};
  // The target information as the server sent it, attribute-value pairs up to and with MsvAvEOL.
  std::vector<uint8_t> TargetInfo;
  // The server's MsvAvTimestamp (FILETIME), 0 when it sent none.
  uint64_t Timestamp = 0;
};

struct TksNtlmV2Responses {
  std::vector<uint8_t> NtChallengeResponse;  // NTProofStr followed by the client's blob
  std::vector<uint8_t> LmChallengeResponse;  // 24 bytes
  TksNtlmHash SessionBaseKey{};
};

std::vector<uint8_t> BuildNegotiateMessage();
// Raises EksSSPIError (SEC_E_INVALID_TOKEN) for a message that is not a well-formed CHALLENGE.
TksNtlmChallenge ParseChallengeMessage(std::span<const uint8_t> AMessage);

// MD4 of the password in UTF-16LE. Raises EksSSPIError (SEC_E_ALGORITHM_MISMATCH) when OpenSSL
// offers no MD4.
TksNtlmHash NtOwfV1(const std::string& APassword);
// HMAC-MD5 keyed by NtOwfV1 of the upper-cased user name followed by the domain, in UTF-16LE.
TksNtlmHash NtOwfV2(const std::string& AUser, const std::string& APassword,
                    const std::string& ADomain);
// The NTLMv2 responses for the server challenge. ATime is a FILETIME (100 ns since 1601).
// With AZeroLmResponse (the server sent a time stamp) the LMv2 response is 24 zero bytes.
TksNtlmV2Responses ComputeV2Responses(const TksNtlmHash& AResponseKey,
                                      const TksNtlmNonce& AServerChallenge,
                                      const TksNtlmNonce& AClientChallenge, uint64_t ATime,
                                      std::span<const uint8_t> ATargetInfo, bool AZeroLmResponse);

struct TksNtlmAuthenticateFields {
  std::string User;
  std::string Domain;
  std::string Workstation;
  uint32_t Flags = 0;
};
// Texts go in UTF-16LE when the flags carry NTLMSSP_NEGOTIATE_UNICODE, else as they are.
std::vector<uint8_t> BuildAuthenticateMessage(const TksNtlmAuthenticateFields& AFields,
                                              const TksNtlmV2Responses& AResponses);

// The current time as a FILETIME.
uint64_t FileTimeNow();

}  // namespace tarvik::ntlm
