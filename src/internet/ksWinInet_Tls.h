// Internal to ksWinInet: TLS settings of a transfer and the Internet API codes of failed
// transfers.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "internet/ksWinInet.h"
#include "internet/ksWinInet_Engine.h"

namespace tarvik::wininet {

// TLS 1.2 or newer; the server certificate verified against the system's authorities (or the
// PEM file caFile, else the one named by TARVIK_CA_FILE) except for the checks the security
// flags switch off; the client certificate, when one is given.
void ApplyTlsOptions(CurlEngine& engine, uint32_t securityFlags,
                     const std::optional<CERT_CONTEXT>& clientCertificate,
                     const std::string& caFile);

// The Internet API code for a transfer that ended with result. ftpReplyCode is the last reply
// of an FTP server (0 for HTTP); a refusal by the server becomes ERROR_INTERNET_EXTENDED_ERROR.
uint32_t ErrorFromTransfer(CURL* easy, CURLcode result, const char* detail, int ftpReplyCode);

}  // namespace tarvik::wininet
