// The published properties of the downloader, its proxy settings and its items, in the order in
// which the registry value stores them.
#include "control/ksMultiDownLoader.h"
#include "internet/ksConnection.h"

namespace tarvik {

namespace {

// Built once, on the first call, and then shared by every downloader. The password goes through
// HttpProxyPasswordForStoredList. While a downloader with a keeper is writing, the stored value is
// empty once the keeper has taken the password; otherwise the plain password is stored. The port
// defaults to 8080.
const TPropertyTable& HttpProxyTable() {
  using T = TksHttpProxySettings;
  // A function-local static is initialised only once, even when two threads make the first call
  // together, so each caller gets the same table.
  static const TPropertyTable table = {
      EnumProperty<T>("AuthenticationType", {"atBasic", "atAutoDetect"}, atAutoDetect,
                      &T::AuthenticationType, &T::SetAuthenticationType),
      TextProperty<T>("UserName", &T::UserName, &T::SetUserName),
      TextProperty<T>("Password", &HttpProxyPasswordForStoredList, &T::SetPassword),
      TextProperty<T>("Server", &T::Server, &T::SetServer),
      IntegerProperty<T>("Port", 8080, &T::Port, &T::SetPort),
  };
  return table;
}

// Same shape as the HTTP proxy table, but with the FTP proxy's type in place of the authentication
// type, and a port default of 21. The password is again routed through the keeper-aware getter, so
// the written value is empty whenever the keeper kept it.
const TPropertyTable& FtpProxyTable() {
  using T = TksFtpProxySettings;
  static const TPropertyTable table = {
      EnumProperty<T>("ProxyType",
                      {"ptNone", "ptUserSite", "ptSite", "ptOpen", "ptUserPass", "ptTransparent",
                       "ptCustomProxy", "ptAccount"},
                      ptNone, &T::ProxyType, &T::SetProxyType),
      TextProperty<T>("UserName", &T::UserName, &T::SetUserName),
      TextProperty<T>("Password", &FtpProxyPasswordForStoredList, &T::SetPassword),
      TextProperty<T>("Server", &T::Server, &T::SetServer),
      IntegerProperty<T>("Port", 21, &T::Port, &T::SetPort),
  };
  return table;
}

// The flags that the stored mask can carry. Each flag's enumerator value is its bit position. A
// flag left out of this array is neither written nor read back.
constexpr TksCertificateVerifyFlag kCertificateFlags[] = {
    cfIgnoreCommonNameInvalid, cfIgnoreDateInvalid, cfIgnoreUnknownAuthority, cfIgnoreRevocation,
    cfIgnoreWrongUsage};

// The stream keeps a set as a bit mask, bit n for the n-th value of the enumeration.
uint64_t CertificateFlagsMask(TksCertificateVerifyFlags flags) {
  // The mask starts empty, so an empty set is stored as 0, which is also the property's default.
  // If a listed flag has the value 3, bit 3 (8) is set in the mask.
  uint64_t mask = 0;
  for (const TksCertificateVerifyFlag flag : kCertificateFlags)
    if (flags.Contains(flag)) mask |= uint64_t{1} << flag;
  return mask;
}

// Only the bits of the listed flags are looked at. Other bits in a stored mask are dropped, so the
// set read back can be smaller than the mask suggests.
TksCertificateVerifyFlags CertificateFlagsOfMask(uint64_t mask) {
  TksCertificateVerifyFlags flags;
  for (const TksCertificateVerifyFlag flag : kCertificateFlags)
    if (mask & (uint64_t{1} << flag)) flags.Include(flag);
  return flags;
}

// The runtime keeps no directory of components by name, so a stored reference cannot be
// resolved when it is read; the property keeps the component it has. This program never sets
// one, so none is ever stored.
template <class T>
void KeepReference(T&, const std::string&) {}

// The getter for the password goes through TaskPasswordForStoredList, keyed by the item's URL and
// user name. The certificate flags are stored as a mask via the two helpers above. The HttpRequest
// reference is written by name, but reading it goes through KeepReference and so leaves the item's
// current request unchanged.
const TPropertyTable& DownLoadItemTable() {
  using T = TksDownLoadItem;
  static const TPropertyTable table = {
      IntegerProperty<T>("ThreadCount", 5, &T::ThreadCount, &T::SetThreadCount),
      BooleanProperty<T>("KeepConnection", false, &T::KeepConnection, &T::SetKeepConnection),
      TextProperty<T>("URL", &T::URL, &T::SetURL),
      TextProperty<T>("LocalFile", &T::LocalFile, &T::SetLocalFile),
      TextProperty<T>("UserName", &T::UserName, &T::SetUserName),
      TextProperty<T>("Password", &TaskPasswordForStoredList, &T::SetPassword),
      IntegerProperty<T>("Port", 0, &T::Port, &T::SetPort),
      EnumProperty<T>("Priority", {"ppLower", "ppNormal", "ppHigher"}, ppNormal, &T::Priority,
                      &T::SetPriority),
      SetProperty<T>(
          "CertificateFlags",
          {"cfIgnoreCommonNameInvalid", "cfIgnoreDateInvalid", "cfIgnoreUnknownAuthority",
           "cfIgnoreRevocation", "cfIgnoreWrongUsage"},
          0, [](T& item) { return CertificateFlagsMask(item.CertificateFlags()); },
          [](T& item, uint64_t mask) { item.SetCertificateFlags(CertificateFlagsOfMask(mask)); }),
      ReferenceProperty<T>(
          "HttpRequest",
          [](T& item) { return ComponentReferenceName(item.Control(), item.HttpRequest()); },
          &KeepReference<T>),
      BooleanProperty<T>("UseHttpRequest", false, &T::UseHttpRequest, &T::SetUseHttpRequest),
      BooleanProperty<T>("AllowCompression", true, &T::AllowCompression, &T::SetAllowCompression),
      // Later additions: written only when set, so that lists without them still load in
      // readers that do not know them.
      StringsProperty<T>("RequestHeaders", &T::RequestHeaders),
      TextProperty<T>("Referer", &T::Referer, &T::SetReferer),
      TextProperty<T>("Checksum", &T::Checksum, &T::SetChecksum),
      Int64Property<T>("MaxSpeed", &T::MaxSpeed, &T::SetMaxSpeed),
      EnumProperty<T>("TaskState", {"tkNone", "tkDone", "tkFailed", "tkStopped", "tkQueued"},
                      tkNone, &T::TaskState, &T::SetTaskState),
      Int64Property<T>("DoneSize", &T::DoneSize, &T::SetDoneSize),
      Int64Property<T>("DoneTime", &T::DoneTime, &T::SetDoneTime),
      TextProperty<T>("FailReason", &T::FailReason, &T::SetFailReason),
      StringsProperty<T>("Mirrors", &T::Mirrors),
  };
  return table;
}

// The two proxy tables are nested as object properties and the item table as the DownLoadList
// collection. This way a single table walk covers the downloader, both proxy settings and every
// item. Tag is narrowed to a 32-bit integer on write, and widened back through SetTag on read.
const TPropertyTable& DownLoaderTable() {
  using T = TksMultiDownLoader;
  // The initialiser calls HttpProxyTable, FtpProxyTable and DownLoadItemTable. Their own statics
  // are therefore built before this one, and those tables are shared rather than copied per
  // downloader.
  static const TPropertyTable table = {
      IntegerProperty<T>(
          "Tag", 0, [](T& control) { return static_cast<int32_t>(control.Tag()); },
          [](T& control, int32_t value) { control.SetTag(value); }),
      IntegerProperty<T>("TryCount", 5, &T::TryCount, &T::SetTryCount),
      IntegerProperty<T>("BatchSize", 8192, &T::BatchSize, &T::SetBatchSize),
      IntegerProperty<T>("TimeOut", 5000, &T::TimeOut, &T::SetTimeOut),
      IntegerProperty<T>("ReconnectAfter", 5000, &T::ReconnectAfter, &T::SetReconnectAfter),
      Int64Property<T>("MinResourceSize", &T::MinResourceSize, &T::SetMinResourceSize),
      Int64Property<T>("MaxResourceSize", &T::MaxResourceSize, &T::SetMaxResourceSize),
      ObjectProperty<T>("HttpProxySettings", HttpProxyTable(), &T::HttpProxySettings),
      ObjectProperty<T>("FtpProxySettings", FtpProxyTable(), &T::FtpProxySettings),
      StringsProperty<T>("ProxyBypass", &T::ProxyBypass),
      TextProperty<T>("InternetAgent", &T::InternetAgent, &T::SetInternetAgent),
      CharProperty<T>("DefaultChar", 128, &T::DefaultChar, &T::SetDefaultChar),
      BooleanProperty<T>("PassiveFTPMode", false, &T::PassiveFTPMode, &T::SetPassiveFTPMode),
      ReferenceProperty<T>(
          "Connection",
          [](T& control) { return ComponentReferenceName(&control, control.Connection()); },
          &KeepReference<T>),
      BooleanProperty<T>("DoNotGetResourceInfo", false, &T::DoNotGetResourceInfo,
                         &T::SetDoNotGetResourceInfo),
      BooleanProperty<T>("UseInternetErrorDialog", false, &T::UseInternetErrorDialog,
                         &T::SetUseInternetErrorDialog),
      IntegerProperty<T>("MaxStartedItems", 5, &T::MaxStartedItems, &T::SetMaxStartedItems),
      CollectionProperty<T>("DownLoadList", DownLoadItemTable(), &T::DownLoadList),
      TextProperty<T>("LocalFolder", &T::LocalFolder, &T::SetLocalFolder),
      IntegerProperty<T>("PreviewCharCount", 256, &T::PreviewCharCount, &T::SetPreviewCharCount),
      BooleanProperty<T>("CorrectResourceTime", true, &T::CorrectResourceTime,
                         &T::SetCorrectResourceTime),
      SetProperty<T>("GrabOptions",
                     {"gaGrabAll", "gaGrabImages", "gaGrabData", "gaGrabAudioVideo",
                      "gaMakeBrowsable", "gaGrabFrames", "gaReplaceExisting"},
                     GrabOptionBit(gaGrabImages), &T::GrabOptions, &T::SetGrabOptions),
      // Later additions, written only when they differ from their defaults.
      TextProperty<T>("CAFile", &T::CAFile, &T::SetCAFile),
      BooleanProperty<T>("FollowRedirects", true, &T::FollowRedirects, &T::SetFollowRedirects),
      IntegerProperty<T>("MaxRedirects", ksDefaultMaxRedirects, &T::MaxRedirects,
                         &T::SetMaxRedirects),
      Int64Property<T>("MaxSpeed", &T::MaxSpeed, &T::SetMaxSpeed),
  };
  return table;
}

}  // namespace

// Every downloader answers with the same static table. What differs between instances is only the
// object that the getters and setters are applied to.
const TPropertyTable& TksMultiDownLoader::PublishedProperties() const {
  return DownLoaderTable();
}

}  // namespace tarvik
