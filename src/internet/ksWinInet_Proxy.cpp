#include "internet/ksWinInet_Proxy.h"

#include <fnmatch.h>

#include <cstring>

#include "platform/SysUtils.h"

namespace tarvik::wininet {

namespace {

std::vector<std::string> SplitOn(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (std::strchr(separators, c) || static_cast<unsigned char>(c) <= ' ') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Bypass patterns know only "*" and "?": a "[" or a backslash is itself, so that a bracketed IPv6
// host such as "[::1]" matches its own text rather than opening a character class.
std::string FnmatchPattern(const std::string& pattern) {
  std::string escaped;
  escaped.reserve(pattern.size());
  for (char c : pattern) {
    if (c == '[' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool WildcardMatch(const std::string& pattern, const std::string& text) {
  return fnmatch(FnmatchPattern(pattern).c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace

bool IsSocksProxyUrl(const std::string& proxyUrl) {
  return LowerCase(proxyUrl.substr(0, 5)) == "socks";
}

ProxyList::ProxyList(const std::string& proxyText, const std::string& bypassText) {
  for (const std::string& item : SplitOn(proxyText, ";")) {
    Entry entry;
    std::string proxy = item;
    const size_t equals = item.find('=');
    if (equals != std::string::npos) {
      entry.scheme = LowerCase(item.substr(0, equals));
      proxy = item.substr(equals + 1);
    }
    if (proxy.empty()) continue;
    entry.proxyUrl = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    // "https=https://proxy:port" names the proxy for https requests, not a proxy reached over
    // TLS: such a proxy speaks plain HTTP and carries https requests through CONNECT tunnels.
    if (LowerCase(entry.proxyUrl.substr(0, 8)) == "https://")
      entry.proxyUrl = "http://" + entry.proxyUrl.substr(8);
    FEntries.push_back(std::move(entry));
  }
  FBypass = SplitOn(bypassText, ";,");
}

bool ProxyList::Bypassed(const std::string& host) const {
  for (const std::string& pattern : FBypass) {
    if (SameText(pattern, "<local>")) {
      if (host.find_first_of(".:") == std::string::npos) return true;
    } else if (WildcardMatch(pattern, host)) {
      return true;
    }
  }
  return false;
}

std::string ProxyList::ProxyFor(const std::string& scheme, const std::string& host) const {
  if (Bypassed(host)) return {};
  const Entry* general = nullptr;
  for (const Entry& entry : FEntries) {
    if (entry.scheme == scheme) return entry.proxyUrl;
    if (entry.scheme.empty() && !general) general = &entry;
  }
  return general ? general->proxyUrl : std::string();
}

}  // namespace tarvik::wininet
