// What the security packages behind TksNtAuthClientSspi provide: credentials acquired once per
// exchange, and a context that turns each server token into the next client token.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "http/ksSspiAuth.h"

namespace tarvik {

class TksSecurityContext {
 public:
  virtual ~TksSecurityContext() = default;
  // One step: AInput is the server's token (empty on the first step), AOutput receives the
  // token to send (empty when there is none). Returns SEC_E_OK when the exchange is complete,
  // SEC_I_CONTINUE_NEEDED when the server must answer first; raises EksSSPIError otherwise.
  virtual int32_t Step(std::span<const uint8_t> AInput, std::vector<uint8_t>& AOutput) = 0;
};

class TksSecurityCredentials {
 public:
  virtual ~TksSecurityCredentials() = default;
  // A context for one exchange with the service ATargetName ("HTTP/host").
  virtual std::unique_ptr<TksSecurityContext> NewContext(const std::string& ATargetName) = 0;
};

// Null AIdentity asks for the user's default credentials. Raise EksSSPIError.
std::unique_ptr<TksSecurityCredentials> AcquireNtlmCredentials(
    const TSecWinntAuthIdentity* AIdentity);
#ifdef TARVIK_HAVE_GSSAPI
std::unique_ptr<TksSecurityCredentials> AcquireNegotiateCredentials(
    const TSecWinntAuthIdentity* AIdentity);
#endif

}  // namespace tarvik
