// Settings of the SOCKS firewall that a TCP client reaches its server through.
#pragma once

#include <string>

#include "platform/Classes.h"

namespace tarvik {

// A fixed underlying type: a type number that names no firewall is refused as unsupported, not
// undefined behaviour.
enum TksFirewallType : int { ftSocks4, ftSocks5 };

class TksFirewallSettings : public TObject {
 public:
  TksFirewallType FirewallType() const { return FFirewallType; }
  void SetFirewallType(TksFirewallType AValue) { FFirewallType = AValue; }
  // The SOCKS 4 user id, the SOCKS 5 user name.
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  // SOCKS 5 only.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  // Empty: no firewall.
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& AValue) { FServer = AValue; }
  int Port() const { return FPort; }
  void SetPort(int AValue) { FPort = AValue; }
  // True: the firewall gets the target's host name and resolves it; false: the client resolves
  // it and sends the address.
  bool NeedResolveIP() const { return FNeedResolveIP; }
  void SetNeedResolveIP(bool AValue) { FNeedResolveIP = AValue; }

  void Clear();
  void Assign(const TksFirewallSettings& ASource);
  friend bool operator==(const TksFirewallSettings& a, const TksFirewallSettings& b);

 private:
  TksFirewallType FFirewallType = ftSocks4;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int FPort = 1080;
  bool FNeedResolveIP = true;
};

}  // namespace tarvik
