// SOCKS 4, 4A and 5 tunnels: a network stream that, once the socket has connected to the
// firewall, asks it for a connection to the target and then passes everything to the stream it
// wraps (plain or TLS), so a TLS handshake runs inside the tunnel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/ksSocket.h"

namespace tarvik {

// The error code is the status byte of the refusing reply.
class EksSocksFirewallError : public EksSocketError {
 public:
  using EksSocketError::EksSocketError;
};

enum TksSocksConnectionState { csHello, csAuthenticate, csCommand, csOpenSession, csData };

class TksSocksNetworkStream : public TksNetworkStream {
 public:
  explicit TksSocksNetworkStream(std::unique_ptr<TksNetworkStream> ABaseStream);
  ~TksSocksNetworkStream() override;

  TksNetworkStream* BaseStream() const { return FBaseStream.get(); }
  const std::string& TargetServer() const { return FTargetServer; }
  void SetTargetServer(const std::string& AValue) { FTargetServer = AValue; }
  int TargetPort() const { return FTargetPort; }
  void SetTargetPort(int AValue) { FTargetPort = AValue; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  TksSocksConnectionState State() const { return FState; }
  // Copies target server and port, user name and password.
  void Assign(const TksSocksNetworkStream& ASource);

  void SetConnection(TksConnection* AConnection) override;
  void Connect() override;
  // Runs the negotiation with the firewall; the base stream's session step follows once the
  // tunnel stands.
  void ConnectEnd() override;
  // Before the tunnel stands, starts the negotiation again from the greeting.
  void OpenClientSession() override;
  int Read(uint8_t* ABuffer, int ACount) override;
  int Write(const uint8_t* ABuffer, int ACount) override;
  void Close(bool ANotifyPeer) override;
  int GetBatchSize() const override;
  void UpdateProgress(int64_t ABytes) override;

 protected:
  // The request of the current state.
  virtual std::vector<uint8_t> BuildSocksRequest() = 0;
  // The reply, at most GetReplySize bytes; false while it is incomplete (the next action is
  // then a read). Refusals raise EksSocksFirewallError.
  virtual bool ProcessSocksReply(const std::vector<uint8_t>& AReply) = 0;
  virtual int GetReplySize() const = 0;
  // Called by a reply that grants the tunnel: the data phase begins and the base stream opens
  // its session.
  void StreamReady();
  void SetState(TksSocksConnectionState AState) { FState = AState; }
  // Numeric targets go to the firewall as IPv4 address bytes.
  bool TargetIsNumeric() const;

  static void PutIPv4Address(const std::string& AText, std::vector<uint8_t>& ABuffer, int& AIndex);
  static void PutZeroTerminatedText(const std::string& AText, std::vector<uint8_t>& ABuffer,
                                    int& AIndex);
  // One length byte, then the text; a text of more than 255 bytes raises EksSocketError, as
  // its length does not fit the byte.
  static void PutCountedText(const std::string& AText, std::vector<uint8_t>& ABuffer, int& AIndex);
  static void PutByte(uint8_t AValue, std::vector<uint8_t>& ABuffer, int& AIndex);

 private:
  void Restart();
  void Negotiate();
  void SendRequest();
  void ReceiveReply();

  int FTargetPort = 0;
  std::string FTargetServer;
  std::vector<uint8_t> FReadBuffer;
  std::string FUserName;
  std::string FPassword;
  TksSocksConnectionState FState = csHello;
  std::unique_ptr<TksNetworkStream> FBaseStream;
};

class TksSocks4NetworkStream : public TksSocksNetworkStream {
 public:
  using TksSocksNetworkStream::TksSocksNetworkStream;

 protected:
  std::vector<uint8_t> BuildSocksRequest() override;
  bool ProcessSocksReply(const std::vector<uint8_t>& AReply) override;
  int GetReplySize() const override { return 8; }
};

class TksSocks5NetworkStream : public TksSocksNetworkStream {
 public:
  using TksSocksNetworkStream::TksSocksNetworkStream;
  void Connect() override;

 protected:
  std::vector<uint8_t> BuildSocksRequest() override;
  bool ProcessSocksReply(const std::vector<uint8_t>& AReply) override;
  int GetReplySize() const override { return FBytesToRead; }

 private:
  int FBytesToRead = 0;
};

// The texts of the refusal codes.
std::string Socks4ErrorMessage(int ACode);
std::string Socks5ErrorMessage(int ACode);

}  // namespace tarvik
