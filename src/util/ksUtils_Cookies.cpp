/*
 * Implements the cookie host and path rules declared in the header. CookieDomainMatches calls
 * IsHostAddress so that a suffix match never applies to an IP address, and DefaultCookiePath gives
 * the path that CookiePathMatches later compares request paths against.
 */
#include <arpa/inet.h>

#include "util/ksUtils.h"

namespace tarvik {

bool IsHostAddress(const std::string& AHost) {
  std::string address = AHost;
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 ||
         inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

bool CookieDomainMatches(const std::string& AHost, const std::string& ADomain) {
  if (ADomain.empty()) return false;
  if (AHost == ADomain) return true;
  return AHost.size() > ADomain.size() && AHost.ends_with(ADomain) &&
         AHost[AHost.size() - ADomain.size() - 1] == '.' && !IsHostAddress(AHost);
}

std::string DefaultCookiePath(std::string_view AUriPath) {
  if (AUriPath.empty() || AUriPath.front() != '/') return "/";
  const size_t lastSlash = AUriPath.rfind('/');
  // For "/a/b/c" the result is "/a/b"; for "/a" the last slash is the first byte, giving "/".
  return lastSlash == 0 ? "/" : std::string(AUriPath.substr(0, lastSlash));
}

bool CookiePathMatches(std::string_view ARequestPath, std::string_view ACookiePath) {
  if (ACookiePath.empty() || !ARequestPath.starts_with(ACookiePath)) return false;
  return ARequestPath.size() == ACookiePath.size() || ACookiePath.back() == '/' ||
         ARequestPath[ACookiePath.size()] == '/';
}

}  // namespace tarvik
