// The shared cookie store: merging received cookies, choosing those of a request, clearing.
#include "http/ksCookies.h"

namespace tarvik {

namespace {

// Holds the manager's lock and update bracket for a scope, so that an event handler's error
// still releases both.
class ManagerUpdate {
 public:
  explicit ManagerUpdate(TksCookieManager& AManager) : FManager(AManager) {
    FManager.BeginUpdate();
  }
  ~ManagerUpdate() { FManager.EndUpdate(); }
  ManagerUpdate(const ManagerUpdate&) = delete;
  ManagerUpdate& operator=(const ManagerUpdate&) = delete;

 private:
  TksCookieManager& FManager;
};

// The same scope guard for a list alone: GetCookies puts it on the caller's list so that the
// list's update bracket ends even when an accept handler throws.
class ListUpdate {
 public:
  explicit ListUpdate(TksCookieList& AList) : FList(AList) { FList.BeginUpdate(); }
  ~ListUpdate() { FList.EndUpdate(); }
  ListUpdate(const ListUpdate&) = delete;
  ListUpdate& operator=(const ListUpdate&) = delete;

 private:
  TksCookieList& FList;
};

// The range from -1.0 to 0.0 means no expiry was set; ClearNonPersistent deletes each cookie this
// holds for.
bool HasNoExpiry(const TksCookieItem& ACookie) {
  return ACookie.Expires() >= -1.0 && ACookie.Expires() <= 0.0;
}

}  // namespace

TksCookieManager::TksCookieManager(TComponent* AOwner)
    : TComponent(AOwner), FCookies(std::make_unique<TksCookieList>()) {}

TksCookieManager::~TksCookieManager() = default;

// The lock is taken before the list's bracket opens, and EndUpdate releases it only after the
// bracket closes, so no other thread meets the list mid-update.
void TksCookieManager::BeginUpdate() {
  FAccessor.Enter();
  FCookies->BeginUpdate();
}

void TksCookieManager::EndUpdate() {
  FCookies->EndUpdate();
  FAccessor.Leave();
}

void TksCookieManager::DoAddCookie(TksCookieItem* ACookie, bool& Allow) {
  if (FOnAddCookie) FOnAddCookie(this, ACookie, Allow);
}

void TksCookieManager::DoDeleteCookie(TksCookieItem* ACookie, bool& Allow) {
  if (FOnDeleteCookie) FOnDeleteCookie(this, ACookie, Allow);
}

void TksCookieManager::DoUpdateCookie(TksCookieItem* AOldCookie, TksCookieItem* ANewCookie,
                                      bool& Allow) {
  if (FOnUpdateCookie) FOnUpdateCookie(this, AOldCookie, ANewCookie, Allow);
}

void TksCookieManager::DoAcceptCookie(TksCookieItem* ACookie, const std::string& ADomain,
                                      const std::string& APath, int APort, bool ASecure,
                                      bool& Allow) {
  if (FOnAcceptCookie) FOnAcceptCookie(this, ACookie, ADomain, APath, APort, ASecure, Allow);
}

// A veto from OnDeleteCookie leaves the cookie stored; its index is looked up only now, so earlier
// deletions cannot leave it stale.
void TksCookieManager::DeleteCookie(TksCookieItem* ACookie) {
  bool allow = true;
  DoDeleteCookie(ACookie, allow);
  if (allow) FCookies->Delete(ACookie->Index());
}

void TksCookieManager::RemoveExpiredCookies() {
  // Walks backwards so that a deletion shifts only entries already visited; an expired cookie
  // whose deletion is vetoed stays and is offered again at every later clean-up.
  for (int i = FCookies->Count() - 1; i >= 0; --i)
    if (IsCookieExpired(*FCookies->Items(i))) DeleteCookie(FCookies->Items(i));
}

// A cookie's identity is its name, domain and path, each compared with SameText; the first stored
// match is returned, or null when there is none.
TksCookieItem* TksCookieManager::FindCookie(const TksCookieItem& ACookie) const {
  for (int i = 0; i < FCookies->Count(); ++i) {
    TksCookieItem* stored = FCookies->Items(i);
    if (SameText(stored->Name(), ACookie.Name()) && SameText(stored->Domain(), ACookie.Domain()) &&
        SameText(stored->Path(), ACookie.Path())) {
      return stored;
    }
  }
  return nullptr;
}

void TksCookieManager::AddCookies(TksCookieList* ACookies) {
  ManagerUpdate update(*this);
  // Expired stored cookies go first, so a received cookie whose old copy has expired is added
  // again through OnAddCookie rather than updated.
  RemoveExpiredCookies();
  for (int i = 0; i < ACookies->Count(); ++i) {
    TksCookieItem* received = ACookies->Items(i);
    TksCookieItem* stored = FindCookie(*received);
    bool allow = true;
    if (!stored) {
      // Also a cookie that arrives expired: the next clean-up deletes it again, through
      // OnDeleteCookie, so that a watching owner sees both steps.
      DoAddCookie(received, allow);
      // The store keeps copies; the received list stays the caller's and is only read.
      if (allow) FCookies->Add()->Assign(*received);
    } else if (IsCookieExpired(*received)) {
      // A received cookie that has expired, such as one with max-age 0, removes the stored one and
      // is not kept itself.
      DeleteCookie(stored);
    } else {
      // The handler sees the old and the new values before the copy; a veto keeps the old ones.
      DoUpdateCookie(stored, received, allow);
      if (allow) stored->Assign(*received);
    }
  }
}

bool TksCookieManager::IsCookieAccepted(TksCookieItem* ACookie, const std::string& ADomain,
                                        const std::string& APath, int APort, bool ASecure) {
  // Domain, path and port must all match, and a Secure cookie also needs a secure request; the
  // handler then receives this verdict and may turn it either way.
  bool match = IsDomainMatch(ACookie->Domain(), ADomain) && IsPathMatch(ACookie->Path(), APath) &&
               IsPortMatch(ACookie->Port(), APort);
  if (match && ACookie->Secure()) match = ASecure;
  DoAcceptCookie(ACookie, ADomain, APath, APort, ASecure, match);
  return match;
}

void TksCookieManager::GetCookies(TksCookieList* ACookies, const std::string& ADomain,
                                  const std::string& APath, int APort, bool ASecure) {
  ManagerUpdate update(*this);
  ListUpdate listUpdate(*ACookies);
  RemoveExpiredCookies();
  // The caller's list is emptied first, so it ends up holding only this request's cookies, and
  // none when nothing matches.
  ACookies->Clear();
  for (int i = 0; i < FCookies->Count(); ++i) {
    TksCookieItem* stored = FCookies->Items(i);
    if (IsCookieAccepted(stored, ADomain, APath, APort, ASecure)) ACookies->Add()->Assign(*stored);
  }
  ACookies->Sort();
}

void TksCookieManager::Clear() {
  ManagerUpdate update(*this);
  // Every deletion passes through OnDeleteCookie, so cookies whose deletion is vetoed survive a
  // Clear.
  for (int i = FCookies->Count() - 1; i >= 0; --i) DeleteCookie(FCookies->Items(i));
}

void TksCookieManager::ClearExpired() {
  ManagerUpdate update(*this);
  RemoveExpiredCookies();
}

void TksCookieManager::ClearNonPersistent() {
  ManagerUpdate update(*this);
  for (int i = FCookies->Count() - 1; i >= 0; --i)
    if (HasNoExpiry(*FCookies->Items(i))) DeleteCookie(FCookies->Items(i));
}

}  // namespace tarvik
