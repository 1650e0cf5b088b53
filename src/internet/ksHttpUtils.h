// HTTP helpers: the HTTP proxy settings of a download control, the proxy texts handed to the
// Internet layer when it opens its session, and the resolution of a link against its page.
#pragma once

#include <cstdint>
#include <string>

#include "content/ksFtpUtils.h"
#include "internet/ksUriUtils.h"
#include "platform/Classes.h"

namespace tarvik {

// How proxy credentials are given: sent in advance as Basic credentials, or handed to the
// Internet layer when the proxy asks for them (status 407).
enum TksAuthenticationType { atBasic, atAutoDetect };

// The proxy that HTTP and HTTPS transfers go through; an empty Server means none.
class TksHttpProxySettings : public TObject {
 public:
  TksHttpProxySettings() { Clear(); }
  // Back to the defaults: atAutoDetect, port 8080, empty texts.
  void Clear();
  void Assign(const TksHttpProxySettings& Source);

  TksAuthenticationType AuthenticationType() const { return FAuthenticationType; }
  void SetAuthenticationType(TksAuthenticationType value) { FAuthenticationType = value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& value) { FServer = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }

 private:
  TksAuthenticationType FAuthenticationType;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int32_t FPort;
};

// The proxy text for one scheme, "scheme=server:port" ("https=http://proxy:8080"); a server
// given without "http", "ftp" or a SOCKS scheme ("socks5h://") in front gets "scheme://".
// Empty when server is empty.
std::string FormatProxy(const std::string& scheme, const std::string& server, int32_t port);

// True when the server is written as a SOCKS proxy: "socks4://", "socks4a://", "socks5://" or
// "socks5h://" in front, in any case. A SOCKS proxy takes its credentials when the connection
// is made, never from a "Proxy-Authorization" line.
bool IsSocksProxyServer(const std::string& server);

// The proxy text for a connection to a URL of the given type: FTP URLs use the FTP settings,
// HTTP and HTTPS URLs the HTTP settings, other URLs no proxy (empty).
std::string ProxyForUrlType(TksUrlType urlType, const TksHttpProxySettings& httpProxy,
                            const TksFtpProxySettings& ftpProxy);

// A SOCKS proxy asks for its credentials while each connection is made, before any request and
// without a challenge to answer: for such a server, hands the user name and password to the
// root handle, from where they reach every connection opened below it. False, with the last
// error set, when the handle refused them.
bool SetSocksProxyCredentials(void* hRoot, const std::string& server, const std::string& userName,
                              const std::string& password);

// The bypass list as one text: the lines joined, trimmed, each line break turned into a space.
std::string ProxyBypassText(const TStrings& proxyBypass);

// The absolute URL of ARelativeUrl resolved against ABaseUrl as a browser resolves a link,
// normalized by TksUrlParser; empty when it cannot be resolved or parsed.
std::string CombineUrl(const std::string& ARelativeUrl, const std::string& ABaseUrl);

}  // namespace tarvik
