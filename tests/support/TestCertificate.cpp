/*
 * Creates a self-signed CA certificate with a fresh P-256 key and returns both as PEM text. The
 * steps run in a fixed order: key, version and random serial, validity relative to now, public
 * key, subject reused as issuer, then extensions. The SHA-256 signature comes last, because it
 * must cover every field set before it. Each checked OpenSSL failure throws std::runtime_error
 * naming its step. The unique_ptr aliases free the key, certificate, BIOs and extensions whether
 * or not a throw happens.
 */
#include "support/TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tarvik::testing {

namespace {

// Turns an OpenSSL free function into a deleter type, so each alias below frees its object with
// the matching call.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* pointer) const { Free(pointer); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making a test certificate failed: ") + what);
}

void AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is named as both issuer and subject, as a self-signed certificate requires.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  Check(extension != nullptr, "extension");
  // An index of -1 appends the extension after those already present.
  Check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

template <class Writer>
std::string ToPem(Writer write) {
  // The memory BIO collects the PEM output. Its data pointer lives only as long as the BIO, so the
  // string is copied out before bio is freed.
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio && write(bio.get()), "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

TestCertificate MakeSelfSignedCertificate(const std::string& commonName,
                                          const std::vector<std::string>& subjectAltNames,
                                          std::chrono::seconds validFrom,
                                          std::chrono::seconds validUntil) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  CertificatePtr certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  X509* x509 = certificate.get();
  // Version value 2 means X.509 v3, which extensions need.
  Check(X509_set_version(x509, 2) == 1, "version");
  unsigned char serial[8];
  Check(RAND_bytes(serial, sizeof(serial)) == 1, "serial");
  // Clearing the top bit keeps the 64-bit serial a positive integer.
  serial[0] &= 0x7F;
  BIGNUM* serialNumber = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(x509));
  BN_free(serialNumber);
  // Offsets are seconds from now; the defaults give one hour ago to 30 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(x509), static_cast<long>(validFrom.count()));
  X509_gmtime_adj(X509_getm_notAfter(x509), static_cast<long>(validUntil.count()));
  Check(X509_set_pubkey(x509, key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  Check(X509_set_issuer_name(x509, name) == 1, "issuer");
  // CA:TRUE together with keyCertSign lets a client load this certificate as its own authority.
  AddExtension(x509, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(x509, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(x509, NID_ext_key_usage, "serverAuth,clientAuth");
  if (!subjectAltNames.empty()) {
    std::string names;
    for (const std::string& altName : subjectAltNames) {
      if (!names.empty()) names += ',';
      names += altName;
    }
    AddExtension(x509, NID_subject_alt_name, names);
  }
  Check(X509_sign(x509, key.get(), EVP_sha256()) > 0, "signing");
  TestCertificate result;
  result.certificatePem = ToPem([x509](BIO* bio) { return PEM_write_bio_X509(bio, x509) == 1; });
  // The key is written unencrypted, with no cipher and no passphrase.
  result.privateKeyPem = ToPem([&key](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return result;
}

}  // namespace tarvik::testing
