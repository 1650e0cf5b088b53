/*
 * Keeps the process's cookies. Set-Cookie texts are parsed, checked against the URL that sent them
 * and merged into one mutex-guarded vector. Requests read back the cookies whose host, path,
 * scheme and expiry fit, sorted for the Cookie header. Name, domain and path identify a cookie, so
 * a new one with the same three replaces the old one but keeps its creation time. After each
 * store, expired cookies and the oldest beyond the per-domain and total caps are dropped, and the
 * file of persistent cookies is rewritten atomically only when a persistent cookie came, changed
 * or went; the file is read once, when the jar is built.
 */
#include "internet/ksWinInetCookies.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include "internet/ksWinInetErrors.h"
#include "internet/ksWinInetUrl.h"
#include "platform/AtomicFile.h"
#include "platform/SysUtils.h"
#include "platform/XdgFolders.h"
#include "util/ksCookieDomains.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// RFC 6265 section 6.1 asks for at least these; beyond them the oldest cookies go, so neither
// a chatty server nor a damaged file can grow the store without bound.
constexpr size_t kMaxCookieBytes = 4096;
// Counted by exact Domain string, so host-only and domain cookies stored under the same string
// share this cap.
constexpr size_t kMaxCookiesPerDomain = 50;
constexpr size_t kMaxCookies = 3000;

// Expiry of a cookie with neither Max-Age nor Expires; Max-Age results are clamped to one below
// it.
constexpr int64_t kSessionExpiry = std::numeric_limits<int64_t>::max();
// Expiry for a Max-Age of zero or below, so the cookie counts as expired at any now.
constexpr int64_t kEarliestExpiry = std::numeric_limits<int64_t>::min();

// Starts with '#', so Load skips it like any other comment line.
constexpr const char* kFileHeader = "# Tarvik cookies, version 1";

std::string Lower(std::string_view text) {
  return LowerCase(std::string(text));
}

// Only space and tab are trimmed; other control characters make HasControlChar reject the text
// instead.
bool IsWhitespace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && IsWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Bytes are read unsigned, so bytes of 0x80 and above pass, while tab, CR and LF are caught.
bool HasControlChar(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The forgiving date formats of the Expires attribute, read as libcurl's own cookie engine
// reads them; -1 is its answer for a text that holds no date.
std::optional<int64_t> ParseCookieDate(const std::string& text) {
  const time_t moment = curl_getdate(text.c_str(), nullptr);
  if (moment == -1) return std::nullopt;
  return static_cast<int64_t>(moment);
}

// Accepts only an optional leading '-' followed by decimal digits; "+5", "1.5" or an empty value
// give nullopt and the attribute is ignored. With now 1000, "3600" gives 4600, while "0" or "-5"
// give kEarliestExpiry.
std::optional<int64_t> ParseMaxAge(std::string_view value, int64_t now) {
  if (value.empty()) return std::nullopt;
  const bool negative = value.front() == '-';
  const std::string_view digits = negative ? value.substr(1) : value;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (negative) return kEarliestExpiry;
  int64_t seconds = 0;
  for (char c : digits) {
    // Stops before seconds * 10 + 9 could pass the int64 maximum; such a huge value is clamped to
    // one below the session sentinel.
    if (seconds > (kSessionExpiry - 9) / 10) return kSessionExpiry - 1;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds == 0) return kEarliestExpiry;
  // Applies the same clamp when now plus seconds would reach the sentinel.
  return seconds > kSessionExpiry - 1 - now ? kSessionExpiry - 1 : now + seconds;
}

// A Set-Cookie text taken apart (RFC 6265 section 5.2); the last of repeated attributes wins.
struct SetCookieText {
  std::string Name, Value;
  std::optional<std::string> Domain, Path;
  // MaxAgeExpiry already holds an absolute time; SetCookie prefers it over Expires.
  std::optional<int64_t> Expires, MaxAgeExpiry;
  bool Secure = false, HttpOnly = false;
};

void TakeAttribute(std::string_view name, std::string_view value, int64_t now,
                   SetCookieText& cookie) {
  const std::string key = Lower(name);
  if (key == "expires") {
    // An unparsable date leaves any earlier Expires in place.
    if (auto expires = ParseCookieDate(std::string(value))) cookie.Expires = expires;
  } else if (key == "max-age") {
    if (auto expiry = ParseMaxAge(value, now)) cookie.MaxAgeExpiry = expiry;
  } else if (key == "domain") {
    // An empty Domain attribute is ignored; a leading dot means nothing.
    if (!value.empty()) {
      if (value.front() == '.') value.remove_prefix(1);
      cookie.Domain = Lower(value);
    }
  } else if (key == "path") {
    // A path not starting with '/' discards any earlier Path, so SetCookie falls back to the URL's
    // default path.
    if (!value.empty() && value.front() == '/') {
      cookie.Path = std::string(value);
    } else {
      cookie.Path.reset();
    }
  } else if (key == "secure") {
    cookie.Secure = true;
  } else if (key == "httponly") {
    cookie.HttpOnly = true;
  }
}

// Returns nullopt when the first part has no '=', the name is empty, name plus value exceed
// kMaxCookieBytes, or a control character is in the name, value, Domain or Path. Attributes are
// split on ';', and an attribute without '=' gets an empty value, as Secure and HttpOnly usually
// do. Unknown attribute names are ignored.
std::optional<SetCookieText> ParseSetCookie(std::string_view text, int64_t now) {
  const size_t semicolon = text.find(';');
  const std::string_view pair = text.substr(0, semicolon);
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  SetCookieText cookie;
  cookie.Name = TrimWhitespace(pair.substr(0, equals));
  cookie.Value = TrimWhitespace(pair.substr(equals + 1));
  if (cookie.Name.empty() || cookie.Name.size() + cookie.Value.size() > kMaxCookieBytes ||
      HasControlChar(cookie.Name) || HasControlChar(cookie.Value)) {
    return std::nullopt;
  }
  // Everything after the first ';' is attributes; with no ';' the loop never runs.
  std::string_view rest = semicolon == std::string_view::npos ? "" : text.substr(semicolon + 1);
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    const std::string_view attribute = rest.substr(0, next);
    rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    const size_t eq = attribute.find('=');
    const std::string_view name = TrimWhitespace(attribute.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? "" : TrimWhitespace(attribute.substr(eq + 1));
    TakeAttribute(name, value, now, cookie);
  }
  // Checked only after the loop, because only the last Domain and Path count.
  const bool badDomain = cookie.Domain && HasControlChar(*cookie.Domain);
  const bool badPath = cookie.Path && HasControlChar(*cookie.Path);
  if (badDomain || badPath) return std::nullopt;
  return cookie;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lets callers write return Fail(code), which sets the thread's last error and reports failure in
// one step.
bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// Creates every missing folder of path as 0700 and makes the last one 0700 whatever it was,
// since it holds secrets. Returns 0 or the system's error code.
uint32_t EnsurePrivateFolder(const std::string& path) {
  // The search starts at index 1, so the leading '/' of an absolute path is not taken as an empty
  // prefix. For "/a/b/c" it creates "/a", then "/a/b", then the whole path once find returns npos.
  // EEXIST is tolerated, and only the last folder's mode is forced.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) break;
  }
  return chmod(path.c_str(), 0700) == 0 ? 0 : errno;
}

// Replaces fileName by data so that a crash leaves either the old or the new file.
uint32_t WriteFileAtomically(const std::string& fileName, const std::string& data) {
  // The folder is everything before the last '/'.
  const std::string folder = fileName.substr(0, fileName.rfind('/'));
  if (uint32_t error = EnsurePrivateFolder(folder)) return error;
  return ReplaceFileAtomically(fileName, data, 0600) ? 0 : errno;
}

// n tabs give n+1 fields and empty fields are kept, so "a", tab, tab, "b" yields "a", "" and "b".
// Load relies on this count to reject malformed lines.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

// Load runs inside the constructor, before any other thread can reach the object, so it fills
// FCookies without taking FLock.
CookieJar::CookieJar(std::string fileName) : FFileName(std::move(fileName)) {
  Load();
}

// Parsing and the checks against the URL run before the lock is taken. Only the merge into
// FCookies, the eviction and the save run under FLock.
uint32_t CookieJar::SetCookie(std::string_view url, std::string_view setCookie, Api api,
                              int64_t now) {
  CrackedUrl parts;
  uint32_t error = 0;
  if (!CrackUrl(url, parts, error)) return error;
  const std::string host = Lower(parts.HostName);
  std::optional<SetCookieText> text = ParseSetCookie(setCookie, now);
  // A missing host gives the cookie nowhere to match, so it is declined, just like an unparsable
  // text.
  if (host.empty() || !text) return ERROR_HTTP_COOKIE_DECLINED;
  if (text->HttpOnly && api == Api::NonHttp) return ERROR_HTTP_COOKIE_DECLINED;
  // A Secure cookie from a plain connection could overwrite the one a secure origin set.
  if (text->Secure && parts.SchemeType != INTERNET_SCHEME_HTTPS) return ERROR_HTTP_COOKIE_DECLINED;

  Cookie cookie;
  cookie.Name = std::move(text->Name);
  cookie.Value = std::move(text->Value);
  // Max-Age wins over Expires whatever their order: "Expires=<past date>; Max-Age=60" at now 100
  // gives an expiry of 160.
  cookie.Expiry = text->MaxAgeExpiry ? *text->MaxAgeExpiry : text->Expires.value_or(kSessionExpiry);
  // Only a cookie with an explicit lifetime is written to the file.
  cookie.Persistent = text->MaxAgeExpiry || text->Expires;
  cookie.Creation = now;
  cookie.Secure = text->Secure;
  cookie.HttpOnly = text->HttpOnly;
  cookie.Path = text->Path.value_or(DefaultCookiePath(parts.UrlPath));
  // Stays host-only unless CookieDomainUse accepts the Domain attribute as a domain; cdHostOnly
  // keeps the request host.
  cookie.HostOnly = true;
  cookie.Domain = host;
  if (text->Domain) {
    switch (CookieDomainUse(host, *text->Domain)) {
      case TCookieDomainUse::cdRefused:
        return ERROR_HTTP_COOKIE_DECLINED;
      case TCookieDomainUse::cdHostOnly:
        break;
      case TCookieDomainUse::cdDomain:
        cookie.HostOnly = false;
        cookie.Domain = *text->Domain;
        break;
    }
  }

  // Copied because cookie is moved into FCookies below, while EvictOverflow still needs its
  // domain.
  const std::string domain = cookie.Domain;
  std::lock_guard lock(FLock);
  // Name, domain and path together identify a cookie, so a match is replaced rather than
  // duplicated.
  auto old = std::find_if(FCookies.begin(), FCookies.end(), [&](const Cookie& c) {
    return c.Name == cookie.Name && c.Domain == cookie.Domain && c.Path == cookie.Path;
  });
  // The file needs rewriting when either the new cookie or the one it replaces is persistent.
  bool persistentChanged = cookie.Persistent;
  if (old != FCookies.end()) {
    // A non-HTTP caller may neither set nor overwrite an HttpOnly cookie.
    if (old->HttpOnly && api == Api::NonHttp) return ERROR_HTTP_COOKIE_DECLINED;
    // The replacement keeps the original creation time, which orders the Cookie header and chooses
    // eviction victims.
    cookie.Creation = old->Creation;
    persistentChanged = persistentChanged || old->Persistent;
  }
  // A cookie that arrives already expired deletes the one it replaces.
  if (cookie.Expiry <= now) {
    // An already expired cookie is never added; it only removes the cookie it matches.
    if (old != FCookies.end()) FCookies.erase(old);
  } else if (old != FCookies.end()) {
    *old = std::move(cookie);
  } else {
    FCookies.push_back(std::move(cookie));
  }
  if (EvictOverflow(domain, now)) persistentChanged = true;
  // Changes to session cookies alone skip the disk write. A failed write returns its error, but
  // the cookie stays in memory.
  return persistentChanged ? Save(now) : 0;
}

// Builds on the vector overload. That overload clears its output first, so on an error the header
// stays empty.
uint32_t CookieJar::GetCookies(std::string_view url, Api api, int64_t now,
                               std::string_view onlyName, std::string& header) {
  header.clear();
  std::vector<CookieRecord> cookies;
  const uint32_t error = GetCookies(url, api, now, onlyName, cookies);
  for (const CookieRecord& cookie : cookies) {
    if (!header.empty()) header += "; ";
    // Cookies a=1 and b=2 give "a=1; b=2".
    header.append(cookie.Name).append("=").append(cookie.Value);
  }
  return error;
}

uint32_t CookieJar::GetCookies(std::string_view url, Api api, int64_t now,
                               std::string_view onlyName, std::vector<CookieRecord>& cookies) {
  cookies.clear();
  CrackedUrl parts;
  uint32_t error = 0;
  if (!CrackUrl(url, parts, error)) return error;
  const std::string host = Lower(parts.HostName);
  // An empty URL path is matched as "/".
  const std::string path = parts.UrlPath.empty() ? "/" : parts.UrlPath;
  const bool secureChannel = parts.SchemeType == INTERNET_SCHEME_HTTPS;

  std::lock_guard lock(FLock);
  std::vector<const Cookie*> matching;
  for (const Cookie& cookie : FCookies) {
    const bool hostFits =
        cookie.HostOnly ? host == cookie.Domain : CookieDomainMatches(host, cookie.Domain);
    if (!hostFits || !CookiePathMatches(path, cookie.Path) || cookie.Expiry <= now) continue;
    if ((cookie.Secure && !secureChannel) || (cookie.HttpOnly && api == Api::NonHttp)) continue;
    if (!onlyName.empty() && cookie.Name != onlyName) continue;
    matching.push_back(&cookie);
  }
  // RFC 6265 section 5.4: longer paths first, then the older cookie first.
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    // The sort is stable, so cookies with equal path length and creation time keep their storage
    // order. A cookie with path "/a/b" (length 4) comes before one with "/" (length 1), whatever
    // their ages.
    if (a->Path.size() != b->Path.size()) return a->Path.size() > b->Path.size();
    return a->Creation < b->Creation;
  });
  for (const Cookie* cookie : matching) {
    // Copies the fields, so callers hold no pointer into FCookies after the lock is released.
    cookies.push_back({cookie->Name, cookie->Value, cookie->Domain, cookie->Path, cookie->HostOnly,
                       cookie->Secure});
  }
  return 0;
}

// Runs under FLock, called from SetCookie. It first removes every expired cookie, then the oldest
// cookies of the given domain while that domain holds more than kMaxCookiesPerDomain, then the
// oldest cookies overall while the jar holds more than kMaxCookies. Only the domain just set is
// checked against its cap.
bool CookieJar::EvictOverflow(const std::string& domain, int64_t now) {
  bool persistentGone = false;
  auto erase = [&](std::vector<Cookie>::iterator it) {
    persistentGone = persistentGone || it->Persistent;
    FCookies.erase(it);
  };
  std::erase_if(FCookies, [&](const Cookie& c) {
    if (c.Expiry > now) return false;
    persistentGone = persistentGone || c.Persistent;
    return true;
  });
  // Returns the first cookie with the smallest Creation among those that fits accepts; ties go to
  // the earlier position.
  auto oldestOf = [&](auto fits) {
    auto oldest = FCookies.end();
    for (auto it = FCookies.begin(); it != FCookies.end(); ++it) {
      if (fits(*it) && (oldest == FCookies.end() || it->Creation < oldest->Creation)) oldest = it;
    }
    return oldest;
  };
  auto inDomain = [&](const Cookie& c) { return c.Domain == domain; };
  // The loop condition guarantees at least one match, so oldestOf never returns end here. A domain
  // with 51 cookies loses its single oldest one.
  while (static_cast<size_t>(std::count_if(FCookies.begin(), FCookies.end(), inDomain)) >
         kMaxCookiesPerDomain) {
    erase(oldestOf(inDomain));
  }
  while (FCookies.size() > kMaxCookies) erase(oldestOf([](const Cookie&) { return true; }));
  return persistentGone;
}

// One persistent cookie per line, its fields separated by tabs (no field holds a control
// character): domain, host-only, path, secure, http-only, expiry, creation, name, value.
void CookieJar::Load() {
  // Stops once kMaxCookies cookies are kept. It skips lines that are empty, start with '#', lack
  // exactly nine fields, have non-numeric times, or have an empty domain or name or a path not
  // starting with '/'. Expired lines are still loaded; GetCookies filters them out and the next
  // eviction drops them.
  if (FFileName.empty()) return;
  std::ifstream file(FFileName, std::ios::binary);
  std::string line;
  while (std::getline(file, line) && FCookies.size() < kMaxCookies) {
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    Cookie cookie;
    if (f.size() != 9 || !TryParseSignedDigits(f[5], cookie.Expiry) ||
        !TryParseSignedDigits(f[6], cookie.Creation)) {
      continue;
    }
    cookie.Domain = f[0];
    cookie.HostOnly = f[1] == "1";
    cookie.Path = f[2];
    cookie.Secure = f[3] == "1";
    cookie.HttpOnly = f[4] == "1";
    cookie.Name = f[7];
    cookie.Value = f[8];
    // Only persistent cookies are ever written, so every loaded cookie is persistent.
    cookie.Persistent = true;
    if (cookie.Domain.empty() || cookie.Name.empty() || !cookie.Path.starts_with("/")) continue;
    FCookies.push_back(std::move(cookie));
  }
}

// Called with FLock held. It rebuilds the whole file from FCookies and skips session and expired
// cookies. Tab and newline, the separators, are among the characters ParseSetCookie refuses in a
// name, value, Domain or Path.
uint32_t CookieJar::Save(int64_t now) const {
  if (FFileName.empty()) return 0;
  std::string data = std::string(kFileHeader) + "\n";
  for (const Cookie& c : FCookies) {
    if (!c.Persistent || c.Expiry <= now) continue;
    data += c.Domain + '\t' + (c.HostOnly ? "1" : "0") + '\t' + c.Path + '\t' +
            (c.Secure ? "1" : "0") + '\t' + (c.HttpOnly ? "1" : "0") + '\t' +
            std::to_string(c.Expiry) + '\t' + std::to_string(c.Creation) + '\t' + c.Name + '\t' +
            c.Value + '\n';
  }
  return WriteFileAtomically(FFileName, data);
}

// A base of "/" yields "/tarvik/cookies" rather than a path with a doubled leading slash.
std::string DefaultCookieFileName() {
  const std::string base = XdgDataHome();
  return (base == "/" ? "" : base) + "/tarvik/cookies";
}

// A function-local static, so the jar is constructed and its file loaded once, on the first call,
// and C++ makes that first construction thread-safe.
CookieJar& ProcessCookieJar() {
  static CookieJar jar(DefaultCookieFileName());
  return jar;
}

bool InternetSetCookie(const char* lpszUrl, const char* lpszCookieName,
                       const char* lpszCookieData) {
  if (!lpszUrl || !lpszCookieData) return Fail(ERROR_INVALID_PARAMETER);
  // A null or empty name means lpszCookieData already holds the name; a name of "id" with data
  // "42; path=/" becomes "id=42; path=/".
  std::string text = lpszCookieName && *lpszCookieName
                         ? std::string(lpszCookieName) + "=" + lpszCookieData
                         : std::string(lpszCookieData);
  const uint32_t error =
      ProcessCookieJar().SetCookie(lpszUrl, text, CookieJar::Api::NonHttp, UnixNow());
  // Success returns true; otherwise Fail stores the code as the last error and returns false.
  return error == 0 || Fail(error);
}

bool InternetGetCookie(const char* lpszUrl, const char* lpszCookieName, char* lpszCookieData,
                       uint32_t* lpdwSize) {
  if (!lpszUrl || !lpdwSize) return Fail(ERROR_INVALID_PARAMETER);
  std::string header;
  const uint32_t error = ProcessCookieJar().GetCookies(
      lpszUrl, CookieJar::Api::NonHttp, UnixNow(), lpszCookieName ? lpszCookieName : "", header);
  if (error) return Fail(error);
  if (header.empty()) return Fail(ERROR_NO_MORE_ITEMS);
  // Counts the terminating zero: "a=1; b=2" is 8 characters and needs 9.
  const size_t needed = header.size() + 1;
  if (!lpszCookieData) {
    *lpdwSize = static_cast<uint32_t>(needed);
    return true;
  }
  if (*lpdwSize < needed) {
    *lpdwSize = static_cast<uint32_t>(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // Copies the zero as well; the size then reported leaves it out.
  std::memcpy(lpszCookieData, header.c_str(), needed);
  *lpdwSize = static_cast<uint32_t>(header.size());
  return true;
}

std::string CookieHeaderForUrl(const std::string& url) {
  std::string header;
  // Errors are dropped, so a URL that cannot be cracked simply gets an empty header. Api::Http
  // includes HttpOnly cookies.
  ProcessCookieJar().GetCookies(url, CookieJar::Api::Http, UnixNow(), {}, header);
  return header;
}

std::vector<CookieRecord> CookiesForUrl(const std::string& url) {
  std::vector<CookieRecord> cookies;
  ProcessCookieJar().GetCookies(url, CookieJar::Api::Http, UnixNow(), {}, cookies);
  return cookies;
}

void StoreCookieFromHeader(const std::string& url, const std::string& setCookieValue) {
  // The result is discarded, so declined cookies and failed writes go unreported.
  ProcessCookieJar().SetCookie(url, setCookieValue, CookieJar::Api::Http, UnixNow());
}

}  // namespace tarvik
