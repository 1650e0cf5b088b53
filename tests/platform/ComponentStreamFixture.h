// A stand-in for the download control: the same persisted records, with the same kinds, stored
// defaults, initial values and order as TksMultiDownLoader, its proxy settings and its download
// items. Every accepted setter call is logged as "Name=value", so a test can see what a reader
// applied, in which order, and whether the control was loading at the time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/ComponentStream.h"

namespace tarvik::stream_fixture {

enum TAuthenticationType { atBasic, atAutoDetect };
enum TFtpProxyType {
  ptNone,
  ptUserSite,
  ptSite,
  ptOpen,
  ptUserPass,
  ptTransparent,
  ptCustomProxy,
  ptAccount
};
enum TPriority { ppLower, ppNormal, ppHigher };
enum TGrabOption {
  gaGrabAll,
  gaGrabImages,
  gaGrabData,
  gaGrabAudioVideo,
  gaMakeBrowsable,
  gaGrabFrames,
  gaReplaceExisting
};
enum TCertificateFlag {
  cfIgnoreCommonNameInvalid,
  cfIgnoreDateInvalid,
  cfIgnoreUnknownAuthority,
  cfIgnoreRevocation,
  cfIgnoreWrongUsage
};

inline const char* const kAgent = "Mozilla/4.0 (compatible; Korvane Internet Suite)";

class TTestDownLoader;

// Shared by the control's parts: where setter calls are logged.
class TLogged : public TObject {
 public:
  explicit TLogged(TTestDownLoader* control) : FControl(control) {}

 protected:
  template <class V>
  void Store(V& field, V value, const std::string& name);
  TTestDownLoader* FControl;
};

class TTestHttpProxySettings : public TLogged {
 public:
  using TLogged::TLogged;
  TAuthenticationType AuthenticationType() const { return FAuthenticationType; }
  void SetAuthenticationType(TAuthenticationType v) {
    Store(FAuthenticationType, v, "Http.AuthenticationType");
  }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& v) { Store(FUserName, v, "Http.UserName"); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { Store(FPassword, v, "Http.Password"); }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& v) { Store(FServer, v, "Http.Server"); }
  int Port() const { return FPort; }
  void SetPort(int v) { Store(FPort, v, "Http.Port"); }

 private:
  TAuthenticationType FAuthenticationType = atAutoDetect;
  std::string FUserName, FPassword, FServer;
  int FPort = 8080;
};

class TTestFtpProxySettings : public TLogged {
 public:
  using TLogged::TLogged;
  TFtpProxyType ProxyType() const { return FProxyType; }
  void SetProxyType(TFtpProxyType v) { Store(FProxyType, v, "Ftp.ProxyType"); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& v) { Store(FUserName, v, "Ftp.UserName"); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { Store(FPassword, v, "Ftp.Password"); }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& v) { Store(FServer, v, "Ftp.Server"); }
  int Port() const { return FPort; }
  void SetPort(int v) { Store(FPort, v, "Ftp.Port"); }

 private:
  TFtpProxyType FProxyType = ptNone;
  std::string FUserName, FPassword, FServer;
  int FPort = 21;
};

class TTestDownLoadItem : public TCollectionItem {
 public:
  explicit TTestDownLoadItem(TCollection* collection) : TCollectionItem(collection) {}

  int ThreadCount() const { return FThreadCount; }
  void SetThreadCount(int v) {
    if (v >= 1 && v <= 10) Store(FThreadCount, v, "ThreadCount");
  }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool v) { Store(FKeepConnection, v, "KeepConnection"); }
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& v) { Store(FURL, v, "URL"); }
  const std::string& LocalFile() const { return FLocalFile; }
  void SetLocalFile(const std::string& v) { Store(FLocalFile, v, "LocalFile"); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& v) { Store(FUserName, v, "UserName"); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { Store(FPassword, v, "Password"); }
  int Port() const { return FPort; }
  void SetPort(int v) { Store(FPort, v, "Port"); }
  TPriority Priority() const { return FPriority; }
  void SetPriority(TPriority v) { Store(FPriority, v, "Priority"); }
  uint32_t CertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(uint32_t v) { Store(FCertificateFlags, v, "CertificateFlags"); }
  const std::string& HttpRequest() const { return FHttpRequest; }
  void SetHttpRequest(const std::string& v) { Store(FHttpRequest, v, "HttpRequest"); }
  bool UseHttpRequest() const { return FUseHttpRequest; }
  void SetUseHttpRequest(bool v) { Store(FUseHttpRequest, v, "UseHttpRequest"); }
  bool AllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool v) { Store(FAllowCompression, v, "AllowCompression"); }

  std::string Dump() const;

 private:
  template <class V>
  void Store(V& field, V value, const std::string& name);

  int FThreadCount = 5;
  bool FKeepConnection = false;
  std::string FURL, FLocalFile, FUserName, FPassword;
  int FPort = 0;
  TPriority FPriority = ppNormal;
  uint32_t FCertificateFlags = 0;
  std::string FHttpRequest;  // the name of the request component, as the reader resolves it
  bool FUseHttpRequest = false;
  bool FAllowCompression = true;
};

class TTestDownLoadList : public TCollection {
 public:
  explicit TTestDownLoadList(TTestDownLoader* control)
      : TCollection([](TCollection* c) { return std::make_unique<TTestDownLoadItem>(c); }),
        FControl(control) {}
  TTestDownLoader* Control() const { return FControl; }
  TTestDownLoadItem* Items(int index) const {
    return static_cast<TTestDownLoadItem*>(GetItem(index));
  }
  TTestDownLoadItem* AddItem() { return static_cast<TTestDownLoadItem*>(Add()); }

 private:
  TTestDownLoader* FControl;
};

class TTestDownLoader : public TComponent {
 public:
  TTestDownLoader() : TComponent(nullptr) { FInternetAgent = kAgent; }

  void SetLoggedTag(intptr_t v) {
    SetTag(v);
    Note("Tag=" + std::to_string(v));
  }
  int TryCount() const { return FTryCount; }
  void SetTryCount(int v) {
    if (v > 0) Store(FTryCount, v, "TryCount");
  }
  int BatchSize() const { return FBatchSize; }
  void SetBatchSize(int v) {
    if (v > 0) Store(FBatchSize, v, "BatchSize");
  }
  int TimeOut() const { return FTimeOut; }
  void SetTimeOut(int v) {
    if (v > 0) Store(FTimeOut, v, "TimeOut");
  }
  int ReconnectAfter() const { return FReconnectAfter; }
  void SetReconnectAfter(int v) {
    if (v > 0) Store(FReconnectAfter, v, "ReconnectAfter");
  }
  int64_t MinResourceSize() const { return FMinResourceSize; }
  void SetMinResourceSize(int64_t v) {
    if (v >= 0) Store(FMinResourceSize, v, "MinResourceSize");
  }
  int64_t MaxResourceSize() const { return FMaxResourceSize; }
  void SetMaxResourceSize(int64_t v) {
    if (v >= 0) Store(FMaxResourceSize, v, "MaxResourceSize");
  }
  TTestHttpProxySettings& HttpProxySettings() { return FHttpProxySettings; }
  TTestFtpProxySettings& FtpProxySettings() { return FFtpProxySettings; }
  TStringList& ProxyBypass() { return FProxyBypass; }
  const std::string& InternetAgent() const { return FInternetAgent; }
  void SetInternetAgent(const std::string& v) { Store(FInternetAgent, v, "InternetAgent"); }
  char16_t DefaultChar() const { return FDefaultChar; }
  void SetDefaultChar(char16_t v) {
    if (v >= 32) Store(FDefaultChar, v, "DefaultChar");
  }
  bool PassiveFTPMode() const { return FPassiveFTPMode; }
  void SetPassiveFTPMode(bool v) { Store(FPassiveFTPMode, v, "PassiveFTPMode"); }
  const std::string& Connection() const { return FConnection; }
  void SetConnection(const std::string& v) { Store(FConnection, v, "Connection"); }
  bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
  void SetDoNotGetResourceInfo(bool v) { Store(FDoNotGetResourceInfo, v, "DoNotGetResourceInfo"); }
  bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
  void SetUseInternetErrorDialog(bool v) {
    Store(FUseInternetErrorDialog, v, "UseInternetErrorDialog");
  }
  int MaxStartedItems() const { return FMaxStartedItems; }
  void SetMaxStartedItems(int v) {
    if (v >= 0) Store(FMaxStartedItems, v, "MaxStartedItems");
  }
  TTestDownLoadList& DownLoadList() { return FDownLoadList; }
  const std::string& LocalFolder() const { return FLocalFolder; }
  void SetLocalFolder(const std::string& v) { Store(FLocalFolder, v, "LocalFolder"); }
  int PreviewCharCount() const { return FPreviewCharCount; }
  void SetPreviewCharCount(int v) { Store(FPreviewCharCount, v, "PreviewCharCount"); }
  bool CorrectResourceTime() const { return FCorrectResourceTime; }
  void SetCorrectResourceTime(bool v) { Store(FCorrectResourceTime, v, "CorrectResourceTime"); }
  uint32_t GrabOptions() const { return FGrabOptions; }
  void SetGrabOptions(uint32_t v) { Store(FGrabOptions, v, "GrabOptions"); }

  void Loaded() override {
    TComponent::Loaded();
    ++LoadedCalls;
  }

  // Records one applied setter call.
  void Note(const std::string& entry) {
    Log.push_back(entry);
    if (!IsLoading()) ++SettersOutsideLoading;
  }

  // Every persisted value, one per line, for comparing two controls.
  std::string Dump();

  std::vector<std::string> Log;
  int SettersOutsideLoading = 0;
  int LoadedCalls = 0;

 private:
  template <class V>
  void Store(V& field, V value, const std::string& name);

  int FTryCount = 5, FBatchSize = 8192, FTimeOut = 5000, FReconnectAfter = 5000;
  int64_t FMinResourceSize = 0, FMaxResourceSize = 0;
  TTestHttpProxySettings FHttpProxySettings{this};
  TTestFtpProxySettings FFtpProxySettings{this};
  TStringList FProxyBypass;
  std::string FInternetAgent;
  char16_t FDefaultChar = 128;
  bool FPassiveFTPMode = false;
  std::string FConnection;
  bool FDoNotGetResourceInfo = false, FUseInternetErrorDialog = false;
  int FMaxStartedItems = 5;
  TTestDownLoadList FDownLoadList{this};
  std::string FLocalFolder;
  int FPreviewCharCount = 256;
  bool FCorrectResourceTime = true;
  uint32_t FGrabOptions = 1u << gaGrabImages;
};

template <class V>
std::string LogValue(const V& value) {
  if constexpr (std::is_same_v<V, std::string>)
    return value;
  else
    return std::to_string(static_cast<int64_t>(value));
}

template <class V>
void TLogged::Store(V& field, V value, const std::string& name) {
  field = value;
  FControl->Note(name + "=" + LogValue(value));
}

template <class V>
void TTestDownLoadItem::Store(V& field, V value, const std::string& name) {
  field = value;
  static_cast<TTestDownLoadList*>(Collection())->Control()->Note(name + "=" + LogValue(value));
}

template <class V>
void TTestDownLoader::Store(V& field, V value, const std::string& name) {
  field = value;
  Note(name + "=" + LogValue(value));
}

inline std::string TTestDownLoadItem::Dump() const {
  return "[" + LogValue(FThreadCount) + "|" + LogValue(FKeepConnection) + "|" + FURL + "|" +
         FLocalFile + "|" + FUserName + "|" + FPassword + "|" + LogValue(FPort) + "|" +
         LogValue(FPriority) + "|" + LogValue(FCertificateFlags) + "|" + FHttpRequest + "|" +
         LogValue(FUseHttpRequest) + "|" + LogValue(FAllowCompression) + "]";
}

inline std::string TTestDownLoader::Dump() {
  std::string out = "Name=" + Name() + "\nTag=" + LogValue(Tag()) + "\n";
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"TryCount", LogValue(FTryCount)},
           {"BatchSize", LogValue(FBatchSize)},
           {"TimeOut", LogValue(FTimeOut)},
           {"ReconnectAfter", LogValue(FReconnectAfter)},
           {"MinResourceSize", LogValue(FMinResourceSize)},
           {"MaxResourceSize", LogValue(FMaxResourceSize)},
           {"Http", LogValue(FHttpProxySettings.AuthenticationType()) + "|" +
                        FHttpProxySettings.UserName() + "|" + FHttpProxySettings.Password() + "|" +
                        FHttpProxySettings.Server() + "|" + LogValue(FHttpProxySettings.Port())},
           {"Ftp", LogValue(FFtpProxySettings.ProxyType()) + "|" + FFtpProxySettings.UserName() +
                       "|" + FFtpProxySettings.Password() + "|" + FFtpProxySettings.Server() + "|" +
                       LogValue(FFtpProxySettings.Port())},
           {"ProxyBypass", FProxyBypass.CommaText() + " (" + LogValue(FProxyBypass.Count()) + ")"},
           {"InternetAgent", FInternetAgent},
           {"DefaultChar", LogValue(FDefaultChar)},
           {"PassiveFTPMode", LogValue(FPassiveFTPMode)},
           {"Connection", FConnection},
           {"DoNotGetResourceInfo", LogValue(FDoNotGetResourceInfo)},
           {"UseInternetErrorDialog", LogValue(FUseInternetErrorDialog)},
           {"MaxStartedItems", LogValue(FMaxStartedItems)},
           {"LocalFolder", FLocalFolder},
           {"PreviewCharCount", LogValue(FPreviewCharCount)},
           {"CorrectResourceTime", LogValue(FCorrectResourceTime)},
           {"GrabOptions", LogValue(FGrabOptions)},
       })
    out += name + "=" + value + "\n";
  for (int i = 0; i < FDownLoadList.Count(); ++i) out += FDownLoadList.Items(i)->Dump() + "\n";
  return out;
}

// The persisted records, in stream order.
inline const TPropertyTable& HttpProxyTable() {
  using T = TTestHttpProxySettings;
  static const TPropertyTable table = {
      EnumProperty<T>("AuthenticationType", {"atBasic", "atAutoDetect"}, atAutoDetect,
                      &T::AuthenticationType, &T::SetAuthenticationType),
      TextProperty<T>("UserName", &T::UserName, &T::SetUserName),
      TextProperty<T>("Password", &T::Password, &T::SetPassword),
      TextProperty<T>("Server", &T::Server, &T::SetServer),
      IntegerProperty<T>("Port", 8080, &T::Port, &T::SetPort),
  };
  return table;
}

inline const TPropertyTable& FtpProxyTable() {
  using T = TTestFtpProxySettings;
  static const TPropertyTable table = {
      EnumProperty<T>("ProxyType",
                      {"ptNone", "ptUserSite", "ptSite", "ptOpen", "ptUserPass", "ptTransparent",
                       "ptCustomProxy", "ptAccount"},
                      ptNone, &T::ProxyType, &T::SetProxyType),
      TextProperty<T>("UserName", &T::UserName, &T::SetUserName),
      TextProperty<T>("Password", &T::Password, &T::SetPassword),
      TextProperty<T>("Server", &T::Server, &T::SetServer),
      IntegerProperty<T>("Port", 21, &T::Port, &T::SetPort),
  };
  return table;
}

inline const TPropertyTable& DownLoadItemTable() {
  using T = TTestDownLoadItem;
  static const TPropertyTable table = {
      IntegerProperty<T>("ThreadCount", 5, &T::ThreadCount, &T::SetThreadCount),
      BooleanProperty<T>("KeepConnection", false, &T::KeepConnection, &T::SetKeepConnection),
      TextProperty<T>("URL", &T::URL, &T::SetURL),
      TextProperty<T>("LocalFile", &T::LocalFile, &T::SetLocalFile),
      TextProperty<T>("UserName", &T::UserName, &T::SetUserName),
      TextProperty<T>("Password", &T::Password, &T::SetPassword),
      IntegerProperty<T>("Port", 0, &T::Port, &T::SetPort),
      EnumProperty<T>("Priority", {"ppLower", "ppNormal", "ppHigher"}, ppNormal, &T::Priority,
                      &T::SetPriority),
      SetProperty<T>("CertificateFlags",
                     {"cfIgnoreCommonNameInvalid", "cfIgnoreDateInvalid",
                      "cfIgnoreUnknownAuthority", "cfIgnoreRevocation", "cfIgnoreWrongUsage"},
                     0, &T::CertificateFlags, &T::SetCertificateFlags),
      ReferenceProperty<T>("HttpRequest", &T::HttpRequest, &T::SetHttpRequest),
      BooleanProperty<T>("UseHttpRequest", false, &T::UseHttpRequest, &T::SetUseHttpRequest),
      BooleanProperty<T>("AllowCompression", true, &T::AllowCompression, &T::SetAllowCompression),
  };
  return table;
}

inline const TPropertyTable& DownLoaderTable() {
  using T = TTestDownLoader;
  static const TPropertyTable table = {
      // The component's tag is pointer-sized here; a 64-bit row keeps all of it and writes a
      // 32-bit value exactly as a 32-bit row would.
      Int64Property<T>("Tag", &TComponent::Tag, &T::SetLoggedTag),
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
      ReferenceProperty<T>("Connection", &T::Connection, &T::SetConnection),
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
                     1u << gaGrabImages, &T::GrabOptions, &T::SetGrabOptions),
  };
  return table;
}

}  // namespace tarvik::stream_fixture
