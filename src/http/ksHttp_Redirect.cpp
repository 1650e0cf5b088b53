// Following redirects and answering authentication challenges.
#include "content/ksEncoder.h"
#include "http/ksHttp.h"
#include "http/ksHttp_Fields.h"

namespace tarvik {

namespace fields = http_fields;

namespace {

bool IsHttpScheme(const TksUrlParser& AUrl) {
  return AUrl.UrlType() == utHTTP || AUrl.UrlType() == utHTTPS;
}

bool OffersScheme(const TStrings& AChallenges, const std::string& AScheme) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    const std::string challenge = Trim(AChallenges[i]);
    if (SameText(challenge.substr(0, challenge.find(' ')), AScheme)) return true;
  }
  return false;
}

std::string BasicAuthorizationValue(const std::string& AUserName, const std::string& APassword) {
  const std::string credentials = AUserName.empty() ? APassword : AUserName + ":" + APassword;
  return "Basic " + TksEncoder::EncodeToString(credentials, cmBase64);
}

}  // namespace

std::string TksHttp::UrlFolder(const TksUrlParser& AUrl) {
  const std::string url = LowerCase(AUrl.AbsoluteUri());
  return url.substr(0, url.rfind('/') + 1);
}

bool TksHttp::IsSameOrigin(const TksUrlParser& A, const TksUrlParser& B) {
  return A.UrlType() == B.UrlType() && SameText(A.Host(), B.Host()) && A.Port() == B.Port();
}

std::string TksHttp::ServerUserName() const {
  // The credentials given to the client belong to the server it was sent to; a redirect to
  // another server must not collect them.
  const bool own = !FUserName.empty() || !FPassword.empty();
  return own && IsSameOrigin(*FUrl, *FOriginalUrl) ? FUserName : FUrl->UserName();
}

std::string TksHttp::ServerPassword() const {
  const bool own = !FUserName.empty() || !FPassword.empty();
  return own && IsSameOrigin(*FUrl, *FOriginalUrl) ? FPassword : FUrl->Password();
}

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

bool TksHttp::Authorize(const std::string& AUserName, const std::string& APassword,
                        const TStrings& AChallenges, const std::string& AFieldName,
                        TStrings& ARequestHeader, bool& ANewConnection) {
  ANewConnection = false;
  std::string value;
  if (OnAuthenticate) {
    OnAuthenticate(this, FUrl->AbsoluteUri(), FMethod, AUserName, APassword, AChallenges, value);
  }
  if (value.empty()) {
    if (AUserName.empty() && APassword.empty()) return false;
    if (!OffersScheme(AChallenges, "Basic")) return false;
    value = BasicAuthorizationValue(AUserName, APassword);
    // The same answer again would be refused again: the credentials are wrong.
    if (fields::Value(ARequestHeader, AFieldName) == value) return false;
    FKeepConnection = true;
  }
  fields::Replace(ARequestHeader, AFieldName, value);
  return true;
}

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
      if ((FStatusCode == 302 || FStatusCode == 303) && method != "HEAD") method = "GET";
      const std::string oldFolder = UrlFolder(*FUrl);
      if (UrlFolder(next).compare(0, oldFolder.size(), oldFolder) != 0 ||
          !SameText(next.Host(), FUrl->Host())) {
        fields::RemoveAll(ARequestHeader, "Authorization");
      }
      FUrl->Assign(next);
    }
  }
  AMethod = method;
  return canRedirect;
}

void TksHttp::CollectResponseCookies(const TStrings& AResponseHeader) {
  FResponseCookies->Clear();
  TStringList names;
  BuildHeaderFieldList(0, AResponseHeader, names);
  for (int i = 0; i < names.Count(); ++i) {
    if (names[i] == "set-cookie") {
      FResponseCookies->Add(GetHeaderFieldValueAt(AResponseHeader, names, i));
    }
  }
}

}  // namespace tarvik
