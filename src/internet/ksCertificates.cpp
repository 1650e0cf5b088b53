/*
 * Holds a client certificate and its key as PEM text, and a list that owns its certificates.
 */
#include "internet/ksCertificates.h"

namespace tarvik {

TksCertificate::TksCertificate(std::string certificatePem, std::string privateKeyPem) {
  FContext.certificatePem = std::move(certificatePem);
  FContext.privateKeyPem = std::move(privateKeyPem);
}

// The pointer stays valid while the list lives, since growth moves only the owning pointers.
TksCertificate* TksCertificateList::Add(std::unique_ptr<TksCertificate> certificate) {
  FItems.push_back(std::move(certificate));
  return FItems.back().get();
}

}  // namespace tarvik
