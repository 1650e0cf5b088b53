/*
 * Configures TLS for a libcurl transfer and turns failed transfers into Internet API error codes.
 * ApplyTlsOptions always keeps peer verification on. When the security flags switch off any chain
 * check, it installs an SSL_CTX callback. That callback stores the flags in the context's ex-data
 * and sets a verify callback, which reads them back for each certificate problem OpenSSL reports.
 * ClassifyVerifyError is shared by both directions: the verify callback uses its ignore flag, and
 * ErrorFromFailedVerification uses its error code. ErrorFromTransfer picks a code from the
 * CURLcode, refining it with the proxy error, the OS errno, the verify result or the error text
 * where one code covers several causes.
 */
#include "internet/ksWinInet_Tls.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvik::wininet {

namespace {

// The flags handled by the verify callback. The host name check is switched off separately through
// CURLOPT_SSL_VERIFYHOST, so its flag is not among these.
constexpr uint32_t kIgnorableChainFlags =
    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
    SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_REVOCATION;

// Pairs the flag that may excuse an OpenSSL verify error with the Internet API code reported when
// nothing excuses it.
struct CertificateProblem {
  // With 0, the test in VerifyWithSecurityFlags can never pass, whatever the flags hold.
  uint32_t ignoreFlag;  // the security flag that switches the check off; 0: none does
  uint32_t errorCode;
};

// Groups the OpenSSL errors by the WinInet check they belong to. For example,
// X509_V_ERR_CERT_HAS_EXPIRED gives {IGNORE_CERT_DATE_INVALID, SEC_CERT_DATE_INVALID}; an error
// not listed gets no ignore flag and the generic SEC_CERT_ERRORS.
CertificateProblem ClassifyVerifyError(long error) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return {SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, ERROR_INTERNET_SEC_CERT_DATE_INVALID};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
      return {SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_INTERNET_INVALID_CA};
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return {SECURITY_FLAG_IGNORE_CERT_CN_INVALID, ERROR_INTERNET_SEC_CERT_CN_INVALID};
    case X509_V_ERR_INVALID_PURPOSE:
      return {SECURITY_FLAG_IGNORE_WRONG_USAGE, ERROR_INTERNET_SEC_CERT_ERRORS};
    case X509_V_ERR_CERT_REVOKED:
      return {SECURITY_FLAG_IGNORE_REVOCATION, ERROR_INTERNET_SEC_CERT_REVOKED};
    default:
      return {0, ERROR_INTERNET_SEC_CERT_ERRORS};
  }
}

// The index is allocated once, on the first call, by the static initialiser. Storing and reading
// the flags must use the same index.
int SecurityFlagsIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Lets the chain verification pass over exactly the problems the request's security flags
// switch off; every other problem still fails the handshake.
int VerifyWithSecurityFlags(int preverified, X509_STORE_CTX* store) noexcept {
  // OpenSSL found nothing wrong at this certificate, so there is nothing to excuse.
  if (preverified) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // Without the SSL object the flags cannot be found, so the problem is not excused.
  if (!ssl) return 0;
  // The flags travel as an integer inside the pointer-sized ex-data slot, and this undoes the cast
  // made in ApplyTlsOptions.
  const auto flags = static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SecurityFlagsIndex())));
  const CertificateProblem problem = ClassifyVerifyError(X509_STORE_CTX_get_error(store));
  // Example: an expired certificate with SECURITY_FLAG_IGNORE_CERT_DATE_INVALID in flags passes,
  // while a revoked one with only that flag fails.
  if (problem.ignoreFlag == 0 || (flags & problem.ignoreFlag) == 0) return 0;
  // Clears the error recorded for this certificate, so the problem just excused does not stay as
  // the verification result.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// libcurl calls this with the SSL_CTX before the handshake; flags is the value given as
// CURLOPT_SSL_CTX_DATA. Returning CURLE_OK lets the handshake go ahead.
CURLcode InstallSecurityFlags(CURL* /*easy*/, void* sslContext, void* flags) noexcept {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_ex_data(context, SecurityFlagsIndex(), flags);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &VerifyWithSecurityFlags);
  return CURLE_OK;
}

// With CURL_BLOB_COPY libcurl keeps its own copy of the bytes, so data only has to live for the
// call.
void SetBlob(CurlEngine& engine, CURLoption option, const std::string& data) {
  curl_blob blob{const_cast<char*>(data.data()), data.size(), CURL_BLOB_COPY};
  engine.SetOption(option, &blob);
}

// A null detail counts as not mentioning it.
bool MentionsCertificateRequired(const char* detail) {
  return detail && std::strstr(detail, "certificate required") != nullptr;
}

// The CN check is tested first because libcurl reports it only in the text. Otherwise the code
// comes from the chain result that OpenSSL recorded, read through CURLINFO_SSL_VERIFYRESULT.
uint32_t ErrorFromFailedVerification(CURL* easy, const char* detail) {
  // libcurl checks the server's name itself, after the chain, and says so only in its message
  // ("... does not match target host name", "no alternative certificate subject name matches
  // target host name").
  if (detail && std::strstr(detail, "target host name")) return ERROR_INTERNET_SEC_CERT_CN_INVALID;
  long verifyResult = X509_V_OK;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  return ClassifyVerifyError(verifyResult).errorCode;
}

// Tells a server that demanded a client certificate apart from a plain broken connection.
// ECONNRESET means the peer reset the connection; any other errno counts as aborted.
uint32_t ErrorFromBrokenConnection(CURL* easy, const char* detail) {
  if (MentionsCertificateRequired(detail)) return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
  long osError = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
  return osError == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET
                               : ERROR_INTERNET_CONNECTION_ABORTED;
}

}  // namespace

// The CA file is chosen in this order: the caFile argument, then a non-empty TARVIK_CA_FILE, and
// otherwise nothing is set, which leaves libcurl's default store.
void ApplyTlsOptions(CurlEngine& engine, uint32_t securityFlags,
                     const std::optional<CERT_CONTEXT>& clientCertificate,
                     const std::string& caFile) {
  // The same minimum applies to the TLS connection to an HTTPS proxy.
  engine.SetOption(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  engine.SetOption(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const char* environmentCaFile = std::getenv("TARVIK_CA_FILE");
  const char* authorities = !caFile.empty()                           ? caFile.c_str()
                            : environmentCaFile && *environmentCaFile ? environmentCaFile
                                                                      : nullptr;
  if (authorities) {
    engine.SetOption(CURLOPT_CAINFO, authorities);
    // Clearing the path makes the chosen file the only source of authorities.
    engine.SetOption(CURLOPT_CAPATH, nullptr);
  }
  // Verification always stays on; the flags relax it only through the callback below.
  engine.SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl check the name against the certificate; 0 skips that check entirely.
  engine.SetOption(CURLOPT_SSL_VERIFYHOST,
                   (securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  // Without a chain flag, no callback is installed and OpenSSL's default verification decides
  // alone.
  if (securityFlags & kIgnorableChainFlags) {
    engine.SetOption(CURLOPT_SSL_CTX_FUNCTION, &InstallSecurityFlags);
    engine.SetOption(CURLOPT_SSL_CTX_DATA,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(securityFlags)));
  }
  // The certificate and key are handed over as in-memory PEM, so no file has to exist on disk.
  if (clientCertificate) {
    SetBlob(engine, CURLOPT_SSLCERT_BLOB, clientCertificate->certificatePem);
    engine.SetOption(CURLOPT_SSLCERTTYPE, "PEM");
    SetBlob(engine, CURLOPT_SSLKEY_BLOB, clientCertificate->privateKeyPem);
    engine.SetOption(CURLOPT_SSLKEYTYPE, "PEM");
  }
}

// A SOCKS proxy's refusal: of the credentials (which would be refused again), of the server's
// name, or of the connection it was asked to make.
uint32_t ErrorFromProxy(CURL* easy) {
  // If libcurl gives no proxy detail, detail stays CURLPX_OK and the switch falls to
  // CANNOT_CONNECT.
  long detail = CURLPX_OK;
  curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &detail);
  switch (detail) {
    case CURLPX_USER_REJECTED:
    case CURLPX_NO_AUTH:
    case CURLPX_IDENTD_DIFFER:
    case CURLPX_IDENTD:
      return ERROR_INTERNET_INCORRECT_PASSWORD;
    case CURLPX_RESOLVE_HOST:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    default:
      return ERROR_INTERNET_CANNOT_CONNECT;
  }
}

// The specific CURLcodes are mapped first. Only the results left over consult ftpReplyCode, so for
// example a timeout stays ERROR_INTERNET_TIMEOUT even when the last FTP reply was an error.
uint32_t ErrorFromTransfer(CURL* easy, CURLcode result, const char* detail, int ftpReplyCode) {
  switch (result) {
    case CURLE_PROXY:
      return ErrorFromProxy(easy);
    case CURLE_OK:
      return 0;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ErrorFromBrokenConnection(easy, detail);
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorFromFailedVerification(easy, detail);
    case CURLE_SSL_CONNECT_ERROR:
      return MentionsCertificateRequired(detail) ? ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED
                                                 : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_LOGIN_DENIED:
      return ERROR_INTERNET_LOGIN_FAILURE;
    default:
      break;
  }
  // An FTP reply of 400 or more means the server refused, which WiniNet reports as an extended
  // error.
  if (ftpReplyCode >= 400) return ERROR_INTERNET_EXTENDED_ERROR;
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:  // for HTTP: an HTTP/0.9 or otherwise malformed answer
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_WRITE_ERROR:  // a head larger than the layer accepts
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

}  // namespace tarvik::wininet
