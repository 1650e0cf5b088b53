// Certificates as HTTPS requests use them: the checks a request may be told to skip, and client
// certificates offered to a server that asks for one. Both the Internet API's requests and the
// socket client's TLS stream take these.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "internet/ksWinInet.h"
#include "platform/Classes.h"

namespace tarvik {

// Certificate checks an HTTPS request may be told to skip.
enum TksCertificateVerifyFlag {
  cfIgnoreCommonNameInvalid,
  cfIgnoreDateInvalid,
  cfIgnoreUnknownAuthority,
  cfIgnoreRevocation,
  cfIgnoreWrongUsage,
};

// A set of TksCertificateVerifyFlag values.
class TksCertificateVerifyFlags {
 public:
  constexpr TksCertificateVerifyFlags() = default;
  constexpr TksCertificateVerifyFlags(std::initializer_list<TksCertificateVerifyFlag> flags) {
    for (const TksCertificateVerifyFlag flag : flags) Include(flag);
  }

  constexpr bool Contains(TksCertificateVerifyFlag flag) const { return (FBits & Bit(flag)) != 0; }
  constexpr void Include(TksCertificateVerifyFlag flag) { FBits |= Bit(flag); }
  constexpr void Exclude(TksCertificateVerifyFlag flag) { FBits &= ~Bit(flag); }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TksCertificateVerifyFlags, TksCertificateVerifyFlags) = default;

 private:
  static constexpr uint8_t Bit(TksCertificateVerifyFlag flag) {
    return static_cast<uint8_t>(1u << flag);
  }
  uint8_t FBits = 0;
};

// A client certificate with its private key, or none (empty).
class TksCertificate : public TObject {
 public:
  TksCertificate() = default;
  TksCertificate(std::string certificatePem, std::string privateKeyPem);

  bool Empty() const { return FContext.certificatePem.empty(); }
  // What the Internet API takes as the request's client certificate.
  const CERT_CONTEXT& Context() const { return FContext; }

 private:
  CERT_CONTEXT FContext;
};

// Certificates that a handler of OnGetCertificate may offer besides the chosen one; the list
// owns them.
class TksCertificateList : public TObject {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TksCertificate* Items(int index) const { return FItems.at(index).get(); }
  TksCertificate* Add(std::unique_ptr<TksCertificate> certificate);

 private:
  std::vector<std::unique_ptr<TksCertificate>> FItems;
};

// ACertificate receives the chosen certificate, which the handler keeps alive; Handled tells the
// requester to hand it (or no certificate) to the server.
using TksGetCertificateEvent = std::function<void(TObject* Sender, TksCertificate*& ACertificate,
                                                  TksCertificateList* AExtraCerts, bool& Handled)>;

}  // namespace tarvik
