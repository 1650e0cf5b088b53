// The cookies of the socket HTTP client: a list that reads the cookies of a response header and
// writes the Cookie field of a request, and a manager that keeps the cookies received so far,
// picks those that go with a request, and lets its owner watch or veto every change and use.
//
// Domains follow RFC 6265: a response may set a cookie only for a domain that its host
// domain-matches and that is no public suffix ("com", "co.uk"; such a domain is taken only when
// it is the host itself), and a cookie goes only to hosts that domain-match its domain and to
// paths that path-match its path. A domain without a leading "." is host-only, the form of a
// cookie set without a Domain attribute: it goes to that host alone. The one exception is the
// ".local" domain that Add gives cookies made for a "localhost" URL: it goes to the host
// "localhost".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"

namespace tarvik {

enum TksCookieFormat : uint8_t { cfNetscape, cfRFC2109, cfRFC2965 };

class TksCookieItem : public TCollectionItem {
 public:
  explicit TksCookieItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

  // From another cookie every field; anything else is refused by the base.
  void Assign(const TCollectionItem& ASource) override;

  TksCookieFormat Format() const { return FFormat; }
  void SetFormat(TksCookieFormat AValue) { FFormat = AValue; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const std::string& Value() const { return FValue; }
  void SetValue(const std::string& AValue) { FValue = AValue; }
  // Local date-time; anything from -1.0 to 0.0 means no expiry is set.
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  const std::string& Domain() const { return FDomain; }
  void SetDomain(const std::string& AValue) { FDomain = AValue; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& AValue) { FPath = AValue; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& AValue) { FComment = AValue; }
  // Seconds; -1 when not given, 0 deletes the cookie.
  int64_t MaxAge() const { return FMaxAge; }
  // A positive value also sets an unset Expires to that many seconds from now.
  void SetMaxAge(int64_t AValue);
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t AValue) { FVersion = AValue; }
  const std::string& CommentURL() const { return FCommentURL; }
  void SetCommentURL(const std::string& AValue) { FCommentURL = AValue; }
  bool Discard() const { return FDiscard; }
  void SetDiscard(bool AValue) { FDiscard = AValue; }
  // Decimal port numbers separated by ","; empty for any port.
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& AValue) { FPort = AValue; }
  // The whole field value the cookie was read from.
  const std::string& CookieData() const { return FCookieData; }
  void SetCookieData(const std::string& AValue) { FCookieData = AValue; }

  bool IsPersistent() const;

 private:
  TksCookieFormat FFormat = cfNetscape;
  std::string FName;
  std::string FValue;
  TDateTime FExpires = -1.0;
  std::string FDomain;
  std::string FPath;
  bool FSecure = false;
  std::string FComment;
  int64_t FMaxAge = -1;
  int32_t FVersion = 0;
  std::string FCommentURL;
  bool FDiscard = false;
  std::string FPort;
  std::string FCookieData;
};

// A list of cookies for one thread; it carries no lock.
class TksCookieList : public TCollection {
 public:
  TksCookieList();

  TksCookieItem* Items(int AIndex) const;

  // Clears the list, then adds the cookie of every "set-cookie" and "set-cookie2" field of the
  // header that the answering host ADomain may set; APath and APort are those of the request.
  void GetResponseCookies(const TStrings& AResponseHeader, const std::string& ADomain,
                          const std::string& APath, int APort);
  // Replaces the header's "Cookie" fields by one built from the list; none for an empty list.
  void SetRequestCookies(TStrings& ARequestHeader);

  TksCookieItem* Add();
  // A cookie for the URL's host (".local" for "localhost") and path.
  TksCookieItem* Add(const std::string& AName, const std::string& AValue, const std::string& AUrl);
  // A cookie with exactly these values, nothing normalised.
  TksCookieItem* Add(const std::string& AName, const std::string& AValue,
                     const std::string& ADomain, const std::string& APath);

  // The first cookie at AStartFrom or after whose name equals AName, ignoring ASCII case.
  TksCookieItem* CookieByName(const std::string& AName, int AStartFrom = 0) const;
  // By name ascending, then by path descending (the more specific path first), both ignoring
  // ASCII case.
  void Sort();

  // Save writes the count and every cookie as typed values; Load appends the cookies it reads
  // and raises EReadError, appending none, when the stream does not hold a whole list.
  void Load(TStream& AStream);
  void Save(TStream& AStream) const;

 protected:
  // The text a cookie takes in the Cookie field.
  virtual std::string BuildRequestCookie(const TksCookieItem& ACookie) const;
  // Appends the cookie of one response field, unless the host ARequestDomain may not set it.
  virtual void ParseResponseCookie(const std::string& AFieldName, const std::string& AText,
                                   int ARequestPort, const std::string& ARequestPath,
                                   const std::string& ARequestDomain);
};

using TksCookieEvent = std::function<void(TObject* Sender, TksCookieItem* ACookie, bool& Allow)>;
using TksUpdateCookieEvent = std::function<void(TObject* Sender, TksCookieItem* AOldCookie,
                                                TksCookieItem* ANewCookie, bool& Allow)>;
using TksAcceptCookieEvent =
    std::function<void(TObject* Sender, TksCookieItem* ACookie, const std::string& ADomain,
                       const std::string& APath, int APort, bool ASecure, bool& Allow)>;

// The cookie store that clients of several threads may share. Every operation holds the lock
// from start to end and raises its events while holding it.
class TksCookieManager : public TComponent {
 public:
  explicit TksCookieManager(TComponent* AOwner);
  ~TksCookieManager() override;

  // Read or change only between BeginUpdate and EndUpdate.
  TksCookieList& Cookies() const { return *FCookies; }

  // Merges received cookies: new ones are added, known ones (same name, domain and path) are
  // updated, or deleted when the received one has expired.
  void AddCookies(TksCookieList* ACookies);
  // Fills ACookies with sorted copies of the stored cookies that go with the request.
  void GetCookies(TksCookieList* ACookies, const std::string& ADomain, const std::string& APath,
                  int APort, bool ASecure);
  void Clear();
  void ClearExpired();
  void ClearNonPersistent();
  // Take and release the lock and bracket the stored list's updates.
  void BeginUpdate();
  void EndUpdate();

  const TksCookieEvent& OnAddCookie() const { return FOnAddCookie; }
  void SetOnAddCookie(TksCookieEvent AValue) { FOnAddCookie = std::move(AValue); }
  const TksCookieEvent& OnDeleteCookie() const { return FOnDeleteCookie; }
  void SetOnDeleteCookie(TksCookieEvent AValue) { FOnDeleteCookie = std::move(AValue); }
  const TksUpdateCookieEvent& OnUpdateCookie() const { return FOnUpdateCookie; }
  void SetOnUpdateCookie(TksUpdateCookieEvent AValue) { FOnUpdateCookie = std::move(AValue); }
  const TksAcceptCookieEvent& OnAcceptCookie() const { return FOnAcceptCookie; }
  void SetOnAcceptCookie(TksAcceptCookieEvent AValue) { FOnAcceptCookie = std::move(AValue); }

 protected:
  virtual void DoAddCookie(TksCookieItem* ACookie, bool& Allow);
  virtual void DoDeleteCookie(TksCookieItem* ACookie, bool& Allow);
  virtual void DoUpdateCookie(TksCookieItem* AOldCookie, TksCookieItem* ANewCookie, bool& Allow);
  virtual void DoAcceptCookie(TksCookieItem* ACookie, const std::string& ADomain,
                              const std::string& APath, int APort, bool ASecure, bool& Allow);

 private:
  void DeleteCookie(TksCookieItem* ACookie);
  void RemoveExpiredCookies();
  TksCookieItem* FindCookie(const TksCookieItem& ACookie) const;
  bool IsCookieAccepted(TksCookieItem* ACookie, const std::string& ADomain,
                        const std::string& APath, int APort, bool ASecure);

  std::unique_ptr<TksCookieList> FCookies;
  TCriticalSection FAccessor;
  TksCookieEvent FOnAddCookie;
  TksCookieEvent FOnDeleteCookie;
  TksUpdateCookieEvent FOnUpdateCookie;
  TksAcceptCookieEvent FOnAcceptCookie;
};

// Trimmed, with a leading "." unless empty.
std::string NormalizeCookieDomain(const std::string& ADomain);
// Trimmed; "/" when empty.
std::string NormalizeCookiePath(const std::string& APath);
// Whether the word occurs in the lower-cased text between delimiters (TAB, LF, blank, ",", ";")
// or the text's ends.
bool HasCookieFlag(const std::string& AText, const std::string& AFlag);
// MaxAge 0, or an expiry that has passed.
bool IsCookieExpired(const TksCookieItem& ACookie);
// RFC 6265 section 5.1.3, between the cookie's domain and the request's host; a cookie domain
// without a leading "." matches only that host, ".local" matches "localhost".
bool IsDomainMatch(const std::string& ACookieDomain, const std::string& ARequestDomain);
// RFC 6265 section 5.1.4; the request path may carry a query, which does not count.
bool IsPathMatch(const std::string& ACookiePath, const std::string& ARequestPath);
// An empty cookie port matches every port; otherwise one of its comma-separated entries must be
// the request port in decimal.
bool IsPortMatch(const std::string& ACookiePort, int ARequestPort);
// Whether a response from the host may set a cookie for the domain: the host domain-matches it,
// and a public suffix ("com", "co.uk") is the host itself.
bool IsCookieDomainAllowed(const std::string& ACookieDomain, const std::string& ARequestDomain);
// A cookie domain without a leading ".": the one host the cookie goes to.
bool IsHostOnlyDomain(const std::string& ACookieDomain);

}  // namespace tarvik
