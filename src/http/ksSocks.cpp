/*
 * Tunnels a connection through a SOCKS 4, 4A or 5 firewall, then hands all traffic to a wrapped
 * base stream. Connect opens the socket through the base stream and resets the negotiation.
 * ConnectEnd or OpenClientSession then runs Negotiate, which alternates SendRequest and
 * ReceiveReply as NextAction says, talking to the firewall directly over the shared connection.
 * Each subclass builds the request for the current state and judges the reply; a granting reply
 * moves the state through csOpenSession to csData via StreamReady. From then on Read, Write and
 * the session calls go to the base stream.
 */
#include "http/ksSocks.h"

#include <algorithm>

#include "util/ksUtils.h"

namespace tarvik {

namespace {

constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kMethodNoAuthentication = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kUserPasswordVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressDomainName = 3;

}  // namespace

// Text for the status byte of a SOCKS 4 reply, 90 being the granting code; any code outside 90 to
// 93 gets the generic text.
std::string Socks4ErrorMessage(int ACode) {
  switch (ACode) {
    case 90:
      return "Request granted";
    case 91:
      return "SOCKS error: request rejected or failed";
    case 92:
      return "SOCKS error: request rejected becasue SOCKS server cannot connect to identd on the "
             "client";
    case 93:
      return "SOCKS error: request rejected because the client program and identd report "
             "different user-ids";
    default:
      return "Unknown SOCKS error occured";
  }
}

// Text for the status byte of a SOCKS 5 command reply, 0 being success; any code outside 0 to 8
// gets the generic text.
std::string Socks5ErrorMessage(int ACode) {
  switch (ACode) {
    case 0:
      return "Succeeded";
    case 1:
      return "General SOCKS server failure";
    case 2:
      return "SOCKS error: connection not allowed by ruleset";
    case 3:
      return "SOCKS error: Network unreachable";
    case 4:
      return "SOCKS error: Host unreachable";
    case 5:
      return "SOCKS error: Connection refused";
    case 6:
      return "SOCKS error: TTL expired";
    case 7:
      return "SOCKS error: Command not supported";
    case 8:
      return "SOCKS error: Address type not supported";
    default:
      return "Unknown SOCKS error occured";
  }
}

// ---------------------------------------------------------------------------------------------
// TksSocksNetworkStream

TksSocksNetworkStream::TksSocksNetworkStream(std::unique_ptr<TksNetworkStream> ABaseStream)
    : FBaseStream(std::move(ABaseStream)) {
  // A null base stream is replaced by a plain network stream, so FBaseStream is never null
  // afterwards.
  if (!FBaseStream) FBaseStream = std::make_unique<TksNetworkStream>();
  // Every exchange opens with the client's request, so the stream starts out wanting to write.
  SetNextAction(TksNetworkAction::naWrite);
}

TksSocksNetworkStream::~TksSocksNetworkStream() = default;

// Only the target and the credentials are copied; the state, any partial reply and the base stream
// stay this object's own.
void TksSocksNetworkStream::Assign(const TksSocksNetworkStream& ASource) {
  FTargetServer = ASource.FTargetServer;
  FTargetPort = ASource.FTargetPort;
  FUserName = ASource.FUserName;
  FPassword = ASource.FPassword;
}

// Both streams share one connection: the negotiation uses its socket calls directly, and the base
// stream carries on over the same socket once the tunnel stands.
void TksSocksNetworkStream::SetConnection(TksConnection* AConnection) {
  TksNetworkStream::SetConnection(AConnection);
  FBaseStream->SetConnection(AConnection);
}

// Back to the greeting: a partial reply from an earlier attempt is dropped, and the next action is
// the greeting's write.
void TksSocksNetworkStream::Restart() {
  FState = csHello;
  FReadBuffer.clear();
  SetNextAction(TksNetworkAction::naWrite);
}

// The base stream opens the socket; the negotiation waits for ConnectEnd.
void TksSocksNetworkStream::Connect() {
  Restart();
  FBaseStream->Connect();
}

void TksSocksNetworkStream::ConnectEnd() {
  Negotiate();
}

void TksSocksNetworkStream::OpenClientSession() {
  // Once the tunnel stands, a session request belongs to the base stream alone and no SOCKS
  // exchange is repeated.
  if (FState == csData) {
    FBaseStream->OpenClientSession();
    return;
  }
  Restart();
  Negotiate();
}

// Loops until a reply grants the tunnel: SendRequest leaves naRead behind, an incomplete reply
// keeps naRead, and a SOCKS 5 reply that calls for another request sets naWrite. A refusal leaves
// the loop by EksSocksFirewallError.
void TksSocksNetworkStream::Negotiate() {
  while (FState != csData) {
    if (NextAction() == TksNetworkAction::naWrite) {
      SendRequest();
    } else {
      ReceiveReply();
    }
  }
}

void TksSocksNetworkStream::SendRequest() {
  const std::vector<uint8_t> request = BuildSocksRequest();
  Connection()->SocketSendAll(request.data(), static_cast<int>(request.size()));
  SetNextAction(TksNetworkAction::naRead);
}

void TksSocksNetworkStream::ReceiveReply() {
  // For SOCKS 5 the size comes from the last request built, so it is only right after SendRequest
  // has run BuildSocksRequest.
  const size_t replySize = static_cast<size_t>(GetReplySize());
  // Never more than the rest of the reply: what the server sends after it belongs to the base
  // stream (a TLS server's first bytes, for instance).
  if (FReadBuffer.size() < replySize) {
    // Only the missing part is asked for: with a 10-byte reply and 4 bytes held, up to 6 are read;
    // if 3 arrive, 7 bytes go to ProcessSocksReply, which answers false and keeps naRead, and the
    // buffer holds them for the next round.
    std::vector<uint8_t> chunk(replySize - FReadBuffer.size());
    const int received =
        Connection()->SocketReceiveSome(chunk.data(), static_cast<int>(chunk.size()));
    // A receive of 0 bytes means the firewall closed the connection in the middle of a reply, and
    // it is reported as a reset.
    if (received == 0) RaiseSocketError(WSAECONNRESET);
    FReadBuffer.insert(FReadBuffer.end(), chunk.begin(), chunk.begin() + received);
  }
  const std::vector<uint8_t> reply(FReadBuffer.begin(),
                                   FReadBuffer.begin() + std::min(FReadBuffer.size(), replySize));
  // The buffer keeps an incomplete reply and is cleared once a reply has been handled, so the next
  // reply starts empty.
  if (ProcessSocksReply(reply)) FReadBuffer.clear();
}

void TksSocksNetworkStream::StreamReady() {
  // Setting csData ends Negotiate's loop; naNone leaves the next action to what the base stream
  // reports through Read and Write.
  if (FState == csOpenSession) {
    FState = csData;
    SetNextAction(TksNetworkAction::naNone);
    FBaseStream->OpenClientSession();
  } else if (FState == csData) {
    FBaseStream->OpenClientSession();
  }
}

int TksSocksNetworkStream::Read(uint8_t* ABuffer, int ACount) {
  // Before the tunnel stands the socket still carries the firewall's replies, so reading is
  // refused.
  if (FState != csData) RaiseSocketError(ksSocketNotActive);
  SetNextAction(TksNetworkAction::naNone);
  const int result = FBaseStream->Read(ABuffer, ACount);
  // The next action is taken from the base stream after each call, so a caller polling this stream
  // waits for whatever the base stream needs next.
  SetNextAction(FBaseStream->NextAction());
  return result;
}

int TksSocksNetworkStream::Write(const uint8_t* ABuffer, int ACount) {
  if (FState != csData) RaiseSocketError(ksSocketNotActive);
  SetNextAction(TksNetworkAction::naNone);
  const int result = FBaseStream->Write(ABuffer, ACount);
  SetNextAction(FBaseStream->NextAction());
  return result;
}

void TksSocksNetworkStream::Close(bool ANotifyPeer) {
  FReadBuffer.clear();
  // The peer is told of the close only in the data phase, since before it the base stream has
  // opened no session to end.
  FBaseStream->Close(ANotifyPeer && FState == csData);
}

int TksSocksNetworkStream::GetBatchSize() const {
  // During the negotiation the plain stream's batch size applies.
  return FState == csData ? FBaseStream->GetBatchSize() : TksNetworkStream::GetBatchSize();
}

void TksSocksNetworkStream::UpdateProgress(int64_t ABytes) {
  // Bytes moved during the negotiation are not counted as progress.
  if (FState == csData) FBaseStream->UpdateProgress(ABytes);
}

bool TksSocksNetworkStream::TargetIsNumeric() const {
  TksSocketAddress address;
  // A target that does not parse as an IP address is treated as a host name and sent by name.
  if (!ParseIPAddress(FTargetServer, 0, address)) return false;
  // The requests carry four address bytes; an IPv6 target cannot be written into them.
  if (address.Family() != AF_INET) RaiseSocketError(ksSocketInvalidAddressFamily);
  return true;
}

void TksSocksNetworkStream::PutByte(uint8_t AValue, std::vector<uint8_t>& ABuffer, int& AIndex) {
  // The buffer grows as needed, and AIndex always points just past the last byte written.
  if (ABuffer.size() < static_cast<size_t>(AIndex) + 1) ABuffer.resize(AIndex + 1);
  ABuffer[AIndex++] = AValue;
}

void TksSocksNetworkStream::PutIPv4Address(const std::string& AText, std::vector<uint8_t>& ABuffer,
                                           int& AIndex) {
  const TksCharSet dot{U'.'};
  // Words are numbered from 1; each dot-separated piece becomes one byte, so a four-part address
  // gives four bytes.
  const int count = CountWords(AText, dot);
  for (int i = 1; i <= count; ++i) {
    const std::string piece = GetWordAt(i, AText, dot);
    int value = 0;
    // A piece that is empty, longer than three characters or not all decimal digits is written as
    // 0.
    const bool numeric =
        !piece.empty() && piece.size() <= 3 &&
        std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) value = std::stoi(piece);
    PutByte(static_cast<uint8_t>(value), ABuffer, AIndex);
  }
}

void TksSocksNetworkStream::PutZeroTerminatedText(const std::string& AText,
                                                  std::vector<uint8_t>& ABuffer, int& AIndex) {
  for (const char c : AText) PutByte(static_cast<uint8_t>(c), ABuffer, AIndex);
  PutByte(0, ABuffer, AIndex);
}

void TksSocksNetworkStream::PutCountedText(const std::string& AText, std::vector<uint8_t>& ABuffer,
                                           int& AIndex) {
  if (AText.size() > 255) {
    throw EksSocketError("SOCKS error: a name or password is longer than 255 bytes", WSAEINVAL);
  }
  PutByte(static_cast<uint8_t>(AText.size()), ABuffer, AIndex);
  for (const char c : AText) PutByte(static_cast<uint8_t>(c), ABuffer, AIndex);
}

// ---------------------------------------------------------------------------------------------
// SOCKS 4 and 4A: one exchange. A host name goes after the user id, with the address 0.0.0.1
// telling the server to resolve it.

std::vector<uint8_t> TksSocks4NetworkStream::BuildSocksRequest() {
  std::vector<uint8_t> request;
  int index = 0;
  const bool numeric = TargetIsNumeric();
  PutByte(kSocks4Version, request, index);
  PutByte(kCommandConnect, request, index);
  PutWordBigEndian(static_cast<uint16_t>(TargetPort()), request, index);
  PutIPv4Address(numeric ? TargetServer() : std::string("0.0.0.1"), request, index);
  PutZeroTerminatedText(UserName(), request, index);
  if (!numeric) PutZeroTerminatedText(TargetServer(), request, index);
  return request;
}

bool TksSocks4NetworkStream::ProcessSocksReply(const std::vector<uint8_t>& AReply) {
  // The SOCKS 4 reply is always 8 bytes; fewer means more must be read.
  if (static_cast<int>(AReply.size()) < GetReplySize()) {
    SetNextAction(TksNetworkAction::naRead);
    return false;
  }
  // The first byte must be 0 and the second 90; the error carries the second byte, so a 91 reads
  // "request rejected or failed".
  if (AReply[0] != 0 || AReply[1] != kSocks4Granted) {
    throw EksSocksFirewallError(Socks4ErrorMessage(AReply[1]), AReply[1]);
  }
  // csOpenSession is the state StreamReady expects; it moves on to csData and opens the base
  // stream's session.
  SetState(csOpenSession);
  StreamReady();
  return true;
}

// ---------------------------------------------------------------------------------------------
// SOCKS 5: greeting, user name and password when one is set, then the connect command.

void TksSocks5NetworkStream::Connect() {
  TksSocksNetworkStream::Connect();
  // Cleared after the base Connect so that no reply size from an earlier exchange lingers; the
  // greeting's request sets it again.
  FBytesToRead = 0;
}

std::vector<uint8_t> TksSocks5NetworkStream::BuildSocksRequest() {
  std::vector<uint8_t> request;
  int index = 0;
  switch (State()) {
    case csHello:
      PutByte(kSocks5Version, request, index);
      PutByte(1, request, index);
      // Exactly one method is offered: user name and password when a user name is set, none
      // otherwise.
      PutByte(UserName().empty() ? kMethodNoAuthentication : kMethodUserPassword, request, index);
      // The greeting's reply is two bytes: the version and the method the server chose.
      FBytesToRead = 2;
      break;
    case csAuthenticate:
      PutByte(kUserPasswordVersion, request, index);
      PutCountedText(UserName(), request, index);
      PutCountedText(Password(), request, index);
      // This reply is two bytes as well: the sub-negotiation version and a status.
      FBytesToRead = 2;
      break;
    case csCommand: {
      const bool numeric = TargetIsNumeric();
      PutByte(kSocks5Version, request, index);
      PutByte(kCommandConnect, request, index);
      PutByte(0, request, index);
      if (numeric) {
        PutByte(kAddressIPv4, request, index);
        PutIPv4Address(TargetServer(), request, index);
      } else {
        PutByte(kAddressDomainName, request, index);
        PutCountedText(TargetServer(), request, index);
      }
      PutWordBigEndian(static_cast<uint16_t>(TargetPort()), request, index);
      // Version, status, a reserved byte and the address type, then four address bytes and two
      // port bytes: 10.
      FBytesToRead = 10;
      break;
    }
    case csOpenSession:
    case csData:
      // Nothing is sent after the grant, so the request is empty and no reply is awaited.
      FBytesToRead = 0;
      break;
  }
  return request;
}

bool TksSocks5NetworkStream::ProcessSocksReply(const std::vector<uint8_t>& AReply) {
  if (static_cast<int>(AReply.size()) < GetReplySize()) {
    SetNextAction(TksNetworkAction::naRead);
    return false;
  }
  switch (State()) {
    case csHello:
      // The server's chosen method decides whether the next request carries the credentials or the
      // connect command itself.
      if (AReply[0] == kSocks5Version && AReply[1] == kMethodNoAuthentication) {
        SetState(csCommand);
      } else if (AReply[0] == kSocks5Version && AReply[1] == kMethodUserPassword) {
        SetState(csAuthenticate);
      } else {
        throw EksSocksFirewallError("SOCKS error: No acceptable authentication methods", AReply[1]);
      }
      // Both outcomes call for another request, so the loop writes next.
      SetNextAction(TksNetworkAction::naWrite);
      return true;
    case csAuthenticate:
      // Only version 1 with status 0 counts as a successful login; the status byte becomes the
      // error's code.
      if (AReply[0] != kUserPasswordVersion || AReply[1] != 0) {
        throw EksSocksFirewallError("SOCKS error: authentication failed", AReply[1]);
      }
      SetState(csCommand);
      SetNextAction(TksNetworkAction::naWrite);
      return true;
    case csCommand:
      // The second byte is the status that Socks5ErrorMessage names, 0 meaning the firewall
      // reached the target.
      if (AReply[0] != kSocks5Version || AReply[1] != 0) {
        throw EksSocksFirewallError(Socks5ErrorMessage(AReply[1]), AReply[1]);
      }
      // The reply's size was fixed for an IPv4 bound address; any other form is longer, and its
      // rest would be taken for the target's data.
      if (AReply[3] != kAddressIPv4) {
        throw EksSocksFirewallError(
            Format("SOCKS error: the reply names a bound address of type %d instead of IPv4",
                   AReply[3]),
            AReply[3]);
      }
      SetState(csOpenSession);
      StreamReady();
      return true;
    // Once the tunnel stands no reply is expected, so there is nothing to judge.
    case csOpenSession:
    case csData:
      return true;
  }
  return true;
}

}  // namespace tarvik
