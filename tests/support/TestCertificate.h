// Self-signed certificates made at test time (OpenSSL), for HTTPS servers and clients.
//
//   TestCertificate server = MakeSelfSignedCertificate("tarvik test", {"IP:127.0.0.1"});
//   WriteTextFile(dir / "server.crt", server.certificatePem);
//
// A self-signed certificate is its own authority: a client trusts it by loading the
// certificate itself as its CA file.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarvik::testing {

struct TestCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

// subjectAltNames in OpenSSL's notation ("IP:127.0.0.1", "DNS:localhost"). The certificate is
// valid from validFrom to validUntil, both relative to now (negative values lie in the past).
TestCertificate MakeSelfSignedCertificate(const std::string& commonName,
                                          const std::vector<std::string>& subjectAltNames,
                                          std::chrono::seconds validFrom = std::chrono::hours(-1),
                                          std::chrono::seconds validUntil = std::chrono::hours(24 *
                                                                                               30));

}  // namespace tarvik::testing
