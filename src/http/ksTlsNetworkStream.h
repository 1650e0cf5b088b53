// The TLS network stream of the TCP client, over OpenSSL.
//
// The stream never offers less than TLS 1.2, whatever TLSFlags names: the older protocols are
// broken, so flags that ask only for them still get TLS 1.2 or 1.3. After the handshake the
// server's certificate chain is verified against the system's trusted roots as a server
// certificate for the target name; each member of the certificate flags switches off exactly
// one of the checks, and OnVerifyServer has the last word.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "http/ksSocket.h"
#include "internet/ksCertificates.h"

namespace tarvik {

enum TksTlsFlag { tfUseSSL2, tfUseSSL3, tfUseTLS, tfUseTLS11, tfUseTLS12 };

// A set of TksTlsFlag values.
class TksTlsFlags {
 public:
  constexpr TksTlsFlags() = default;
  constexpr TksTlsFlags(std::initializer_list<TksTlsFlag> flags) {
    for (const TksTlsFlag flag : flags) Include(flag);
  }
  constexpr bool Contains(TksTlsFlag flag) const { return (FBits & Bit(flag)) != 0; }
  constexpr void Include(TksTlsFlag flag) { FBits |= Bit(flag); }
  constexpr void Exclude(TksTlsFlag flag) { FBits &= ~Bit(flag); }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TksTlsFlags, TksTlsFlags) = default;

 private:
  static constexpr uint8_t Bit(TksTlsFlag flag) { return static_cast<uint8_t>(1u << flag); }
  uint8_t FBits = 0;
};

// The verdict on the server's certificate: AStatusCode and AStatusText name the check that
// failed (0 and an empty text when none did); the handler may change AVerified.
using TksVerifyPeerEvent =
    std::function<void(TObject* Sender, TksCertificate* ACertificate,
                       const std::string& AStatusText, int AStatusCode, bool& AVerified)>;

struct TksTlsSession;

class TksTlsNetworkStream : public TksNetworkStream {
 public:
  TksTlsNetworkStream(std::string ATargetName, TksTlsFlags ATLSFlags,
                      TksCertificateVerifyFlags ACertificateFlags);
  ~TksTlsNetworkStream() override;

  const std::string& TargetName() const { return FTargetName; }
  TksTlsFlags TLSFlags() const { return FTLSFlags; }
  TksCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
  // The object the events name as their sender (the TCP client); the stream itself by default.
  void SetEventSender(TObject* ASender) { FEventSender = ASender; }

  // Asked for a client certificate when the server wants one; a handler that leaves
  // ACertificate null or empty sends none.
  TksGetCertificateEvent OnGetCertificate;
  TksVerifyPeerEvent OnVerifyServer;

  void Connect() override;
  // Implicit TLS: the handshake follows the TCP connect at once.
  void ConnectEnd() override { OpenClientSession(); }
  // Runs the handshake and the check of the server's certificate, once per session.
  void OpenClientSession() override;
  int Read(uint8_t* ABuffer, int ACount) override;
  int Write(const uint8_t* ABuffer, int ACount) override;
  void Close(bool ANotifyPeer) override;

 private:
  friend struct TksTlsSession;
  void StartSession();
  void Handshake();
  void VerifyServer();
  // For an OpenSSL call that did not succeed: sets the next action and returns true when the
  // call must wait for the socket; returns false when the peer closed the session; raises
  // EksSocketError for a failure.
  bool MustWait(int AResult, const char* AOperation);

  std::string FTargetName;
  TksTlsFlags FTLSFlags;
  TksCertificateVerifyFlags FCertificateFlags;
  TObject* FEventSender = this;
  std::unique_ptr<TksTlsSession> FSession;
};

// A client certificate with its private key from a PEM file that holds both, or from a PKCS#12
// file opened with the password. Raises EksSocketError when the file cannot be read or holds
// no certificate with its key.
std::unique_ptr<TksCertificate> LoadCertificateFromFile(const std::string& AFileName,
                                                        const std::string& APassword);

}  // namespace tarvik
