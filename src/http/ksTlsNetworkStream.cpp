/*
 * Carries TLS over the TCP client's connection with OpenSSL. StartSession builds a client session
 * whose own BIO sends every byte through the connection's socket calls. Handshake drives
 * SSL_do_handshake, waiting on the socket as OpenSSL asks, and VerifyServer judges the faults the
 * verify callback collected against the certificate flags and OnVerifyServer. Read and Write work
 * only after that verdict and return -1 when the caller must wait for the action left in
 * NextAction. Socket errors met inside OpenSSL callbacks are parked in the session and raised once
 * OpenSSL returns.
 */
#include "http/ksTlsNetworkStream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "internet/ksWinInetErrors.h"

namespace tarvik {

namespace {

// The certificate checks, each matched to the flag that switches it off. Failures that no flag
// covers (a bad signature, a malformed certificate) always refuse the server.
struct TCheck {
  TksCertificateVerifyFlag Flag;
  uint32_t StatusCode;
};

// Indexes kChecks and TksTlsSession::Failures; ckOther collects every X509 error with no flag of
// its own, and ckCount sizes Failures.
enum TCheckIndex { ckName, ckDate, ckAuthority, ckRevocation, ckUsage, ckOther, ckCount };

// Sized ckOther, so only the checks a flag can switch off have entries, in TCheckIndex order.
constexpr TCheck kChecks[ckOther] = {
    {cfIgnoreCommonNameInvalid, ERROR_INTERNET_SEC_CERT_CN_INVALID},
    {cfIgnoreDateInvalid, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
    {cfIgnoreUnknownAuthority, ERROR_INTERNET_INVALID_CA},
    {cfIgnoreRevocation, ERROR_INTERNET_SEC_CERT_REVOKED},
    {cfIgnoreWrongUsage, ERROR_INTERNET_SEC_CERT_WRONG_USAGE},
};

// For example X509_V_ERR_CERT_HAS_EXPIRED gives ckDate, which cfIgnoreDateInvalid can waive, while
// an unlisted error such as a bad signature falls to ckOther.
TCheckIndex CheckOf(int x509Error) {
  switch (x509Error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return ckName;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ckDate;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ckAuthority;
    case X509_V_ERR_CERT_REVOKED:
      return ckRevocation;
    case X509_V_ERR_INVALID_PURPOSE:
      return ckUsage;
    default:
      return ckOther;
  }
}

int StreamIndex() {
  // Allocated once on first use, so every session stores and finds its stream under the same
  // ex-data slot.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string OpenSslReason() {
  // Takes the earliest queued error and drops the rest, so the next OpenSSL call starts with an
  // empty queue; an empty text means nothing was queued.
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0) return {};
  char text[256] = {};
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

[[noreturn]] void RaiseChannelError(const std::string& reason) {
  std::string message = InternetErrorMessage(ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
  if (!reason.empty()) message += ": " + reason;
  throw EksSocketError(message, static_cast<int>(ERROR_INTERNET_SECURITY_CHANNEL_ERROR));
}

struct TBioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBio = std::unique_ptr<BIO, TBioDeleter>;

// The string copies the memory BIO's buffer before the TBio frees it.
std::string ToPem(const X509* certificate) {
  TBio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string ToPem(EVP_PKEY* key) {
  TBio bio(BIO_new(BIO_s_mem()));
  // No cipher and no password, so the key is written as unencrypted PEM.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

// The OpenSSL objects of one session and what the verification found.
struct TksTlsSession {
  SSL_CTX* Context = nullptr;
  SSL* Ssl = nullptr;
  bool Established = false;
  bool Verified = false;
  // A second error of the same check does not overwrite the first.
  int Failures[ckCount] = {};  // the first X509 error seen for each check, 0 for none
  // A socket error met inside OpenSSL, which cannot carry the exception; raised once the
  // OpenSSL call has returned.
  int SocketError = 0;

  ~TksTlsSession() {
    if (Ssl != nullptr) SSL_free(Ssl);
    if (Context != nullptr) SSL_CTX_free(Context);
  }

  // Lets the handshake run to its end whatever the chain's faults: the verdict is made once it
  // is complete, from all of them, before any application byte moves.
  static int RecordFailure(int preverified, X509_STORE_CTX* store) {
    if (preverified != 0) return 1;
    // The SSL object carries the stream under StreamIndex, where StartSession put it.
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* stream = static_cast<TksTlsNetworkStream*>(SSL_get_ex_data(ssl, StreamIndex()));
    const int error = X509_STORE_CTX_get_error(store);
    int& slot = stream->FSession->Failures[CheckOf(error)];
    if (slot == 0) slot = error;
    // Returning 1 keeps the handshake going; any refusal comes later from VerifyServer.
    return 1;
  }

  // OpenSSL reads and writes the socket through the connection, whose sends never raise
  // SIGPIPE (OpenSSL's own socket BIO writes with write(), which would end the process when the
  // server has gone away) and whose errors carry the socket error numbers.
  static BIO_METHOD* ConnectionBio() {
    // Built once and shared by every stream; each BIO made from it learns its stream through
    // BIO_set_data.
    static BIO_METHOD* method = [] {
      BIO_METHOD* created =
          BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvik connection");
      BIO_meth_set_write(created, &BioWrite);
      BIO_meth_set_read(created, &BioRead);
      BIO_meth_set_ctrl(created, &BioControl);
      BIO_meth_set_create(created, [](BIO* bio) {
        // Without the init mark OpenSSL refuses to read or write through the BIO.
        BIO_set_init(bio, 1);
        return 1;
      });
      return created;
    }();
    return method;
  }

  static int BioWrite(BIO* bio, const char* data, int length) {
    auto* stream = static_cast<TksTlsNetworkStream*>(BIO_get_data(bio));
    // Cleared first so a retry flag from an earlier call does not outlive it.
    BIO_clear_retry_flags(bio);
    try {
      const int sent =
          stream->Connection()->SocketSend(reinterpret_cast<const uint8_t*>(data), length);
      // A negative count means the socket cannot take data yet; the retry flag makes SSL_get_error
      // answer SSL_ERROR_WANT_WRITE, which MustWait turns into naWrite.
      if (sent < 0) BIO_set_retry_write(bio);
      return sent;
    } catch (const EksSocketError& e) {
      stream->FSession->SocketError = e.ErrorCode();
      return -1;
    }
  }

  static int BioRead(BIO* bio, char* data, int length) {
    auto* stream = static_cast<TksTlsNetworkStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    try {
      const int received =
          stream->Connection()->SocketReceive(reinterpret_cast<uint8_t*>(data), length);
      // As in BioWrite, a negative count becomes SSL_ERROR_WANT_READ; 0 passes through as the end
      // of the data.
      if (received < 0) BIO_set_retry_read(bio);
      return received;
    } catch (const EksSocketError& e) {
      stream->FSession->SocketError = e.ErrorCode();
      return -1;
    }
  }

  static long BioControl(BIO*, int command, long, void*) {
    // OpenSSL flushes after writing records; 1 lets it go on, and 0 marks every other command
    // unsupported.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static int ChooseClientCertificate(SSL* ssl, X509** certificate, EVP_PKEY** key) {
    auto* stream = static_cast<TksTlsNetworkStream*>(SSL_get_ex_data(ssl, StreamIndex()));
    // Returning 0 sends no certificate and the handshake continues.
    if (!stream->OnGetCertificate) return 0;
    TksCertificate* chosen = nullptr;
    TksCertificateList extra;
    bool handled = false;
    stream->OnGetCertificate(stream->FEventSender, chosen, &extra, handled);
    if (chosen == nullptr || chosen->Empty()) return 0;
    TBio certificateBio(BIO_new_mem_buf(chosen->Context().certificatePem.data(),
                                        static_cast<int>(chosen->Context().certificatePem.size())));
    TBio keyBio(BIO_new_mem_buf(chosen->Context().privateKeyPem.data(),
                                static_cast<int>(chosen->Context().privateKeyPem.size())));
    X509* x509 = PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
    if (x509 == nullptr || pkey == nullptr) {
      X509_free(x509);
      EVP_PKEY_free(pkey);
      // Drops the parse errors so they are not later reported as the reason of an unrelated
      // failure.
      ERR_clear_error();
      return 0;
    }
    *certificate = x509;
    *key = pkey;
    // OpenSSL takes over both objects from here.
    return 1;
  }
};

TksTlsNetworkStream::TksTlsNetworkStream(std::string ATargetName, TksTlsFlags ATLSFlags,
                                         TksCertificateVerifyFlags ACertificateFlags)
    : FTargetName(std::move(ATargetName)),
      FTLSFlags(ATLSFlags),
      FCertificateFlags(ACertificateFlags) {}

TksTlsNetworkStream::~TksTlsNetworkStream() = default;

void TksTlsNetworkStream::Connect() {
  // Drops the session without a closing alert, so the next OpenClientSession runs a fresh
  // handshake.
  FSession.reset();
}

void TksTlsNetworkStream::StartSession() {
  // Held locally until every step succeeded: a raise on the way frees the half-built objects and
  // leaves FSession untouched.
  auto session = std::make_unique<TksTlsSession>();
  session->Context = SSL_CTX_new(TLS_client_method());
  if (session->Context == nullptr) RaiseChannelError(OpenSslReason());
  // Only a lower bound is set, so TLS 1.3 is offered too.
  SSL_CTX_set_min_proto_version(session->Context, TLS1_2_VERSION);
  // Servers that close without a closing alert are common; the end of the data is then the
  // end of the connection, as over a plain socket.
  SSL_CTX_set_options(session->Context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Write may be retried after -1 with the same bytes at another address, which OpenSSL otherwise
  // refuses.
  SSL_CTX_set_mode(session->Context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_verify_paths(session->Context);
  // The chain is checked and its faults recorded, but RecordFailure never stops the handshake.
  SSL_CTX_set_verify(session->Context, SSL_VERIFY_PEER, &TksTlsSession::RecordFailure);
  SSL_CTX_set_client_cert_cb(session->Context, &TksTlsSession::ChooseClientCertificate);
  session->Ssl = SSL_new(session->Context);
  if (session->Ssl == nullptr) RaiseChannelError(OpenSslReason());
  // Lets the callbacks, which receive only the SSL, find this stream.
  SSL_set_ex_data(session->Ssl, StreamIndex(), this);
  X509_VERIFY_PARAM* param = SSL_get0_param(session->Ssl);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // An IP literal is matched against the certificate's addresses and not sent as SNI, which
  // carries host names only.
  if (IsIPAddress(FTargetName)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, FTargetName.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, FTargetName.c_str(), FTargetName.size());
    SSL_set_tlsext_host_name(session->Ssl, FTargetName.c_str());
  }
  BIO* bio = BIO_new(TksTlsSession::ConnectionBio());
  if (bio == nullptr) RaiseChannelError(OpenSslReason());
  BIO_set_data(bio, this);
  // One BIO serves both directions; the SSL owns it from here.
  SSL_set_bio(session->Ssl, bio, bio);
  SSL_set_connect_state(session->Ssl);
  FSession = std::move(session);
}

void TksTlsNetworkStream::OpenClientSession() {
  // The handshake travels over the connection, so it must be open.
  if (Connection() == nullptr || !Connection()->Active()) RaiseSocketError(ksSocketNotActive);
  // A session whose handshake never completed is replaced by a new one.
  if (FSession && FSession->Established) return;
  StartSession();
  Handshake();
  VerifyServer();
}

void TksTlsNetworkStream::Handshake() {
  // Clears stale errors so OpenSslReason reports only this handshake's.
  ERR_clear_error();
  for (;;) {
    const int result = SSL_do_handshake(FSession->Ssl);
    if (result == 1) break;
    // False means the peer closed mid-handshake, reported as a reset; failures raise inside
    // MustWait.
    if (!MustWait(result, "handshake")) RaiseSocketError(WSAECONNRESET);
    // Blocks until the socket is ready for the chosen action, then resumes the handshake.
    Connection()->WaitForAction(NextAction());
  }
  SetNextAction(TksNetworkAction::naNone);
  FSession->Established = true;
}

void TksTlsNetworkStream::VerifyServer() {
  int statusCode = 0;
  std::string statusText;
  bool verified = true;
  // The loop stops at the first failure no flag waives, in TCheckIndex order. Example: a name
  // mismatch plus an expired certificate gives ERROR_INTERNET_SEC_CERT_CN_INVALID, or
  // ERROR_INTERNET_SEC_CERT_DATE_INVALID with cfIgnoreCommonNameInvalid set.
  for (int check = 0; check < ckCount && verified; ++check) {
    if (FSession->Failures[check] == 0) continue;
    // ckOther has no flag, so its failures are never waived.
    if (check != ckOther && FCertificateFlags.Contains(kChecks[check].Flag)) continue;
    verified = false;
    if (check == ckOther) {
      statusCode = static_cast<int>(ERROR_INTERNET_SEC_CERT_ERRORS);
      statusText = InternetErrorMessage(ERROR_INTERNET_SEC_CERT_ERRORS) + ": " +
                   X509_verify_cert_error_string(FSession->Failures[check]);
    } else {
      statusCode = static_cast<int>(kChecks[check].StatusCode);
      statusText = InternetErrorMessage(kChecks[check].StatusCode);
    }
  }
  // The handler sees the server's certificate without a key and may turn the verdict either way.
  if (OnVerifyServer) {
    X509* peer = SSL_get1_peer_certificate(FSession->Ssl);
    TksCertificate certificate(peer != nullptr ? ToPem(peer) : std::string(), std::string());
    X509_free(peer);
    OnVerifyServer(FEventSender, &certificate, statusText, statusCode, verified);
  }
  if (!verified) {
    // The handler refused a certificate no check had failed, so a general certificate error is
    // raised.
    if (statusCode == 0) {
      statusCode = static_cast<int>(ERROR_INTERNET_SEC_CERT_ERRORS);
      statusText = InternetErrorMessage(ERROR_INTERNET_SEC_CERT_ERRORS);
    }
    throw EksSocketError(statusText, statusCode);
  }
  FSession->Verified = true;
}

bool TksTlsNetworkStream::MustWait(int AResult, const char* AOperation) {
  // Taken and reset at once, so a code parked by an earlier call is never reported for a later
  // one.
  const int socketError = std::exchange(FSession->SocketError, 0);
  switch (SSL_get_error(FSession->Ssl, AResult)) {
    case SSL_ERROR_WANT_READ:
      SetNextAction(TksNetworkAction::naRead);
      return true;
    case SSL_ERROR_WANT_WRITE:
      SetNextAction(TksNetworkAction::naWrite);
      return true;
    case SSL_ERROR_ZERO_RETURN:
      return false;
    // A parked socket error wins; with no error at all the peer closed without an alert, which
    // counts as a close.
    case SSL_ERROR_SYSCALL: {
      const std::string reason = OpenSslReason();
      if (socketError != 0) RaiseSocketError(socketError);
      if (reason.empty()) return false;
      RaiseChannelError(reason);
    }
    default: {
      const std::string reason = OpenSslReason();
      RaiseChannelError(reason.empty() ? std::string(AOperation) + " failed" : reason);
    }
  }
}

int TksTlsNetworkStream::Read(uint8_t* ABuffer, int ACount) {
  // Reset so a caller that gets -1 finds this call's action, not an earlier one's.
  SetNextAction(TksNetworkAction::naNone);
  if (!FSession || !FSession->Verified) RaiseSocketError(ksSocketNotActive);
  ERR_clear_error();
  const int result = SSL_read(FSession->Ssl, ABuffer, ACount);
  if (result > 0) return result;
  // -1 asks the caller to wait for NextAction and call again; 0 means the peer closed the session.
  return MustWait(result, "read") ? -1 : 0;
}

int TksTlsNetworkStream::Write(const uint8_t* ABuffer, int ACount) {
  SetNextAction(TksNetworkAction::naNone);
  if (!FSession || !FSession->Verified) RaiseSocketError(ksSocketNotActive);
  ERR_clear_error();
  const int result = SSL_write(FSession->Ssl, ABuffer, ACount);
  if (result > 0) return result;
  if (MustWait(result, "write")) return -1;
  RaiseSocketError(WSAECONNABORTED);
}

void TksTlsNetworkStream::Close(bool ANotifyPeer) {
  if (ANotifyPeer && FSession && FSession->Established) {
    // One attempt without waiting: the socket closes right after.
    SSL_shutdown(FSession->Ssl);
    ERR_clear_error();
  }
  FSession.reset();
}

std::unique_ptr<TksCertificate> LoadCertificateFromFile(const std::string& AFileName,
                                                        const std::string& APassword) {
  std::ifstream file(AFileName, std::ios::binary);
  if (!file) {
    throw EksSocketError(
        "Cannot open the certificate file " + AFileName + ": " + SysErrorMessage(errno),
        SocketErrorFromErrno(errno));
  }
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  // Always raises; its return type lets the failing path read return fail().
  const auto fail = [&]() -> std::unique_ptr<TksCertificate> {
    const std::string reason = OpenSslReason();
    throw EksSocketError("The file " + AFileName + " holds no certificate with its private key" +
                             (reason.empty() ? std::string() : ": " + reason),
                         static_cast<int>(ERROR_INTERNET_SEC_CERT_ERRORS));
  };
  ERR_clear_error();
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  // A PEM marker anywhere marks a PEM file; anything else is parsed as DER PKCS#12.
  if (content.find("-----BEGIN") != std::string::npos) {
    TBio bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    // Reading the certificate consumes the text up to it, so the key is sought from the start in a
    // second BIO, whatever the order of the two blocks.
    TBio keyBio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr,
                                  const_cast<char*>(APassword.c_str()));
  } else {
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    PKCS12* bundle = d2i_PKCS12(nullptr, &data, static_cast<long>(content.size()));
    if (bundle != nullptr) {
      // A wrong password or a missing part leaves certificate or key null, which the check below
      // catches.
      PKCS12_parse(bundle, APassword.c_str(), &key, &certificate, nullptr);
      PKCS12_free(bundle);
    }
  }
  // Also refuses a key that does not belong to the certificate.
  if (certificate == nullptr || key == nullptr || X509_check_private_key(certificate, key) != 1) {
    X509_free(certificate);
    EVP_PKEY_free(key);
    return fail();
  }
  // Kept as PEM text with the key unencrypted, so the password is not needed again.
  auto result = std::make_unique<TksCertificate>(ToPem(certificate), ToPem(key));
  X509_free(certificate);
  EVP_PKEY_free(key);
  return result;
}

}  // namespace tarvik
