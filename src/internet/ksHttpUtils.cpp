/*
 * Builds the proxy texts the Internet layer's session is opened with and resolves links.
 * ProxyForUrlType picks the FTP or HTTP settings by URL type and formats them with FormatProxy;
 * SetSocksProxyCredentials acts only for a SOCKS server; CombineUrl lets the Internet API combine
 * in browser mode, then normalizes the result through TksUrlParser.
 */
#include "internet/ksHttpUtils.h"

#include "internet/ksWinInet.h"
#include "internet/ksWinInetUrl.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

// Terminating zero included; a combined URL that does not fit fails the call, and CombineUrl
// returns empty.
constexpr uint32_t kCombinedUrlSize = 2055;

}  // namespace

void TksHttpProxySettings::Clear() {
  FAuthenticationType = atAutoDetect;
  FUserName.clear();
  FPassword.clear();
  FServer.clear();
  FPort = 8080;
}

void TksHttpProxySettings::Assign(const TksHttpProxySettings& Source) {
  FAuthenticationType = Source.FAuthenticationType;
  FUserName = Source.FUserName;
  FPassword = Source.FPassword;
  FServer = Source.FServer;
  FPort = Source.FPort;
}

bool IsSocksProxyServer(const std::string& server) {
  const std::string lowerServer = LowerCase(server);
  for (const char* scheme : {"socks4://", "socks4a://", "socks5://", "socks5h://"})
    if (lowerServer.starts_with(scheme)) return true;
  return false;
}

std::string FormatProxy(const std::string& scheme, const std::string& server, int32_t port) {
  if (server.empty()) return {};
  const std::string lowerServer = LowerCase(server);
  std::string proxy = server;
  if (!lowerServer.starts_with("http") && !lowerServer.starts_with("ftp") &&
      !IsSocksProxyServer(server)) {
    proxy = scheme + "://" + server;
  }
  return Format("%s=%s:%d", scheme.c_str(), proxy.c_str(), port);
}

std::string ProxyForUrlType(TksUrlType urlType, const TksHttpProxySettings& httpProxy,
                            const TksFtpProxySettings& ftpProxy) {
  switch (urlType) {
    case utFTP:
      return FormatProxy("ftp", ftpProxy.Server(), ftpProxy.Port());
    case utHTTP:
      return FormatProxy("http", httpProxy.Server(), httpProxy.Port());
    case utHTTPS:
      return FormatProxy("https", httpProxy.Server(), httpProxy.Port());
    default:
      return {};
  }
}

bool SetSocksProxyCredentials(void* hRoot, const std::string& server, const std::string& userName,
                              const std::string& password) {
  if (!IsSocksProxyServer(server)) return true;
  // An empty text is skipped and counts as success; the password is not set when the user name is
  // refused.
  const auto set = [hRoot](uint32_t option, const std::string& text) {
    return text.empty() ||
           InternetSetOption(hRoot, option, text.c_str(), static_cast<uint32_t>(text.size()));
  };
  return set(INTERNET_OPTION_PROXY_USERNAME, userName) &&
         set(INTERNET_OPTION_PROXY_PASSWORD, password);
}

std::string ProxyBypassText(const TStrings& proxyBypass) {
  // Trimming before the replacement keeps a final line break from becoming a trailing space.
  return ReplaceAll(Trim(proxyBypass.Text()), "\r\n", " ");
}

std::string CombineUrl(const std::string& ARelativeUrl, const std::string& ABaseUrl) {
  char combined[kCombinedUrlSize] = {};
  uint32_t length = kCombinedUrlSize;
  if (!InternetCombineUrl(ABaseUrl.c_str(), ARelativeUrl.c_str(), combined, &length,
                          ICU_BROWSER_MODE)) {
    return {};
  }
  TksUrlParser parser;
  return parser.Parse(combined);
}

}  // namespace tarvik
