/*
 * Cracks a URL into scheme, authority, path and extra information, builds a URL from parts, and
 * resolves a reference against a base. Cracking goes through SplitIntoPieces, which yields views
 * into the caller's text; InternetCrackUrl checks every part against its caller-given size before
 * handing any out. Creation and combination build a std::string and return it through CopyResult's
 * shared size protocol. Combining splits both texts into Reference records, resolves them by the
 * RFC 3986 steps and recomposes the result. Every failure reaches the caller through Fail, which
 * sets the thread's last error.
 */
#include "internet/ksWinInetUrl.h"

#include <cstring>
#include <optional>

#include "internet/ksWinInetErrors.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

struct SchemeInfo {
  std::string_view Name;
  INTERNET_SCHEME Type;
  INTERNET_PORT DefaultPort;
  // These schemes name a server, so a URL of theirs needs "//" and a host.
  bool NeedsHost;
};

// Searched both by name and by type; the first match wins. Schemes without a server carry
// INTERNET_INVALID_PORT_NUMBER, so cracking never gives them a default port and creating never
// writes a port for them.
constexpr SchemeInfo kSchemes[] = {
    {"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT, true},
    {"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT, true},
    {"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT, true},
    {"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT, true},
    {"file", INTERNET_SCHEME_FILE, INTERNET_INVALID_PORT_NUMBER, false},
    {"news", INTERNET_SCHEME_NEWS, INTERNET_INVALID_PORT_NUMBER, false},
    {"mailto", INTERNET_SCHEME_MAILTO, INTERNET_INVALID_PORT_NUMBER, false},
};

// Folds ASCII letters only; any other byte, UTF-8 included, must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const SchemeInfo* FindSchemeByName(std::string_view name) {
  for (const SchemeInfo& info : kSchemes) {
    if (EqualsIgnoringCase(info.Name, name)) return &info;
  }
  return nullptr;
}

const SchemeInfo* FindSchemeByType(INTERNET_SCHEME type) {
  for (const SchemeInfo& info : kSchemes) {
    if (info.Type == type) return &info;
  }
  return nullptr;
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// The cast keeps bytes from 0x80 up, such as UTF-8 sequences, from counting as control bytes.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool HasControlChar(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

// Leading and trailing blanks and control bytes are not part of a URL someone typed or pasted.
std::string_view StripOuterBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// RFC 3986 section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ended by ":".
std::optional<std::string_view> LeadingScheme(std::string_view url) {
  const size_t colon = url.find(':');
  // Only the first colon counts, and the name must start with a letter: "1x:y" and ":y" name no
  // scheme, and neither does a text without a colon.
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(url[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return url.substr(0, colon);
}

// The parts of a cracked URL as views into the cracked text.
struct UrlPieces {
  std::string_view Scheme, HostName, UserName, Password, UrlPath, ExtraInfo;
  INTERNET_SCHEME Type = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT Port = INTERNET_INVALID_PORT_NUMBER;
};

// Port 0 is refused because 0 is INTERNET_INVALID_PORT_NUMBER and would read as "no port given".
bool ParsePort(std::string_view text, INTERNET_PORT& port) {
  uint32_t value = 0;
  if (!TryParseDigits(text, value) || value == 0 || value > 65535) return false;
  port = static_cast<INTERNET_PORT>(value);
  return true;
}

// Splits "[user[:password]@]host[:port]"; an IPv6 literal keeps its brackets.
bool SplitAuthority(std::string_view authority, UrlPieces& pieces) {
  // rfind keeps an '@' inside the user info: "a@b@host" gives user "a@b". The password splits at
  // the first colon: "u:p:q" gives user "u" and password "p:q".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(':');
    pieces.UserName = userInfo.substr(0, colon);
    if (colon != std::string_view::npos) pieces.Password = userInfo.substr(colon + 1);
    authority.remove_prefix(at + 1);
  }
  size_t hostEnd;
  // "[::1]:8080": ']' is at 4, so hostEnd becomes 5, the host is "[::1]" and the rest is ":8080".
  if (!authority.empty() && authority.front() == '[') {
    hostEnd = authority.find(']');
    if (hostEnd == std::string_view::npos) return false;
    ++hostEnd;
  } else {
    hostEnd = authority.find(':');
    if (hostEnd == std::string_view::npos) hostEnd = authority.size();
  }
  pieces.HostName = authority.substr(0, hostEnd);
  const std::string_view rest = authority.substr(hostEnd);
  // "host:" with an empty port is accepted and keeps no port, so the scheme's default is filled in
  // later; any other rest must start with ':', so "[::1]x" fails.
  if (rest.empty() || rest == ":") return true;
  if (rest.front() != ':') return false;
  return ParsePort(rest.substr(1), pieces.Port);
}

// The path runs up to the first "?" or "#"; the extra information is the rest.
void SplitPathAndExtra(std::string_view rest, UrlPieces& pieces) {
  // Whichever of '?' and '#' comes first starts the extra part: "a#b?c" gives path "a" and extra
  // "#b?c".
  const size_t extra = rest.find_first_of("?#");
  pieces.UrlPath = rest.substr(0, extra);
  if (extra != std::string_view::npos) pieces.ExtraInfo = rest.substr(extra);
}

bool SplitIntoPieces(std::string_view url, UrlPieces& pieces, uint32_t& error) {
  // Cleared first so that a reused record keeps no parts of an earlier URL.
  pieces = UrlPieces();
  const std::optional<std::string_view> scheme = LeadingScheme(url);
  if (!scheme) {
    error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    return false;
  }
  // From here on every failure is a malformed URL, except the scheme-without-"//" case below.
  error = ERROR_INTERNET_INVALID_URL;
  if (HasControlChar(url)) return false;
  const SchemeInfo* info = FindSchemeByName(*scheme);
  pieces.Scheme = *scheme;
  std::string_view rest = url.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") {
    // A known server scheme without "//" is malformed. An unknown name without it is most
    // likely a host with a port ("localhost:8080/file"), so it counts as no scheme at all.
    if (!info) error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    if (!info || info->NeedsHost) return false;
    // Schemes without a server, such as "mailto:a@b", keep everything after the colon as path and
    // extra: the path here is "a@b", with no host.
    pieces.Type = info->Type;
    SplitPathAndExtra(rest, pieces);
    return true;
  }
  rest.remove_prefix(2);
  const size_t authorityEnd = rest.find_first_of("/?#");
  if (!SplitAuthority(rest.substr(0, authorityEnd), pieces)) return false;
  if (info && info->NeedsHost && pieces.HostName.empty()) return false;
  // Without anything after the authority the path stays empty; no "/" is supplied.
  if (authorityEnd != std::string_view::npos) SplitPathAndExtra(rest.substr(authorityEnd), pieces);
  pieces.Type = info ? info->Type : INTERNET_SCHEME_UNKNOWN;
  // An explicit port is kept even when it equals the default; unknown schemes keep no port.
  if (pieces.Port == INTERNET_INVALID_PORT_NUMBER && info) pieces.Port = info->DefaultPort;
  return true;
}

// Links one cracked part to the caller's pointer and length fields for it.
struct ComponentSlot {
  std::string_view Text;
  char** Pointer;
  uint32_t* Length;
};

bool FitsBuffer(const ComponentSlot& slot) {
  // A buffer needs room for the zero as well: host "abc" with length 3 does not fit and reports 4.
  // A zero length skips the part, and no pointer asks for a view, so neither can fail.
  return *slot.Length == 0 || !*slot.Pointer || slot.Text.size() < *slot.Length;
}

void HandOut(const ComponentSlot& slot) {
  if (*slot.Length == 0) return;
  if (!*slot.Pointer) {
    *slot.Pointer = slot.Text.empty() ? nullptr : const_cast<char*>(slot.Text.data());
  } else {
    // FitsBuffer has already ensured room for the text plus its terminating zero.
    slot.Text.copy(*slot.Pointer, slot.Text.size());
    (*slot.Pointer)[slot.Text.size()] = '\0';
  }
  *slot.Length = static_cast<uint32_t>(slot.Text.size());
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// The size protocol shared by the operations that return one text.
bool CopyResult(const std::string& text, char* buffer, uint32_t* bufferLength) {
  const size_t needed = text.size() + 1;
  if (!buffer || *bufferLength < needed) {
    *bufferLength = static_cast<uint32_t>(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), needed);
  *bufferLength = static_cast<uint32_t>(text.size());
  return true;
}

// A part given to InternetCreateUrl; absent when its pointer is null.
std::string_view GivenPart(const char* pointer, uint32_t length) {
  if (!pointer) return {};
  // An absent part and an empty one both give an empty view, so they are treated alike below.
  return length == 0 ? std::string_view(pointer) : std::string_view(pointer, length);
}

std::optional<std::string> ComposeUrl(const URL_COMPONENTS& parts, uint32_t& error) {
  std::string_view scheme = GivenPart(parts.lpszScheme, parts.dwSchemeLength);
  // A scheme text wins over nScheme and may name an unknown scheme; without text, nScheme must be
  // in the table.
  const SchemeInfo* info =
      scheme.empty() ? FindSchemeByType(parts.nScheme) : FindSchemeByName(scheme);
  if (scheme.empty()) {
    if (!info) {
      error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
      return std::nullopt;
    }
    scheme = info->Name;
  }
  const std::string_view host = GivenPart(parts.lpszHostName, parts.dwHostNameLength);
  const std::string_view user = GivenPart(parts.lpszUserName, parts.dwUserNameLength);
  const std::string_view password = GivenPart(parts.lpszPassword, parts.dwPasswordLength);
  const std::string_view path = GivenPart(parts.lpszUrlPath, parts.dwUrlPathLength);
  const std::string_view extra = GivenPart(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  for (std::string_view part : {scheme, host, user, password, path, extra}) {
    if (HasControlChar(part)) {
      error = ERROR_INTERNET_INVALID_URL;
      return std::nullopt;
    }
  }
  const bool withAuthority =
      !host.empty() || (info && (info->NeedsHost || info->Type == INTERNET_SCHEME_FILE));
  std::string url(scheme);
  url += ':';
  if (withAuthority) {
    url += "//";
    // A password without a user name is still written, as ":pw@".
    if (!user.empty() || !password.empty()) {
      url += user;
      if (!password.empty()) url.append(":").append(password);
      url += '@';
    }
    url += host;
    const INTERNET_PORT defaultPort = info ? info->DefaultPort : INTERNET_INVALID_PORT_NUMBER;
    // An http port of 80 is left out and 8080 is written; for an unknown scheme the default is 0,
    // so every non-zero port is written.
    if (parts.nPort != INTERNET_INVALID_PORT_NUMBER && parts.nPort != defaultPort) {
      url += ':' + std::to_string(parts.nPort);
    }
    // A path without a leading slash is separated from the host: host "h" and path "x" give "h/x".
    // Without an authority the path follows the colon directly.
    if (!path.empty() && path.front() != '/') url += '/';
  }
  // The extra part is appended as given; it must carry its own '?' or '#'.
  url.append(path).append(extra);
  return url;
}

// RFC 3986 section 3: a reference split into its five components; a missing component differs
// from an empty one.
struct Reference {
  std::optional<std::string> Scheme, Authority, Query, Fragment;
  std::string Path;
};

Reference SplitReference(std::string_view text) {
  Reference ref;
  // A text that does not start with a valid scheme name is relative, as in a browser.
  if (const std::optional<std::string_view> scheme = LeadingScheme(text)) {
    ref.Scheme = std::string(*scheme);
    text.remove_prefix(scheme->size() + 1);
  }
  // "//" starts an authority even without a scheme, as in "//host/p".
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const size_t end = text.find_first_of("/?#");
    ref.Authority = std::string(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  // The fragment is split off before the query, so "a#b?c" keeps "b?c" as the fragment and "a" as
  // the path.
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    ref.Fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  const size_t question = text.find('?');
  if (question != std::string_view::npos) {
    ref.Query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  ref.Path = std::string(text);
  return ref;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string input) {
  std::string output;
  std::string_view in = input;
  // Removes the last output segment together with its leading slash; when output has no slash it
  // is cleared.
  auto dropLastOutputSegment = [&output] {
    const size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    // Example "/a/b/../c": "/a" and "/b" are copied, "/../" becomes "/" and drops "/b", then "/c"
    // is copied, giving "/a/c".
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Only "/." is removed, so the remaining "/" starts the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      dropLastOutputSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastOutputSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a segment's leading slash stays with it.
      const size_t next = in.find('/', 1);
      const std::string_view segment = in.substr(0, next);
      output += segment;
      in.remove_prefix(segment.size());
    }
  }
  return output;
}

// RFC 3986 section 5.2.3.
std::string MergePaths(const Reference& base, const std::string& referencePath) {
  if (base.Authority && base.Path.empty()) return "/" + referencePath;
  const size_t slash = base.Path.rfind('/');
  // A base path without any slash contributes nothing; the reference path is used alone.
  if (slash == std::string::npos) return referencePath;
  return base.Path.substr(0, slash + 1) + referencePath;
}

// RFC 3986 section 5.2.2.
Reference ResolveReference(const Reference& base, Reference ref, bool browserMode) {
  if (browserMode && ref.Scheme && !ref.Authority && base.Scheme &&
      EqualsIgnoringCase(*ref.Scheme, *base.Scheme)) {
    ref.Scheme.reset();
  }
  Reference target;
  target.Fragment = ref.Fragment;
  if (ref.Scheme) {
    target.Scheme = ref.Scheme;
    target.Authority = ref.Authority;
    target.Path = RemoveDotSegments(ref.Path);
    target.Query = ref.Query;
    return target;
  }
  target.Scheme = base.Scheme;
  if (ref.Authority) {
    target.Authority = ref.Authority;
    target.Path = RemoveDotSegments(ref.Path);
    target.Query = ref.Query;
    return target;
  }
  target.Authority = base.Authority;
  // An empty reference path, such as "#f" alone, keeps the base path, and the base query unless
  // the reference has its own.
  if (ref.Path.empty()) {
    target.Path = base.Path;
    target.Query = ref.Query ? ref.Query : base.Query;
  } else {
    target.Path =
        RemoveDotSegments(ref.Path.front() == '/' ? ref.Path : MergePaths(base, ref.Path));
    target.Query = ref.Query;
  }
  return target;
}

// RFC 3986 section 5.3.
std::string Recompose(const Reference& ref) {
  std::string text;
  if (ref.Scheme) text.append(*ref.Scheme).append(":");
  if (ref.Authority) text.append("//").append(*ref.Authority);
  text += ref.Path;
  if (ref.Query) text.append("?").append(*ref.Query);
  if (ref.Fragment) text.append("#").append(*ref.Fragment);
  return text;
}

}  // namespace

// The views are copied into strings, so parts outlives url; error is set only by SplitIntoPieces.
bool CrackUrl(std::string_view url, CrackedUrl& parts, uint32_t& error) {
  UrlPieces pieces;
  if (!SplitIntoPieces(StripOuterBlanks(url), pieces, error)) return false;
  parts.Scheme = pieces.Scheme;
  parts.SchemeType = pieces.Type;
  parts.HostName = pieces.HostName;
  parts.Port = pieces.Port;
  parts.UserName = pieces.UserName;
  parts.Password = pieces.Password;
  parts.UrlPath = pieces.UrlPath;
  parts.ExtraInfo = pieces.ExtraInfo;
  return true;
}

bool InternetCrackUrl(const char* lpszUrl, uint32_t dwUrlLength, uint32_t dwFlags,
                      URL_COMPONENTS* lpUrlComponents) {
  if (!lpszUrl || !lpUrlComponents || lpUrlComponents->dwStructSize != sizeof(URL_COMPONENTS) ||
      dwFlags != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A zero length means the text runs to its terminating zero.
  const std::string_view url =
      dwUrlLength == 0 ? std::string_view(lpszUrl) : std::string_view(lpszUrl, dwUrlLength);
  UrlPieces pieces;
  uint32_t error = 0;
  // Stripped blanks shift where the handed-out pointers start inside lpszUrl.
  if (!SplitIntoPieces(StripOuterBlanks(url), pieces, error)) return Fail(error);

  URL_COMPONENTS& c = *lpUrlComponents;
  const ComponentSlot slots[] = {
      {pieces.Scheme, &c.lpszScheme, &c.dwSchemeLength},
      {pieces.HostName, &c.lpszHostName, &c.dwHostNameLength},
      {pieces.UserName, &c.lpszUserName, &c.dwUserNameLength},
      {pieces.Password, &c.lpszPassword, &c.dwPasswordLength},
      {pieces.UrlPath, &c.lpszUrlPath, &c.dwUrlPathLength},
      {pieces.ExtraInfo, &c.lpszExtraInfo, &c.dwExtraInfoLength},
  };
  // All parts are checked before any is handed out: on failure no buffer is written, every part
  // that does not fit reports its needed size at once, and the lengths of parts that fit stay
  // unchanged.
  bool allFit = true;
  for (const ComponentSlot& slot : slots) {
    if (!FitsBuffer(slot)) {
      *slot.Length = static_cast<uint32_t>(slot.Text.size() + 1);
      allFit = false;
    }
  }
  if (!allFit) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (const ComponentSlot& slot : slots) HandOut(slot);
  // nScheme and nPort are written only on success.
  c.nScheme = pieces.Type;
  c.nPort = pieces.Port;
  return true;
}

bool InternetCreateUrl(const URL_COMPONENTS* lpUrlComponents, uint32_t dwFlags, char* lpszUrl,
                       uint32_t* lpdwUrlLength) {
  if (!lpUrlComponents || !lpdwUrlLength ||
      lpUrlComponents->dwStructSize != sizeof(URL_COMPONENTS) || dwFlags != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  uint32_t error = 0;
  const std::optional<std::string> url = ComposeUrl(*lpUrlComponents, error);
  if (!url) return Fail(error);
  return CopyResult(*url, lpszUrl, lpdwUrlLength);
}

bool InternetCombineUrl(const char* lpszBaseUrl, const char* lpszRelativeUrl, char* lpszBuffer,
                        uint32_t* lpdwBufferLength, uint32_t dwFlags) {
  if (!lpszBaseUrl || !lpszRelativeUrl || !lpdwBufferLength || (dwFlags & ~ICU_BROWSER_MODE)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // SplitReference never fails; any text, even an empty one, becomes a reference.
  const Reference base = SplitReference(StripOuterBlanks(lpszBaseUrl));
  const Reference ref = SplitReference(StripOuterBlanks(lpszRelativeUrl));
  // Only an absolute URL can serve as a base (RFC 3986 section 5.1).
  if (!ref.Scheme && !base.Scheme) return Fail(ERROR_INTERNET_INVALID_URL);
  // The flag test converts to bool, so any set ICU_BROWSER_MODE bit selects browser mode.
  const Reference target = ResolveReference(base, ref, dwFlags & ICU_BROWSER_MODE);
  return CopyResult(Recompose(target), lpszBuffer, lpdwBufferLength);
}

}  // namespace tarvik
