// Cookies of the Internet API layer: one process-wide store, kept between runs in
// $XDG_DATA_HOME/tarvik/cookies (~/.local/share when XDG_DATA_HOME is unset), and the two
// operations of the Windows Internet API over it. HTTP requests of the layer send the cookies
// of their URL and store those their answers set.
//
// The store follows RFC 6265: a cookie goes only to URLs whose host domain-matches and whose
// path path-matches it, Secure cookies only over https, expired cookies never; a cookie whose
// Domain attribute does not cover the host that set it is declined, and so is one whose Domain
// is a public suffix such as "com" or "co.uk" (unless it names that host itself, which makes it
// a host-only cookie) and a Secure one set for a plain http URL. InternetSetCookie and
// InternetGetCookie are what RFC 6265 calls a non-HTTP API: they neither set nor see HttpOnly
// cookies.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// Stores a cookie for lpszUrl. With lpszCookieName the cookie is that name with lpszCookieData
// as value (attributes such as "; expires=..." may follow the value); without it
// lpszCookieData is the whole "name=value; attributes" text. Fails with the URL's cracking
// error, ERROR_HTTP_COOKIE_DECLINED when the cookie may not be stored for that URL, or the
// system's error when the store cannot be written (the cookie then lives until the process
// ends).
bool InternetSetCookie(const char* lpszUrl, const char* lpszCookieName, const char* lpszCookieData);

// The cookies for lpszUrl as "name=value; name2=value2" (only those named lpszCookieName when
// it is given). Without a buffer the call succeeds and *lpdwSize becomes the size needed,
// terminating zero included; with a buffer that is too small it fails with
// ERROR_INSUFFICIENT_BUFFER and the same size; otherwise the text is copied and *lpdwSize
// becomes its length. No cookie for the URL fails with ERROR_NO_MORE_ITEMS.
bool InternetGetCookie(const char* lpszUrl, const char* lpszCookieName, char* lpszCookieData,
                       uint32_t* lpdwSize);

// A stored cookie with what decides where else it may go: to hosts below Domain unless HostOnly,
// and only over https when Secure.
struct CookieRecord {
  std::string Name, Value, Domain, Path;
  bool HostOnly = false, Secure = false;
};

// The value of the Cookie header for an HTTP request to url; empty when none applies.
std::string CookieHeaderForUrl(const std::string& url);
// The cookies of that header, in its order.
std::vector<CookieRecord> CookiesForUrl(const std::string& url);
// Stores the cookie of one Set-Cookie header value of an HTTP answer from url; a cookie the
// store declines is dropped.
void StoreCookieFromHeader(const std::string& url, const std::string& setCookieValue);

// The store behind those operations. Times are Unix seconds, passed in so that expiry is the
// caller's clock.
class CookieJar {
 public:
  // Who hands a cookie in or asks for cookies: RFC 6265 hides HttpOnly cookies from non-HTTP
  // APIs.
  enum class Api { Http, NonHttp };

  // Loads the persistent cookies of fileName; an empty name keeps the jar in memory only.
  explicit CookieJar(std::string fileName);

  // Stores the cookie of a Set-Cookie text received from url. Returns 0, or the error code.
  uint32_t SetCookie(std::string_view url, std::string_view setCookie, Api api, int64_t now);
  // The cookies for a request to url as a Cookie header value; onlyName, when not empty,
  // selects one name. Returns 0, or the URL's cracking error.
  uint32_t GetCookies(std::string_view url, Api api, int64_t now, std::string_view onlyName,
                      std::string& header);
  // The same cookies one by one.
  uint32_t GetCookies(std::string_view url, Api api, int64_t now, std::string_view onlyName,
                      std::vector<CookieRecord>& cookies);

 private:
  struct Cookie {
    std::string Name, Value, Domain, Path;
    int64_t Expiry = 0;
    int64_t Creation = 0;
    bool Persistent = false, HostOnly = false, Secure = false, HttpOnly = false;
  };

  void Load();
  // Returns 0 or the system's error code.
  uint32_t Save(int64_t now) const;
  // Drops expired cookies and the oldest ones beyond the per-domain and total limits; returns
  // whether a persistent cookie went.
  bool EvictOverflow(const std::string& domain, int64_t now);

  std::mutex FLock;
  std::string FFileName;
  std::vector<Cookie> FCookies;
};

// The process-wide store, loaded on first use.
CookieJar& ProcessCookieJar();
// Where the process-wide store keeps its cookies.
std::string DefaultCookieFileName();

}  // namespace tarvik
