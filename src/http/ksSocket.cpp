/*
 * Translates failures of the operating system's socket calls and of getaddrinfo into this layer's
 * error numbers, each with a message text, and raises them as EksSocketError. Numeric IPv4 and
 * IPv6 text is parsed into a socket address with its port, and host names are resolved with IPv4
 * addresses ordered before IPv6. The base network stream passes Read and Write straight to its
 * connection's socket calls and records in NextAction what must be waited for when the socket
 * cannot go on now.
 */
#include "http/ksSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace tarvik {

namespace {

// Built once, on the first call, and shared by every later lookup.
const std::map<int, const char*>& SocketErrorMessages() {
  static const std::map<int, const char*> messages = {
      {ksSocketTimeoutError, "Timeout error occured"},
      {ksSocketInvalidAddress, "Invalid host address"},
      {ksSocketInvalidPort, "Invalid port number"},
      {ksSocketInvalidBatchSize, "Invalid Batch Size"},
      {ksSocketNetworkStreamRequired, "NetworkStream is required"},
      {ksSocketNotActive, "The connection to the server is not active"},
      {ksSocketInvalidAddressFamily, "Invalid address family"},
      {WSAEINTR, "The operation was interrupted because the connection was aborted"},
      {WSAEACCES, "Permission to use the socket was denied"},
      {WSAEINVAL, "An invalid argument was given to the socket"},
      {WSAEMFILE, "Too many open sockets"},
      {WSAENOTSOCK, "The operation needs an open connection"},
      {WSAEADDRINUSE, "The local address is already in use"},
      {WSAEADDRNOTAVAIL, "The address is not available on this machine"},
      {WSAENETDOWN, "The network is down"},
      {WSAENETUNREACH, "The network cannot be reached"},
      {WSAECONNABORTED, "The connection was ended on this side"},
      {WSAECONNRESET, "The connection was reset by the peer"},
      {WSAENOBUFS, "No buffer space is available for the socket"},
      {WSAENOTCONN, "The socket is not connected"},
      {WSAETIMEDOUT, "The connection attempt timed out"},
      {WSAECONNREFUSED, "The peer refused the connection"},
      {WSAEHOSTUNREACH, "The host cannot be reached"},
      {WSAHOST_NOT_FOUND, "The host name is not known"},
      {WSATRY_AGAIN, "The host name could not be resolved now; try again later"},
      {WSANO_RECOVERY, "The name server failed"},
      {WSANO_DATA, "The host name has no address"},
  };
  return messages;
}

// Maps a nonzero getaddrinfo status; EAI_SYSTEM carries its cause in errno, and any status not
// listed, such as an unknown name, becomes WSAHOST_NOT_FOUND.
int SocketErrorFromResolver(int status) {
  switch (status) {
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
    case EAI_NODATA:
      return WSANO_DATA;
    case EAI_SYSTEM:
      return SocketErrorFromErrno(errno);
    default:
      return WSAHOST_NOT_FOUND;
  }
}

struct TAddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// AF_UNSPEC asks for both families, and SOCK_STREAM limits the entries to stream sockets so an
// address is not listed again for datagram or raw use; no service is given, so ports stay zero.
// The deleter frees the list once the caller is done with it, also when the caller throws.
std::unique_ptr<addrinfo, TAddrInfoDeleter> Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (status != 0) RaiseSocketError(SocketErrorFromResolver(status));
  return std::unique_ptr<addrinfo, TAddrInfoDeleter>(result);
}

std::string AddressText(const sockaddr* address) {
  // Zeroed and sized for the longer IPv6 form, so a family other than AF_INET or AF_INET6 yields
  // an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

}  // namespace

std::string SocketErrorMessage(int code) {
  const auto found = SocketErrorMessages().find(code);
  if (found != SocketErrorMessages().end()) return found->second;
  // A code with no entry, such as 99, reads "Socket error 99".
  return Format("Socket error %d", code);
}

// Any errno not listed becomes WSAEINVAL.
int SocketErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case EINTR:
      return WSAEINTR;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EBADF:
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    // Writing to a connection the peer has closed: the condition a client that reuses kept-alive
    // connections recognises and answers by sending again on a new one.
    case EPIPE:
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case ENOTCONN:
      return WSAENOTCONN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return WSAEINVAL;
  }
}

void RaiseSocketError(int code) {
  throw EksSocketError(SocketErrorMessage(code), code);
}

bool ParseIPAddress(const std::string& AText, uint16_t APort, TksSocketAddress& AAddress) {
  AAddress = TksSocketAddress{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&AAddress.Storage);
  if (inet_pton(AF_INET, AText.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(APort);
    AAddress.Length = sizeof(sockaddr_in);
    return true;
  }
  AAddress = TksSocketAddress{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&AAddress.Storage);
  if (inet_pton(AF_INET6, AText.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(APort);
    AAddress.Length = sizeof(sockaddr_in6);
    return true;
  }
  AAddress = TksSocketAddress{};
  return false;
}

bool IsIPAddress(const std::string& AText) {
  TksSocketAddress address;
  // The port plays no part in the check.
  return ParseIPAddress(AText, 0, address);
}

std::string IPAddressToText(const TksSocketAddress& AAddress) {
  return AddressText(reinterpret_cast<const sockaddr*>(&AAddress.Storage));
}

std::string TksHostResolver::GetIPAddress(const std::string& AHost) {
  if (IsIPAddress(AHost)) return AHost;
  TStringList addresses;
  GetIPAddressList(AHost, addresses);
  // An empty list, which happens when no entry has an IPv4 or IPv6 address text, raises
  // WSANO_DATA; a failed lookup has already raised inside Resolve.
  if (addresses.Count() == 0) RaiseSocketError(WSANO_DATA);
  return addresses[0];
}

void TksHostResolver::GetIPAddressList(const std::string& AHost, TStrings& AList) {
  // Cleared first, so after a failed lookup the list is empty.
  AList.Clear();
  const auto resolved = Resolve(AHost);
  std::vector<std::string> v4, v6;
  for (const addrinfo* info = resolved.get(); info != nullptr; info = info->ai_next) {
    const std::string text = AddressText(info->ai_addr);
    // Skips entries whose family AddressText cannot print, so every entry that is kept is IPv4 or
    // IPv6.
    if (text.empty()) continue;
    auto& list = info->ai_family == AF_INET ? v4 : v6;
    // A linear search within each family drops addresses listed more than once.
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  }
  for (const auto& text : v4) AList.Add(text);
  for (const auto& text : v6) AList.Add(text);
}

std::string TksHostResolver::GetLocalHost() {
  char name[256] = {};
  // One byte is held back from gethostname so the name stays zero-terminated even when it is cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) RaiseSocketError(SocketErrorFromErrno(errno));
  return name;
}

int TksNetworkStream::Read(uint8_t* ABuffer, int ACount) {
  // Cleared first so that a value from an earlier call never outlives a successful one; -1 leaves
  // naRead for the connection to wait on.
  SetNextAction(TksNetworkAction::naNone);
  const int received = FConnection->SocketReceive(ABuffer, ACount);
  if (received < 0) SetNextAction(TksNetworkAction::naRead);
  return received;
}

int TksNetworkStream::Write(const uint8_t* ABuffer, int ACount) {
  // As in Read: -1 leaves naWrite.
  SetNextAction(TksNetworkAction::naNone);
  const int sent = FConnection->SocketSend(ABuffer, ACount);
  if (sent < 0) SetNextAction(TksNetworkAction::naWrite);
  return sent;
}

int TksNetworkStream::GetBatchSize() const {
  // 8192 bytes while no connection is attached.
  return FConnection != nullptr ? FConnection->BatchSize() : 8192;
}

void TksNetworkStream::UpdateProgress(int64_t ABytes) {
  // Progress is dropped while no connection is attached.
  if (FConnection != nullptr) FConnection->AddProgress(ABytes);
}

}  // namespace tarvik
