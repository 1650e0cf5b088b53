/*
 * Moves bytes over a non-blocking TCP socket. TksConnection makes the raw calls, which return -1
 * instead of blocking; TksSyncConnection turns each -1 into a wait that polls the socket and an
 * abort event while serving the thread's messages, bounded by TimeOut counted from the last tick
 * reset, which every moved byte renews. Open must run before any read or write: it creates, binds
 * and connects the socket and runs the network stream's opening steps. TksTcpClientConnection
 * sends and receives in batches through the network stream, throttled by BitsPerSec, and closes
 * the connection when the stream fails or the peer closes.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "http/ksSocket.h"
#include "platform/MessageQueue.h"
#include "platform/ThreadWaiter.h"

namespace tarvik {

namespace {

// Only a write waits for POLLOUT; naRead and naNone both wait for input.
short PollEventsFor(TksNetworkAction action) {
  return action == TksNetworkAction::naWrite ? POLLOUT : POLLIN;
}

// Returns 0 when the local address cannot be read; any family other than IPv4 is read as IPv6.
int LocalPortOf(int socket) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TksConnection

TksConnection::TksConnection() : FNetworkStream(std::make_unique<TksNetworkStream>()) {}

// Closes only the socket, without ending the network stream's layer.
TksConnection::~TksConnection() {
  CloseSocket();
}

// A null stream is accepted; Open then raises ksSocketNetworkStreamRequired.
void TksConnection::SetNetworkStream(std::unique_ptr<TksNetworkStream> AStream) {
  FNetworkStream = std::move(AStream);
  if (FNetworkStream) FNetworkStream->SetConnection(this);
}

// An interrupted call is repeated, would-block gives -1, and any other failure raises the
// translated error.
int TksConnection::SocketReceive(uint8_t* ABuffer, int ACount) {
  if (FSocket < 0) RaiseSocketError(WSAENOTSOCK);
  for (;;) {
    const ssize_t received = recv(FSocket, ABuffer, static_cast<size_t>(ACount), 0);
    if (received >= 0) return static_cast<int>(received);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    RaiseSocketError(SocketErrorFromErrno(errno));
  }
}

int TksConnection::SocketSend(const uint8_t* ABuffer, int ACount) {
  if (FSocket < 0) RaiseSocketError(WSAENOTSOCK);
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone away must become an error, not end the process.
    const ssize_t sent = send(FSocket, ABuffer, static_cast<size_t>(ACount), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    RaiseSocketError(SocketErrorFromErrno(errno));
  }
}

// The start tick is reset before the first send and after each partial one, so TimeOut bounds each
// wait rather than the whole buffer.
void TksConnection::SocketSendAll(const uint8_t* ABuffer, int ACount) {
  ResetStartTick();
  int done = 0;
  while (done < ACount) {
    const int sent = SocketSend(ABuffer + done, ACount - done);
    if (sent > 0) {
      done += sent;
      ResetStartTick();
    } else {
      WaitForAction(TksNetworkAction::naWrite);
    }
  }
}

int TksConnection::SocketReceiveSome(uint8_t* ABuffer, int ACount) {
  ResetStartTick();
  for (;;) {
    const int received = SocketReceive(ABuffer, ACount);
    // A 0 from a closed peer returns at once like data; only -1 waits.
    if (received >= 0) return received;
    WaitForAction(TksNetworkAction::naRead);
  }
}

void TksConnection::InitProgress(int64_t ATotal, int64_t ADone) {
  FBytesTotal = ATotal;
  FBytesProceed = ADone;
}

void TksConnection::AddProgress(int64_t ABytes) {
  FBytesProceed += ABytes;
  if (OnProgress) OnProgress(this, FBytesProceed, FBytesTotal);
}

void TksConnection::Abort() {
  FAborted = true;
}

void TksConnection::Close(bool ANotifyPeer) {
  // The stream's layer is closed only while a socket is open; a second Close finds FSocket at -1
  // and skips it.
  if (FNetworkStream && FSocket >= 0) {
    try {
      FNetworkStream->Close(ANotifyPeer);
    } catch (const EksSocketError&) {
      // The socket goes away below whatever the peer was told.
    }
  }
  CloseSocket();
}

void TksConnection::CloseSocket() {
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
  FActive = false;
}

// ---------------------------------------------------------------------------------------------
// TksSyncConnection

TksSyncConnection::TksSyncConnection()
    : FAbortEvent(std::make_unique<TEvent>(TEventReset::Manual, TEventState::NotSignaled)),
      FStartTick(std::chrono::steady_clock::now()) {}

TksSyncConnection::~TksSyncConnection() = default;

void TksSyncConnection::Open(const std::string& AAddress, int APort) {
  if (!FNetworkStream) RaiseSocketError(ksSocketNetworkStreamRequired);
  TksSocketAddress address;
  // Parsed with port 0 first so that a bad address is reported before a bad port, then parsed
  // again below with the port.
  if (!ParseIPAddress(AAddress, 0, address)) RaiseSocketError(ksSocketInvalidAddress);
  if (APort < 1 || APort > 65535) RaiseSocketError(ksSocketInvalidPort);
  ParseIPAddress(AAddress, static_cast<uint16_t>(APort), address);
  // Drops a socket left from an earlier Open; the flag and the event are reset so that an earlier
  // Abort does not end this connection.
  Close(false);
  FAborted = false;
  FAbortEvent->ResetEvent();
  FSocket = socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FSocket < 0) RaiseSocketError(SocketErrorFromErrno(errno));
  BindLocal(address.Family());
  FNetworkStream->SetConnection(this);
  FNetworkStream->Connect();
  ConnectSocket(address);
  // A connect that finished at once skipped the wait, so an Abort that came meanwhile is checked
  // here.
  if (FAborted) RaiseAborted();
  FActive = true;
  RememberEndpoints(address);
  // The stream's opening step starts with a full TimeOut of its own.
  ResetStartTick();
  FNetworkStream->ConnectEnd();
}

void TksSyncConnection::BindLocal(int AFamily) {
  const std::string binding = Trim(FLocalBinding);
  // The binding must be numeric and of the target's family, e.g. an IPv4 binding for an IPv6
  // target raises ksSocketInvalidAddressFamily; port 0 lets the system pick the local port.
  if (binding.empty()) return;
  TksSocketAddress local;
  if (!ParseIPAddress(binding, 0, local)) RaiseSocketError(ksSocketInvalidAddress);
  if (local.Family() != AFamily) RaiseSocketError(ksSocketInvalidAddressFamily);
  if (bind(FSocket, reinterpret_cast<const sockaddr*>(&local.Storage), local.Length) != 0) {
    RaiseSocketError(SocketErrorFromErrno(errno));
  }
}

void TksSyncConnection::ConnectSocket(const TksSocketAddress& AAddress) {
  if (connect(FSocket, reinterpret_cast<const sockaddr*>(&AAddress.Storage), AAddress.Length) ==
      0) {
    return;
  }
  // EINPROGRESS is the usual answer of a non-blocking connect, and after EINTR the connect also
  // goes on; both wait for the socket to become writable.
  if (errno != EINPROGRESS && errno != EINTR) RaiseSocketError(SocketErrorFromErrno(errno));
  ResetStartTick();
  if (!WaitForSocketEvent(POLLOUT)) RaiseAborted();
  int error = 0;
  socklen_t length = sizeof error;
  // Writable only means the attempt ended; SO_ERROR holds its result, e.g. ECONNREFUSED becomes
  // WSAECONNREFUSED.
  if (getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) RaiseSocketError(SocketErrorFromErrno(error));
}

void TksSyncConnection::RememberEndpoints(const TksSocketAddress& APeer) {
  FLocalPort = LocalPortOf(FSocket);
  FPeerAddress = IPAddressToText(APeer);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&APeer.Storage);
  FPeerPort = ntohs(v4->sin_port);  // sin_port and sin6_port share their place
}

void TksSyncConnection::ResetStartTick() {
  FStartTick = std::chrono::steady_clock::now();
}

bool TksSyncConnection::WaitForSocketEvent(short AEvents) {
  using namespace std::chrono;
  TEvent* abort = FAbortEvent.get();
  for (;;) {
    if (FAborted) return false;
    // Recomputed each round: with TimeOut 5000 and the tick reset 1200 ms ago, 3800 ms are left.
    const auto left =
        duration_cast<milliseconds>(FStartTick + milliseconds(FTimeOut) - steady_clock::now());
    if (left.count() <= 0) RaiseSocketError(ksSocketTimeoutError);
    TWaitDescriptor descriptor{FSocket, AEvents, 0};
    const int fired = MsgWaitForAnyOrDescriptor(std::span<TEvent* const>(&abort, 1), descriptor,
                                                static_cast<int32_t>(left.count()));
    // 1 means the socket is ready and 0 the abort event; any other result loops and recomputes
    // what is left.
    if (fired == 1) return true;
    if (fired == 0) return false;
  }
}

void TksSyncConnection::WaitForAction(TksNetworkAction AAction) {
  if (!WaitForSocketEvent(PollEventsFor(AAction))) RaiseAborted();
}

void TksSyncConnection::ThrottlePause(int ACount) {
  if (FBitsPerSec <= 0) return;
  // The time the asked bytes take at the rate: 8192 bytes at 65536 bit/s give 8192 * 8000 / 65536
  // = 1000 ms. Setting the abort event ends the pause early.
  const int64_t pauseMs = static_cast<int64_t>(ACount) * 8000 / FBitsPerSec;
  TEvent* abort = FAbortEvent.get();
  MsgWaitForAny(std::span<TEvent* const>(&abort, 1),
                static_cast<int32_t>(std::min<int64_t>(pauseMs, INT32_MAX)));
}

// The event wakes a wait or pause in progress; the flag stops the loops between steps.
void TksSyncConnection::Abort() {
  TksConnection::Abort();
  FAbortEvent->SetEvent();
}

void TksSyncConnection::RaiseAborted() {
  Close(false);
  RaiseSocketError(WSAEINTR);
}

// ---------------------------------------------------------------------------------------------
// TksTcpClientConnection

void TksTcpClientConnection::OpenSession() {
  // Requires an open connection. The stream is attached again because it may have been set after
  // Open, and it gets a full TimeOut for its handshake.
  if (!FActive) RaiseSocketError(ksSocketNotActive);
  FNetworkStream->SetConnection(this);
  ResetStartTick();
  FNetworkStream->OpenClientSession();
}

void TksTcpClientConnection::ReadData(TStream& AStream) {
  ReadData(AStream, INT64_MAX);
}

void TksTcpClientConnection::ReadData(TStream& AStream, int64_t AMaxBytes) {
  if (!FActive) RaiseSocketError(WSAENOTSOCK);
  ResetStartTick();
  // A limit of zero or less still asks for one byte.
  int64_t left = std::max<int64_t>(AMaxBytes, 1);
  for (;;) {
    const int64_t received = ReceiveAvailable(AStream, left);
    left -= received;
    // Ends when the peer closed, the limit is met, or data came and the caller does not read until
    // close; otherwise it waits for the action the stream named and reads again.
    if (!FActive || left == 0) return;
    if (received > 0 && !FIsReadUntilClose) return;
    WaitForAction(FNetworkStream->NextAction());
  }
}

int64_t TksTcpClientConnection::ReceiveAvailable(TStream& AStream, int64_t AMaxBytes) {
  const int batch = std::max(FNetworkStream->GetBatchSize(), 1);
  // Never larger than the limit, so a small AMaxBytes does not allocate a whole batch; with batch
  // 8192 and AMaxBytes 10000 the reads ask for 8192, then 1808.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(batch, AMaxBytes)));
  int64_t received = 0;
  while (received < AMaxBytes) {
    if (FAborted) RaiseAborted();
    const int wanted = static_cast<int>(std::min<int64_t>(batch, AMaxBytes - received));
    int count = 0;
    try {
      count = FNetworkStream->Read(buffer.data(), wanted);
    } catch (const EksSocketError&) {
      // The stream failed, so the connection closes before the error goes on to the caller.
      Close(false);
      throw;
    }
    // Pauses for what was asked even when the call returned less or nothing.
    ThrottlePause(wanted);
    if (count < 0) return received;
    if (count == 0) {
      Close(false);
      return received;
    }
    AStream.WriteBuffer(buffer.data(), count);
    received += count;
    ResetStartTick();
    FNetworkStream->UpdateProgress(count);
  }
  return received;
}

void TksTcpClientConnection::SendBuffer(const uint8_t* ABuffer, int64_t ACount) {
  if (!FActive) RaiseSocketError(WSAENOTSOCK);
  ResetStartTick();
  // At least 1, so a batch size of 0 cannot stall the loop.
  const int batch = std::max(FNetworkStream->GetBatchSize(), 1);
  int64_t done = 0;
  while (done < ACount) {
    if (FAborted) RaiseAborted();
    const int chunk = static_cast<int>(std::min<int64_t>(batch, ACount - done));
    int sent = 0;
    try {
      sent = FNetworkStream->Write(ABuffer + done, chunk);
    } catch (const EksSocketError&) {
      Close(false);
      throw;
    }
    ThrottlePause(chunk);
    if (sent > 0) {
      done += sent;
      ResetStartTick();
      FNetworkStream->UpdateProgress(sent);
    } else {
      // A result of -1 or 0 waits for the action the stream named, then the same chunk is tried
      // again.
      WaitForAction(FNetworkStream->NextAction());
    }
  }
}

void TksTcpClientConnection::WriteData(TStream& AStream) {
  const int batch = std::max(FNetworkStream ? FNetworkStream->GetBatchSize() : 1, 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(batch));
  for (;;) {
    // Reads from the stream's current position. Each chunk is sent whole before the next is read,
    // and a read of 0 or less ends the loop.
    const int64_t count = AStream.Read(buffer.data(), batch);
    if (count <= 0) return;
    SendBuffer(buffer.data(), count);
  }
}

void TksTcpClientConnection::WriteString(const std::string& AText) {
  SendBuffer(reinterpret_cast<const uint8_t*>(AText.data()), static_cast<int64_t>(AText.size()));
}

void TksTcpClientConnection::WriteBytes(const std::vector<uint8_t>& ABytes) {
  SendBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

std::string TksTcpClientConnection::ReadString() {
  TMemoryStream received;
  ReadData(received);
  return std::string(reinterpret_cast<const char*>(received.Memory()),
                     static_cast<size_t>(received.Size()));
}

std::vector<uint8_t> TksTcpClientConnection::ReadBytes() {
  TMemoryStream received;
  ReadData(received);
  return std::vector<uint8_t>(received.Memory(), received.Memory() + received.Size());
}

}  // namespace tarvik
