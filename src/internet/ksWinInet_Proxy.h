// Internal to ksWinInet: the proxy list and bypass list given to InternetOpen.
//
// Proxy text: entries separated by blanks or semicolons, each "scheme=proxy" (for requests of
// that scheme) or "proxy" (for every scheme); a proxy without its own scheme is an HTTP proxy
// ("host:port" means "http://host:port"), and so is one written "https://host:port", as the
// proxies of this API never speak TLS themselves. A proxy written "socks4://", "socks4a://",
// "socks5://" or "socks5h://" is a SOCKS proxy of that version; "socks5h" and "socks4a" let the
// proxy resolve the server's name. Bypass text: host patterns separated by blanks,
// semicolons or commas, with "*" and "?" as wildcards, compared without regard to case;
// "<local>" stands for every host name without a dot.
#pragma once

#include <string>
#include <vector>

namespace tarvik::wininet {

// True for a proxy URL of one of the SOCKS schemes: such a proxy relays the connection itself,
// so requests through it need no CONNECT tunnel and it never sees a header line.
bool IsSocksProxyUrl(const std::string& proxyUrl);

class ProxyList {
 public:
  ProxyList() = default;
  ProxyList(const std::string& proxyText, const std::string& bypassText);

  // The proxy URL for a request of scheme ("http", "https", "ftp") to host; empty means
  // going direct.
  std::string ProxyFor(const std::string& scheme, const std::string& host) const;

 private:
  bool Bypassed(const std::string& host) const;

  struct Entry {
    std::string scheme;  // empty: every scheme
    std::string proxyUrl;
  };
  std::vector<Entry> FEntries;
  std::vector<std::string> FBypass;
};

}  // namespace tarvik::wininet
