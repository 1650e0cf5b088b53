// The TCP client: one outgoing connection, plain, through TLS or through a SOCKS firewall,
// offered as blocking reads and writes that keep the calling thread's queue served.
#pragma once

#include <memory>
#include <string>

#include "http/ksFirewallUtils.h"
#include "http/ksSocket.h"
#include "http/ksTlsNetworkStream.h"
#include "platform/Classes.h"
#include "platform/Threads.h"

namespace tarvik {

inline constexpr int ksTcpClientUnsupportedFirewall = -101;

class EksTcpClientError : public EksSocketError {
 public:
  using EksSocketError::EksSocketError;
};

// When TLS starts: never; on a port other than the default one at once and on the default
// port when asked (ExplicitStartTls); at once; only when asked.
enum TksClientTlsMode { ctNone, ctAutomatic, ctImplicit, ctExplicit };

class TksKeepAliveTimer;

class TksTcpClient : public TComponent {
 public:
  // ADefaultPort is the port of the protocol the subclass speaks (80 for HTTP).
  explicit TksTcpClient(TComponent* AOwner, int ADefaultPort = 80);
  ~TksTcpClient() override;

  TksTcpClientConnection* Connection() const { return FConnection.get(); }
  int DefaultPort() const { return FDefaultPort; }

  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& AValue);
  int Port() const { return FPort; }
  void SetPort(int AValue);
  TksClientTlsMode UseTLS() const { return FUseTLS; }
  void SetUseTLS(TksClientTlsMode AValue);
  TksTlsFlags TLSFlags() const { return FTLSFlags; }
  void SetTLSFlags(TksTlsFlags AValue);
  TksCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(TksCertificateVerifyFlags AValue);
  const TksFirewallSettings& FirewallSettings() const { return *FFirewallSettings; }
  // Copies the settings.
  void SetFirewallSettings(const TksFirewallSettings& AValue);
  // Period of the keep-alive step in ms; 0 switches it off.
  int KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(int AValue);
  const std::string& LocalBinding() const { return FConnection->LocalBinding(); }
  void SetLocalBinding(const std::string& AValue);
  // Bytes per send or receive call; Open refuses a value below 1.
  int BatchSize() const { return FConnection->BatchSize(); }
  void SetBatchSize(int AValue);
  // Longest wait without progress, in ms.
  int TimeOut() const { return FConnection->TimeOut(); }
  void SetTimeOut(int AValue);
  // Above 0, transfers are slowed to this many bits per second.
  int BitsPerSec() const { return FConnection->BitsPerSec(); }
  void SetBitsPerSec(int AValue);
  bool Active() const { return FConnection->Active(); }
  bool IsTls() const;

  TNotifyEvent OnChanged;
  TNotifyEvent OnClose;
  TNotifyEvent OnOpen;
  TksGetCertificateEvent OnGetCertificate;
  TksVerifyPeerEvent OnVerifyServer;

  // Connects (and runs the SOCKS negotiation and the TLS handshake that the settings ask for);
  // nothing when already active. A failure leaves the client closed and is raised.
  void Open();
  void Close();
  // Puts TLS on the open connection and runs the handshake.
  void StartTls();
  // StartTls when UseTLS asks for it on this port; returns whether it did.
  bool ExplicitStartTls();

 protected:
  // Where the socket connects when no firewall is set; the HTTP client connects to its proxy.
  virtual void GetServerToConnect(std::string& AServer, int& APort) const;
  // Runs every KeepAlive ms while the connection is open; failures are ignored.
  virtual void KeepAliveStep() {}
  virtual void DoChanged();
  virtual void DoOpen();
  virtual void DoClose();

 private:
  std::unique_ptr<TksNetworkStream> CreateTlsStream();
  std::unique_ptr<TksNetworkStream> CreateNetworkStream(std::string& AHost, int& APort);
  void CloseQuietly();
  void StartKeepAliveTimer();
  void StopKeepAliveTimer();
  void KeepAliveTimerTick();

  std::unique_ptr<TksTcpClientConnection> FConnection;
  std::string FServer;
  int FPort;
  TksClientTlsMode FUseTLS = ctNone;
  bool FInProgress = false;
  TksTlsFlags FTLSFlags{tfUseTLS};
  TksCertificateVerifyFlags FCertificateFlags;
  std::unique_ptr<TksFirewallSettings> FFirewallSettings;
  int FKeepAlive = 0;
  std::unique_ptr<TksKeepAliveTimer> FTimer;
  TCriticalSection FAccessor;
  bool FTimerEnabled = false;
  const int FDefaultPort;
};

}  // namespace tarvik
