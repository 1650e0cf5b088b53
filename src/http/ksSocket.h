// Outgoing TCP connections over non-blocking sockets: the socket error type and codes, the
// host resolver, the network stream that a connection reads and writes through, and the
// connections that turn the socket into blocking, time-limited reads and writes.
//
// Every wait of a connection is a poll on its socket that also serves the calling thread's
// message queue, so a connection may be used from a thread that must keep answering sent calls
// (the window's thread). A wait ends in error after TimeOut milliseconds without progress.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"
#include "util/ksUtils.h"

namespace tarvik {

// The connection's own conditions; everything else carries a socket error number.
inline constexpr int ksSocketTimeoutError = -1;
inline constexpr int ksSocketInvalidAddress = -2;
inline constexpr int ksSocketInvalidPort = -3;
inline constexpr int ksSocketInvalidBatchSize = -4;
inline constexpr int ksSocketNetworkStreamRequired = -5;
inline constexpr int ksSocketNotActive = -6;
inline constexpr int ksSocketInvalidAddressFamily = -7;

// Socket error numbers keep the values callers of this layer test for (10053: a kept-alive
// connection that the server has closed meanwhile; 10038: a read on a closed connection); the
// operating system's errno values are translated to them.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

class EksSocketError : public Exception {
 public:
  EksSocketError(std::string message, int errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// The text of one of the codes above; "Socket error %d" for a code this layer does not make.
std::string SocketErrorMessage(int code);
// The socket error number for an errno value.
int SocketErrorFromErrno(int errnoValue);
[[noreturn]] void RaiseSocketError(int code);

// A parsed IPv4 or IPv6 address with a port.
struct TksSocketAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  int Family() const { return Storage.ss_family; }
};

// False when the text is not a numeric IPv4 or IPv6 address.
bool ParseIPAddress(const std::string& AText, uint16_t APort, TksSocketAddress& AAddress);
bool IsIPAddress(const std::string& AText);
std::string IPAddressToText(const TksSocketAddress& AAddress);

class TksHostResolver {
 public:
  // A numeric address comes back unchanged. A name is resolved with getaddrinfo; its first IPv4
  // address is returned when it has one (servers that listen on IPv4 only are the common case,
  // and a name such as "localhost" often lists ::1 first), otherwise its first IPv6 address.
  // A name that does not resolve raises EksSocketError.
  static std::string GetIPAddress(const std::string& AHost);
  // Every address of the name, IPv4 before IPv6, each once.
  static void GetIPAddressList(const std::string& AHost, TStrings& AList);
  static std::string GetLocalHost();
};

class TksConnection;

// What a network stream needs before its operation can go on.
enum class TksNetworkAction { naNone, naRead, naWrite };

// The layer between a connection and its socket. The plain stream passes bytes through; the TLS
// stream encrypts them; the SOCKS stream negotiates a tunnel first and then hands everything to
// the stream it wraps. Read and Write never block: when the socket cannot go on they return
// -1 and NextAction tells the connection what to wait for.
class TksNetworkStream : public TObject {
 public:
  TksNetworkStream() = default;
  TksNetworkStream(const TksNetworkStream&) = delete;
  TksNetworkStream& operator=(const TksNetworkStream&) = delete;

  TksConnection* Connection() const { return FConnection; }
  virtual void SetConnection(TksConnection* AConnection) { FConnection = AConnection; }
  TksNetworkAction NextAction() const { return FNextAction; }
  void SetNextAction(TksNetworkAction AAction) { FNextAction = AAction; }

  // The socket is about to connect.
  virtual void Connect() {}
  // The socket has connected: the stream's own opening step (a tunnel, a handshake) runs here,
  // waiting through the connection.
  virtual void ConnectEnd() {}
  // The session step that an established connection may run later (a TLS handshake).
  virtual void OpenClientSession() {}
  // Bytes read (> 0), 0 when the peer closed the connection, -1 when nothing can be read now.
  virtual int Read(uint8_t* ABuffer, int ACount);
  // Bytes sent (> 0), -1 when the socket takes nothing now.
  virtual int Write(const uint8_t* ABuffer, int ACount);
  // Ends the stream's layer, telling the peer when ANotifyPeer is set.
  virtual void Close(bool ANotifyPeer) {}
  // Bytes per read or write call: the connection's BatchSize.
  virtual int GetBatchSize() const;
  // Counts moved bytes toward the connection's progress.
  virtual void UpdateProgress(int64_t ABytes);

 private:
  TksConnection* FConnection = nullptr;
  TksNetworkAction FNextAction = TksNetworkAction::naNone;
};

// One socket and what moves over it. The connection owns its network stream.
class TksConnection : public TObject {
 public:
  TksConnection();
  ~TksConnection() override;
  TksConnection(const TksConnection&) = delete;
  TksConnection& operator=(const TksConnection&) = delete;

  TksNetworkStream* NetworkStream() const { return FNetworkStream.get(); }
  // Takes the stream; the previous one is freed.
  void SetNetworkStream(std::unique_ptr<TksNetworkStream> AStream);
  int BatchSize() const { return FBatchSize; }
  void SetBatchSize(int AValue) { FBatchSize = AValue; }
  int BitsPerSec() const { return FBitsPerSec; }
  void SetBitsPerSec(int AValue) { FBitsPerSec = AValue; }
  bool Active() const { return FActive; }
  bool Aborted() const { return FAborted; }
  int LocalPort() const { return FLocalPort; }
  const std::string& PeerAddress() const { return FPeerAddress; }
  int PeerPort() const { return FPeerPort; }
  int64_t BytesProceed() const { return FBytesProceed; }
  int64_t BytesTotal() const { return FBytesTotal; }

  TksProgressEvent OnProgress;

  // The socket operations the network streams build on. SocketReceive returns the bytes read,
  // 0 when the peer closed, -1 when nothing is there now; SocketSend the bytes sent or -1.
  // Both raise EksSocketError for a failure of the socket.
  int SocketReceive(uint8_t* ABuffer, int ACount);
  int SocketSend(const uint8_t* ABuffer, int ACount);
  int SocketHandle() const { return FSocket; }
  // Blocks until the socket allows the action, within the connection's time-out.
  virtual void WaitForAction(TksNetworkAction AAction) = 0;
  // Called whenever bytes move, so that the time-out measures time without progress.
  virtual void ResetStartTick() {}
  // Sends every byte, waiting when the socket is full; the network stream is bypassed (a SOCKS
  // request goes out before any other layer takes part).
  void SocketSendAll(const uint8_t* ABuffer, int ACount);
  // At least one and at most ACount bytes, waiting for them; 0 when the peer closed.
  int SocketReceiveSome(uint8_t* ABuffer, int ACount);
  // Starts the progress counters of a transfer; ATotal -1 when the size is unknown.
  void InitProgress(int64_t ATotal, int64_t ADone);
  // Counts bytes of the transfer and raises OnProgress.
  void AddProgress(int64_t ABytes);
  virtual void Abort();
  // Closes the stream's layer (telling the peer when asked) and the socket.
  virtual void Close(bool ANotifyPeer);

 protected:
  void CloseSocket();

  int FSocket = -1;
  int FBatchSize = 8192;
  int FBitsPerSec = 0;
  std::atomic<bool> FAborted{false};
  std::unique_ptr<TksNetworkStream> FNetworkStream;
  bool FActive = false;
  int64_t FBytesProceed = 0;
  int64_t FBytesTotal = -1;
  int FLocalPort = 0;
  std::string FPeerAddress;
  int FPeerPort = 0;
};

// A connection whose waits are bounded by a time-out without progress and can be ended by
// Abort from any thread.
class TksSyncConnection : public TksConnection {
 public:
  TksSyncConnection();
  ~TksSyncConnection() override;

  int TimeOut() const { return FTimeOut; }
  void SetTimeOut(int AValue) { FTimeOut = AValue; }
  const std::string& LocalBinding() const { return FLocalBinding; }
  void SetLocalBinding(const std::string& AValue) { FLocalBinding = AValue; }

  // Creates the socket, binds LocalBinding when set, connects to the numeric address and runs
  // the network stream's opening step.
  virtual void Open(const std::string& AAddress, int APort);
  void WaitForAction(TksNetworkAction AAction) override;
  void ResetStartTick() override;
  void Abort() override;

 protected:
  // True when the socket is ready for the events, false when the connection was aborted;
  // raises "Timeout error occured" once TimeOut ms have passed since the start tick.
  bool WaitForSocketEvent(short AEvents);
  // The rate limit: a pause after a send or receive call that asked for ACount bytes.
  void ThrottlePause(int ACount);
  // Closes and raises the error of an aborted wait.
  [[noreturn]] void RaiseAborted();

 private:
  void BindLocal(int AFamily);
  void ConnectSocket(const TksSocketAddress& AAddress);
  void RememberEndpoints(const TksSocketAddress& APeer);

  int FTimeOut = 5000;
  std::unique_ptr<TEvent> FAbortEvent;
  std::chrono::steady_clock::time_point FStartTick;
  std::string FLocalBinding;
};

// The connection of the TCP client: whole-stream reads and writes with progress.
class TksTcpClientConnection : public TksSyncConnection {
 public:
  bool IsReadUntilClose() const { return FIsReadUntilClose; }
  void SetIsReadUntilClose(bool AValue) { FIsReadUntilClose = AValue; }

  // Runs the network stream's session step (the handshake of a TLS stream put on later).
  void OpenSession();
  // Appends what arrives to the stream: what is there once some data came, or, with
  // IsReadUntilClose, everything until the peer closes. A peer that closes ends the read
  // normally and leaves the connection inactive.
  void ReadData(TStream& AStream);
  // As ReadData, but returns once AMaxBytes have arrived even when the peer sends on, so that a
  // caller holding what it reads in memory can check its own limit between reads.
  void ReadData(TStream& AStream, int64_t AMaxBytes);
  // Sends the stream from its position to its end.
  void WriteData(TStream& AStream);
  void WriteString(const std::string& AText);
  void WriteBytes(const std::vector<uint8_t>& ABytes);
  std::string ReadString();
  std::vector<uint8_t> ReadBytes();

 private:
  // Reads chunks until the socket has nothing more or AMaxBytes have arrived; the bytes read.
  int64_t ReceiveAvailable(TStream& AStream, int64_t AMaxBytes);
  void SendBuffer(const uint8_t* ABuffer, int64_t ACount);

  bool FIsReadUntilClose = false;
};

}  // namespace tarvik
