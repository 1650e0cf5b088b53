// FTP helpers: the FTP proxy settings of a download control.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

namespace tarvik {

// How an FTP proxy expects the login. Kept, copied and stored with the settings; the transfers
// give the platform only the proxy's server and port.
enum TksFtpProxyType {
  ptNone,
  ptUserSite,
  ptSite,
  ptOpen,
  ptUserPass,
  ptTransparent,
  ptCustomProxy,
  ptAccount
};

// The proxy that FTP transfers go through; an empty Server means none.
class TksFtpProxySettings : public TObject {
 public:
  TksFtpProxySettings() { Clear(); }
  // Back to the defaults: ptNone, port 21, empty texts.
  void Clear();
  void Assign(const TksFtpProxySettings& Source);

  TksFtpProxyType ProxyType() const { return FProxyType; }
  void SetProxyType(TksFtpProxyType value) { FProxyType = value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& value) { FServer = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }

 private:
  TksFtpProxyType FProxyType;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int32_t FPort;
};

}  // namespace tarvik
