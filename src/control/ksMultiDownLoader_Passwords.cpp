// Passwords of the stored list kept by a keeper (the desktop's keyring) instead of the list.
#include "control/ksMultiDownLoader.h"

namespace tarvik {

namespace {

// The keeper of the list being written on this thread: the property tables are shared by every
// downloader and reach the proxy settings without their downloader.
thread_local TksPasswordKeeper* GWritingKeeper = nullptr;

template <class TProxy>
TksPasswordOwner ProxyOwner(const char* AKind, const TProxy& AProxy) {
  return {AKind, AProxy.Server() + ":" + std::to_string(AProxy.Port()), AProxy.UserName()};
}

TksPasswordOwner TaskOwner(const TksDownLoadItem& AItem) {
  return {"task", AItem.URL(), AItem.UserName()};
}

std::string PasswordForStoredList(const TksPasswordOwner& AOwner, const std::string& APassword) {
  if (!GWritingKeeper) return APassword;
  return GWritingKeeper->KeepPassword(AOwner, APassword) ? std::string() : APassword;
}

}  // namespace

std::string HttpProxyPasswordForStoredList(const TksHttpProxySettings& AProxy) {
  return PasswordForStoredList(ProxyOwner("http-proxy", AProxy), AProxy.Password());
}

std::string FtpProxyPasswordForStoredList(const TksFtpProxySettings& AProxy) {
  return PasswordForStoredList(ProxyOwner("ftp-proxy", AProxy), AProxy.Password());
}

std::string TaskPasswordForStoredList(const TksDownLoadItem& AItem) {
  return PasswordForStoredList(TaskOwner(AItem), AItem.Password());
}

void TksMultiDownLoader::WriteRegistry(const std::string& APath) {
  struct TKeeperScope {
    explicit TKeeperScope(TksPasswordKeeper* AKeeper) { GWritingKeeper = AKeeper; }
    ~TKeeperScope() { GWritingKeeper = nullptr; }
  } scope(FPasswordKeeper);
  TksMultiInternetControl::WriteRegistry(APath);
}

void TksMultiDownLoader::ReadRegistry(const std::string& APath) {
  TksMultiInternetControl::ReadRegistry(APath);
  if (FPasswordKeeper) FindKeptPasswords();
}

// A list written by an older program, or without a keeper, has its passwords in it; those stay
// as they are and move to the keeper at the next write.
void TksMultiDownLoader::FindKeptPasswords() {
  for (int i = 0; i < FDownLoadList->Count(); ++i) {
    TksDownLoadItem* item = FDownLoadList->Items(i);
    if (item->Password().empty() && !item->UserName().empty())
      item->SetPassword(FPasswordKeeper->FindPassword(TaskOwner(*item)));
  }
  TksHttpProxySettings& http = HttpProxySettings();
  if (http.Password().empty() && !http.UserName().empty())
    http.SetPassword(FPasswordKeeper->FindPassword(ProxyOwner("http-proxy", http)));
  TksFtpProxySettings& ftp = FtpProxySettings();
  if (ftp.Password().empty() && !ftp.UserName().empty())
    ftp.SetPassword(FPasswordKeeper->FindPassword(ProxyOwner("ftp-proxy", ftp)));
}

}  // namespace tarvik
