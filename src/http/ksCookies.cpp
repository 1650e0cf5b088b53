#include "http/ksCookies.h"

#include <algorithm>
#include <vector>

#include "internet/ksUriUtils.h"
#include "util/ksCookieDomains.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

constexpr double kSecondsPerDay = 86400.0;

bool IsCookieFlagDelimiter(char c) {
  return c == '\t' || c == '\n' || c == ' ' || c == ',' || c == ';';
}

// The lower-cased host of a domain or request domain, without the leading "." of the cookie
// form.
std::string HostOfDomain(const std::string& ADomain) {
  std::string host = LowerCase(NormalizeCookieDomain(ADomain));
  if (!host.empty()) host.erase(0, 1);
  return host;
}

// The request path without the query and fragment that the request target may carry.
std::string UriPathOf(const std::string& ARequestPath) {
  const std::string path = Trim(ARequestPath);
  return path.substr(0, path.find_first_of("?#"));
}

// The date of an "expires=" attribute, whose own commas ("Wed, 09-Jun-2021") must not end it:
// they are hidden while the attribute is cut at the next ";". Unset (-1) when there is none or
// it cannot be read.
TDateTime ParseCookieExpires(const std::string& AText) {
  constexpr std::string_view kAttribute = "expires=";
  const size_t found = LowerCase(AText).find(kAttribute);
  if (found == std::string::npos) return -1.0;
  const std::string hidden = ReplaceAll(AText.substr(found + kAttribute.size()), ",", "==");
  const std::string date = ReplaceAll(ReplaceAll(GetHeaderParam(hidden, ""), "==", ","), "-", " ");
  if (date.empty()) return -1.0;
  try {
    return ParseHttpDateTime(date);
  } catch (const Exception&) {
    return -1.0;
  }
}

template <class T>
T ParamNumber(const std::string& AText, const std::string& AName, T ADefault) {
  T value;
  return TryParseSignedDigits(GetHeaderParam(AText, AName), value) ? value : ADefault;
}

// Fills every field that the text's attributes give; the domain and path stay as received.
void ReadCookieAttributes(const std::string& AText, int ARequestPort, TksCookieItem& ACookie) {
  const size_t equals = AText.find('=');
  if (equals == std::string::npos) {
    ACookie.SetName(AText);
    return;
  }
  ACookie.SetName(AText.substr(0, equals));
  ACookie.SetValue(GetHeaderParam(AText, LowerCase(ACookie.Name()) + "="));
  ACookie.SetExpires(ParseCookieExpires(AText));
  ACookie.SetDomain(GetHeaderParam(AText, "domain="));
  ACookie.SetPath(GetHeaderParam(AText, "path="));
  ACookie.SetSecure(HasCookieFlag(AText, "secure"));
  ACookie.SetComment(GetHeaderParam(AText, "comment="));
  ACookie.SetMaxAge(ParamNumber<int64_t>(AText, "max-age=", -1));
  ACookie.SetVersion(ParamNumber<int32_t>(AText, "version=", 0));
  ACookie.SetCommentURL(GetHeaderParam(AText, "commenturl="));
  ACookie.SetPort(GetHeaderParam(AText, "port="));
  ACookie.SetDiscard(HasCookieFlag(AText, "discard"));
  if (ACookie.Port().empty() && HasCookieFlag(AText, "port"))
    ACookie.SetPort(IntToStr(ARequestPort));
}

}  // namespace

// --- Free functions ---

std::string NormalizeCookieDomain(const std::string& ADomain) {
  const std::string domain = Trim(ADomain);
  return domain.empty() || domain.front() == '.' ? domain : "." + domain;
}

std::string NormalizeCookiePath(const std::string& APath) {
  const std::string path = Trim(APath);
  return path.empty() ? "/" : path;
}

// Every occurrence counts, so that a value such as "insecure" before the attribute cannot hide
// a real Secure flag and let the cookie go out over plain connections.
bool HasCookieFlag(const std::string& AText, const std::string& AFlag) {
  if (AFlag.empty()) return false;
  const std::string text = LowerCase(AText);
  for (size_t at = text.find(AFlag); at != std::string::npos; at = text.find(AFlag, at + 1)) {
    const size_t after = at + AFlag.size();
    const bool delimitedBefore = at == 0 || IsCookieFlagDelimiter(text[at - 1]);
    const bool delimitedAfter = after == text.size() || IsCookieFlagDelimiter(text[after]);
    if (delimitedBefore && delimitedAfter) return true;
  }
  return false;
}

bool IsCookieExpired(const TksCookieItem& ACookie) {
  if (ACookie.MaxAge() == 0) return true;
  return ACookie.IsPersistent() && Now() > ACookie.Expires();
}

bool IsDomainMatch(const std::string& ACookieDomain, const std::string& ARequestDomain) {
  const std::string domain = HostOfDomain(ACookieDomain);
  const std::string host = HostOfDomain(ARequestDomain);
  if (IsHostOnlyDomain(ACookieDomain)) return domain == host;
  // Cookies made for a "localhost" URL carry ".local"; they are that machine's alone, not those
  // of the hosts that multicast DNS names below "local".
  if (domain == "local") return host == "localhost" || host == "local";
  return CookieDomainMatches(host, domain);
}

bool IsPathMatch(const std::string& ACookiePath, const std::string& ARequestPath) {
  const std::string cookiePath = NormalizeCookiePath(ACookiePath);
  const std::string requestPath = NormalizeCookiePath(UriPathOf(ARequestPath));
  return CookiePathMatches(requestPath, cookiePath);
}

bool IsPortMatch(const std::string& ACookiePort, int ARequestPort) {
  if (ACookiePort.empty()) return true;
  const TksCharSet comma{','};
  const std::string port = IntToStr(ARequestPort);
  const int count = CountWords(ACookiePort, comma);
  for (int n = 1; n <= count; ++n)
    if (GetWordAt(n, ACookiePort, comma) == port) return true;
  return false;
}

bool IsCookieDomainAllowed(const std::string& ACookieDomain, const std::string& ARequestDomain) {
  return CookieDomainUse(HostOfDomain(ARequestDomain), HostOfDomain(ACookieDomain)) !=
         TCookieDomainUse::cdRefused;
}

bool IsHostOnlyDomain(const std::string& ACookieDomain) {
  const std::string domain = Trim(ACookieDomain);
  return !domain.empty() && domain.front() != '.';
}

// --- TksCookieItem ---

void TksCookieItem::Assign(const TCollectionItem& ASource) {
  const auto* cookie = dynamic_cast<const TksCookieItem*>(&ASource);
  if (!cookie) {
    TCollectionItem::Assign(ASource);
    return;
  }
  FFormat = cookie->FFormat;
  FName = cookie->FName;
  FValue = cookie->FValue;
  FExpires = cookie->FExpires;
  FDomain = cookie->FDomain;
  FPath = cookie->FPath;
  FSecure = cookie->FSecure;
  FComment = cookie->FComment;
  FMaxAge = cookie->FMaxAge;
  FVersion = cookie->FVersion;
  FCommentURL = cookie->FCommentURL;
  FDiscard = cookie->FDiscard;
  FPort = cookie->FPort;
  FCookieData = cookie->FCookieData;
}

void TksCookieItem::SetMaxAge(int64_t AValue) {
  if (AValue == FMaxAge) return;
  FMaxAge = AValue;
  if (FMaxAge > 0 && FExpires < 0.0)
    FExpires = Now() + static_cast<double>(FMaxAge) / kSecondsPerDay;
}

bool TksCookieItem::IsPersistent() const {
  return FExpires > 0.0 || FExpires < -1.0;
}

// --- TksCookieList ---

TksCookieList::TksCookieList()
    : TCollection([](TCollection* AOwner) { return std::make_unique<TksCookieItem>(AOwner); }) {}

TksCookieItem* TksCookieList::Items(int AIndex) const {
  return static_cast<TksCookieItem*>(GetItem(AIndex));
}

TksCookieItem* TksCookieList::Add() {
  return static_cast<TksCookieItem*>(TCollection::Add());
}

TksCookieItem* TksCookieList::Add(const std::string& AName, const std::string& AValue,
                                  const std::string& AUrl) {
  TksUrlParser parser;
  parser.Parse(AUrl);
  const std::string host = SameText(parser.Host(), "localhost") ? "local" : parser.Host();
  // The path without the query: a query in the cookie's path would keep it from every request.
  return Add(AName, AValue, NormalizeCookieDomain(host),
             NormalizeCookiePath(UriPathOf(parser.AbsolutePath())));
}

TksCookieItem* TksCookieList::Add(const std::string& AName, const std::string& AValue,
                                  const std::string& ADomain, const std::string& APath) {
  TksCookieItem* cookie = Add();
  cookie->SetName(AName);
  cookie->SetValue(AValue);
  cookie->SetDomain(ADomain);
  cookie->SetPath(APath);
  return cookie;
}

TksCookieItem* TksCookieList::CookieByName(const std::string& AName, int AStartFrom) const {
  for (int i = std::max(AStartFrom, 0); i < Count(); ++i)
    if (SameText(Items(i)->Name(), AName)) return Items(i);
  return nullptr;
}

void TksCookieList::Sort() {
  std::vector<std::unique_ptr<TksCookieItem>> sorted;
  sorted.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    sorted.push_back(std::make_unique<TksCookieItem>(nullptr));
    sorted.back()->Assign(*Items(i));
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    const int byName = CompareText(a->Name(), b->Name());
    return byName != 0 ? byName < 0 : CompareText(a->Path(), b->Path()) > 0;
  });
  BeginUpdate();
  for (int i = 0; i < Count(); ++i) Items(i)->Assign(*sorted[static_cast<size_t>(i)]);
  EndUpdate();
}

void TksCookieList::GetResponseCookies(const TStrings& AResponseHeader, const std::string& ADomain,
                                       const std::string& APath, int APort) {
  Clear();
  TStringList fields;
  BuildHeaderFieldList(0, AResponseHeader, fields);
  for (int i = 0; i < fields.Count(); ++i) {
    if (fields[i] != "set-cookie" && fields[i] != "set-cookie2") continue;
    ParseResponseCookie(fields[i], GetHeaderFieldValueAt(AResponseHeader, fields, i), APort, APath,
                        ADomain);
  }
}

void TksCookieList::SetRequestCookies(TStrings& ARequestHeader) {
  TStringList fields;
  BuildHeaderFieldList(0, ARequestHeader, fields);
  // From the last field, so that the lines of the fields still to remove stay where they are.
  for (int i = fields.Count() - 1; i >= 0; --i)
    if (fields[i] == "cookie") RemoveHeaderFieldAt(ARequestHeader, fields, i);
  std::string joined;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) joined += "; ";
    joined += BuildRequestCookie(*Items(i));
  }
  AddHeaderField(ARequestHeader, "Cookie", joined);
}

std::string TksCookieList::BuildRequestCookie(const TksCookieItem& ACookie) const {
  return ACookie.Name() + "=" + ACookie.Value();
}

void TksCookieList::ParseResponseCookie(const std::string& AFieldName, const std::string& AText,
                                        int ARequestPort, const std::string& ARequestPath,
                                        const std::string& ARequestDomain) {
  TksCookieItem cookie(nullptr);
  ReadCookieAttributes(AText, ARequestPort, cookie);
  cookie.SetCookieData(AText);
  if (SameText(AFieldName, "set-cookie2")) {
    cookie.SetFormat(cfRFC2965);
  } else if (cookie.Version() == 1) {
    cookie.SetFormat(cfRFC2109);
  }
  // RFC 6265 section 5.3: a domain the answering host does not belong to, or a public suffix,
  // would let one site plant cookies for another, so such a cookie is dropped. Without a Domain
  // attribute (or with the host's own public suffix) the cookie is the host's alone.
  const std::string host = Trim(ARequestDomain);
  if (cookie.Domain().empty()) {
    cookie.SetDomain(host);
  } else {
    switch (CookieDomainUse(HostOfDomain(host), HostOfDomain(cookie.Domain()))) {
      case TCookieDomainUse::cdRefused:
        return;
      case TCookieDomainUse::cdHostOnly:
        cookie.SetDomain(host);
        break;
      case TCookieDomainUse::cdDomain:
        cookie.SetDomain(NormalizeCookieDomain(cookie.Domain()));
        break;
    }
  }
  // A path that does not start with "/" could never path-match a request.
  if (!cookie.Path().starts_with('/')) cookie.SetPath(DefaultCookiePath(UriPathOf(ARequestPath)));
  cookie.SetPath(NormalizeCookiePath(cookie.Path()));
  Add()->Assign(cookie);
}

}  // namespace tarvik
