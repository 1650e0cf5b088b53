// Following redirects and answering authentication challenges.
#include "http/ksHttp.h"
#include "http/ksHttpAuth.h"
#include "http/ksHttp_Fields.h"

namespace tarvik {

namespace fields = http_fields;

namespace {

// True only for http and https; ProcessRedirect follows no other scheme.
bool IsHttpScheme(const TksUrlParser& AUrl) {
  return AUrl.UrlType() == utHTTP || AUrl.UrlType() == utHTTPS;
}

}  // namespace

std::string TksHttp::UrlFolder(const TksUrlParser& AUrl) {
  const std::string url = LowerCase(AUrl.AbsoluteUri());
  return url.substr(0, url.rfind('/') + 1);
}

// Scheme, host (ignoring case) and port must all match; the path plays no part.
bool TksHttp::IsSameOrigin(const TksUrlParser& A, const TksUrlParser& B) {
  return A.UrlType() == B.UrlType() && SameText(A.Host(), B.Host()) && A.Port() == B.Port();
}

std::string TksHttp::ServerUserName() const {
  // The credentials given to the client belong to the server it was sent to; a redirect to
  // another server must not collect them.
  const bool own = !FUserName.empty() || !FPassword.empty();
  // When the client was given no credentials of its own, or the request now goes to another origin
  // than the first one, the credentials written in the current URL are used.
  return own && IsSameOrigin(*FUrl, *FOriginalUrl) ? FUserName : FUrl->UserName();
}

std::string TksHttp::ServerPassword() const {
  const bool own = !FUserName.empty() || !FPassword.empty();
  return own && IsSameOrigin(*FUrl, *FOriginalUrl) ? FPassword : FUrl->Password();
}

// Sends Basic credentials before any challenge by offering Authorize a one-entry challenge list
// "Basic"; FKeepConnection is saved and put back because Authorize sets it, and the new-connection
// answer is ignored.
void TksHttp::AddAdvanceAuthorization(TStrings& AHeader) {
  const bool keepConnection = FKeepConnection;
  TStringList basic;
  basic.Add("Basic");
  bool newConnection = false;
  // A CONNECT goes to the proxy, which must not see the server's credentials.
  if (FAuthenticationType == atBasic && FMethod != "CONNECT") {
    Authorize(ServerUserName(), ServerPassword(), basic, "Authorization", AHeader, newConnection);
  }
  if (IsProxyUsed() && FProxySettings->AuthenticationType() == atBasic) {
    Authorize(FProxySettings->UserName(), FProxySettings->Password(), basic, "Proxy-Authorization",
              AHeader, newConnection);
  }
  FKeepConnection = keepConnection;
}

// The OnAuthenticate handler answers first, and a value it gives is written as it is, with no
// repeat check and no change to FKeepConnection or ANewConnection. Otherwise the authorization
// manager picks a scheme for the challenges. False means nothing was written and the challenge
// cannot be answered.
bool TksHttp::Authorize(const std::string& AUserName, const std::string& APassword,
                        const TStrings& AChallenges, const std::string& AFieldName,
                        TStrings& ARequestHeader, bool& ANewConnection) {
  ANewConnection = false;
  std::string value;
  if (OnAuthenticate) {
    OnAuthenticate(this, FUrl->AbsoluteUri(), FMethod, AUserName, APassword, AChallenges, value);
  }
  if (value.empty()) {
    TksHttpAuthorization* scheme = TksHttpAuthorizationManager::Authenticate(
        FUrl.get(), FMethod, AUserName, APassword, AChallenges, this);
    if (!scheme) return false;
    value = scheme->AuthValue();
    if (value.empty()) return false;
    // The same answer again would be refused again: the credentials are wrong.
    if (fields::Value(ARequestHeader, AFieldName) == value) return false;
    // Keeps the connection for the retry; the scheme decides through ANewConnection whether the
    // caller opens a new one.
    FKeepConnection = true;
    ANewConnection = scheme->StartNewConnection();
  }
  fields::Replace(ARequestHeader, AFieldName, value);
  return true;
}

// A handler that sets handled decides alone, through canRedirect and method. Otherwise the
// Location is resolved against the current URL and followed only when it parses as http or https;
// FUrl then points at the target and AMethod carries the method to send.
bool TksHttp::ProcessRedirect(TStrings& ARequestHeader, const std::string& AResponseText,
                              std::string& AMethod) {
  bool canRedirect = true;
  bool handled = false;
  std::string method = AMethod;
  if (OnRedirect) {
    OnRedirect(this, ARequestHeader, FStatusCode, FResponseLines, AResponseText, method,
               canRedirect, handled);
  }
  if (!handled) {
    canRedirect = false;
    const std::string location = Trim(FResponseHeader->Location());
    const std::string target = location.empty() ? "" : CombineUrl(location, FUrl->AbsoluteUri());
    TksUrlParser next;
    if (!target.empty() && !next.Parse(target).empty() && IsHttpScheme(next)) {
      canRedirect = true;
      // A 302 or 303 turns POST and the like into GET; HEAD stays, and any other status keeps its
      // method.
      if ((FStatusCode == 302 || FStatusCode == 303) && method != "HEAD") method = "GET";
      const std::string oldFolder = UrlFolder(*FUrl);
      if (UrlFolder(next).compare(0, oldFolder.size(), oldFolder) != 0 ||
          !SameText(next.Host(), FUrl->Host())) {
        fields::RemoveAll(ARequestHeader, "Authorization");
      }
      // Fields bound to the origin survive only while the target has the first request's origin.
      if (!IsSameOrigin(next, *FOriginalUrl)) {
        for (int i = 0; i < FOriginBoundFields.Count(); ++i)
          fields::RemoveAll(ARequestHeader, FOriginBoundFields[i]);
      }
      FUrl->Assign(next);
    }
  }
  AMethod = method;
  return canRedirect;
}

void TksHttp::CollectResponseCookies(const TStrings& AResponseHeader) {
  FResponseCookies->GetResponseCookies(AResponseHeader, FUrl->Host(), FUrl->AbsolutePath(),
                                       FUrl->Port());
  // A Secure cookie from a plain connection could overwrite the one a secure origin set.
  if (!IsHttps()) {
    // Walks backward so that a deletion does not shift entries still to be checked.
    for (int i = FResponseCookies->Count() - 1; i >= 0; --i)
      if (FResponseCookies->Items(i)->Secure()) FResponseCookies->Delete(i);
  }
  if (FAllowCookies) CookieManager()->AddCookies(FResponseCookies.get());
}

void TksHttp::AddRequestCookies(TStrings& AHeader) {
  TksCookieList cookies;
  CookieManager()->GetCookies(&cookies, FUrl->Host(), FUrl->AbsolutePath(), FUrl->Port(),
                              IsHttps());
  cookies.SetRequestCookies(AHeader);
}

}  // namespace tarvik
